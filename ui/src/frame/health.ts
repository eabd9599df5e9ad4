// Renderer health reporting: the console mirror that copies the page's
// errors, warnings and information lines to the back end's log (at most 8 a
// second, a repeat within 2 seconds dropped, 4,000 characters a line), the
// one-second heartbeat and the timer-gap report. The calls go through a
// channel that the back end provides; without one nothing is sent.

import { redact } from "./redact";

export type LogLevel = "error" | "warn" | "info";

export interface HealthChannel {
  heartbeat(phase: string, visible: boolean): Promise<unknown>;
  diagnostic(event: string, detail: string): Promise<unknown>;
  frontendLog(level: LogLevel, text: string): Promise<unknown>;
}

export function argumentText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  return Object.prototype.toString.call(value);
}

/** The mirror's rate limits; `forward` gets each line that passes. */
export function createConsoleMirror(forward: (level: LogLevel, text: string) => void, now = () => Date.now()) {
  let windowStart = -Infinity;
  let windowCount = 0;
  let lastText: string | null = null;
  let lastTime = -Infinity;
  return (level: LogLevel, values: readonly unknown[]) => {
    const text = values.map(argumentText).join(" ").trim();
    if (text === "") return;
    const time = now();
    if (time - windowStart > 1000) {
      windowStart = time;
      windowCount = 0;
    }
    windowCount += 1;
    if (windowCount > 8) return;
    if (text === lastText && time - lastTime < 2000) return;
    lastText = text;
    lastTime = time;
    forward(level, redact(text).slice(0, 4000));
  };
}

/** One report per gap of 4 seconds or more; an on-time tick re-arms it. */
export function createGapWatch(onGap: (gapMs: number) => void, start: number) {
  let last = start;
  let reported = false;
  return (time: number) => {
    const gap = time - last;
    last = time;
    if (gap >= 4000) {
      if (!reported) onGap(gap);
      reported = true;
    } else {
      reported = false;
    }
  };
}

let installed = false;
let phase = "idle";
let inFlight = false;

export function installRendererHealthReporting(channel: HealthChannel | null) {
  if (installed || channel === null) return;
  installed = true;
  const send = (call: Promise<unknown>) => void call.catch(() => undefined);
  const sendHeartbeat = () => {
    if (inFlight) return;
    inFlight = true;
    void channel
      .heartbeat(phase, document.visibilityState === "visible")
      .catch(() => undefined)
      .finally(() => {
        inFlight = false;
      });
  };
  const mirror = createConsoleMirror((level, text) => send(channel.frontendLog(level, text)));
  for (const level of ["error", "warn", "info"] as const) {
    const original = console[level].bind(console);
    console[level] = (...values: unknown[]) => {
      original(...values);
      mirror(level, values);
    };
  }
  window.addEventListener("error", (event) =>
    mirror("error", [event.error instanceof Error ? event.error.message : event.message || "Uncaught error", event.filename ?? "", String(event.lineno ?? "")]),
  );
  window.addEventListener("unhandledrejection", (event) =>
    mirror("error", ["Unhandled promise rejection:", argumentText(event.reason)]),
  );
  document.addEventListener("visibilitychange", sendHeartbeat);
  const watch = createGapWatch((gap) => {
    send(channel.diagnostic("timer-gap", `gapMs=${Math.round(gap)} phase=${phase}`.slice(0, 800)));
    send(
      channel.frontendLog(
        "warn",
        `Renderer timer gap ${(gap / 1000).toFixed(1)}s; phase=${phase}. Possible main-thread blocking, OS sleep or background throttling; correlate with the native watchdog.`,
      ),
    );
  }, performance.now());
  setInterval(() => {
    sendHeartbeat();
    watch(performance.now());
  }, 1000);
  send(channel.diagnostic("renderer-start", `userAgent=${navigator.userAgent}`.slice(0, 800)));
  sendHeartbeat();
}

export function setRendererPhase(next: string) {
  phase = next;
}
