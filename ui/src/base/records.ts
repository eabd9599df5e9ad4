// Readers for values parsed from JSON or handed over by a peer: a record is a
// plain object (not null, not an array); missing or mistyped fields read as
// empty instead of throwing.

export type UnknownRecord = Record<string, unknown>;

export const isRecord = (value: unknown): value is UnknownRecord =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The value as a record, or an empty one. */
export const asRecord = (value: unknown): UnknownRecord => (isRecord(value) ? value : {});

/** The value as a record, or null. */
export const recordOrNull = (value: unknown): UnknownRecord | null => (isRecord(value) ? value : null);

/** The value when it is a string. */
export const stringOr = <T = undefined>(value: unknown, fallback?: T): string | T =>
  typeof value === "string" ? value : (fallback as T);
