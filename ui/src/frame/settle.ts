// Work that nothing on screen needs yet (the chat's controller, the project
// scan, the editor library) starts once the window has settled, so its start-up cost lands neither
// before the first screen is usable nor between someone's keys, nor in the
// middle of output the page is drawing (the editor library's start-up alone is
// one task of some 300 ms).

/** How long the page must go without a key, click, wheel or scroll. */
export const SETTLE_QUIET_MS = 1000;
/** The work starts by then in any case. */
export const SETTLE_LATEST_MS = 10000;
/** Streaming output holds the work off past SETTLE_LATEST_MS, but never beyond this. */
export const SETTLE_OUTPUT_LATEST_MS = 60000;

// Scrolling counts too (a dragged scroll bar, a list scrolled by a drag), or
// the start-up lands as a hitch in the middle of it.
const QUIET_EVENTS = ["keydown", "pointerdown", "wheel", "scroll"] as const;

/** When the page last drew streamed output, in Date.now() time. */
let lastOutputAt = Number.NEGATIVE_INFINITY;

/** Notes that the page is drawing streamed output (a terminal's frame): settling waits until it pauses. */
export function noteOutputDrawn(): void {
  lastOutputAt = Date.now();
}

/**
 * Runs `run` once, when the page has had no input and drawn no streamed output
 * for SETTLE_QUIET_MS and the browser is idle, or after SETTLE_LATEST_MS at the
 * latest unless output is still streaming (then once it pauses, or after
 * SETTLE_OUTPUT_LATEST_MS, so a terminal that never stops printing cannot hold
 * it off for ever; work needed sooner loads on demand anyway). Answers a cancel.
 */
export function whenSettled(run: () => void): () => void {
  let done = false;
  const startedAt = Date.now();
  let quiet: ReturnType<typeof setTimeout> | null = null;
  let idle: number | null = null;
  const clearPending = () => {
    if (quiet !== null) clearTimeout(quiet);
    if (idle !== null) cancelIdleCallback(idle);
    quiet = null;
    idle = null;
  };
  const cancel = () => {
    if (done) return;
    done = true;
    clearPending();
    clearTimeout(latest);
    QUIET_EVENTS.forEach((name) => window.removeEventListener(name, restart, { capture: true }));
  };
  const settle = () => {
    if (done) return;
    const outputLeft = lastOutputAt + SETTLE_QUIET_MS - Date.now();
    if (outputLeft > 0 && Date.now() - startedAt < SETTLE_OUTPUT_LATEST_MS) {
      waitQuiet(outputLeft);
      return;
    }
    cancel();
    run();
  };
  function waitQuiet(delay: number) {
    clearPending();
    quiet = setTimeout(() => {
      quiet = null;
      if (typeof requestIdleCallback === "function") idle = requestIdleCallback(settle, { timeout: SETTLE_QUIET_MS });
      else settle();
    }, delay);
  }
  function restart() {
    waitQuiet(SETTLE_QUIET_MS);
  }
  const latest = setTimeout(settle, SETTLE_LATEST_MS);
  QUIET_EVENTS.forEach((name) => window.addEventListener(name, restart, { capture: true, passive: true }));
  restart();
  return cancel;
}
