// Session titles: the first substantive user message names a new chat until
// a model-written title (when enabled) replaces it; greetings and small talk
// never do.

import type { ChatSession } from "./types";

export const NEW_SESSION_TITLE = "New Task";

const SMALL_TALK = new Set(
  (
    "hi hii hey heyy heya hello helo hiya howdy yo sup hola greetings good morning afternoon evening day gm there " +
    "everyone all again thanks thank you thx ty ok okay cool nice great yes yeah yep no nope how are r u is it going " +
    "doing whats what up wassup test testing ping tovrane man bro buddy friend lol please can do who tell me about " +
    "yourself your help"
  ).split(" "),
);

export function isSubstantive(text: string): boolean {
  const runs =
    text
      .toLowerCase()
      .replace(/['\u2019]/g, "")
      .match(/[\p{L}\p{N}]+/gu) ?? [];
  return runs.length > 0 && (runs.length > 8 || runs.some((run) => !SMALL_TALK.has(run)));
}

/** The local title of a message: its first 30 characters, "..." when longer. */
export function fallbackTitle(text: string): string {
  const trimmed = text.trim();
  return trimmed.length > 30 ? `${trimmed.slice(0, 30)}...` : trimmed;
}

/** The session after a user message: titled by it while it is still "New Task" and the message is substantive. */
export function titledByFirstMessage(session: ChatSession, text: string): ChatSession {
  if (session.title !== NEW_SESSION_TITLE || !isSubstantive(text)) return session;
  return { ...session, title: fallbackTitle(text), titleProvisional: true };
}

/** Whether a new turn should ask the model for a title. */
export function wantsModelTitle(
  session: ChatSession,
  text: string,
  turn: { continued: boolean; requestPending: boolean; enabled: boolean },
): boolean {
  if (!turn.enabled || turn.continued || turn.requestPending || !isSubstantive(text)) return false;
  if (session.title === NEW_SESSION_TITLE) return true;
  const userMessages = session.messages.filter((message) => message.role === "user").length;
  return session.titleProvisional === true && userMessages < 3;
}

/** A model's answer as a title, or null when it says nothing usable. */
export function cleanModelTitle(answer: string): string | null {
  const cleaned = answer
    .replace(/```[\s\S]*?```/g, " ")
    .replace(/[#*_`>[\]()]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 72);
  // An empty answer would read "New Chat"; it and the placeholder titles (the sample
  // provider's and the keyless one's answers among them) say nothing.
  if (cleaned === "" || /^(new chat session|new session summary|new task)$/i.test(cleaned)) return null;
  return cleaned;
}

/** The session after a model-written title for `text` arrived. */
export function titledByModel(session: ChatSession, answer: string, text: string): ChatSession {
  const title = cleanModelTitle(answer);
  if (title === null || (session.title !== NEW_SESSION_TITLE && session.titleProvisional !== true)) return session;
  return { ...session, title, titleProvisional: title === fallbackTitle(text) };
}

export const renamed = (session: ChatSession, title: string): ChatSession => ({
  ...session,
  title,
  titleProvisional: false,
});
