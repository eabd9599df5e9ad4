// Reading a model message as text: the tool calls it may hold (ReAct
// headers, JSON objects, provider tag templates, embedded ReAct, bracket
// calls), in the order they are tried, and what happens when none of them
// runs (a protocol repair, a final answer, or a plain answer).
//
// Calls are never taken from fenced or inline code, nor from the "Final
// Answer:" section: those are where models quote examples and files. A JSON
// object or bracket call counts only when its name is a registered tool (or
// one of its aliases), so a quoted package.json is never a call.

import { toolsWithTrait } from "../../tools/declarations";
import { firstStringArgument, type ToolArguments } from "../../tools/arguments";
import type { AgentEvent, ToolArgs } from "../toolTypes";
import {
  attemptedToolName,
  findIncompleteCall,
  isProtocolMarkup,
  protocolMarkupReason,
  removeToolTemplates,
} from "./markup";
import { findBalancedObject, leadingJsonObject, parseToolArguments, stripSurroundingFence } from "./parseArguments";
import {
  textToolCallsAllowed,
  type AgentResponseStateMachine,
  type AnswerSource,
  type MalformedCall,
  type ProtocolMode,
  type ProtocolOutcome,
} from "./responseStateMachine";
import { isFinalAnswerToolName, isNonToolName, suggestToolName, type KnownToolNames } from "../../tools/toolNames";
import { errorText } from "../../../base/errorText";
import { isRecord } from "../../../base/records";

export interface TextProtocolOptions {
  tools: KnownToolNames;
  protocolMode: ProtocolMode;
  allowTextToolFallback: boolean;
}

export type TextCallForm = "json" | "tag" | "embedded-react" | "bracket" | "react-header";
export type TextFallbackKind = "json-text" | "embedded-react" | "xmlish-text" | "text";

/** A tool call to run in text mode. */
export interface TextToolCall {
  kind: "tool";
  /** As the model wrote it; dispatch resolves aliases. */
  name: string;
  args: ToolArgs;
  form: TextCallForm;
  /** `fallback` of the once-per-run "tool-fallback" notice. */
  fallback: TextFallbackKind;
  /** Emitted as "tool-commentary" before the call; may be empty. */
  commentary: string;
  /** Stored with the call. */
  preamble: string;
}

/** A final_answer / respond_to_user call written as text: to "finalizing" and the gate. */
export interface TextFinalAnswerCall {
  kind: "final";
  answer: string;
  saveMemory?: unknown;
  source: "text-tool";
}

/** A call whose input cannot be used: `AgentResponseStateMachine.unusableToolInput`. */
export interface TextUnusableInput {
  kind: "unusable-input";
  tool: string;
  form: "text" | "react-header";
  error: string;
}

/** A call that must not run: `AgentResponseStateMachine.malformedCall`. */
export interface TextMalformedCall {
  kind: "malformed";
  call: MalformedCall;
}

export type TextCallAttempt = TextToolCall | TextFinalAnswerCall | TextUnusableInput | TextMalformedCall;

/** What happens when no attempt ran (every tool attempt answered "not run", or there was none). */
export type TextFallback =
  | { kind: "malformed"; call: MalformedCall }
  | { kind: "final-answer"; answer: string; source: "text-final-answer" }
  | {
      kind: "answer";
      /** Recorded as the assistant message. */
      record: string;
      answer: string;
      saveMemory?: unknown;
      source: "plain-text-answer";
      /** A JSON final-answer object: straight to the gate, no local-stop repair. */
      structured: boolean;
    };

/**
 * The reading of one message. The loop tries `attempts` in order: a tool
 * call that ran, or is awaiting approval, ends the reading; one that answers
 * "not run" passes to the next; the other kinds always end it. With nothing
 * run, `fallback` applies. If a tool call raises, a tool failure is recorded
 * after `cleanedText`; any other error is unusable input
 * (`unusableToolInput` with the attempt's `form` mapped as "react-header" for
 * that form, else "text").
 */
export interface TextReading {
  /** The message with reasoning blocks as "Thought:" sections, cut before a second "Final Answer:". */
  text: string;
  cleanedText: string;
  attempts: TextCallAttempt[];
  fallback: TextFallback;
}

const TOOL_NAME = /^[A-Za-z0-9_:-]+$/;
const NO_ARGUMENT_TOOLS = toolsWithTrait("bare-call");
const EMBEDDED_SCAN_LIMIT = 32;

// ---------------------------------------------------------------- normalising

/** Reasoning blocks in the content become "Thought:" sections. */
export function normalizeReasoningBlocks(text: string): string {
  const native = text.replace(
    /\[Native Reasoning\]([\s\S]*?)(?=\[Native Reasoning\]|Thought:|Action:|Final Answer:|$)/g,
    (_, body: string) => `Thought: ${body.trim()}\n`,
  );
  return closeReasoningTags(native);
}

// A plain scan: a lazy pattern retried from every unclosed tag of untrusted output takes quadratic
// time. Each "<think>" or "<reasoning>" block closed by its own tag becomes a section, then the
// first "<think>" left open runs to the end.
function closeReasoningTags(text: string): string {
  let out = "";
  let from = 0;
  // The next opening of each tag at or after `from`, -1 when there is none or none can close:
  // once a tag has no closing tag after some point, no later opening of it has one.
  const next = { think: text.indexOf("<think>"), reasoning: text.indexOf("<reasoning>") };
  for (;;) {
    if (next.think >= 0 && next.think < from) next.think = text.indexOf("<think>", from);
    if (next.reasoning >= 0 && next.reasoning < from) next.reasoning = text.indexOf("<reasoning>", from);
    if (next.think < 0 && next.reasoning < 0) break;
    const tag = next.reasoning < 0 || (next.think >= 0 && next.think < next.reasoning) ? "think" : "reasoning";
    const start = next[tag];
    const bodyStart = start + tag.length + 2;
    const close = text.indexOf(`</${tag}>`, bodyStart);
    if (close < 0) {
      next[tag] = -1;
      continue;
    }
    out += `${text.slice(from, start)}Thought: ${text.slice(bodyStart, close).trim()}\n`;
    from = close + tag.length + 3;
  }
  out += text.slice(from);
  const open = out.indexOf("<think>");
  return open < 0 ? out : `${out.slice(0, open)}Thought: ${out.slice(open + 7).trim()}`;
}

function cutAtSecondFinalAnswer(text: string): string {
  const first = text.indexOf("Final Answer:");
  const second = first < 0 ? -1 : text.indexOf("Final Answer:", first + 1);
  return second < 0 ? text : text.slice(0, second);
}

// ---------------------------------------------------------------- code and answer regions

type Span = readonly [number, number];

/**
 * Where no call may start: fenced blocks (an unclosed fence runs to the end),
 * inline code spans, and the "Final Answer:" section. A fence that wraps the
 * whole message (whatever its language word) is the message, not a quotation.
 */
function quotedSpans(text: string): Span[] {
  const fenced: Span[] = [];
  const fences = [...text.matchAll(/^[ \t]*```/gm)].map((match) => match.index);
  const wrapped = fences.length === 2 && /^\s*```[^\n]*\n[\s\S]*\n[ \t]*```\s*$/.test(text);
  if (!wrapped) {
    for (let index = 0; index < fences.length; index += 2) {
      const close = fences[index + 1];
      const lineEnd = close === undefined ? -1 : text.indexOf("\n", close);
      fenced.push([fences[index]!, lineEnd < 0 ? text.length : lineEnd]);
    }
  }
  const spans = [...fenced];
  let fence = 0;
  for (const match of text.matchAll(/``[^\n]+?``|`[^`\n]+`/g)) {
    while (fence < fenced.length && fenced[fence]![1] <= match.index) fence++;
    const inFence = fence < fenced.length && fenced[fence]![0] <= match.index;
    if (!inFence) spans.push([match.index, match.index + match[0].length]);
  }
  const finalAnswer = text.indexOf("Final Answer:");
  if (finalAnswer >= 0) spans.push([finalAnswer, text.length]);
  return spans;
}

/** The quoted spans merged in order, so a position is looked up by halving. */
class Regions {
  private readonly spans: Span[] = [];

  constructor(text: string) {
    for (const [start, end] of quotedSpans(text).sort((a, b) => a[0] - b[0])) {
      const last = this.spans[this.spans.length - 1];
      if (last && start <= last[1]) this.spans[this.spans.length - 1] = [last[0], Math.max(last[1], end)];
      else this.spans.push([start, end]);
    }
  }

  isQuoted(at: number): boolean {
    let low = 0;
    let high = this.spans.length - 1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      const [start, end] = this.spans[middle]!;
      if (at < start) high = middle - 1;
      else if (at >= end) low = middle + 1;
      else return true;
    }
    return false;
  }
}

// ---------------------------------------------------------------- sections

interface Sections {
  thought?: string;
  actionName?: string;
  actionInput?: string;
  finalAnswer?: string;
}

function readSections(text: string, regions: Regions): Sections {
  const sections: Sections = {};
  const thought = text.indexOf("Thought:");
  if (thought >= 0) {
    const body = text.slice(thought + "Thought:".length);
    const end = [body.indexOf("Action:"), body.indexOf("Final Answer:")].filter((at) => at >= 0);
    sections.thought = body.slice(0, end.length > 0 ? Math.min(...end) : body.length).trim();
  }
  for (const match of text.matchAll(/^[ \t]*Action:(.*)$/gm)) {
    if (regions.isQuoted(match.index + match[0].indexOf("Action:"))) continue;
    sections.actionName = match[1]!.trim();
    break;
  }
  for (let at = text.indexOf("Action Input:"); at >= 0; at = text.indexOf("Action Input:", at + 1)) {
    if (regions.isQuoted(at)) continue;
    sections.actionInput = text.slice(at + "Action Input:".length);
    break;
  }
  const finalAnswer = text.indexOf("Final Answer:");
  if (finalAnswer >= 0) sections.finalAnswer = text.slice(finalAnswer + "Final Answer:".length);
  return sections;
}

// ---------------------------------------------------------------- call forms

interface RecognisedCall {
  name: string;
  args?: ToolArgs;
  argsError?: string;
  form: Exclude<TextCallForm, "react-header">;
  /** Text before an embedded ReAct call. */
  preamble?: string;
}

function argumentsOf(value: unknown): { args?: ToolArgs; argsError?: string } {
  if (value === undefined || value === null) return { args: {} };
  if (typeof value === "string") {
    try {
      return { args: parseToolArguments(value) };
    } catch (failure) {
      return { argsError: errorText(failure) };
    }
  }
  if (isRecord(value)) return { args: value };
  return { argsError: "Tool arguments must be a JSON object. Retry with valid JSON." };
}

// A bare object that names its tool with "name" carries nothing else but its arguments, so a quoted
// package.json whose name happens to be a tool's alias ("shell", "grep") is not a call.
const CALL_KEYS = new Set(["name", "arguments", "args", "parameters", "id", "type"]);
function nameOnlyCallShape(call: Record<string, unknown>): boolean {
  return Object.keys(call).every((key) => CALL_KEYS.has(key));
}

function jsonCall(text: string, regions: Regions, tools: KnownToolNames): RecognisedCall | undefined {
  // The object after "Action Input:" is a header's arguments, not a call of its own.
  const skipped = (start: number) =>
    regions.isQuoted(start) ||
    /Action Input:\s*(?:```[ \t]*(?:json)?\s*)?$/i.test(text.slice(Math.max(0, start - 48), start));
  let object = findBalancedObject(text);
  while (object && skipped(object.start)) object = findBalancedObject(text, object.end);
  if (!object) return undefined;
  let parsed: unknown;
  try {
    parsed = parseToolArguments(object.text);
  } catch {
    return undefined;
  }
  if (!isRecord(parsed)) return undefined;
  const list = parsed.tool_calls;
  const listed = Array.isArray(list) ? (list[0] as unknown) : undefined;
  const call = listed ?? parsed.toolCall ?? parsed.tool_call ?? parsed.function_call ?? parsed;
  if (!isRecord(call)) return undefined;
  const fn = isRecord(call.function) ? call.function : undefined;
  const name = call.name ?? fn?.name ?? call.tool;
  if (typeof name !== "string" || !tools.isKnown(name)) return undefined;
  if (call === parsed && call.name !== undefined && !nameOnlyCallShape(call)) return undefined;
  let rawArgs = call.arguments ?? call.args ?? call.parameters ?? fn?.arguments ?? fn?.parameters;
  if (rawArgs === undefined && "tool" in call) {
    const { tool: _tool, ...rest } = call;
    rawArgs = rest;
  }
  return { name, form: "json", ...argumentsOf(rawArgs) };
}

function firstUnquoted(pattern: RegExp, text: string, regions: Regions): RegExpExecArray | undefined {
  for (const match of text.matchAll(new RegExp(pattern.source, `${pattern.flags}g`))) {
    if (!regions.isQuoted(match.index)) return match as RegExpExecArray;
  }
  return undefined;
}

// Values of <arg> pieces: literals and JSON as such, everything else as text without its quotes.
function argValue(raw: string): unknown {
  const value = raw.trim();
  try {
    return JSON.parse(value);
  } catch {
    return value.replace(/^(["'])([\s\S]*)\1$/, "$2");
  }
}

// A <parameter> value keeps its inner lines; the line breaks around it belong to the template.
function parameterValue(raw: string): string {
  const value = raw.replace(/^\r?\n/, "").replace(/\r?\n$/, "");
  return value.includes("\n") ? value : value.trim();
}

/**
 * The body of the first unquoted <tool_use …> tag, up to its end tag or the
 * text's end. Scanned by hand: a pattern retried at each "<tool_use" of a text
 * without ">" reads to the end every time.
 */
function firstToolUseBody(text: string, regions: Regions): string | undefined {
  const opening = "<tool_use";
  let tagEnd = -1;
  for (let at = text.indexOf(opening); at >= 0; at = text.indexOf(opening, at + 1)) {
    // The first ">" after a start serves every start before it.
    if (tagEnd < at) tagEnd = text.indexOf(">", at);
    if (tagEnd < 0) return undefined;
    if (/\w/.test(text.charAt(at + opening.length)) || regions.isQuoted(at)) continue;
    const close = text.indexOf("</tool_use>", tagEnd + 1);
    return text.slice(tagEnd + 1, close < 0 ? undefined : close);
  }
  return undefined;
}

function tagCall(text: string, regions: Regions, tools: KnownToolNames): RecognisedCall | undefined {
  const code = firstUnquoted(/<tool_code>([\s\S]*?)(?:<\/tool_code>|$)/, text, regions);
  if (code && code[1]!.trim() !== "") return { name: "run_command", args: { command: code[1]!.trim() }, form: "tag" };

  const use = firstToolUseBody(text, regions);
  if (use !== undefined) {
    const name = /<tool_name>\s*([^<]+?)\s*<\/tool_name>/.exec(use)?.[1];
    const parameters = /<parameters>([\s\S]*?)<\/parameters>/.exec(use)?.[1];
    if (name && parameters !== undefined && tools.isKnown(name)) {
      try {
        const args: unknown = JSON.parse(parameters.trim());
        if (isRecord(args)) return { name, args, form: "tag" };
      } catch {
        // Not JSON parameters: not this form.
      }
    }
  }

  const dots = firstUnquoted(/<dots_function_call>\s*([A-Za-z0-9_:-]+)/, text, regions);
  if (dots && tools.isKnown(dots[1]!)) {
    const body = text.slice(dots.index + dots[0].length);
    const args: ToolArgs = {};
    const pieces = /<arg name="([^"]+)">([\s\S]*?)(?=<\/arg>|<arg name=|<\/invoke>|<\/dots_function_call>|$)/g;
    for (const piece of body.matchAll(pieces)) args[piece[1]!] = argValue(piece[2]!);
    return { name: dots[1]!, args, form: "tag" };
  }

  const opening = /<function=([A-Za-z0-9_:.-]+)>|Action:\s*([A-Za-z0-9_:-]{1,128})\s*(?=<parameter=)/;
  const fn = firstUnquoted(opening, text, regions);
  if (fn) {
    const name = (fn[1] ?? fn[2])!;
    const body = text.slice(fn.index + fn[0].length);
    const args: ToolArgs = {};
    for (const piece of body.matchAll(/<parameter=([^>\s]+)>([\s\S]*?)<\/parameter>/g))
      args[piece[1]!] = parameterValue(piece[2]!);
    if (Object.keys(args).length === 0) {
      const open = /<parameter=([^>\s]+)>([\s\S]*?)(?:<\/function>|<\/tool_call>|$)/.exec(body);
      if (open) args[open[1]!] = parameterValue(open[2]!);
    }
    return { name, args, form: "tag" };
  }
  return undefined;
}

function embeddedCall(text: string, regions: Regions, tools: KnownToolNames): RecognisedCall | undefined {
  const lower = text.toLowerCase();
  const occurrences: number[] = [];
  for (let at = lower.indexOf("action:"); at >= 0; at = lower.indexOf("action:", at + 1)) occurrences.push(at);
  for (const at of occurrences.slice(-EMBEDDED_SCAN_LIMIT).reverse()) {
    if (at > 0 && !/[\s.!?;)]/.test(text[at - 1]!)) continue;
    if (regions.isQuoted(at)) continue;
    const before = text.slice(0, at);
    if (before.includes("```") || /(?:example|for instance|such as):?\s*$/i.test(before)) continue;
    const header = /^action:\s*([A-Za-z0-9_:-]{1,128})\s*action input:/i.exec(text.slice(at));
    if (!header || !tools.isKnown(header[1]!)) continue;
    const args = leadingJsonObject(text.slice(at + header[0].length));
    if (args === undefined) continue;
    return { name: header[1]!, args, form: "embedded-react", preamble: before.trim() };
  }
  return undefined;
}

const BRACKET_KEYS: Readonly<Record<string, string>> = {
  filepath: "path",
  file_path: "path",
  files: "path",
  cmd: "command",
  q: "query",
};

function readQuoted(text: string, start: number): { value: string; end: number } | undefined {
  const quote = text[start]!;
  let value = "";
  for (let index = start + 1; index < text.length; index++) {
    const char = text[index]!;
    if (char === "\\" && index + 1 < text.length) {
      const next = text[++index]!;
      value += next === "n" ? "\n" : next === "t" ? "\t" : next;
    } else if (char === quote) return { value, end: index + 1 };
    else value += char;
  }
  return undefined;
}

function readList(text: string, start: number): { raw: string; end: number } | undefined {
  let depth = 0;
  for (let index = start; index < text.length; index++) {
    const char = text[index]!;
    if (char === '"' || char === "'") {
      const quoted = readQuoted(text, index);
      if (!quoted) return undefined;
      index = quoted.end - 1;
    } else if (char === "[") depth++;
    else if (char === "]" && --depth === 0) return { raw: text.slice(start, index + 1), end: index + 1 };
  }
  return undefined;
}

function listValue(raw: string): unknown {
  for (const candidate of [raw, raw.replace(/'/g, '"')]) {
    try {
      return JSON.parse(candidate);
    } catch {
      // Try the next spelling.
    }
  }
  return raw;
}

/** "(key=value, …)" from the opening parenthesis; undefined when it does not close. */
function readKeywordList(text: string, open: number): ToolArgs | undefined {
  const args: ToolArgs = {};
  let index = open + 1;
  const skipSpace = () => {
    while (index < text.length && /\s/.test(text[index]!)) index++;
  };
  for (;;) {
    skipSpace();
    if (text[index] === ")") return args;
    const key = /^[A-Za-z_]\w*/.exec(text.slice(index));
    if (!key) return undefined;
    index += key[0].length;
    skipSpace();
    if (text[index] !== "=") return undefined;
    index++;
    skipSpace();
    let value: unknown;
    const char = text[index];
    if (char === '"' || char === "'") {
      const quoted = readQuoted(text, index);
      if (!quoted) return undefined;
      value = quoted.value;
      index = quoted.end;
    } else if (char === "[") {
      const list = readList(text, index);
      if (!list) return undefined;
      value = listValue(list.raw);
      index = list.end;
    } else {
      const token = /^[^,)]*/.exec(text.slice(index))![0];
      index += token.length;
      value = argValue(token);
    }
    const name = BRACKET_KEYS[key[0]] ?? key[0];
    args[name] = key[0] === "files" && Array.isArray(value) ? value[0] : value;
    skipSpace();
    if (text[index] === ",") index++;
    else if (text[index] !== ")") return undefined;
  }
}

function bracketCall(text: string, regions: Regions, tools: KnownToolNames): RecognisedCall | undefined {
  const match = firstUnquoted(/\b([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*[A-Za-z_]\w*\s*=/, text, regions);
  if (!match || !tools.isKnown(match[1]!)) return undefined;
  const args = readKeywordList(text, text.indexOf("(", match.index));
  return args === undefined ? undefined : { name: match[1]!, args, form: "bracket" };
}

function recogniseCall(text: string, regions: Regions, tools: KnownToolNames): RecognisedCall | undefined {
  return (
    jsonCall(text, regions, tools) ??
    tagCall(text, regions, tools) ??
    embeddedCall(text, regions, tools) ??
    bracketCall(text, regions, tools)
  );
}

// ---------------------------------------------------------------- the reading

const FALLBACK_OF: Readonly<Record<RecognisedCall["form"], TextFallbackKind>> = {
  json: "json-text",
  bracket: "json-text",
  tag: "xmlish-text",
  "embedded-react": "embedded-react",
};

/** The text of a final-answer call: its content, or the other names models give it. */
export function finalAnswerContent(args: ToolArguments<"final_answer">): string | undefined {
  return firstStringArgument(args, "content", "answer", "message", "text");
}

/** The final answer's own choice about project memory, when it made one. */
function finalAnswerSaveMemory(args: ToolArguments<"final_answer">): unknown {
  return args.saveMemory;
}

function renderCall(name: string, args: ToolArgs): string {
  return `Action: ${name}\nAction Input: ${JSON.stringify(args)}`;
}

function withoutFirstThought(text: string): string {
  const thought = /Thought:[\s\S]*?(?:\n[ \t]*\n|$)/.exec(text);
  if (!thought) return text.trim();
  const rest = (text.slice(0, thought.index) + text.slice(thought.index + thought[0].length)).trim();
  return rest === "" ? text.trim() : rest;
}

function structuredAnswer(answer: string): { content: string; saveMemory?: unknown } | undefined {
  const body = stripSurroundingFence(answer).trim();
  if (!body.startsWith("{")) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return undefined;
  }
  if (!isRecord(value) || typeof value.content !== "string") return undefined;
  if (!("responseType" in value) && !("saveMemory" in value)) return undefined;
  if ("name" in value || "tool" in value || "action" in value) return undefined;
  return { content: value.content, saveMemory: value.saveMemory };
}

/** Steps 2 to 12 of reading a message that carried no native tool call; pure. */
export function readTextMessage(content: string, options: TextProtocolOptions): TextReading {
  const { tools } = options;
  const text = cutAtSecondFinalAnswer(normalizeReasoningBlocks(content));
  const regions = new Regions(text);
  const sections = readSections(text, regions);
  const cleanedText = removeToolTemplates(text);
  const allowed = textToolCallsAllowed(options.protocolMode, options.allowTextToolFallback);
  const attempts: TextCallAttempt[] = [];

  const recognised = recogniseCall(text, regions, tools);
  if (recognised && allowed) {
    if (recognised.argsError !== undefined)
      attempts.push({ kind: "unusable-input", tool: recognised.name, form: "text", error: recognised.argsError });
    else if (isFinalAnswerToolName(recognised.name))
      attempts.push({
        kind: "final",
        answer: finalAnswerContent(recognised.args!) ?? cleanedText,
        saveMemory: finalAnswerSaveMemory(recognised.args!),
        source: "text-tool",
      });
    else {
      const args = recognised.args!;
      attempts.push({
        kind: "tool",
        name: recognised.name,
        args,
        form: recognised.form,
        fallback: FALLBACK_OF[recognised.form],
        commentary: removeToolTemplates(sections.thought ?? "") || recognised.preamble || "",
        preamble: recognised.preamble || cleanedText || renderCall(recognised.name, args),
      });
    }
  }

  const name = sections.actionName;
  const headerCall =
    name !== undefined && TOOL_NAME.test(name) && (sections.actionInput !== undefined || NO_ARGUMENT_TOOLS.has(name));
  if (headerCall && !attempts.some((attempt) => attempt.kind !== "tool")) {
    let args: ToolArgs | undefined;
    try {
      args = sections.actionInput === undefined ? {} : parseToolArguments(sections.actionInput);
    } catch (failure) {
      const error = errorText(failure);
      attempts.push(
        tools.isKnown(name)
          ? { kind: "malformed", call: { tool: name, reason: "incomplete-embedded-react-call", detail: error } }
          : { kind: "unusable-input", tool: name, form: "react-header", error },
      );
    }
    const earlier = attempts[0];
    const repeated =
      earlier?.kind === "tool" && earlier.name === name && JSON.stringify(earlier.args) === JSON.stringify(args);
    if (args !== undefined && !repeated) {
      if (isFinalAnswerToolName(name))
        attempts.push({
          kind: "final",
          answer: finalAnswerContent(args) ?? cleanedText,
          saveMemory: finalAnswerSaveMemory(args),
          source: "text-tool",
        });
      else
        attempts.push({
          kind: "tool",
          name,
          args,
          form: "react-header",
          fallback: "text",
          commentary: removeToolTemplates(sections.thought ?? ""),
          preamble: text,
        });
    }
  }

  return { text, cleanedText, attempts, fallback: fallbackOf(text, sections, recognised, allowed, tools) };
}

function fallbackOf(
  text: string,
  sections: Sections,
  recognised: RecognisedCall | undefined,
  allowed: boolean,
  tools: KnownToolNames,
): TextFallback {
  const malformed = malformedCall(text, sections, recognised, allowed, tools);
  if (malformed) return { kind: "malformed", call: malformed };
  if (sections.finalAnswer !== undefined)
    return { kind: "final-answer", answer: sections.finalAnswer.trim(), source: "text-final-answer" };
  const answer = withoutFirstThought(text);
  const structured = structuredAnswer(answer);
  return {
    kind: "answer",
    record: text,
    answer: structured?.content ?? answer,
    saveMemory: structured?.saveMemory,
    source: "plain-text-answer",
    structured: structured !== undefined,
  };
}

function malformedCall(
  text: string,
  sections: Sections,
  recognised: RecognisedCall | undefined,
  allowed: boolean,
  tools: KnownToolNames,
): MalformedCall | undefined {
  const name = sections.actionName;
  if (name !== undefined && !TOOL_NAME.test(name) && sections.actionInput !== undefined)
    return { tool: /^[A-Za-z0-9_:-]+/.exec(name)?.[0] ?? "unknown", reason: "malformed-react-action-header" };
  // A well-formed header naming no tool ran nothing; shown as an answer it would be protocol text.
  if (name !== undefined && sections.actionInput !== undefined && !tools.isKnown(name) && !isNonToolName(name)) {
    const suggestion = suggestToolName(name, tools.registered);
    const detail = `there is no tool named "${name}"${suggestion ? `; did you mean ${suggestion}?` : ""}`;
    return { tool: name, reason: "unknown-tool-name", detail };
  }
  if (recognised && !allowed)
    return { tool: recognised.name, reason: "text-tool-call-disallowed-by-native-strict-profile" };
  const incomplete = findIncompleteCall(text, tools);
  if (incomplete) return incomplete;
  const markup = protocolMarkupReason(text);
  return markup === undefined ? undefined : { tool: "unknown", reason: markup };
}

/**
 * The notice given once per run when a run that asked for native tools
 * gets a text call instead.
 */
export function textFallbackNotice(fallback: TextFallbackKind): AgentEvent {
  return {
    type: "status",
    content:
      "The model endpoint returned text instead of a native tool call; using validated text fallback for this step.",
    metadata: { type: "tool-fallback", preferred: "native", fallback },
  };
}

// ---------------------------------------------------------------- the final-answer gate

/**
 * Steps 1 and 2 of the final-answer gate: an answer that only announces a
 * step, or that carries tool syntax, is repaired (or ends the run once the
 * markup repairs are spent). Undefined when the answer may go on.
 */
export function checkFinalAnswerProtocol(
  machine: AgentResponseStateMachine,
  answer: string,
  context: { source: AnswerSource; runToolCalls: number; tools: KnownToolNames },
): ProtocolOutcome | undefined {
  const intentOnly = machine.intentOnlyReply(answer, context);
  if (intentOnly) return intentOnly;
  if (!isProtocolMarkup(answer, context.tools)) return undefined;
  return machine.finalAnswerMarkup(answer, attemptedToolName(answer, context.tools));
}
