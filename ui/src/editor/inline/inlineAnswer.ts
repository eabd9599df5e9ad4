// The inline assistant's text work: the request it sends (the file with
// numbered lines and the cursor marked), and reading the model's answer into
// the file's proposed text (the header that says where the code goes, fences,
// copied line numbers and the indent of the place it lands).

export const CURSOR_MARK = "<<CURSOR>>";
export const DELETE_SELECTION = "<<DELETE_SELECTION>>";
export const WHOLE_FILE_LIMIT = 80_000;

export const CREDENTIAL_REFUSAL =
  "The assistant does not read credential files such as .env. Use .env.example for shared settings.";
export const NO_CODE = "The model returned no code. Try rewording the request.";
export const REQUEST_FAILED = "Failed to generate code. Check network or API key.";
export const NO_MODEL = "No model is set up. Choose one in AI Settings, then ask again.";

/** Offsets into the file's text; `start === end` without a selection. */
export interface Region {
  start: number;
  end: number;
}

export interface InlineRequest {
  path: string;
  language: string;
  text: string;
  /** The selection, or null: then `cursor` is where the code goes unless the model says otherwise. */
  selection: Region | null;
  cursor: number;
  request: string;
}

/** 1-based line and 0-based column of an offset. */
function positionOf(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, offset).split(/\r\n|\n|\r/);
  return { line: before.length, column: before[before.length - 1]!.length };
}

const splitKeepingText = (text: string) => text.split(/\r\n|\n|\r/);

function numbered(lines: string[], from: number, to: number): string {
  const out: string[] = [];
  for (let line = from; line <= to; line += 1) out.push(`${line}| ${lines[line - 1] ?? ""}`);
  return out.join("\n");
}

/** A related file the project index found for the request, with its content. */
export interface RelatedFile {
  path: string;
  content: string;
}

/** The related-files block after the code: empty without files. */
export function relatedBlock(files: readonly RelatedFile[]): string {
  if (files.length === 0) return "";
  const parts = files.map((file) => `--- ${file.path} ---\n\`\`\`\n${file.content}\n\`\`\``);
  return `\n\n[RELEVANT PROJECT FILES FOUND VIA RAG INDEX]:\n${parts.join("\n\n")}`;
}

/** The file, its language and its numbered code (and the related files): what every request starts with. */
export function inlineContext(input: InlineRequest, related: readonly RelatedFile[] = []): string {
  const lines = splitKeepingText(input.text);
  const cursor = positionOf(input.text, input.cursor);
  if (input.selection === null) {
    const line = lines[cursor.line - 1] ?? "";
    lines[cursor.line - 1] = line.slice(0, cursor.column) + CURSOR_MARK + line.slice(cursor.column);
  }
  const last = lines.length;
  let code: string;
  if (input.text.length <= WHOLE_FILE_LIMIT) {
    code = numbered(lines, 1, last);
  } else {
    const region = input.selection ?? { start: input.cursor, end: input.cursor };
    const first = positionOf(input.text, region.start).line;
    const end = positionOf(input.text, region.end).line;
    const head = Math.min(120, last);
    const from = Math.max(1, first - 320);
    const to = Math.min(last, end + 320);
    code = [
      `[Large file: ${last} lines. Showing imports/header and the active block.]`,
      `--- lines 1-${head} ---\n${numbered(lines, 1, head)}`,
      `--- lines ${from}-${to} ---\n${numbered(lines, from, to)}`,
    ].join("\n\n");
  }
  return `File: ${input.path}\nLanguage: ${input.language}\n\nCode context:\n${code}${relatedBlock(related)}`;
}

/** The request text for the model. */
export function buildInlinePrompt(input: InlineRequest, related: readonly RelatedFile[] = []): string {
  const context = inlineContext(input, related);
  const cursor = positionOf(input.text, input.cursor);
  if (input.selection !== null) {
    const selected = input.text.slice(input.selection.start, input.selection.end);
    return [
      context,
      `I have selected the following code:\n\`\`\`\n${selected}\n\`\`\``,
      `Please do the following: ${input.request}`,
      `Return only the replacement code for the selected block, without markdown fences or explanation. ` +
        `If the selected code should be removed, return exactly ${DELETE_SELECTION}.`,
    ].join("\n\n");
  }
  const wholeAllowed = input.text.length <= WHOLE_FILE_LIMIT;
  return [
    context,
    `The file is shown with line numbers; my cursor is at ${CURSOR_MARK} on line ${cursor.line}.`,
    `Request: ${input.request}`,
    "Answer with code only, no explanation and no markdown fences, beginning with exactly one header line that says where the code goes:",
    [
      "<<INSERT_AT_CURSOR>> to insert new code at the cursor;",
      "<<REPLACE_LINES a-b>> to replace lines a to b inclusive, to change existing code;",
      wholeAllowed
        ? "<<REPLACE_FILE>> to replace the whole file, when the request rewrites most of it or the file is only a skeleton."
        : "(The file is too large to be replaced whole, so use one of the two above.)",
    ].join("\n"),
    `Never repeat unchanged code outside the replaced lines, and do not copy the line numbers or ${CURSOR_MARK}.`,
  ].join("\n\n");
}

export type Header = { kind: "insert" } | { kind: "file" } | { kind: "lines"; from: number; to: number };

export interface ReadAnswer {
  header: Header | null;
  body: string;
  deletion: boolean;
}

const THINKING = /<think(?:ing)?>[\s\S]*?<\/think(?:ing)?>\s*/gi;
const HEADER_LINE = /^[ \t]*<<(INSERT_AT_CURSOR|REPLACE_FILE|REPLACE_LINES[ \t]*(\d+)[ \t]*-[ \t]*(\d+))>>[ \t]*$/;
const FENCE_LINE = /^[ \t]*```[^\n]*$/;

function headerOf(line: string): Header | null {
  const match = HEADER_LINE.exec(line);
  if (!match) return null;
  if (match[1] === "INSERT_AT_CURSOR") return { kind: "insert" };
  if (match[1] === "REPLACE_FILE") return { kind: "file" };
  return { kind: "lines", from: Number(match[2]), to: Number(match[3]) };
}

function cleanBody(body: string, writing: boolean): { text: string; deletion: boolean } {
  let text = body.replace(THINKING, "");
  if (/<think(?:ing)?>/i.test(text)) return { text: "", deletion: false };
  const trimmed = text.trim();
  if (trimmed === DELETE_SELECTION) return { text: "", deletion: true };
  // A deletion arrives a piece at a time: its beginning shows nothing either.
  if (writing && trimmed !== "" && DELETE_SELECTION.startsWith(trimmed)) return { text: "", deletion: false };
  const lines = text.split("\n");
  const fences = lines.flatMap((line, index) => (FENCE_LINE.test(line) ? [index] : []));
  if (fences.length > 0) {
    const first = fences[0]!;
    const before = lines.slice(0, first).join("\n");
    const after = lines.slice(first + 1).join("\n");
    if (before.trim() !== "" && after.trim() === "") text = before;
    else {
      const end = fences.length > 1 ? fences[1]! : lines.length;
      text = lines.slice(first + 1, end).join("\n");
    }
  }
  text = text.replace(/\n?`{1,3}\s*$/, "");
  // The last line may be the start of a closing fence still on its way.
  if (writing) text = text.replace(/(^|\n)`[^\n]*$/, "");
  return { text, deletion: false };
}

function stripLineNumbers(text: string): string {
  const lines = text.split("\n");
  const filled = lines.filter((line) => line.trim() !== "");
  if (filled.length < 2 || !filled.every((line) => /^\s*\d+\|/.test(line))) return text;
  return lines.map((line) => line.replace(/^\s*\d+\| ?/, "")).join("\n");
}

function reindent(text: string, base: string): string {
  if (!base) return text;
  const lines = text.split("\n");
  const firstIndent = /^[ \t]*/.exec(lines[0]!)![0];
  return lines
    .map((line, index) => {
      if (index === 0) return line.slice(firstIndent.length);
      if (line.trim() === "") return "";
      if (firstIndent && line.startsWith(firstIndent)) return base + line.slice(firstIndent.length);
      return base + line.trimStart();
    })
    .join("\n");
}

/** Whether a first line still on its way could become a header. */
const couldBeHeader = (line: string) => /^(?:<?|<<[A-Z_ \t\d-]*>{0,2})$/.test(line.trim());

/** Whether the beginning of `text` could still open a reasoning block. */
const couldOpenThinking = (text: string) => {
  const head = text.trimStart().toLowerCase();
  return head !== "" && ["<think>", "<thinking>"].some((tag) => tag.startsWith(head) || head.startsWith(tag));
};

function headerDecided(text: string, lines: string[]): boolean {
  if (couldOpenThinking(text)) return false;
  if (lines.length === 1) return !couldBeHeader(lines[0]!) && !/^[ \t]*`/.test(lines[0]!);
  if (FENCE_LINE.test(lines[0]!)) return lines.length > 2 || !couldBeHeader(lines[1]!);
  return true;
}

function read(answer: string, writing: boolean): ReadAnswer | null {
  let text = answer.replace(/\r\n?/g, "\n").replace(THINKING, "");
  text = text.replace(/^[ \t]*\n/, "");
  let lines = text.split("\n");
  // Whether the answer has a header is decided once, on whole lines: until
  // then a reasoning block, an opening fence or a first line still on its way
  // may yet lead to one, and deciding early would drop it.
  if (writing && !headerDecided(text, lines)) return null;
  if (lines.length > 1 && FENCE_LINE.test(lines[0]!) && headerOf(lines[1]!)) {
    lines = [lines[1]!, lines[0]!, ...lines.slice(2)];
  }
  const header = headerOf(lines[0]!);
  const body = header ? lines.slice(1).join("\n") : lines.join("\n");
  const { text: cleaned, deletion } = cleanBody(body, writing);
  // The answer's last line break ends the code; it is not a line of its own.
  return { header, body: stripLineNumbers(cleaned).replace(/\n$/, ""), deletion };
}

/** Reads a whole answer: its header (when it opens with one) and its cleaned code. */
export function readAnswer(answer: string): ReadAnswer {
  return read(answer, false)!;
}

/** Reads an answer still streaming in; null while its first line may yet become a header. */
export function readAnswerSoFar(answer: string): ReadAnswer | null {
  return read(answer, true);
}

export interface Proposal {
  /** The whole file with the code in place, in the file's line breaks. */
  text: string;
  region: Region;
}

/** The line break code is written with in `text`. */
export function lineBreakOf(text: string): string {
  return text.includes("\r\n") ? "\r\n" : text.includes("\r") && !text.includes("\n") ? "\r" : "\n";
}

/**
 * Where the code goes: the selection; otherwise the cursor, or where the
 * header moves it (whole lines from their indent, clamped; the whole file
 * only within the limit).
 */
export function regionFor(input: InlineRequest, header: Header | null): Region {
  const { text } = input;
  if (input.selection !== null) return input.selection;
  const cursor = { start: input.cursor, end: input.cursor };
  if (header?.kind === "file") return text.length <= WHOLE_FILE_LIMIT ? { start: 0, end: text.length } : cursor;
  if (header?.kind !== "lines") return cursor;
  const lines = splitKeepingText(text);
  // One start a numbered line, the empty one after a final line break included.
  const starts = [0];
  for (const lineBreak of text.matchAll(/\r\n|\n|\r/g)) starts.push(lineBreak.index + lineBreak[0].length);
  const last = lines.length;
  const from = Math.min(Math.max(header.from, 1), last);
  const to = Math.min(Math.max(header.to, from), last);
  const indent = /^[ \t]*/.exec(lines[from - 1]!)![0].length;
  return { start: starts[from - 1]! + indent, end: starts[to - 1]! + lines[to - 1]!.length };
}

/** The indent the code takes at `start`: the blanks before it on its line, when only blanks stand there. */
export function baseIndentAt(text: string, start: number): string {
  const lineStart = Math.max(text.lastIndexOf("\n", start - 1), text.lastIndexOf("\r", start - 1)) + 1;
  const before = text.slice(lineStart, start);
  return /^[ \t]+$/.test(before) ? before : "";
}

/** The cleaned code as it lands: re-indented to the place and in the file's line breaks. */
export function placedCode(body: string, baseIndent: string, lineBreak: string): string {
  return reindent(body, baseIndent).split("\n").join(lineBreak);
}

/**
 * Code that ends the file keeps the file's final line break: an answer for
 * the empty line after it, or for the whole file, seldom ends with one.
 */
export function keepingFinalBreak(code: string, text: string, regionEnd: number, lineBreak: string): string {
  if (code === "" || regionEnd < text.length || !/[\r\n]$/.test(text) || /[\r\n]$/.test(code)) return code;
  return code + lineBreak;
}

/** The whole file with the answer's code in place; null when no code came back. */
export function applyAnswer(input: InlineRequest, answer: ReadAnswer): Proposal | null {
  const { text } = input;
  if (answer.body.trim() === "" && !answer.deletion) return null;
  const region = regionFor(input, answer.header);
  const lineBreak = lineBreakOf(text);
  const code = keepingFinalBreak(
    placedCode(answer.body, baseIndentAt(text, region.start), lineBreak),
    text,
    region.end,
    lineBreak,
  );
  return { text: text.slice(0, region.start) + code + text.slice(region.end), region };
}

/** A follow-up: the first request's context, what was asked and written so far, and the change wanted now. */
export function buildFollowUpPrompt(
  context: string,
  requests: readonly string[],
  written: string,
  selected: boolean,
  change: string,
): string {
  const asked = requests.map((request) => `"${request}"`).join(", then ");
  return [
    context,
    `For the request ${asked} you wrote this code${selected ? " to replace the selected code" : ""}:\n` +
      `\`\`\`\n${written.replace(/\r\n?/g, "\n")}\n\`\`\``,
    `Now change it: ${change}`,
    "Return only the complete revised code, without line numbers, markdown fences or explanation.",
  ].join("\n\n");
}
