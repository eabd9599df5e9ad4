// Turns a session into its persisted JSON off the page's thread: one answer
// per request, matched by its id.

import { persistSession } from "./persistedForm";
import type { ChatSession } from "./types";

interface Request {
  requestId: number;
  session: ChatSession;
}

self.onmessage = (event: MessageEvent<Request>) => {
  const { requestId, session } = event.data;
  try {
    self.postMessage({ requestId, text: JSON.stringify(persistSession(session)) });
  } catch (failure) {
    self.postMessage({ requestId, error: failure instanceof Error ? failure.message : String(failure) });
  }
};
