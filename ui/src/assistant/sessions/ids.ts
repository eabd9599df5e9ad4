// Identifiers of sessions, messages and attachments. Ids become file names,
// so a stored id is only letters, digits, "_" and "-"; new ones carry a random
// part beside the time so two windows creating one in the same millisecond
// never collide.

import { randomBase36 } from "../storage/storeSupport";

export { randomBase36 };

const STORED_ID = /^[A-Za-z0-9_-]+$/;

export const INVALID_SESSION_ID = "Invalid chat session identifier.";
export const INVALID_ATTACHMENT_ID = "Invalid image attachment identifier.";

/** "{Unix ms}-{8 random base-36 characters}": still ordered by time as text of equal length. */
export function newSessionId(now = Date.now()): string {
  return `${now}-${randomBase36(8)}`;
}

export function newMessageId(now = Date.now()): string {
  return `${now}-${randomBase36(8)}`;
}

export const isStoredId = (id: unknown): id is string => typeof id === "string" && STORED_ID.test(id);

export function checkSessionId(id: unknown): string {
  if (!isStoredId(id)) throw new Error(INVALID_SESSION_ID);
  return id;
}

export function checkAttachmentId(id: unknown): string {
  if (!isStoredId(id)) throw new Error(INVALID_ATTACHMENT_ID);
  return id;
}
