// Reading the loose argument values a model sends: texts, and numbers that
// may arrive as numeric text from the text protocol.

import type { ToolArgs } from "../toolTypes";

/** The value when it is a string; anything else is absent. */
export function textArg(args: ToolArgs, key: string): string | undefined {
  const value = args[key];
  return typeof value === "string" ? value : undefined;
}

/** The trimmed text, or undefined when absent or blank. */
export function trimmedArg(args: ToolArgs, key: string): string | undefined {
  const value = textArg(args, key)?.trim();
  return value ? value : undefined;
}

/** A finite number, or a string that reads as one; anything else is absent. */
export function numberArg(args: ToolArgs, key: string): number | undefined {
  const value = args[key];
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value.trim());
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

/** Whether the key holds anything (null counts as absent). */
export function hasArg(args: ToolArgs, key: string): boolean {
  return args[key] !== undefined && args[key] !== null;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}
