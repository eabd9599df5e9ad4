// The page side of the serialisation worker: one worker for the page, each
// request answered within a time limit; a worker that overruns or breaks is
// replaced, and the save it served fails without touching the file.

import SerializeWorker from "./serializeSession.worker.ts?worker";
import type { ChatSession } from "./types";

export const SERIALIZE_TIME_LIMIT_MS = 30_000;
export const SNAPSHOT_FAILED = "Could not serialize the session snapshot.";
export const SERIALIZATION_FAILED = "Session serialization failed. The existing saved session was not overwritten.";

interface Pending {
  pieces: string[];
  resolve: (text: string) => void;
  reject: (failure: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

let worker: Worker | null = null;
let nextRequestId = 1;
const pending = new Map<number, Pending>();

function failAll(message: string): void {
  worker?.terminate();
  worker = null;
  for (const [requestId, entry] of pending) {
    clearTimeout(entry.timer);
    entry.reject(new Error(message));
    pending.delete(requestId);
  }
}

function theWorker(): Worker {
  if (worker) return worker;
  const started = new SerializeWorker();
  started.onmessage = (event: MessageEvent<{ requestId: number; piece?: string; done?: true; error?: string }>) => {
    const entry = pending.get(event.data.requestId);
    if (!entry) return;
    if (typeof event.data.piece === "string") {
      entry.pieces.push(event.data.piece);
      return;
    }
    pending.delete(event.data.requestId);
    clearTimeout(entry.timer);
    if (event.data.done === true) entry.resolve(entry.pieces.join(""));
    else {
      console.warn("[SessionStore] serialisation failed:", event.data.error);
      entry.reject(new Error(SNAPSHOT_FAILED));
    }
  };
  started.onerror = () => failAll(SERIALIZATION_FAILED);
  started.onmessageerror = () => failAll(SERIALIZATION_FAILED);
  worker = started;
  return started;
}

const MESSAGES_PER_PART = 100;
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The session's persisted JSON, made in the worker. */
export function serializeInWorker(session: ChatSession, timeLimitMs = SERIALIZE_TIME_LIMIT_MS): Promise<string> {
  return new Promise((resolve, reject) => {
    const requestId = nextRequestId++;
    let target: Worker;
    try {
      target = theWorker();
    } catch {
      reject(new Error(SERIALIZATION_FAILED));
      return;
    }
    const timer = setTimeout(() => failAll(SERIALIZATION_FAILED), timeLimitMs);
    pending.set(requestId, { pieces: [], resolve, reject, timer });
    void (async () => {
      try {
        const messages = session.messages ?? [];
        target.postMessage({ requestId, kind: "start", session: { ...session, messages: [] } });
        for (let start = 0; start < messages.length; start += MESSAGES_PER_PART) {
          // Yield between parts so the page keeps answering input.
          await nextTask();
          if (!pending.has(requestId)) return;
          target.postMessage({
            requestId,
            kind: "messages",
            messages: messages.slice(start, start + MESSAGES_PER_PART),
          });
        }
        target.postMessage({ requestId, kind: "end" });
      } catch {
        if (!pending.delete(requestId)) return;
        clearTimeout(timer);
        reject(new Error(SNAPSHOT_FAILED));
      }
    })();
  });
}
