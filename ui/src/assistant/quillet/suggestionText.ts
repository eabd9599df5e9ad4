// The text rules of inline suggestions, apart from the editor: when a
// suggestion may be asked for, how a model's answer is cleaned into an
// insertion, and how the cache answers a suggestion the user types along with.

export const MAX_INSERT = 1200;
export const MAX_REPLACE_BEFORE = 1200;
export const MAX_REPLACE_AFTER = 2400;
export const CACHE_SIZE = 40;
export const ANCHOR_LENGTH = 400;

export interface CleanedSuggestion {
  insertText: string;
  replaceBefore: number;
  replaceAfter: number;
}

export interface SuggestionCacheEntry {
  uri: string;
  offset: number;
  anchor: string;
  lineSuffix: string;
  insertText: string;
}

/** Only white space and closers may follow the cursor on its line. */
export function suffixAllowsSuggestion(lineSuffix: string): boolean {
  return /^[\s)\]}>"'`;,]*$/.test(lineSuffix);
}

/** Several lines when the line so far is blank or ends an opener. */
export function isMultiline(linePrefix: string): boolean {
  return linePrefix.trim() === "" || /(?:\{|:|=>)\s*$/.test(linePrefix);
}

/** At least 4 non-blank characters from 8 lines above the cursor up to it. */
export function hasEnoughText(recentText: string): boolean {
  return recentText.replace(/\s/g, "").length >= 4;
}

/** "<n> ms" below a second (rounded to 10 ms), else "<n.n> s". */
export function durationText(ms: number): string {
  const rounded = Math.round(ms / 10) * 10;
  return rounded < 1000 ? `${rounded} ms` : `${(rounded / 1000).toFixed(1)} s`;
}

/** The first answer time is taken as it is; later ones count 0.3. */
export function nextAverage(average: number | null, sample: number): number {
  return average === null ? sample : average * 0.7 + sample * 0.3;
}

const clampCount = (value: unknown, high: number) =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(high, Math.max(0, Math.trunc(value))) : 0;

function jsonEdit(answer: string): CleanedSuggestion | null {
  const body = answer
    .trim()
    .replace(/^```(?:json)?\s*/i, "")
    .replace(/\s*```$/, "")
    .replace(/^JSON EDIT:\s*/i, "")
    .trim();
  if (!body.startsWith("{")) return null;
  try {
    const parsed: unknown = JSON.parse(body);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    const record = parsed as Record<string, unknown>;
    if (typeof record.insertText !== "string") return null;
    return {
      insertText: record.insertText,
      replaceBefore: clampCount(record.replaceBefore, MAX_REPLACE_BEFORE),
      replaceAfter: clampCount(record.replaceAfter, MAX_REPLACE_AFTER),
    };
  } catch {
    return null;
  }
}

function unquote(text: string): string {
  try {
    const decoded: unknown = JSON.parse(text);
    if (typeof decoded === "string") return decoded;
  } catch {
    // fall through to the plain rules
  }
  return text.slice(1, -1).replace(/\\n/g, "\n").replace(/\\"/g, '"');
}

/** The longest head of `text`, of at least 2 characters, that `tail` ends with. */
function overlapLength(tail: string, text: string): number {
  for (let length = Math.min(tail.length, text.length); length >= 2; length -= 1)
    if (tail.endsWith(text.slice(0, length))) return length;
  return 0;
}

const count = (text: string, pattern: RegExp) => (text.match(pattern) ?? []).length;

export interface CleanInput {
  answer: string;
  prefix: string;
  linePrefix: string;
  lineSuffix: string;
  maxLines: number;
  multiline: boolean;
}

/** The insertion a model's answer asks for, or null when nothing is left. */
export function cleanSuggestion(input: CleanInput): CleanedSuggestion | null {
  const edit = jsonEdit(input.answer);
  let text: string;
  let replaceBefore = 0;
  let replaceAfter = 0;
  if (edit) {
    ({ insertText: text, replaceBefore, replaceAfter } = edit);
  } else {
    const trimmed = input.answer.trim();
    text = trimmed.length >= 2 && trimmed.startsWith('"') && trimmed.endsWith('"') ? unquote(trimmed) : input.answer;
  }
  text = text
    .replace(/^\s*```[\w+-]*[ \t]*\r?\n/, "")
    .replace(/\r?\n?```\s*$/, "")
    .replace(/^\s*(?:INSERTION:|Completion:|JSON EDIT:)[ \t]*/i, "");

  if (!edit) {
    const linePrefix = input.linePrefix.trimStart();
    const left = text.trimStart();
    if (linePrefix && left.startsWith(linePrefix)) text = left.slice(linePrefix.length);
    else {
      const overlap = overlapLength(linePrefix, text);
      if (overlap) text = text.slice(overlap);
    }
    const leftAgain = text.trimStart();
    const repeated = overlapLength(input.prefix.slice(-4000), leftAgain);
    if (repeated) text = leftAgain.slice(repeated);
  }

  const suffix = input.lineSuffix.trim();
  if (replaceAfter === 0 && suffix) {
    const right = text.trimEnd();
    if (right.endsWith(suffix)) {
      const closes = /[)\]}]/.test(suffix);
      if (!closes || count(right, /[)\]}]/g) > count(right, /[([{]/g)) text = right.slice(0, -suffix.length);
    }
  }

  text = text
    .split("\n")
    .slice(0, input.multiline ? input.maxLines : 1)
    .join("\n")
    .slice(0, MAX_INSERT);
  if (!text.trim()) return null;
  return { insertText: text, replaceBefore, replaceAfter };
}

/** The rest of a cached suggestion the user is typing along with, or null. */
export function cachedRemainder(
  cache: readonly SuggestionCacheEntry[],
  uri: string,
  text: string,
  cursor: number,
  lineSuffix: string,
): string | null {
  for (const entry of cache) {
    if (entry.uri !== uri || entry.lineSuffix !== lineSuffix) continue;
    if (cursor < entry.offset || cursor >= entry.offset + entry.insertText.length) continue;
    if (text.slice(Math.max(0, entry.offset - ANCHOR_LENGTH), entry.offset) !== entry.anchor) continue;
    const typed = text.slice(entry.offset, cursor);
    if (!entry.insertText.startsWith(typed)) continue;
    const rest = entry.insertText.slice(typed.length);
    if (rest.trim()) return rest;
  }
  return null;
}

/** Puts an entry first and keeps the newest 40. */
export function remember(cache: SuggestionCacheEntry[], entry: SuggestionCacheEntry): SuggestionCacheEntry[] {
  return [entry, ...cache].slice(0, CACHE_SIZE);
}
