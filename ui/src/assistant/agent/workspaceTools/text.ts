// Line ranges, shortening and argument reading shared by the handlers.

export interface LineRange {
  start: number;
  end: number;
  total: number;
  content: string;
}

/** Lines split on "\n"; the range clamped to the text, missing ends meaning the whole text. */
export function getLineRange(text: string, start?: number, end?: number): LineRange {
  const lines = text.split("\n");
  const from = Math.max(1, Math.floor(start || 1));
  const to = Math.min(lines.length, Math.floor(end || lines.length));
  return { start: from, end: to, total: lines.length, content: lines.slice(from - 1, Math.max(from - 1, to)).join("\n") };
}

export const lineCount = (text: string) => text.split("\n").length;

/** A head and a tail around a note of what was left out. */
export function cutMiddle(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = Math.floor(0.7 * limit);
  const tail = Math.max(800, limit - head - 80);
  return (
    text.slice(0, head) +
    `\n\n...[${text.length - limit} characters omitted; use a cache retrieval tool if exact output is needed]...\n\n` +
    text.slice(-tail)
  );
}

/** A whole number from a number or a text of digits; undefined otherwise. */
export function integerArgument(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isInteger(value) ? value : undefined;
  if (typeof value === "string" && /^\s*-?\d+\s*$/.test(value)) return Number(value);
  return undefined;
}

/** A line number where one is optional: a positive number, or undefined. */
export function optionalLine(value: unknown): number | undefined {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) && number > 0 ? number : undefined;
}

export const stringArgument = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/** The first string among the keys, so the usual aliases reach the handler. */
export function firstString(args: Record<string, unknown>, ...keys: string[]): string | undefined {
  for (const key of keys) if (typeof args[key] === "string") return args[key] as string;
  return undefined;
}

export const firstLines = (text: string, count: number) => text.split("\n").slice(0, count).join("\n");
