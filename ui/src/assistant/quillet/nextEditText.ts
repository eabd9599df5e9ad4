// The text rules of next-edit prediction, apart from the editor: the change
// since the last attempt, whether it is worth a prediction, the prompt, and
// reading the model's answer into one edit of one line.

export interface ChangeHunk {
  /** 1-based line of the first changed line. */
  startLine: number;
  removed: string[];
  added: string[];
}

export interface PredictedEdit {
  line: number;
  /** 1-based, end exclusive. */
  startColumn: number;
  endColumn: number;
  find: string;
  replace: string;
}

export const QUIET_MS = 1200;
export const AFTER_APPLY_MS = 300;
export const MAX_HUNK_LINES = 20;
export const WINDOW_LINES = 40;

/** The lines that differ between two texts, past their common head and tail. */
export function changeHunk(before: string, after: string): ChangeHunk {
  const old = before.split("\n");
  const now = after.split("\n");
  let head = 0;
  while (head < old.length && head < now.length && old[head] === now[head]) head += 1;
  let tail = 0;
  while (
    tail < old.length - head &&
    tail < now.length - head &&
    old[old.length - 1 - tail] === now[now.length - 1 - tail]
  )
    tail += 1;
  return {
    startLine: head + 1,
    removed: old.slice(head, old.length - tail),
    added: now.slice(head, now.length - tail),
  };
}

/** A rename or a changed call qualifies; additions, white space and large changes do not. */
export function qualifies(before: string, after: string, hunk: ChangeHunk): boolean {
  if (before === after) return false;
  if (!hunk.removed.some((line) => line.trim() !== "")) return false;
  if (hunk.removed.length > MAX_HUNK_LINES || hunk.added.length > MAX_HUNK_LINES) return false;
  return hunk.removed.join("\n").replace(/\s/g, "") !== hunk.added.join("\n").replace(/\s/g, "");
}

export const NEXT_EDIT_SYSTEM = [
  'You predict the next edit a developer will make in a code editor. They just made the change shown under "RECENT CHANGE".',
  'Find ONE line in "CODE" that must now change to stay consistent with it: another use of a renamed name, a call to a function whose parameters changed, a matching type or import.',
  'Reply with strict JSON only: {"line":<line number>,"find":"<exact text now on that line>","replace":"<text to put instead>"}.',
  "Keep find short, just the part that changes, copied exactly.",
  'If nothing else has to change, reply {"none":true}.',
  "Never undo or repeat the recent change, invent no unrelated improvements, and write no Markdown or commentary.",
].join(" ");

export interface PromptWindow {
  first: number;
  last: number;
}

/** Lines max(1, L − 40) to min(last, L + 40). */
export function codeWindow(line: number, lineCount: number): PromptWindow {
  return { first: Math.max(1, line - WINDOW_LINES), last: Math.min(lineCount, line + WINDOW_LINES) };
}

export function nextEditUserText(
  path: string,
  language: string,
  hunk: ChangeHunk,
  lines: readonly string[],
  window: PromptWindow,
): string {
  const code: string[] = [];
  for (let line = window.first; line <= window.last; line += 1) code.push(`${line}: ${lines[line - 1] ?? ""}`);
  return [
    `File: ${path}`,
    `Language: ${language}`,
    "",
    `RECENT CHANGE (at line ${hunk.startLine}):`,
    ...hunk.removed.map((line) => `- ${line}`),
    ...hunk.added.map((line) => `+ ${line}`),
    "",
    "CODE:",
    ...code,
  ].join("\n");
}

/** The edit the answer asks for, matched against the current lines, or null. */
export function readPrediction(
  answer: string,
  lines: readonly string[],
  window: PromptWindow,
  hunk: ChangeHunk,
): PredictedEdit | null {
  const body = answer
    .trim()
    .replace(/^```(?:json)?\s*/i, "")
    .replace(/\s*```$/, "");
  const open = body.indexOf("{");
  const close = body.lastIndexOf("}");
  if (open < 0 || close < open) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body.slice(open, close + 1));
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object") return null;
  const { none, find, replace, line } = parsed as Record<string, unknown>;
  if (none || typeof find !== "string" || typeof replace !== "string") return null;
  if (typeof line !== "number" || !Number.isInteger(line) || find === "" || find === replace) return null;
  for (const candidate of [line, line - 1, line + 1]) {
    if (candidate < window.first || candidate > window.last) continue;
    const text = lines[candidate - 1];
    const at = text?.indexOf(find) ?? -1;
    if (text === undefined || at < 0) continue;
    const changed = text.slice(0, at) + replace + text.slice(at + find.length);
    if (hunk.added.includes(text) && hunk.removed.includes(changed)) return null;
    return { line: candidate, startColumn: at + 1, endColumn: at + 1 + find.length, find, replace };
  }
  return null;
}
