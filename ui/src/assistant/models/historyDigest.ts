// The digest that folds older exchanges of a conversation into one system
// message with a work ledger while the system prompt, the current request,
// anchors and the recent tail stay verbatim: every request to a model that
// outgrows its budget is sent through it. Four characters count as one
// token; no tokenizer is used.

import { declaredToolName } from "../tools/catalogue";
import { toolsOfKind } from "../tools/declarations";
import { pdfNote } from "./attachmentNote";
import type { ChatMessage, ContentPart, MessageContent } from "./types";

export const COMPACTED_MARKER = "[TOVRANE_COMPACTED_CONTEXT]";
export const CURRENT_TASK_MARKER = "[TOVRANE_CURRENT_TASK]";
export const SUMMARY_MARKER = "[TOVRANE_COMPACTION_SUMMARY]";
export const RETENTION_WARNING =
  "Recent conversation exceeded this context budget. Older exchanges were left out of the verbatim history; do not assume their wording is available.";

// ---------------------------------------------------------------- sizes

function partText(part: ContentPart): string {
  if (part.type === "text") return part.text;
  if (part.type === "file") return `[File attachment: ${part.file.filename}]`;
  return `[Image attachment: ${part.image_url.url.slice(0, 64)}...]`;
}

export function contentText(content: MessageContent): string {
  return typeof content === "string" ? content : content.map(partText).join("\n");
}

function messageChars(message: ChatMessage): number {
  return message.role.length + contentText(message.content).length;
}

function totalChars(messages: readonly ChatMessage[]): number {
  return messages.reduce((sum, message) => sum + messageChars(message), 0);
}

export function estimateTokens(messages: readonly ChatMessage[]): number {
  return Math.ceil(totalChars(messages) / 4);
}

// ---------------------------------------------------------------- digest

export interface DigestOptions {
  recentMessages?: number;
  maxHistoryChars?: number;
  currentTask?: string;
  writtenSummary?: string;
}

export interface DigestResult {
  messages: ChatMessage[];
  compacted: boolean;
  originalChars: number;
  compactedChars: number;
  retentionWarning?: string;
}

const COMPACTED_MIDDLE = "\n...[compacted]...\n";
const RETENTION_MIDDLE = "\n...[retention limit]...\n";

/** Keeps a head and a tail around a marker so that the text fits `limit`. */
export function cutMiddle(text: string, limit: number, marker = COMPACTED_MIDDLE, headShare = 0.65): string {
  if (text.length <= limit) return text;
  const head = Math.floor(limit * headShare);
  const tail = Math.max(0, limit - head - 32);
  return text.slice(0, head) + marker + (tail > 0 ? text.slice(-tail) : "");
}

function withText(message: ChatMessage, text: string): ChatMessage {
  return { ...message, content: text };
}

const PROTOCOL_PREFIXES = [
  "observation:",
  "tool execution failed:",
  "error: tool input was not usable.",
  "[initial project context]",
  "[continue]",
  "[user-authorized ",
  "[tool call format error]",
  "[background task output proof required]",
  "[output limit",
  "[final answer protocol error",
  "[background handoff not verified",
  "[native tool",
  "[agent exploration",
  "[tovrane_",
];
const PROTOCOL_WORDS = /^\[(?:file change|delete|command|background task|background command)\b/i;
const STEERING_PREFIX = "[Message from the user while you were working]";

function isProtocol(message: ChatMessage): boolean {
  if (message.role !== "user") return false;
  const text = contentText(message.content);
  const lower = text.toLowerCase();
  return PROTOCOL_PREFIXES.some((prefix) => lower.startsWith(prefix)) || PROTOCOL_WORDS.test(text);
}

function isSteering(message: ChatMessage): boolean {
  return message.role === "user" && contentText(message.content).startsWith(STEERING_PREFIX);
}

function isRealRequest(message: ChatMessage): boolean {
  return message.role === "user" && !isProtocol(message) && !isSteering(message);
}

function isObservation(message: ChatMessage): boolean {
  const text = contentText(message.content);
  return text.startsWith("Observation:") || text.includes("[TERMINAL EXECUTION");
}

function isFinalAnswer(message: ChatMessage, isLast: boolean): boolean {
  if (message.role !== "assistant" || message.toolCall) return false;
  const text = contentText(message.content);
  if (text.startsWith("Final Answer:")) return true;
  if (!isLast) return false;
  return !/^(?:Action:|Thought:|\[|\{|<)/.test(text) && !text.includes("\nAction:") && !text.includes("Action Input:");
}

interface Ledger {
  changed: string[];
  read: string[];
  commands: string[];
}

function addMoving(list: string[], value: string, cap: number): void {
  const index = list.indexOf(value);
  if (index >= 0) list.splice(index, 1);
  list.push(value);
  if (list.length > cap) list.splice(0, list.length - cap);
}

function ledgerFrom(text: string | undefined): Ledger {
  const ledger: Ledger = { changed: [], read: [], commands: [] };
  const match = text ? /\[WORK LEDGER\]\n?([\s\S]*?)\n?\[\/WORK LEDGER\]/.exec(text) : null;
  if (!match) return ledger;
  for (const line of match[1]!.split("\n")) {
    if (line.startsWith("Changed files: ")) ledger.changed = line.slice(15).split(", ").filter(Boolean);
    if (line.startsWith("Read files: ")) ledger.read = line.slice(12).split(", ").filter(Boolean);
    if (line.startsWith("Commands run: ")) ledger.commands = line.slice(14).split(" | ").filter(Boolean);
  }
  return ledger;
}

// Created folders count as changes here: the ledger is all the model keeps of them across compaction.
const LEDGER_CHANGE_TOOLS = toolsOfKind("write", "delete", "folder");
const LEDGER_READ_TOOLS = toolsOfKind("read");

function toolCallsOf(message: ChatMessage): Array<{ name: string; args: Record<string, unknown> }> {
  if (message.role !== "assistant") return [];
  if (message.toolCall) {
    const args = message.toolCall.args;
    return [
      { name: message.toolCall.name, args: args && typeof args === "object" ? (args as Record<string, unknown>) : {} },
    ];
  }
  const text = contentText(message.content);
  const match = /Action:\s*([A-Za-z_][\w-]*)\s*\nAction Input:\s*(\{[\s\S]*\})/.exec(text);
  if (!match) return [];
  try {
    return [{ name: match[1]!, args: JSON.parse(match[2]!) as Record<string, unknown> }];
  } catch {
    return [{ name: match[1]!, args: {} }];
  }
}

function pathsOf(args: Record<string, unknown>): string[] {
  const paths = [args.path, args.file_path, args.filePath].filter(
    (value): value is string => typeof value === "string",
  );
  if (Array.isArray(args.paths))
    paths.push(...args.paths.filter((value): value is string => typeof value === "string"));
  return paths;
}

function addToLedger(ledger: Ledger, message: ChatMessage): void {
  for (const call of toolCallsOf(message)) {
    const name = declaredToolName(call.name);
    const args = call.args;
    if (LEDGER_CHANGE_TOOLS.has(name))
      for (const path of pathsOf(args))
        addMoving(ledger.changed, name === "delete_file" ? `${path} (deleted)` : path, 80);
    else if (LEDGER_READ_TOOLS.has(name)) for (const path of pathsOf(args)) addMoving(ledger.read, path, 40);
    else if (name === "run_command" && typeof args.command === "string")
      addMoving(ledger.commands, cutMiddle(args.command.replace(/\s+/g, " ").trim().replace(/\|/g, "¦"), 160), 15);
  }
}

function renderLedger(ledger: Ledger): string {
  const read = ledger.read.filter((path) => !ledger.changed.includes(path));
  const lines = [
    ledger.changed.length ? `Changed files: ${ledger.changed.join(", ")}` : "",
    read.length ? `Read files: ${read.join(", ")}` : "",
    ledger.commands.length ? `Commands run: ${ledger.commands.join(" | ")}` : "",
  ].filter(Boolean);
  return lines.length ? `[WORK LEDGER]\n${lines.join("\n")}\n[/WORK LEDGER]` : "";
}

function historyLine(message: ChatMessage, index: number): string {
  const role = message.role === "user" ? "User" : message.role === "assistant" ? "Assistant" : "System";
  const text = contentText(message.content)
    .replace(
      /\n\[CONTEXTUAL FILES PROVIDED BY SYSTEM:\][\s\S]*/,
      "\n[Contextual files were provided for that turn and omitted from compact memory.]",
    )
    .replace(/^Observation:[\s\S]*```[\s\S]*```\s*$/, "Observation: [tool output compacted]")
    .replace(/\[TERMINAL EXECUTION FINISHED\][\s\S]*/, "[Terminal command finished; verbose output compacted.]")
    .replace(/\[TERMINAL STILL RUNNING\][\s\S]*/, "[Terminal command still running; verbose output compacted.]")
    .replace(/\s+/g, " ")
    .trim();
  return `${index}. ${role}: ${cutMiddle(text, 1200)}`;
}

const DIGEST_PARAGRAPH =
  "Older context of this conversation was compacted to keep requests small. It is history, not the active request. Keep its decisions, files, command outcomes and blockers in mind, but never resume an older task against the current-task anchor or the recent messages.";
const CURRENT_TASK_PARAGRAPH = "This is the user's active, authoritative request. It is the only task to continue.";

function previousDigestHistory(text: string): string {
  const body = text.slice(text.indexOf("\n\n") + 2);
  return body
    .replace(/\[WORK LEDGER\][\s\S]*?\[\/WORK LEDGER\]\n*/, "")
    .replace(/^No older context\.$/, "")
    .trim();
}

export function digest(messages: ChatMessage[], options: DigestOptions = {}): DigestResult {
  const recent = options.recentMessages ?? 10;
  const maxChars = options.maxHistoryChars ?? 90000;
  const originalChars = totalChars(messages);
  const textOf = (message: ChatMessage) => contentText(message.content);

  // 1. Split.
  const first = messages[0];
  const isDigestMessage = (message: ChatMessage) =>
    message.role === "system" && textOf(message).startsWith(COMPACTED_MARKER);
  const isTaskMessage = (message: ChatMessage) =>
    message.role === "system" && textOf(message).startsWith(CURRENT_TASK_MARKER);
  const prompt =
    first && first.role === "system" && !isDigestMessage(first) && !isTaskMessage(first) ? first : undefined;
  const oldDigest = messages.find(isDigestMessage);
  const oldTask = [...messages].reverse().find(isTaskMessage);
  const conversation: ChatMessage[] = messages.filter(
    (message) => message !== prompt && message !== oldDigest && message !== oldTask,
  );

  const observationCut = (message: ChatMessage, newest: boolean) =>
    isObservation(message)
      ? withText(message, cutMiddle(textOf(message), newest ? Math.max(4000, Math.floor(maxChars * 0.4)) : 2500))
      : message;

  // 2. Nothing to compact.
  if (originalChars <= maxChars && conversation.length <= recent + 6) {
    const cut = messages.map((message) =>
      conversation.includes(message)
        ? observationCut(message, message === conversation[conversation.length - 1])
        : message,
    );
    return { messages: cut, compacted: false, originalChars, compactedChars: totalChars(cut) };
  }

  // 5. Current request and pinned messages.
  let requestIndex = -1;
  for (let index = conversation.length - 1; index >= 0; index -= 1)
    if (isRealRequest(conversation[index]!)) {
      requestIndex = index;
      break;
    }
  const foundRealRequest = requestIndex >= 0;
  if (!foundRealRequest)
    for (let index = conversation.length - 1; index >= 0; index -= 1)
      if (conversation[index]!.role === "user" && !isProtocol(conversation[index]!)) {
        requestIndex = index;
        break;
      }
  const pinned = new Set<number>();
  if (requestIndex >= 0) {
    pinned.add(requestIndex);
    for (let index = requestIndex + 1; index < conversation.length; index += 1)
      if (isSteering(conversation[index]!)) pinned.add(index);
  }

  // 6. Verbatim tail.
  const lastIndex = conversation.length - 1;
  const cutAt = (index: number) => observationCut(conversation[index]!, index === lastIndex);
  let tailStart = Math.max(0, conversation.length - recent);
  if (requestIndex >= 0) {
    let size = 0;
    for (let index = requestIndex; index <= lastIndex; index += 1) size += messageChars(cutAt(index));
    if (size <= Math.max(4000, maxChars - 24000)) tailStart = requestIndex;
  }

  // 7. Anchors.
  const requestIndexes = conversation
    .map((message, index) => (isRealRequest(message) ? index : -1))
    .filter((index) => index >= 0);
  if (requestIndex >= 0 && !requestIndexes.includes(requestIndex)) {
    requestIndexes.push(requestIndex);
    requestIndexes.sort((a, b) => a - b);
  }
  const anchors = new Set<number>(pinned);
  let pairs = 0;
  for (let position = requestIndexes.length - 1; position >= 0; position -= 1) {
    const start = requestIndexes[position]!;
    const end = requestIndexes[position + 1] ?? conversation.length;
    const answers: number[] = [];
    for (let index = start + 1; index < end; index += 1) {
      const following = conversation[index + 1];
      const rejected =
        following?.role === "user" &&
        /^\[(?:BACKGROUND HANDOFF NOT VERIFIED|FINAL ANSWER PROTOCOL ERROR)/.test(textOf(following));
      if (isFinalAnswer(conversation[index]!, index === end - 1) && !rejected) answers.push(index);
    }
    if (answers.length > 0 && pairs < 6) {
      pairs += 1;
      anchors.add(start);
      answers.forEach((index) => anchors.add(index));
    }
  }

  // 8. Kept and dropped.
  const keptIndexes: number[] = [];
  const dropped: ChatMessage[] = [];
  conversation.forEach((message, index) => {
    if (anchors.has(index) || index >= tailStart) keptIndexes.push(index);
    else dropped.push(message);
  });
  const keptMessage = (index: number) =>
    anchors.has(index) && index < tailStart ? conversation[index]! : cutAt(index);

  // 9-10. Ledger and history text.
  const oldDigestText = oldDigest ? textOf(oldDigest) : undefined;
  const ledger = ledgerFrom(oldDigestText);
  dropped.forEach((message) => addToLedger(ledger, message));
  const ledgerText = renderLedger(ledger);
  let history: string;
  if (options.writtenSummary) history = `Summary of the work so far:\n${options.writtenSummary}`;
  else {
    const previous = oldDigestText ? previousDigestHistory(oldDigestText) : "";
    const lines = dropped.map((message, index) => historyLine(message, index + 1));
    history = [previous, ...lines].filter(Boolean).join("\n");
  }
  history = cutMiddle(history, Math.max(2000, 16000 - ledgerText.length), COMPACTED_MIDDLE, 0.25);
  const body = [ledgerText, history].filter(Boolean).join("\n\n");

  // 12. Current-task message.
  let taskMessage: ChatMessage | undefined;
  if (!foundRealRequest) {
    const previousTask = oldTask ? textOf(oldTask).slice(textOf(oldTask).indexOf("\n\n") + 2) : "";
    const lastRequest = [...conversation].reverse().find(isRealRequest);
    const task = options.currentTask || previousTask || (lastRequest ? textOf(lastRequest) : "");
    taskMessage = {
      role: "system",
      content: `${CURRENT_TASK_MARKER}\n${CURRENT_TASK_PARAGRAPH}\n\n${cutMiddle(task, 8000)}`,
    };
  }

  // 13. Budget.
  const budget = maxChars - (prompt ? messageChars(prompt) : 0) - (taskMessage ? messageChars(taskMessage) : 0);
  const digestPlain = `${COMPACTED_MARKER}\n${DIGEST_PARAGRAPH}\n\n${body || "No older context."}`;
  let kept = keptIndexes.map((index) => ({ index, message: keptMessage(index) }));
  const keptSize = () => kept.reduce((sum, entry) => sum + messageChars(entry.message), 0);
  let warning: string | undefined;
  if (keptSize() + digestPlain.length + 6 > budget) {
    const anchorEntries = kept.filter((entry) => anchors.has(entry.index));
    const others = kept.filter((entry) => !anchors.has(entry.index)).reverse();
    let size = anchorEntries.reduce((sum, entry) => sum + messageChars(entry.message), 0);
    const chosen = [...anchorEntries];
    for (const entry of others) {
      if (size + messageChars(entry.message) >= 0.85 * budget) break;
      size += messageChars(entry.message);
      chosen.push(entry);
    }
    kept = chosen.sort((a, b) => a.index - b.index);
  }
  if (keptSize() > budget - 500) {
    warning = RETENTION_WARNING;
    const room = budget - 500;
    const pinnedEntries = [...pinned].sort((a, b) => a - b);
    const each = Math.min(8000, Math.floor(room / Math.max(1, pinnedEntries.length)) - 16);
    const chosen = pinnedEntries.map((index) => ({
      index,
      message: withText(
        conversation[index]!,
        cutMiddle(textOf(conversation[index]!), Math.max(0, each), RETENTION_MIDDLE),
      ),
    }));
    let size = chosen.reduce((sum, entry) => sum + messageChars(entry.message), 0);
    const otherAnchors = [...anchors].filter((index) => !pinned.has(index)).sort((a, b) => b - a);
    for (const index of otherAnchors) {
      const message = conversation[index]!;
      if (size + messageChars(message) > room) continue;
      size += messageChars(message);
      chosen.push({ index, message });
    }
    kept = chosen.sort((a, b) => a.index - b.index);
  }

  // 14. Digest message in the room left.
  const room = budget - keptSize() - 16;
  const digestText = warning
    ? `${COMPACTED_MARKER}\n[RETENTION LIMIT] ${warning}\n\n${body || "No older context."}`
    : digestPlain;
  const digestMessage: ChatMessage | undefined =
    room > 0 ? { role: "system", content: cutMiddle(digestText, room, RETENTION_MIDDLE) } : undefined;

  const result = [prompt, taskMessage, digestMessage, ...kept.map((entry) => entry.message)].filter(
    (message): message is ChatMessage => message !== undefined,
  );
  return {
    messages: result,
    compacted: true,
    originalChars,
    compactedChars: totalChars(result),
    retentionWarning: warning,
  };
}

// ---------------------------------------------------------------- images

export const IMAGE_OMITTED_NOTE =
  "[Previously viewed image omitted from conversation bytes. Its name, MIME type, size, and any known source path are in the adjacent context. Use read_images for an accessible project path, or ask the user to reattach it.]";

/** Images and PDFs travel in one request only; afterwards they are notes. */
export function compactHistoricalImages(messages: ChatMessage[]): ChatMessage[] {
  return messages.map((message) => {
    if (!Array.isArray(message.content) || !message.content.some((part) => part.type !== "text")) return message;
    const content: ContentPart[] = message.content.map((part) => {
      if (part.type === "file") return { type: "text", text: pdfNote(part.file.filename) };
      if (part.type === "image_url") return { type: "text", text: IMAGE_OMITTED_NOTE };
      return part;
    });
    return { ...message, content };
  });
}

// ---------------------------------------------------------------- written summary and manual compaction

export const WRITTEN_SUMMARY_REQUEST = [
  SUMMARY_MARKER,
  "The conversation history above is about to be shortened. Write a summary of the work so far that replaces it.",
  "Reply with the summary only: no tool calls, under 1,200 words, with these headings:",
  "Task: the user's request and its constraints.",
  "Done so far: each change, with file paths and reasons.",
  "Findings: facts the next steps rely on.",
  "Decisions: approaches chosen and rejected.",
  "Current state: what works, and the latest check.",
  "Next steps: what remains, in order.",
].join("\n");

/** The digest to apply after the model wrote a summary; summaries under 200 characters are not trusted. */
export function digestWithWrittenSummary(
  memory: ChatMessage[],
  options: DigestOptions,
  summary: string | null,
): { result: DigestResult; summarizedBy: "digest" | "model" } | null {
  const plain = digest(memory, options);
  if (!plain.compacted) return null;
  const cleaned = (summary ?? "").trim();
  if (cleaned.length < 200) return { result: plain, summarizedBy: "digest" };
  const written = digest(memory, { ...options, writtenSummary: cleaned });
  return written.compacted ? { result: written, summarizedBy: "model" } : { result: plain, summarizedBy: "digest" };
}

/** Manual compaction: recent 4 messages, the system prompt plus half the rest (at least 12,000 tokens). */
export function compactNow(memory: ChatMessage[]): {
  result: DigestResult | null;
  originalTokens: number;
  compactedTokens: number;
} {
  const total = estimateTokens(memory);
  const prompt = memory[0]?.role === "system" ? estimateTokens([memory[0]]) : 0;
  const rest = total - prompt;
  const result = digest(memory, {
    recentMessages: 4,
    maxHistoryChars: 4 * (prompt + Math.max(12000, Math.floor(rest / 2))),
  });
  if (!result.compacted) return { result: null, originalTokens: total, compactedTokens: total };
  return { result, originalTokens: total, compactedTokens: estimateTokens(result.messages) };
}
