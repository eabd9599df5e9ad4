// Protocol markup: the provider tool templates and half-written calls that
// must never reach the user as an answer, their removal from text that is
// kept, and the cleaning of stored assistant messages.

import { leadingJsonObject, stripSurroundingFence } from "./parseArguments";
import { isFinalAnswerToolName, type KnownToolNames } from "../../tools/toolNames";

export const TURN_CLOSED_MARKER = "[TOVRANE_INTERNAL_TURN_CLOSED]";
export const MALFORMED_PROVIDER_TEMPLATE_NOTE =
  "[Previous malformed provider tool-template response omitted. Retry that turn if work remains.]";

// Bounded: a name of any length retried from every "Action:" of a long run takes quadratic time.
const TOOL_NAME = "[A-Za-z0-9_:-]{1,128}";
const MALFORMED_LINE = /^\s*\[Malformed [^\]\n]+ tool call omitted; no tool was executed\.\]\s*$/;
const EMBEDDED_HEADER = new RegExp(`action:\\s*(${TOOL_NAME})\\s*action input:`, "gi");
const WORD_BRACE_LINE = /(?:^|\])[ \t]*([A-Za-z_][\w-]*)[ \t]*\{/m;
const MARKUP_TAGS = [
  /<dots_function_call>/,
  /<\/?(?:tool_use|tool_name|parameters)(?:>|\s|$)/,
  /<\/?(?:tool_call|arg_key|function|parameter)(?:[=>]|\s|$)/,
  /tool_call_id:/,
];

// The template scans below are plain searches, each linear in the text: model output is untrusted,
// and a lazy pattern retried from every unclosed opening tag takes quadratic time.

/**
 * The text without each span that `opening` finds (its start and where it ends, or undefined for
 * no more spans from there on) up to the next `closing` after it: to the end of the text when there
 * is none and `toEnd`, else the span is kept and so is every later one.
 */
function removeSpans(
  text: string,
  opening: (from: number) => { start: number; end: number } | undefined,
  closing: string,
  toEnd: boolean,
): string {
  let kept = "";
  let from = 0;
  for (;;) {
    const open = opening(from);
    if (!open) break;
    const close = text.indexOf(closing, open.end);
    if (close < 0 && !toEnd) break;
    kept += text.slice(from, open.start);
    from = close < 0 ? text.length : close + closing.length;
  }
  return kept + text.slice(from);
}

const literal = (text: string, tag: string) => (from: number) => {
  const start = text.indexOf(tag, from);
  return start < 0 ? undefined : { start, end: start + tag.length };
};

const isWordChar = (char: string | undefined) => char !== undefined && /\w/.test(char);
const isSpace = (char: string | undefined) => char !== undefined && /\s/.test(char);
const isToolNameChar = (char: string | undefined) => char !== undefined && /[A-Za-z0-9_:-]/.test(char);

/** "<tool_use" as a whole word, up to the first ">" after it. */
const toolUseTag = (text: string) => (from: number) => {
  for (let start = text.indexOf("<tool_use", from); start >= 0; start = text.indexOf("<tool_use", start + 1)) {
    if (isWordChar(text[start + 9])) continue;
    const end = text.indexOf(">", start + 9);
    // No ">" after this one means none after any later one either.
    return end < 0 ? undefined : { start, end: end + 1 };
  }
  return undefined;
};

/** "Action:", spaces, a tool name, spaces and "<parameter=". */
const actionParameterHeader = (text: string) => (from: number) => {
  let start = text.indexOf("Action:", from);
  while (start >= 0) {
    let index = start + 7;
    while (isSpace(text[index])) index += 1;
    const name = index;
    while (isToolNameChar(text[index])) index += 1;
    // Another "Action:" inside the same name would end with the same name and fail alike.
    const nameEnd = index;
    while (isSpace(text[index])) index += 1;
    if (nameEnd > name && text.startsWith("<parameter=", index)) return { start, end: index + 11 };
    start = text.indexOf("Action:", Math.max(start + 1, nameEnd));
  }
  return undefined;
};

/** Drops provider tool templates and a wrapping fence; a serialised `toolCall` object cleans to nothing. */
export function removeToolTemplates(text: string): string {
  let cleaned = removeSpans(text, toolUseTag(text), "</tool_use>", true);
  cleaned = removeSpans(cleaned, literal(cleaned, "<dots_function_call>"), "</invoke>", true);
  cleaned = removeSpans(cleaned, literal(cleaned, "<tool_call>"), "</tool_call>", false);
  cleaned = removeSpans(cleaned, actionParameterHeader(cleaned), "</tool_call>", true);
  const stripped = stripSurroundingFence(cleaned).trim();
  if (stripped.startsWith("{")) {
    try {
      const value: unknown = JSON.parse(stripped);
      if (typeof value === "object" && value !== null && "toolCall" in value) return "";
    } catch {
      // Not JSON: kept as text.
    }
  }
  return stripped;
}

function hasMarkupTag(text: string): boolean {
  return MARKUP_TAGS.some((pattern) => pattern.test(text)) || (/<arg name=/.test(text) && text.includes("</invoke>"));
}

/** Why the content is protocol markup rather than a message, or undefined. An empty message counts. */
export function protocolMarkupReason(text: string): string | undefined {
  if (text.trim() === "") return "empty-model-response";
  if (text.includes(TURN_CLOSED_MARKER)) return "internal-turn-sentinel-in-content";
  if (!hasMarkupTag(text)) return undefined;
  return removeToolTemplates(text) === "" ? "empty-tool-envelope" : "reserved-protocol-markup-in-content";
}

/** Every "Action: <known> Action Input:" header, with the text after it. */
function embeddedHeaders(text: string, tools: KnownToolNames): { name: string; rest: string }[] {
  const found: { name: string; rest: string }[] = [];
  for (const match of text.matchAll(EMBEDDED_HEADER)) {
    if (tools.isKnown(match[1]!)) found.push({ name: match[1]!, rest: text.slice(match.index + match[0].length) });
  }
  return found;
}

export interface IncompleteCall {
  tool: string;
  reason: string;
}

/** A tool call that was begun but cannot be run as written, or undefined. */
export function findIncompleteCall(text: string, tools: KnownToolNames): IncompleteCall | undefined {
  for (const header of embeddedHeaders(text, tools)) {
    if (leadingJsonObject(header.rest) === undefined)
      return { tool: header.name, reason: "incomplete-embedded-react-call" };
  }

  const candidates = [
    new RegExp(`^[ \\t]*Action:[ \\t]*(${TOOL_NAME})`, "m").exec(text),
    new RegExp(`<tool_call>\\s*(${TOOL_NAME})`).exec(text),
    /<tool_name>\s*([^<\s]+)\s*<\/tool_name>/.exec(text),
    WORD_BRACE_LINE.exec(text),
  ].filter((match): match is RegExpExecArray => match !== null);
  const first = candidates.sort((a, b) => a.index - b.index)[0];
  if (!first) return undefined;
  const tool = first[1]!;
  if (!tools.isKnown(tool) || isFinalAnswerToolName(tool)) return undefined;

  if (WORD_BRACE_LINE.test(text)) return { tool, reason: "serialized-tool-call-in-content" };
  if (/<tool_call>/.test(text) || /<tool_name>/.test(text))
    return { tool, reason: "provider-internal-tool-template-in-content" };
  const announced =
    text.includes("Action Input:") ||
    /"(?:tool_calls|toolCall|tool_call|function_call)"\s*:/.test(text) ||
    /<tool_call>|<function=|<parameter=/.test(text);
  return announced ? undefined : { tool, reason: "known-tool-name-without-action-input" };
}

/** The tool a piece of tool syntax tried to call, when it names a known one. */
export function attemptedToolName(text: string, tools: KnownToolNames): string | undefined {
  const header = new RegExp(`Action:\\s*(${TOOL_NAME})`).exec(text);
  if (header && tools.isKnown(header[1]!)) return header[1];
  return embeddedHeaders(text, tools)[0]?.name ?? findIncompleteCall(text, tools)?.tool;
}

/** True when an answer is, or carries, tool-call syntax that must not be shown. Used by the final-answer gate. */
export function isProtocolMarkup(text: string, tools: KnownToolNames): boolean {
  if (text.includes(TURN_CLOSED_MARKER) || MALFORMED_LINE.test(text)) return true;
  const leading = new RegExp(`^\\s*(?:Final Answer:\\s*)?(?:\`\`\`[\\w-]*\\s*)?Action:\\s*(${TOOL_NAME})`).exec(text);
  if (leading && tools.isKnown(leading[1]!)) return true;
  if (embeddedHeaders(text, tools).length > 0) return true;
  return findIncompleteCall(text, tools) !== undefined || protocolMarkupReason(text) !== undefined;
}

function hasProviderTemplate(text: string): boolean {
  if (new RegExp(`<tool_call>\\s*${TOOL_NAME}`).test(text)) {
    if (
      text.includes("tool_call_id") ||
      text.includes("<arg_key>") ||
      text.includes("tool_call Successfully completed") ||
      text.includes("</think>")
    )
      return true;
  }
  return (
    ["<dots_function_call>", "<arg name=", "</invoke>", "<tool_use", "<tool_name", "<parameters"].some((tag) =>
      text.includes(tag),
    ) || MALFORMED_LINE.test(text)
  );
}

/**
 * A stored assistant message as it may be given back to the model: closed
 * and cancelled turns become the closed-turn marker, provider templates and
 * malformed-call notes become one neutral line, anything else is unchanged.
 */
export function sanitizeAssistantMessage(content: string): string {
  const lower = content.toLowerCase();
  if (
    lower.includes("the previous task was interrupted before completion") ||
    lower.includes("task cancelled by user. the cancelled request")
  )
    return TURN_CLOSED_MARKER;
  return hasProviderTemplate(content) ? MALFORMED_PROVIDER_TEMPLATE_NOTE : content;
}

const PREAMBLE_LIMIT = 1200;

/** The message text stored beside a native tool call, when it is plain prose; cut to 1,200 characters. */
export function nativeCallPreamble(text: string, tools: KnownToolNames): string | undefined {
  const trimmed = text.trim();
  if (trimmed === "" || isProtocolMarkup(trimmed, tools) || removeToolTemplates(trimmed) !== trimmed) return undefined;
  if (/^[ \t]*(?:Thought:|Action:|Action Input:|Final Answer:)/m.test(trimmed) || trimmed.includes("<think>"))
    return undefined;
  return trimmed.length > PREAMBLE_LIMIT ? `${trimmed.slice(0, PREAMBLE_LIMIT)}…` : trimmed;
}
