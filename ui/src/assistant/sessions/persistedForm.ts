// The form in which chat messages are written (and re-applied on load):
// bulky tool arguments shortened, attachment entries cut to their identity,
// bookkeeping activities dropped, command follow-ups folded into the command
// they report on. Pure: it also runs inside the serialisation worker.

import type { BackgroundTaskRecord, ChatSession, SessionMessage } from "./types";
import { isRecord } from "../../base/records";

const BULKY_ARGUMENT_KEYS = new Set([
  "content",
  "CodeContent",
  "codeContent",
  "ReplacementContent",
  "replacementContent",
  "TargetContent",
  "targetContent",
]);
const BULKY_LIMIT = 500;
const IMAGE_KEYS = ["id", "attachmentId", "name", "type", "size", "path", "previewDataUrl"];
const DOCUMENT_KEYS = ["id", "attachmentId", "name", "type", "size", "path"];
const DROPPED_ACTIVITY_TYPES = new Set(["agent-audit", "assistant-progress", "awaiting-approval"]);
const TURN_CLOSED = "[tovrane_internal_turn_closed]";
export const BACKGROUND_TASK_LIMIT = 30;
const TASK_OUTPUT_LIMIT = 4000;

type Metadata = Record<string, unknown>;

const isObject = (value: unknown): value is Metadata => isRecord(value);

function shortenArguments(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(shortenArguments);
  if (!isObject(value)) return value;
  const out: Metadata = {};
  for (const [key, entry] of Object.entries(value)) {
    out[key] =
      typeof entry === "string" && entry.length > BULKY_LIMIT && BULKY_ARGUMENT_KEYS.has(key)
        ? `[large ${key} omitted from persisted activity; ${entry.length} chars]`
        : shortenArguments(entry);
  }
  return out;
}

function pick(entry: unknown, keys: string[]): unknown {
  if (!isObject(entry)) return entry;
  const out: Metadata = {};
  for (const key of keys) if (key in entry) out[key] = entry[key];
  return out;
}

function persistedMetadata(message: SessionMessage): Metadata | undefined {
  const metadata = message.metadata;
  if (!isObject(metadata)) return metadata;
  let out: Metadata | undefined;
  const change = (key: string, value: unknown) => {
    out ??= { ...metadata };
    out[key] = value;
  };
  if (message.role === "activity" && "args" in metadata) change("args", shortenArguments(metadata.args));
  if (Array.isArray(metadata.attachedImages))
    change(
      "attachedImages",
      metadata.attachedImages.map((entry) => pick(entry, IMAGE_KEYS)),
    );
  if (Array.isArray(metadata.attachedDocuments))
    change(
      "attachedDocuments",
      metadata.attachedDocuments.map((entry) => pick(entry, DOCUMENT_KEYS)),
    );
  return out ?? metadata;
}

const typeOf = (message: SessionMessage) => (isObject(message.metadata) ? message.metadata.type : undefined);

export const isCompaction = (message: SessionMessage) =>
  message.role === "activity" &&
  ((isObject(message.metadata) && Boolean(message.metadata.compaction)) || typeOf(message) === "context-compaction");

function isDroppedOutright(message: SessionMessage): boolean {
  if (message.role === "assistant") return message.content.trim().toLowerCase() === TURN_CLOSED;
  if (message.role !== "activity") return false;
  const type = typeOf(message);
  return (
    (typeof type === "string" && DROPPED_ACTIVITY_TYPES.has(type)) ||
    message.content === "Analyzing project structure..." ||
    message.content.startsWith("Awaiting user approval for")
  );
}

const commandOf = (message: SessionMessage): string | undefined => {
  const args = isObject(message.metadata) ? message.metadata.args : undefined;
  return isObject(args) && typeof args.command === "string" ? args.command : undefined;
};
const isRunCommand = (message: SessionMessage) =>
  message.role === "activity" && isObject(message.metadata) && message.metadata.tool === "run_command";

const APPROVED = /^Running approved command: ([\s\S]*)$/;
const RESULT = /^Command result \(([^)]*)\):\s?([\s\S]*)$/;

/** The fields a follow-up activity sets on its command, or null when it is no follow-up. */
function followUpOf(message: SessionMessage): { command?: string; fields: Metadata } | null {
  if (message.role !== "activity") return null;
  const approved = APPROVED.exec(message.content);
  if (approved) return { command: approved[1]!.trim(), fields: { approvalStatus: "approved", isRunning: true } };
  if (message.content.startsWith("[COMMAND REJECTED]")) {
    const named = /Command: ([^\n]*)/.exec(message.content);
    return {
      command: named?.[1]?.trim(),
      fields: { approvalStatus: "rejected", rejected: true, result: message.content },
    };
  }
  const result = isRunCommand(message) ? RESULT.exec(message.content) : null;
  if (result) {
    const code = result[1]!.trim();
    const output = result[2]!;
    const exitCode = code === "RUNNING" ? "RUNNING" : /^-?\d+$/.test(code) ? Number(code) : code;
    return {
      command: commandOf(message),
      fields: { exitCode, isRunning: code === "RUNNING", result: output, detail: output },
    };
  }
  return null;
}

function foldInto(kept: SessionMessage[], message: SessionMessage): boolean {
  const followUp = followUpOf(message);
  if (!followUp) return false;
  for (let index = kept.length - 1; index >= 0; index -= 1) {
    const target = kept[index]!;
    if (!isRunCommand(target) || target === message) continue;
    const targetCommand = commandOf(target);
    if (followUp.command !== undefined && targetCommand !== undefined && targetCommand.trim() !== followUp.command)
      continue;
    const metadata = { ...(target.metadata as Metadata), ...followUp.fields };
    if ("exitCode" in followUp.fields && metadata.approvalStatus === undefined) metadata.approvalStatus = "approved";
    const later = Date.parse(message.timestamp) > Date.parse(target.timestamp) ? message.timestamp : target.timestamp;
    kept[index] = { ...target, metadata, timestamp: later };
    return true;
  }
  return false;
}

/** The messages as they are written. */
export function persistMessages(messages: readonly SessionMessage[]): SessionMessage[] {
  const kept: SessionMessage[] = [];
  for (const original of messages) {
    if (isDroppedOutright(original)) continue;
    if (isCompaction(original)) {
      let previous = kept.length - 1;
      while (previous >= 0 && kept[previous]!.role === "activity" && !isCompaction(kept[previous]!)) previous -= 1;
      if (previous >= 0 && isCompaction(kept[previous]!)) continue;
    }
    if (foldInto(kept, original)) continue;
    const metadata = persistedMetadata(original);
    kept.push(metadata === original.metadata ? original : { ...original, metadata });
  }
  if (!kept.some((message) => message.role === "user")) return kept.filter((message) => !isCompaction(message));
  return kept;
}

export function persistBackgroundTasks(tasks: readonly BackgroundTaskRecord[] | undefined): BackgroundTaskRecord[] {
  return (tasks ?? [])
    .slice(0, BACKGROUND_TASK_LIMIT)
    .map((task) =>
      typeof task.lastOutput === "string" && task.lastOutput.length > TASK_OUTPUT_LIMIT
        ? { ...task, lastOutput: task.lastOutput.slice(-TASK_OUTPUT_LIMIT) }
        : task,
    );
}

/** The whole session as it is written. */
export function persistSession(session: ChatSession): ChatSession {
  return {
    ...session,
    messages: persistMessages(session.messages ?? []),
    backgroundTasks: persistBackgroundTasks(session.backgroundTasks),
  };
}
