// Work that nothing on screen needs yet (the chat's controller, the project
// scan, the editor library) starts once the window has settled, so its start-up cost lands neither
// before the first screen is usable nor between someone's keys.

/** How long the page must go without a key, click, wheel or scroll. */
export const SETTLE_QUIET_MS = 1000;
/** The work starts by then in any case. */
export const SETTLE_LATEST_MS = 10000;

// Scrolling counts too (a dragged scroll bar, a list scrolled by a drag), or
// the start-up lands as a hitch in the middle of it.
const QUIET_EVENTS = ["keydown", "pointerdown", "wheel", "scroll"] as const;

/**
 * Runs `run` once, when the page has had no input for SETTLE_QUIET_MS and the
 * browser is idle, or after SETTLE_LATEST_MS at the latest. Answers a cancel.
 */
export function whenSettled(run: () => void): () => void {
  let done = false;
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
    cancel();
    run();
  };
  function restart() {
    clearPending();
    quiet = setTimeout(() => {
      quiet = null;
      if (typeof requestIdleCallback === "function") idle = requestIdleCallback(settle, { timeout: SETTLE_QUIET_MS });
      else settle();
    }, SETTLE_QUIET_MS);
  }
  const latest = setTimeout(settle, SETTLE_LATEST_MS);
  QUIET_EVENTS.forEach((name) => window.addEventListener(name, restart, { capture: true, passive: true }));
  restart();
  return cancel;
}
