// The lenient reading of tool arguments a model wrote as text: a code fence
// around them, prose after them, and raw line breaks inside JSON strings are
// forgiven; anything else that is not one JSON object is refused with a text
// the model can act on.

import type { ToolArgs } from "../toolTypes";
import { errorText } from "../../../base/errorText";

const FENCE = /^\s*```[ \t]*(?:json)?[ \t]*\r?\n([\s\S]*?)\r?\n[ \t]*```\s*$/i;

/** The inside of a code fence that wraps the whole text (first line ``` or ```json, last line ```); else the text. */
export function stripSurroundingFence(text: string): string {
  const match = FENCE.exec(text);
  return match ? match[1]! : text;
}

export interface BalancedSpan {
  start: number;
  /** One past the closing brace. */
  end: number;
  text: string;
}

// Each brace that never closes costs a scan to the end; a long text full of them would cost its length squared.
const UNCLOSED_BRACES_TRIED = 64;

/** The first {...} from `from` on whose braces balance, strings and escapes respected. */
export function findBalancedObject(text: string, from = 0): BalancedSpan | undefined {
  let unclosed = 0;
  for (let start = text.indexOf("{", from); start >= 0; start = text.indexOf("{", start + 1)) {
    const end = balancedEnd(text, start);
    if (end !== undefined) return { start, end, text: text.slice(start, end) };
    if (++unclosed >= UNCLOSED_BRACES_TRIED) return undefined;
  }
  return undefined;
}

function balancedEnd(text: string, start: number): number | undefined {
  let depth = 0;
  let inString = false;
  for (let index = start; index < text.length; index++) {
    const char = text[index];
    if (inString) {
      if (char === "\\") index++;
      else if (char === '"') inString = false;
    } else if (char === '"') inString = true;
    else if (char === "{") depth++;
    else if (char === "}" && --depth === 0) return index + 1;
  }
  return undefined;
}

export class ToolArgumentsError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ToolArgumentsError";
  }
}

const INVALID_ESCAPE = "Invalid escape in tool arguments. Retry with valid JSON.";
const NOT_AN_OBJECT = "Tool arguments must be a JSON object. Retry with valid JSON.";

// Models write real line breaks and tabs inside JSON strings; JSON wants them escaped.
function escapeRawControls(json: string): string {
  let out = "";
  let inString = false;
  for (let index = 0; index < json.length; index++) {
    const char = json[index]!;
    const code = char.charCodeAt(0);
    if (inString && char === "\\") {
      const next = json[index + 1];
      if (next !== undefined && next.charCodeAt(0) < 0x20) throw new ToolArgumentsError(INVALID_ESCAPE);
      out += char + (next ?? "");
      index++;
      continue;
    }
    if (char === '"') inString = !inString;
    out += inString && code < 0x20 ? `\\u${code.toString(16).padStart(4, "0")}` : char;
  }
  return out;
}

/** One JSON object of tool arguments out of what the model wrote; raises a `ToolArgumentsError` it can act on. */
export function parseToolArguments(text: string): ToolArgs {
  const unfenced = stripSurroundingFence(text).trim();
  const candidate = findBalancedObject(unfenced)?.text ?? unfenced;
  if (candidate === "") return {};
  let value: unknown;
  try {
    value = JSON.parse(candidate);
  } catch (first) {
    try {
      value = JSON.parse(escapeRawControls(candidate));
    } catch (second) {
      if (second instanceof ToolArgumentsError) throw second;
      const detail = errorText(first);
      throw new ToolArgumentsError(`Tool arguments are not valid JSON (${detail}). Retry with valid JSON.`);
    }
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new ToolArgumentsError(NOT_AN_OBJECT);
  return value as ToolArgs;
}

/**
 * The JSON object that opens `text` (after white space and an optional
 * opening fence), read leniently; undefined when the text does not start
 * with one.
 */
export function leadingJsonObject(text: string): ToolArgs | undefined {
  const opening = /^\s*(?:```[ \t]*(?:json)?[ \t]*\r?\n\s*)?/i.exec(text)![0].length;
  if (text[opening] !== "{") return undefined;
  const object = findBalancedObject(text, opening);
  if (object?.start !== opening) return undefined;
  try {
    return parseToolArguments(object.text);
  } catch {
    return undefined;
  }
}
