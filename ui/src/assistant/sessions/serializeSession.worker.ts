// Turns a session into its persisted JSON off the page's thread. The page
// sends the session in parts (its fields, then its messages a batch at a
// time) so that no single copy holds the page's thread; the answer, matched
// by the request id, follows the last part, itself in pieces: taking in one
// long string is a copy on the page's thread as well.

import { persistSession } from "./persistedForm";
import type { ChatSession, SessionMessage } from "./types";
import { errorText } from "../../base/errorText";

type Part =
  | { requestId: number; kind: "start"; session: ChatSession }
  | { requestId: number; kind: "messages"; messages: SessionMessage[] }
  | { requestId: number; kind: "end" };

const building = new Map<number, ChatSession>();
const ANSWER_PIECE = 64 * 1024;

self.onmessage = (event: MessageEvent<Part>) => {
  const part = event.data;
  if (part.kind === "start") {
    building.set(part.requestId, { ...part.session, messages: [] });
    return;
  }
  const session = building.get(part.requestId);
  if (!session) return;
  if (part.kind === "messages") {
    for (const message of part.messages) session.messages.push(message);
    return;
  }
  building.delete(part.requestId);
  try {
    const text = JSON.stringify(persistSession(session));
    for (let start = 0; start < text.length; start += ANSWER_PIECE)
      self.postMessage({ requestId: part.requestId, piece: text.slice(start, start + ANSWER_PIECE) });
    self.postMessage({ requestId: part.requestId, done: true });
  } catch (failure) {
    self.postMessage({
      requestId: part.requestId,
      error: errorText(failure),
    });
  }
};
