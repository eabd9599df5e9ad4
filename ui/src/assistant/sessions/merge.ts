// Two windows of one project share its session files. A save that finds the
// file changed by someone else since this window last read or wrote it merges
// three ways instead of overwriting: messages and background tasks the other
// window added are kept in their place, what this window removed stays
// removed, and plain fields take this window's value when it changed them.

import { BACKGROUND_TASK_LIMIT } from "./persistedForm";
import type { ChatSession } from "./types";

/** What this window last knew the file to hold. */
export interface SessionBase {
  messageIds: Set<string>;
  taskIds: Set<string>;
  fields: Record<string, string>;
}

const MERGED_FIELDS = ["title", "titleProvisional", "pinned", "model"] as const;

const fieldText = (value: unknown) => JSON.stringify(value ?? null);

export function baseOf(session: ChatSession): SessionBase {
  const fields: Record<string, string> = {};
  for (const key of MERGED_FIELDS) fields[key] = fieldText(session[key]);
  return {
    messageIds: new Set((session.messages ?? []).map((message) => message.id)),
    taskIds: new Set((session.backgroundTasks ?? []).map((task) => task.id)),
    fields,
  };
}

/**
 * Inserts the entries only `theirs` has after their nearest predecessor that
 * the result holds, and after this window's own new entries that are not later.
 */
function mergeList<T>(
  ours: readonly T[],
  theirs: readonly T[],
  idOf: (entry: T) => string,
  known: Set<string>,
  timeOf: (entry: T) => number = () => 0,
): T[] {
  const result = [...ours];
  const theirIds = new Set(theirs.map(idOf));
  let anchor = -1;
  for (const entry of theirs) {
    const id = idOf(entry);
    const at = result.findIndex((candidate) => idOf(candidate) === id);
    if (at >= 0) {
      anchor = at;
      continue;
    }
    if (known.has(id)) continue;
    let place = anchor + 1;
    while (
      place < result.length &&
      !theirIds.has(idOf(result[place]!)) &&
      (timeOf(result[place]!) || 0) <= (timeOf(entry) || 0)
    )
      place += 1;
    result.splice(place, 0, entry);
    anchor = place;
  }
  return result;
}

export function mergeSessions(ours: ChatSession, theirs: ChatSession, base: SessionBase | undefined): ChatSession {
  const known = base ?? { messageIds: new Set<string>(), taskIds: new Set<string>(), fields: {} };
  const merged: ChatSession = {
    ...ours,
    messages: mergeList(
      ours.messages ?? [],
      theirs.messages ?? [],
      (message) => message.id,
      known.messageIds,
      (message) => Date.parse(message.timestamp),
    ),
    backgroundTasks: mergeList(
      ours.backgroundTasks ?? [],
      theirs.backgroundTasks ?? [],
      (task) => task.id,
      known.taskIds,
    ).slice(0, BACKGROUND_TASK_LIMIT),
    updatedAt: Date.parse(theirs.updatedAt) > Date.parse(ours.updatedAt) ? theirs.updatedAt : ours.updatedAt,
  };
  for (const key of MERGED_FIELDS) {
    const ourChange = base === undefined || fieldText(ours[key]) !== known.fields[key];
    if (!ourChange && key in theirs) (merged as unknown as Record<string, unknown>)[key] = theirs[key];
  }
  return merged;
}
