// The inline assistant's writer: the model's answer written live into a
// region of the file as it streams, then kept for review until the user
// accepts, rejects or asks for a follow-up. Its edits are not undo steps;
// only the accepted result is (made by the view). Kept apart from the editor
// so the assembly of a streamed answer can be tested on a plain text.

import {
  baseIndentAt,
  keepingFinalBreak,
  lineBreakOf,
  placedCode,
  readAnswer,
  readAnswerSoFar,
  regionFor,
  type InlineRequest,
  type ReadAnswer,
} from "./inlineAnswer";

export const NO_CHANGES = "No changes came back";

/** The buffer the writer edits: the file's text, and a replacement that is not an undo step. */
export interface WriterBuffer {
  text(): string;
  replace(start: number, end: number, text: string): void;
}

export type WriterPhase = "writing" | "review" | "closed";

export interface WriterState {
  phase: WriterPhase;
  /** Offset of the region in the buffer. */
  start: number;
  /** The region's text before the writer touched it. */
  initial: string;
  /** The region's text now. */
  current: string;
  streamed: string;
  followUps: number;
  /** What review shows in place of "Review" (an empty follow-up's reason). */
  message: string | null;
  cancelled: boolean;
}

export function createInlineWriter(input: InlineRequest, buffer: WriterBuffer, changed: () => void = () => {}) {
  const region = input.selection ?? { start: input.cursor, end: input.cursor };
  const text = buffer.text();
  const state: WriterState = {
    phase: "writing",
    start: region.start,
    initial: text.slice(region.start, region.end),
    current: text.slice(region.start, region.end),
    streamed: "",
    followUps: 0,
    message: null,
    cancelled: false,
  };
  let baseIndent = baseIndentAt(text, region.start);
  let retargetAllowed = input.selection === null;
  let replacedOnce = false;
  const lineBreak = lineBreakOf(text);

  /** A header moves the region once, before any code is shown. */
  function retarget(answer: ReadAnswer) {
    if (!retargetAllowed) return;
    retargetAllowed = false;
    if (!answer.header || answer.header.kind === "insert") return;
    // The file as it was: the region is still empty at the cursor.
    const moved = regionFor({ ...input, text: buffer.text() }, answer.header);
    state.start = moved.start;
    state.initial = state.current = buffer.text().slice(moved.start, moved.end);
    baseIndent = baseIndentAt(buffer.text(), moved.start);
  }

  function show(code: string) {
    if (code === state.current) return;
    const end = state.start + state.current.length;
    if (state.phase === "writing" && replacedOnce && code.startsWith(state.current)) {
      buffer.replace(end, end, code.slice(state.current.length));
    } else {
      buffer.replace(state.start, end, code);
    }
    state.current = code;
    replacedOnce = true;
  }

  const codeOf = (answer: ReadAnswer) =>
    keepingFinalBreak(
      placedCode(answer.body, baseIndent, lineBreak),
      text,
      state.start + state.initial.length,
      lineBreak,
    );

  return {
    state: (): Readonly<WriterState> => state,
    /** The region now: [start, end) in the buffer. */
    region: () => ({ start: state.start, end: state.start + state.current.length }),
    /** A piece of the answer; ignored unless writing. */
    chunk(piece: string) {
      if (state.phase !== "writing") return;
      state.streamed += piece;
      const answer = readAnswerSoFar(state.streamed);
      if (!answer) return;
      retarget(answer);
      show(codeOf(answer));
      changed();
    },
    /** The answer is complete (or failed, with `message`); true when there is code to review. */
    finish(answer?: string, message?: string): boolean {
      if (state.phase !== "writing") return false;
      const read = readAnswer(answer ?? state.streamed);
      retarget(read);
      state.phase = "review";
      const code = codeOf(read);
      if (code === "" && !read.deletion) {
        if (state.followUps > 0) {
          state.message = message || NO_CHANGES;
          changed();
        } else this.cancel();
        return false;
      }
      state.message = null;
      show(code);
      changed();
      return true;
    },
    /** A follow-up rewrites the region: back to writing with an empty answer. */
    followUp() {
      if (state.phase !== "review") return;
      state.streamed = "";
      state.followUps += 1;
      state.message = null;
      state.phase = "writing";
      changed();
    },
    /** Puts the initial text back and closes; answers the result to apply as one edit. */
    close(): { start: number; initial: string; result: string } {
      const result = state.current;
      show(state.initial);
      state.phase = "closed";
      changed();
      return { start: state.start, initial: state.initial, result };
    },
    /** Reject or cancel: the buffer is exactly as before. */
    cancel() {
      if (state.phase === "closed") return;
      state.cancelled = true;
      this.close();
    },
  };
}

export type InlineWriter = ReturnType<typeof createInlineWriter>;
