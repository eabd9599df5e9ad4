// Server-sent-event lines of a streamed answer: text arrives in pieces, a
// line is complete at "\n" or "\r\n", and a field line reads "name:value".

/** Collects streamed text and gives back its complete lines; the unfinished rest waits for more. */
export class SseLineReader {
  // The unfinished line stays in its pieces and is joined once its end arrives: joining (and
  // splitting) it on every piece made one long line cost the square of its length.
  private pieces: string[] = [];

  push(text: string): string[] {
    const end = text.lastIndexOf("\n");
    if (end < 0) {
      if (text !== "") this.pieces.push(text);
      return [];
    }
    this.pieces.push(text.slice(0, end + 1));
    const lines = this.pieces.join("").split(/\r?\n/);
    lines.pop();
    this.pieces = end + 1 < text.length ? [text.slice(end + 1)] : [];
    return lines;
  }

  /** The unfinished rest as the last line ("" when there is none). */
  finish(): string {
    const rest = this.pieces.join("");
    this.pieces = [];
    return rest;
  }
}

export interface SseFieldOptions {
  /** Require one space after the colon ("data: …"), as some services always send. */
  space?: boolean;
  /** Trim the line before reading it. */
  trimLine?: boolean;
}

/** The trimmed value of the line's `field` ("data", "event", …), or null for any other line. */
export function sseField(line: string, field: string, options: SseFieldOptions = {}): string | null {
  const text = options.trimLine ? line.trim() : line;
  const prefix = options.space ? `${field}: ` : `${field}:`;
  return text.startsWith(prefix) ? text.slice(prefix.length).trim() : null;
}

/**
 * Reads a streamed body, giving each line (the unfinished rest last) to `onLine`, until its end or
 * until `onLine` answers true (the stream's own end mark); a throw from `onLine` also stops it.
 */
export async function readSseLines(
  body: ReadableStream<Uint8Array<ArrayBuffer>>,
  onLine: (line: string) => boolean | void,
): Promise<void> {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  const lines = new SseLineReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const line of lines.push(value)) if (onLine(line) === true) return;
    }
    onLine(lines.finish());
  } finally {
    await reader.cancel().catch(() => undefined);
  }
}
