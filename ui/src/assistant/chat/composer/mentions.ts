// Mentions in the composer's text: the "@" word being typed, the text a
// chosen or dropped file or folder becomes, and putting it in the message.

import { isInside, relativePath, toSlashes } from "../../../base/paths";

/** Candidates the picker shows at most. */
export const MENTION_LIMIT = 30;

export interface MentionTarget {
  path: string;
  isDir: boolean;
}

/**
 * The mention being typed at the caret: an "@" at the start of the text or
 * after white space, followed by the characters up to the caret, none of
 * them white space. Null when the caret is not in such a word.
 */
export function mentionQueryAt(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1]!)) return null;
  const query = before.slice(at + 1);
  if (/\s/.test(query)) return null;
  return { start: at, query };
}

/**
 * How an item reads in the message: "@" and its path below the project
 * (the full path outside it), a folder with a final "/", quoted when the
 * path holds white space so the agent reads it whole.
 */
export function mentionText(target: MentionTarget, project: string | null): string {
  const inside = project !== null && isInside(target.path, project);
  const path = toSlashes(inside ? relativePath(target.path, project) : target.path) + (target.isDir ? "/" : "");
  return /\s/.test(path) ? `@"${path}"` : `@${path}`;
}

/**
 * The text with `from`..`to` replaced by the mentions, set apart from the
 * words around them by single blanks; answers the caret after them.
 */
export function insertMentions(
  text: string,
  from: number,
  to: number,
  mentions: readonly string[],
): { text: string; caret: number } {
  const head = text.slice(0, from);
  const tail = text.slice(to);
  const lead = head === "" || /\s$/.test(head) ? "" : " ";
  const inserted = `${lead}${mentions.join(" ")}`;
  const trail = /^\s/.test(tail) ? "" : " ";
  return { text: `${head}${inserted}${trail}${tail}`, caret: head.length + inserted.length + trail.length };
}
