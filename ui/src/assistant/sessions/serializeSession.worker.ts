// Turns a session into its persisted JSON off the page's thread. The page
// sends the session in parts (its fields, then its messages a batch at a
// time) so that no single copy holds the page's thread; the answer, matched
// by the request id, follows the last part.

import { persistSession } from "./persistedForm";
import type { ChatSession, SessionMessage } from "./types";

type Part =
  | { requestId: number; kind: "start"; session: ChatSession }
  | { requestId: number; kind: "messages"; messages: SessionMessage[] }
  | { requestId: number; kind: "end" };

const building = new Map<number, ChatSession>();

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
    self.postMessage({ requestId: part.requestId, text: JSON.stringify(persistSession(session)) });
  } catch (failure) {
    self.postMessage({ requestId: part.requestId, error: failure instanceof Error ? failure.message : String(failure) });
  }
};
