// The page's window events: names "tovrane-" + kebab-case words, by which
// modules that do not import each other (or live in another bundle of the
// page) announce changes and ask for panels. Each event is declared once, with
// its payload, by the module that owns it, merged into `WindowEvents`:
//
//   declare module "../base/windowEvents" {
//     interface WindowEvents {
//       "tovrane-project-plan-updated": ProjectPlan;
//     }
//   }
//
// An event without a payload is declared `void`. Dispatch and listen only
// through the two helpers below, so a name and its payload cannot drift.

// Filled by declaration merging in the owning modules.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface WindowEvents {}

export type WindowEventName = keyof WindowEvents;

export interface DispatchOptions {
  /** Lets a listener claim the event with `preventDefault()`. */
  cancelable?: boolean;
}

type DetailArguments<N extends WindowEventName> = WindowEvents[N] extends void
  ? [detail?: undefined, options?: DispatchOptions]
  : [detail: WindowEvents[N], options?: DispatchOptions];

/**
 * Raises the event on the window, synchronously; false when a listener
 * cancelled it (`cancelable` events only). Nothing happens outside a page.
 */
export function dispatchWindowEvent<N extends WindowEventName>(
  name: N,
  ...[detail, options]: DetailArguments<N>
): boolean {
  if (typeof window === "undefined") return true;
  return window.dispatchEvent(new CustomEvent(name, { detail, cancelable: options?.cancelable ?? false }));
}

/** Calls `handler` with the payload of every `name` event until the returned function is called. */
export function onWindowEvent<N extends WindowEventName>(
  name: N,
  handler: (detail: WindowEvents[N]) => void,
  target: Pick<EventTarget, "addEventListener" | "removeEventListener"> = window,
): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<WindowEvents[N]>).detail);
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}

/** Calls `handler` on any of the events, whatever their payloads. */
export function onWindowEvents(names: readonly WindowEventName[], handler: () => void): () => void {
  const stops = names.map((name) => onWindowEvent(name, () => handler()));
  return () => stops.forEach((stop) => stop());
}
