// The text of a failure for showing, logging or returning to a model: an
// error's message, a string as it stands, anything else through a fallback.

export interface ErrorTextOptions {
  /** What a value that is neither an error nor a string becomes (default `String(value)`). */
  other?: (value: unknown) => string;
}

export function errorText(failure: unknown, options: ErrorTextOptions = {}): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return options.other ? options.other(failure) : String(failure);
}

/** JSON for plain values (an object's fields, not "[object Object]"), `String` where JSON has none. */
export function jsonOrString(value: unknown): string {
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // A cycle or a BigInt: the plain conversion below.
  }
  return String(value);
}
