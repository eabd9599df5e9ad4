// Shaping tool output: the shortened observation the model reads, the
// display copy of arguments and results for the chat, the placeholders that
// replace large arguments of older calls in memory, and the usage line.

import { toolsOfKind, toolsWithTrait } from "../../tools/declarations";
import { AGENT_BUDGET_KEY } from "../../models/catalog";
import { getPersistentSetting } from "../../../frame/settings";
import type { ChatMessage, ModelUsage } from "../../models/types";
import type { ToolArgs } from "../toolTypes";
import { type AgentToolCaches, cacheToolOutput } from "./caches";

const CUT_NOTE = (omitted: number) =>
  `\n\n...[${omitted} characters omitted; use a cache retrieval tool if exact output is needed]...\n\n`;

/** Keeps 70% head and a tail of at least 800 characters around an omission note. */
export function cutMiddle(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = Math.floor(0.7 * limit);
  const tail = Math.max(800, limit - head - 80);
  return text.slice(0, head) + CUT_NOTE(text.length - limit) + text.slice(-tail);
}

export function isBudgetModeOn(): boolean {
  const raw = getPersistentSetting(AGENT_BUDGET_KEY);
  if (!raw) return false;
  try {
    return (JSON.parse(raw) as { enabled?: unknown })?.enabled === true;
  } catch {
    return false;
  }
}

export const COMMAND_OUTPUT_LIMIT = 9000;
const COMMAND_HEAD = 3000;
const COMMAND_TAIL = 6000;
const BUDGET_COMMAND_LIMIT = 2500;
const BUDGET_LIMIT = 2000;
const BUDGET_SEARCH_TOOLS = toolsWithTrait("long-output");
const COMMAND_TOOLS = toolsWithTrait("command-output");

function labelOf(tool: string, args: ToolArgs): string {
  for (const key of ["command", "path", "query", "pattern", "url"]) {
    const value = args[key];
    if (typeof value === "string" && value.trim()) return value;
  }
  return tool;
}

export interface LeanObservationInput {
  tool: string;
  args: ToolArgs;
  observation: string;
  caches: AgentToolCaches;
  budgetMode?: boolean;
  /** The id the full output is already cached under (a command's output), so it is not stored twice. */
  cachedId?: string | null;
}

/** The observation as the model gets it; long output stays retrievable from the cache. */
export function buildLeanObservation(input: LeanObservationInput): string {
  const { tool, args, observation, caches } = input;
  if (tool === "get_terminal_state") return observation;
  const budgetMode = input.budgetMode ?? isBudgetModeOn();
  if (!budgetMode) {
    if (!COMMAND_TOOLS.has(tool) || observation.length <= COMMAND_OUTPUT_LIMIT) return observation;
    const id = input.cachedId ?? cacheToolOutput(caches, tool, labelOf(tool, args), observation, { ...args });
    caches.lastCommandOutputId = id;
    return [
      "[TRUNCATED COMMAND OUTPUT]",
      `cache_id: ${id}`,
      `original_chars: ${observation.length}`,
      "Use get_cached_tool_result with this cache_id for the omitted part.",
      "",
      observation.slice(0, COMMAND_HEAD) +
        `\n\n...[${observation.length - COMMAND_OUTPUT_LIMIT} characters omitted]...\n\n` +
        observation.slice(-COMMAND_TAIL),
    ].join("\n");
  }
  const limit = BUDGET_SEARCH_TOOLS.has(tool) ? BUDGET_COMMAND_LIMIT : BUDGET_LIMIT;
  if (observation.length <= limit) return observation;
  const id = input.cachedId ?? cacheToolOutput(caches, tool, labelOf(tool, args), observation, { ...args });
  return [
    "[TRUNCATED TOOL OUTPUT]",
    `tool: ${tool}`,
    `cache_id: ${id}`,
    `original_chars: ${observation.length}`,
    "Use get_cached_tool_result with this cache_id for exact output or a line range if needed.",
    "",
    cutMiddle(observation, limit),
  ].join("\n");
}

// ---------------------------------------------------------------- arguments for display and memory

const CONTENT_KEYS = new Set([
  "content",
  "fileContent",
  "file_content",
  "code",
  "text",
  "target",
  "oldText",
  "old_text",
  "oldString",
  "old_string",
  "replacement",
  "newText",
  "new_text",
  "newString",
  "new_string",
]);
const CONTENT_LIMIT = 1024;
const ANY_STRING_LIMIT = 4000;
const COMMAND_DISPLAY_LIMIT = 2000;
const COMMAND_DISPLAY_HEAD = 1000;

export interface DisplayPlaceholder {
  characters: number;
  omittedFromActivity: true;
}

const EARLIER_NOTE =
  /^\[(\d+) characters sent earlier; not repeated here\. Read the file to see its current content\.\]$/;

export const earlierContentNote = (characters: number): string =>
  `[${characters} characters sent earlier; not repeated here. Read the file to see its current content.]`;

/** A display copy or a memory note standing in for content that is not there. */
export function isContentPlaceholder(value: unknown): boolean {
  if (typeof value === "string") return EARLIER_NOTE.test(value.trim());
  return (
    typeof value === "object" &&
    value !== null &&
    (value as DisplayPlaceholder).omittedFromActivity === true &&
    typeof (value as DisplayPlaceholder).characters === "number"
  );
}

function isLong(key: string, value: string): boolean {
  return (CONTENT_KEYS.has(key) && value.length > CONTENT_LIMIT) || value.length > ANY_STRING_LIMIT;
}

/** The arguments as the chat shows them: long content becomes a size note. */
export function displayArgs(tool: string, args: unknown): unknown {
  if (typeof args !== "object" || args === null || Array.isArray(args)) return args;
  const shown: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args as Record<string, unknown>)) {
    if (
      tool === "run_command" &&
      key === "command" &&
      typeof value === "string" &&
      value.length > COMMAND_DISPLAY_LIMIT
    ) {
      shown[key] =
        value.slice(0, COMMAND_DISPLAY_HEAD) +
        `\n… [${value.length - COMMAND_DISPLAY_HEAD} characters omitted from activity]`;
    } else if (typeof value === "string" && isLong(key, value)) {
      shown[key] = { characters: value.length, omittedFromActivity: true } satisfies DisplayPlaceholder;
    } else {
      shown[key] = value;
    }
  }
  return shown;
}

/** Arguments of an older call as memory keeps them; null when nothing changes. */
function shortenedArgs(args: unknown, keepLong: boolean): Record<string, unknown> | null {
  if (typeof args !== "object" || args === null || Array.isArray(args)) return null;
  let changed = false;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args as Record<string, unknown>)) {
    if (typeof value === "object" && value !== null && isContentPlaceholder(value)) {
      out[key] = earlierContentNote((value as DisplayPlaceholder).characters);
      changed = true;
    } else if (!keepLong && typeof value === "string" && !isContentPlaceholder(value) && isLong(key, value)) {
      out[key] = earlierContentNote(value.length);
      changed = true;
    } else {
      out[key] = value;
    }
  }
  return changed ? out : null;
}

export function renderToolCall(tool: string, args: unknown): string {
  return `Action: ${tool}\nAction Input: ${JSON.stringify(args ?? {})}`;
}

/** Text-form calls recorded in memory, by their assistant message, so they can be re-rendered. */
export const textCallArgs = new WeakMap<ChatMessage, { tool: string; args: unknown }>();

export const ARGUMENT_KEEP_COUNT = 4;

/**
 * Walks recorded calls newest first: the four newest keep their arguments;
 * older ones lose long content to a note. Placeholders always become notes.
 */
export function shortenOlderCallArguments(memory: ChatMessage[]): void {
  let seen = 0;
  for (let index = memory.length - 1; index >= 0; index--) {
    const message = memory[index]!;
    if (message.role !== "assistant") continue;
    const textCall = textCallArgs.get(message);
    if (!message.toolCall && !textCall) continue;
    seen += 1;
    const tool = message.toolCall?.name ?? textCall!.tool;
    const args = message.toolCall ? message.toolCall.args : textCall!.args;
    const shortened = shortenedArgs(args, seen <= ARGUMENT_KEEP_COUNT);
    if (!shortened) continue;
    const next: ChatMessage = { ...message, content: renderToolCall(tool, shortened) };
    if (message.toolCall) next.toolCall = { ...message.toolCall, args: shortened };
    else textCallArgs.set(next, { tool, args: shortened });
    memory[index] = next;
  }
}

// ---------------------------------------------------------------- result display

const WEB_AND_MEMORY_TOOLS = toolsWithTrait("excerpt");
const LISTING_TOOLS = toolsWithTrait("listing");
const PLAN_AND_DRAFT_TOOLS = toolsOfKind("plan", "draft");

const short = (text: string, limit: number, more: string) => (text.length > limit ? text.slice(0, limit) + more : text);

export interface ResultDisplay {
  text: string;
  detail?: string;
}

export interface ResultDisplayInput {
  tool: string;
  args: ToolArgs;
  observation: string;
  /** The image result's summary, for `read_images`. */
  imageSummary?: string;
  /** The task checklist after an `update_todo`. */
  checklist?: string | null;
}

/** The text and detail the chat shows for a tool result. */
export function toolResultDisplay(input: ResultDisplayInput): ResultDisplay {
  const { tool, args, observation } = input;
  const path = typeof args.path === "string" ? args.path : "";
  if (tool === "read_file" && path) return { text: `Read '${path}'` };
  if (tool === "read_images") return { text: input.imageSummary ?? short(observation, 100, "...") };
  if (tool === "analyze_file") return { text: `Analyzed ${path} #L${String(args.startLine)}-${String(args.endLine)}` };
  if (tool === "update_todo") {
    const checklist = input.checklist ?? observation;
    return { text: checklist, detail: checklist };
  }
  if (PLAN_AND_DRAFT_TOOLS.has(tool)) return { text: short(observation, 100, "..."), detail: observation };
  if (WEB_AND_MEMORY_TOOLS.has(tool)) {
    return {
      text: short(observation, 100, "..."),
      detail: short(observation, 80_000, "\n... result truncated for display."),
    };
  }
  if (LISTING_TOOLS.has(tool)) {
    return {
      text: short(observation, 1200, "\n... open details to inspect the full tool result."),
      detail: short(
        observation,
        24_000,
        "\n... result truncated for display. Refine the search or use targeted reads for exact details.",
      ),
    };
  }
  return { text: short(observation, 100, "...") };
}

// ---------------------------------------------------------------- usage line

/** Dollars per million tokens: input, output. */
const PRICES: ReadonlyArray<[string, number, number]> = [
  ["google/gemini-2.5-pro", 1.25, 10],
  ["google/gemini-2.5-pro-preview", 1.25, 10],
  ["anthropic/claude-sonnet-4.6", 3, 15],
  ["anthropic/claude-opus-4.6", 5, 25],
];

const CACHED_SHARE = 0.1;

export function formatUsageCost(
  usage: Pick<ModelUsage, "promptTokens" | "completionTokens" | "totalTokens" | "cachedPromptTokens">,
  model: string,
): string | null {
  const total = usage.totalTokens || usage.promptTokens + usage.completionTokens;
  if (!total) return null;
  const group = (value: number) => value.toLocaleString();
  const cached = usage.cachedPromptTokens;
  const fresh = Math.max(0, usage.promptTokens - (cached ?? 0));
  let line = `Usage: ${group(usage.promptTokens)} in`;
  if (cached !== undefined && cached !== null) line += ` (${group(fresh)} fresh / ${group(cached)} cached)`;
  line += ` / ${group(usage.completionTokens)} out`;
  const id = model.toLowerCase();
  const price = id ? PRICES.find(([priced]) => id.includes(priced) || priced.includes(id)) : undefined;
  if (price) {
    const [, input, output] = price;
    const cost = (fresh * input + (cached ?? 0) * input * CACHED_SHARE + usage.completionTokens * output) / 1_000_000;
    line += ` · ~$${cost.toFixed(4)}`;
  }
  return line;
}
