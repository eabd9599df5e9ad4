// The chat session store: sessions, attachments, saved messages, titles and
// the texts of failed and cancelled turns.

export * from "./types";
export * from "./ids";
export * from "./turnFailures";
export { persistMessages, persistSession } from "./persistedForm";
export { holdsToolMarkup, repairLoadedMessage, PROVIDER_TOOL_MARKUP_NOTICE } from "./repairs";
export { SessionFiles, sessionFromText, SESSIONS_FOLDER } from "./sessionFiles";
export {
  createSessionStore,
  agentMemorySource,
  endsInRetryableFailure,
  GREETING,
  type SessionStore,
} from "./sessionStore";
export * from "./attachments";
export * from "./savedMessages";
export * from "./titles";
