// Reading the loose argument values a model sends: texts, and numbers that
// may arrive as numeric text from the text protocol. The key is one the
// tool declares (the arguments' type says which).

/** The value when it is a string; anything else is absent. */
export function textArg<A extends object>(args: A, key: keyof A & string): string | undefined {
  const value: unknown = args[key];
  return typeof value === "string" ? value : undefined;
}

/** The trimmed text, or undefined when absent or blank. */
export function trimmedArg<A extends object>(args: A, key: keyof A & string): string | undefined {
  const value = textArg(args, key)?.trim();
  return value ? value : undefined;
}

/** A finite number, or a string that reads as one; anything else is absent. */
export function numberArg<A extends object>(args: A, key: keyof A & string): number | undefined {
  const value: unknown = args[key];
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value.trim());
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

/** Whether the key holds anything (null counts as absent). */
export function hasArg<A extends object>(args: A, key: keyof A & string): boolean {
  const value: unknown = args[key];
  return value !== undefined && value !== null;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}
