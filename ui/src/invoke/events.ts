// The page side of events: the listener registry, its dispatch, and the
// listen / once / unlisten / emit requests sent over the bridge.
//
// Rules:
// - An event name (and a window label) is made only of Unicode alphabetic or
//   numeric characters and "-", "/", ":" and "_"; the empty name passes. A name
//   that breaks the rule is refused before anything is registered or sent.
// - A listener is registered with the shell first (request "listen" of module
//   "event", carrying the id of a persistent page function as the handler); the
//   listener id it answers is appended to this page's registry as the answer
//   arrives.
// - The registry keeps listeners per name in registration order; one delivery
//   runs them from the most recently registered to the oldest.
// - A listener runs when it has no label, when the delivery has no source label,
//   or when the two labels are equal. Its handler receives the delivery with `id`
//   set to that listener's id.
// - Unlistening removes the listener from this page at once (so it never fires
//   again) and then tells the shell.
// - A handler that throws is reported on the console; the older listeners of the
//   same delivery still run.

import {
  currentWindowLabel,
  deletePageFunction,
  EMIT_COMMAND,
  EVENT_MODULE,
  type EventDelivery,
  eventsObject,
  LISTEN_COMMAND,
  pageFunction,
  UNLISTEN_COMMAND,
} from "./bridge";
import { invokeService, invokeServiceApplying, registerCallback } from "./core";

/** What a listener receives for one event. */
export interface TovraneEvent<T> {
  event: string;
  windowLabel: string | null;
  payload: T;
  id: number;
}

export type EventHandler<T> = (event: TovraneEvent<T>) => void;

/** Ends a subscription. */
export type Unlisten = () => void;

interface PageListener {
  id: number;
  windowLabel: string | null;
  handlerId: number;
}

const listenersByName = new Map<string, PageListener[]>();

const NAME_RULE = /^[\p{Alphabetic}\p{Number}\-/:_]*$/u;

export function isValidEventName(name: string): boolean {
  return NAME_RULE.test(name);
}

function ruleError(what: "Event name" | "Window label", value: string): string | null {
  if (typeof value !== "string" || !isValidEventName(value)) {
    return `${what} ${JSON.stringify(value)} may hold only letters, digits, "-", "/", ":" and "_".`;
  }
  return null;
}

/** The refusal for a bad event name or window label (no label given: not checked). */
function refusalOf(name: string, windowLabel?: string): string | null {
  return ruleError("Event name", name) ?? (windowLabel === undefined ? null : ruleError("Window label", windowLabel));
}

/** Runs the page's listeners for one delivery; installed as the shell's dispatch. */
export function dispatchDelivery(delivery: EventDelivery): void {
  const listeners = listenersByName.get(delivery.event);
  if (!listeners || listeners.length === 0) return;
  const snapshot = listeners.slice();
  for (let index = snapshot.length - 1; index >= 0; index -= 1) {
    const listener = snapshot[index]!;
    const labelMatches =
      listener.windowLabel === null || delivery.windowLabel === null || listener.windowLabel === delivery.windowLabel;
    if (!labelMatches) continue;
    const handler = pageFunction(listener.handlerId);
    if (!handler) continue;
    try {
      handler({ ...delivery, id: listener.id });
    } catch (failure) {
      console.error(`[Events] Listener for "${delivery.event}" failed:`, failure);
    }
  }
}

/** Makes the shell's deliveries reach this registry. Idempotent. */
export function installEventDispatch(): void {
  const events = eventsObject();
  if (events.dispatch === dispatchDelivery) return;
  try {
    events.dispatch = dispatchDelivery;
  } catch (failure) {
    console.error("[Events] Could not install the page's event dispatch:", failure);
  }
}

function addToRegistry(name: string, listener: PageListener): void {
  const listeners = listenersByName.get(name);
  if (listeners) listeners.push(listener);
  else listenersByName.set(name, [listener]);
}

function removeFromRegistry(name: string, listenerId: number): PageListener | undefined {
  const listeners = listenersByName.get(name);
  if (!listeners) return undefined;
  const index = listeners.findIndex((listener) => listener.id === listenerId);
  if (index < 0) return undefined;
  const [removed] = listeners.splice(index, 1);
  if (listeners.length === 0) listenersByName.delete(name);
  return removed;
}

/**
 * Removes a listener from this page and from the shell's record. The page side
 * is immediate; the shell request is best effort.
 */
export function unlisten(name: string, listenerId: number): Promise<void> {
  const removed = removeFromRegistry(name, listenerId);
  if (removed) deletePageFunction(removed.handlerId);
  return invokeService<void>(EVENT_MODULE, UNLISTEN_COMMAND, { event: name, eventId: listenerId });
}

async function register<T>(name: string, windowLabel: string | null, handler: EventHandler<T>): Promise<Unlisten> {
  const refusal = refusalOf(name, windowLabel ?? undefined);
  if (refusal) throw refusal;
  installEventDispatch();
  const handlerId = registerCallback((value) => handler(value as TovraneEvent<T>), false);
  let listenerId: number;
  try {
    // The listener joins the registry inside the answer itself, so a delivery
    // the shell sends right behind the answer already finds it.
    listenerId = await invokeServiceApplying<number>(
      EVENT_MODULE,
      LISTEN_COMMAND,
      { event: name, windowLabel, handler: handlerId },
      (id) => addToRegistry(name, { id, windowLabel, handlerId }),
    );
  } catch (failure) {
    deletePageFunction(handlerId);
    throw failure;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    unlisten(name, listenerId).catch((failure: unknown) => {
      console.warn(`[Events] Could not end the subscription to "${name}":`, failure);
    });
  };
}

/** Global listener: hears every emission of `name`, whatever the source window. */
export function listen<T>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  return register(name, null, handler);
}

/** A global listener of `name` whose handler takes the payload alone. */
export function payloadListener<T>(name: string): (handler: (payload: T) => void) => Promise<Unlisten> {
  return (handler) => listen<T>(name, (event) => handler(event.payload));
}

/**
 * Listener bound to this page's window: hears events from this window and
 * events that carry no source window.
 */
export function listenOnCurrentWindow<T>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  const label = currentWindowLabel();
  if (label === null) {
    return Promise.reject(new TypeError("The desktop runtime does not name this page's window."));
  }
  return register(name, label, handler);
}

/** Global listener that ends itself after the first emission it hears. */
export async function once<T>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  let stop: Unlisten | null = null;
  let heard = false;
  const ended = await listen<T>(name, (event) => {
    if (heard) return;
    heard = true;
    stop?.();
    handler(event);
  });
  stop = ended;
  if (heard) ended();
  return ended;
}

/**
 * Page emission: without a label to every window (this one included), with a
 * label to that window only. The source label is none either way.
 */
export function emit(name: string, payload?: unknown, windowLabel?: string): Promise<void> {
  const refusal = refusalOf(name, windowLabel);
  if (refusal) return Promise.reject(refusal);
  const args: Record<string, unknown> = { event: name, payload: payload ?? null };
  if (windowLabel !== undefined) args.windowLabel = windowLabel;
  return invokeService<void>(EVENT_MODULE, EMIT_COMMAND, args);
}

/** Number of page listeners for a name; for diagnostics and tests. */
export function pageListenerCount(name: string): number {
  return listenersByName.get(name)?.length ?? 0;
}
