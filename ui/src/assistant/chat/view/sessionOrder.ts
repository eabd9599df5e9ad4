// The order of the chat list: pinned chats first, then the most recently
// updated; the store's own order breaks ties.

import type { ChatSession } from "../../sessions/types";

export function orderedSessions(sessions: readonly ChatSession[]): ChatSession[] {
  const time = (session: ChatSession) => {
    const parsed = Date.parse(session.updatedAt);
    return Number.isFinite(parsed) ? parsed : 0;
  };
  return sessions
    .map((session, index) => ({ session, index }))
    .sort(
      (a, b) =>
        Number(Boolean(b.session.pinned)) - Number(Boolean(a.session.pinned)) ||
        time(b.session) - time(a.session) ||
        a.index - b.index,
    )
    .map((entry) => entry.session);
}
