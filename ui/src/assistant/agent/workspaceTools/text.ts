// Line ranges, shortening and argument reading shared by the handlers.

export { getLineRange, type LineRange } from "../tools/caches";
export { cutMiddle } from "../tools/observation";

export const lineCount = (text: string) => text.split("\n").length;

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

export const firstLines = (text: string, count: number) => text.split("\n").slice(0, count).join("\n");
