// Renderer health reporting: the console mirror that copies the page's
// errors, warnings and information lines to the back end's log (at most 8 a
// second, a repeat within 2 seconds dropped, 4,000 characters a line), the
// one-second heartbeat and the timer-gap report. The calls go to the back end
// only inside the desktop shell; in a plain browser nothing is sent.

import { isBridgePresent, rendererHeartbeat, tovraneFrontendLog, tovraneRendererDiagnostic } from "../invoke";
import { redact } from "./redact";

export type LogLevel = "error" | "warn" | "info";

export interface HealthChannel {
  heartbeat(phase: string, visible: boolean): Promise<unknown>;
  diagnostic(event: string, detail: string): Promise<unknown>;
  frontendLog(level: LogLevel, text: string): Promise<unknown>;
}

/** The back end's renderer-health commands, each text cut to what the back end keeps. */
export const nativeHealthChannel: HealthChannel = {
  heartbeat: (phase, visible) => rendererHeartbeat(phase, visible),
  diagnostic: (event, detail) => tovraneRendererDiagnostic(event, detail.slice(0, 800)),
  frontendLog: (level, text) => tovraneFrontendLog(level, text.slice(0, 4000)),
};

/** The channel a page start installs: the back end's inside the desktop shell, else none. */
export const pageHealthChannel = (): HealthChannel | null => (isBridgePresent() ? nativeHealthChannel : null);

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
let lastInteraction = "none";
let lastInteractionAt = 0;
let activeChannel: HealthChannel | null = null;
let heartbeatNow: () => void = () => undefined;

function interactionArea(target: EventTarget | null): string {
  const element = target instanceof Element ? target : null;
  if (element?.closest(".monaco-editor")) return "editor";
  if (element?.closest("[data-tovrane-chat]")) return "chat";
  if (element?.closest(".xterm")) return "terminal";
  return "other";
}

const interactionText = () =>
  ` phase=${phase} lastInteraction=${lastInteraction} interactionAgeMs=${
    lastInteractionAt === 0 ? -1 : Math.round(performance.now() - lastInteractionAt)
  }`;

export function installRendererHealthReporting(channel: HealthChannel | null) {
  if (installed || channel === null) return;
  installed = true;
  const send = (call: Promise<unknown>) => void call.catch(() => undefined);
  activeChannel = channel;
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
  heartbeatNow = sendHeartbeat;
  const mirror = createConsoleMirror((level, text) => send(channel.frontendLog(level, text)));
  for (const level of ["error", "warn", "info"] as const) {
    const original = console[level].bind(console);
    console[level] = (...values: unknown[]) => {
      original(...values);
      mirror(level, values);
    };
  }
  window.addEventListener("error", (event) =>
    mirror("error", [
      event.error instanceof Error ? event.error.message : event.message || "Uncaught error",
      event.filename ?? "",
      String(event.lineno ?? ""),
    ]),
  );
  window.addEventListener("unhandledrejection", (event) =>
    mirror("error", ["Unhandled promise rejection:", argumentText(event.reason)]),
  );
  document.addEventListener("visibilitychange", sendHeartbeat);
  const watch = createGapWatch((gap) => {
    send(channel.diagnostic("timer-gap", `gapMs=${Math.round(gap)}${interactionText()}`.slice(0, 800)));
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
  const onInteraction = (event: Event) => {
    if (document.visibilityState !== "visible") return;
    const interaction = `${event.type}:${interactionArea(event.target)}`;
    const now = performance.now();
    if (interaction !== lastInteraction || now - lastInteractionAt > 1000) {
      send(channel.diagnostic("interaction", interaction));
    }
    lastInteraction = interaction;
    lastInteractionAt = now;
  };
  window.addEventListener("pointerdown", onInteraction, { capture: true, passive: true });
  window.addEventListener("keydown", onInteraction, { capture: true, passive: true });
  const longTasks =
    typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("longtask");
  if (longTasks) {
    try {
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (entry.duration < 100) continue;
          send(
            channel.diagnostic(
              "long-task",
              `durationMs=${entry.duration.toFixed(1)}${interactionText()}`.slice(0, 800),
            ),
          );
        }
      }).observe({ type: "longtask", buffered: false });
    } catch {
      // Observing failed: nothing is reported.
    }
  } else {
    send(channel.diagnostic("long-task-api", "unsupported"));
  }
  const memory = "memory" in performance;
  send(
    channel.diagnostic(
      "renderer-start",
      `userAgent=${navigator.userAgent} longTaskApi=${Boolean(longTasks)} memoryApi=${memory}`.slice(0, 800),
    ),
  );
  sendHeartbeat();
}

/** The agent's current phase, reported at once and carried by every heartbeat. */
export function setRendererPhase(next: string) {
  phase = next;
  activeChannel?.diagnostic("phase", next.slice(0, 800)).catch(() => undefined);
  heartbeatNow();
}
