// Following one stream of events that a streaming command produces.
//
// Order: subscribe to the stream's event and wait until the subscription is in
// place, then start the command, so no payload can slip past. Payloads of other
// stream ids are ignored. The data of matching payloads goes to the caller, an
// error carried by a payload is remembered, and the stream ends at the payload
// marked done. An abort invokes the cancel command with the same id; the stream
// still ends with the back end's closing payload. The subscription is released
// in every case; a remembered error is raised after that. A signal already set
// before the start cancels, releases and raises an abort error without starting.

import { listen, type Unlisten } from "./events";

export interface StreamFollower<Payload> {
  /** Event name the stream's payloads arrive under. */
  event: string;
  /** The id this caller chose for the stream. */
  streamId: string;
  idOf: (payload: Payload) => string;
  isDone: (payload: Payload) => boolean;
  errorOf: (payload: Payload) => string | null | undefined;
  /** Receives every payload of this stream, the closing one included. */
  onPayload: (payload: Payload) => void;
  /** Invokes the streaming command with `streamId`. */
  start: () => Promise<unknown>;
  /** Invokes the matching cancel command with `streamId`. */
  cancel: () => Promise<unknown>;
  signal?: AbortSignal;
}

/** A fresh stream id: prefix, time in milliseconds, a dash and a random base-36 suffix. */
export function newStreamId(prefix: string): string {
  const suffix = Math.random().toString(36).slice(2, 10);
  return `${prefix}${Date.now()}-${suffix}`;
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function cancelQuietly(cancel: () => Promise<unknown>): void {
  cancel().catch((failure: unknown) => {
    console.warn("[Stream] Cancel request failed:", failure);
  });
}

export async function followStream<Payload>(follower: StreamFollower<Payload>): Promise<void> {
  let finish: () => void = () => {};
  let finished = false;
  let rememberedError: string | null = null;
  const stop: Unlisten = await listen<Payload>(follower.event, ({ payload }) => {
    if (finished || follower.idOf(payload) !== follower.streamId) return;
    follower.onPayload(payload);
    const carried = follower.errorOf(payload);
    if (carried) rememberedError = carried;
    if (follower.isDone(payload)) {
      finished = true;
      finish();
    }
  });
  const signal = follower.signal;
  const onAbort = () => cancelQuietly(follower.cancel);
  try {
    if (signal?.aborted) {
      cancelQuietly(follower.cancel);
      throw abortError(signal);
    }
    signal?.addEventListener("abort", onAbort, { once: true });
    await new Promise<void>((resolve, reject) => {
      finish = resolve;
      if (finished) resolve();
      follower.start().catch(reject);
    });
  } finally {
    signal?.removeEventListener("abort", onAbort);
    stop();
  }
  if (rememberedError !== null) throw rememberedError;
}
