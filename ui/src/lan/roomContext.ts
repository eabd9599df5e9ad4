// Room context for agents: the room's messages turned into the conversation
// an agent reads with a task, the digest a long room is folded into, and the
// per-room record of the chosen auto-compact threshold and of the agent's
// last measured context use, with the indicator drawn from them.
//
// Everything here came from peers: the agent run marks it as untrusted
// room content, never as the local user's words.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { readMessage, roleLabel } from "./roomBodies";
import { dispatchWindowEvent } from "../base/windowEvents";
import { peerText } from "./shareText";

export interface RoomTurn {
  role: "user" | "assistant";
  text: string;
}

export interface RoomCompaction {
  uptoMessageId: string;
  summary: string;
  messageCount: number;
  at: number;
}

/** How full the agent's context is: its own estimate of the input, against its compaction threshold. */
export interface RoomAgentUsage {
  currentInputTokens: number;
  thresholdTokens: number;
  thresholdPercent: number;
  /** 0 when the window is unknown. */
  contextWindowTokens: number;
}

export interface RoomContextUsage extends RoomAgentUsage {
  at: number;
}

export interface RoomContextRecord {
  percent?: number;
  usage?: RoomContextUsage;
  compaction?: RoomCompaction;
}

const HISTORY_WINDOW = 60;
const DIGEST_LIMIT = 9000;
const PREVIOUS_DIGEST_LIMIT = 3000;
const DIGEST_LINE_LIMIT = 320;
const EXCERPT_LIMIT = 140;
export const CONTEXT_KEY_PREFIX = "tovrane-room-context-v1:";

declare module "../base/windowEvents" {
  interface WindowEvents {
    /** A room's context record changed; the payload is its room key. */
    "tovrane-room-context-updated": string;
  }
}

const collapse = (value: string) => value.replace(/\s+/g, " ").trim();
const folded = (message: LanCollabMessage) => message.kind !== "AGENT_CONTROL" && message.kind !== "SYSTEM";

/** The chosen threshold, whole and within 20…80; undefined when none was chosen. */
export function clampPercent(value: unknown): number | undefined {
  if (typeof value !== "number" || !Number.isFinite(value)) return undefined;
  return Math.min(80, Math.max(20, Math.round(value)));
}

export function readContextRecord(
  roomKey: string,
  storage: Pick<Storage, "getItem"> = localStorage,
): RoomContextRecord {
  try {
    const raw: unknown = JSON.parse(storage.getItem(CONTEXT_KEY_PREFIX + roomKey) ?? "{}");
    if (raw === null || typeof raw !== "object") return {};
    const record = raw as Record<string, unknown>;
    const result: RoomContextRecord = {};
    const percent = clampPercent(record.percent);
    if (percent !== undefined) result.percent = percent;
    const usage = usageOf(record.usage);
    if (usage) {
      const at = (record.usage as Record<string, unknown>).at;
      result.usage = { ...usage, at: typeof at === "number" && Number.isFinite(at) ? at : 0 };
    }
    const compaction = record.compaction as Record<string, unknown> | undefined;
    if (
      compaction &&
      typeof compaction.uptoMessageId === "string" &&
      typeof compaction.summary === "string" &&
      typeof compaction.messageCount === "number"
    )
      result.compaction = {
        uptoMessageId: compaction.uptoMessageId,
        summary: compaction.summary,
        messageCount: compaction.messageCount,
        at: typeof compaction.at === "number" ? compaction.at : 0,
      };
    return result;
  } catch {
    return {};
  }
}

const count = (value: unknown) =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.round(value) : null;

/**
 * The usage in a stored record or in the agent's run summary, whose threshold
 * reads `thresholdTokens` or the summary's `hardInputCapTokens` and
 * `compactionThresholdPercent`; null when the input count or the threshold is missing.
 */
export function usageOf(report: unknown): RoomAgentUsage | null {
  if (report === null || typeof report !== "object") return null;
  const fields = report as Record<string, unknown>;
  const currentInputTokens = count(fields.currentInputTokens);
  const thresholdTokens = count(fields.thresholdTokens ?? fields.hardInputCapTokens);
  if (currentInputTokens === null || thresholdTokens === null) return null;
  return {
    currentInputTokens,
    thresholdTokens,
    thresholdPercent: count(fields.thresholdPercent ?? fields.compactionThresholdPercent) ?? 0,
    contextWindowTokens: count(fields.contextWindowTokens) ?? 0,
  };
}

export function writeContextRecord(roomKey: string, record: RoomContextRecord, storage: Storage = localStorage) {
  storage.setItem(CONTEXT_KEY_PREFIX + roomKey, JSON.stringify(record));
  dispatchWindowEvent("tovrane-room-context-updated", roomKey);
}

// ---------------------------------------------------------------- the context indicator

export const CONTEXT_WARNING_AT = 70;
export const CONTEXT_CRITICAL_AT = 90;
const SHOWN_PERCENT_LIMIT = 999;

/** The tokens the agent may use before it compacts: window × threshold, else the run's threshold tokens. */
export function contextBudget(usage: RoomAgentUsage, chosen: number | undefined, modelDefault: number | undefined) {
  const percent = clampPercent(chosen) ?? modelDefault ?? usage.thresholdPercent;
  if (usage.contextWindowTokens > 0 && percent > 0) return (usage.contextWindowTokens * percent) / 100;
  return usage.thresholdTokens;
}

/** How full the context is, in whole percent of the budget (at most 999); null before any run. */
export function contextShare(
  usage: RoomAgentUsage | undefined,
  chosen: number | undefined,
  modelDefault: number | undefined,
): number | null {
  if (!usage) return null;
  const budget = contextBudget(usage, chosen, modelDefault);
  if (!(budget > 0)) return null;
  return Math.min(SHOWN_PERCENT_LIMIT, Math.round((usage.currentInputTokens / budget) * 100));
}

export const contextLevel = (share: number | null): "normal" | "warning" | "critical" =>
  share === null || share < CONTEXT_WARNING_AT ? "normal" : share < CONTEXT_CRITICAL_AT ? "warning" : "critical";

export const contextIndicatorText = (share: number | null) => (share === null ? "ctx" : `${share}% ctx`);

/** A token count as "{x.y}M" from a million, "{x.y}k" from a thousand, else the number. */
export function formatTokens(tokens: number): string {
  const whole = Math.max(0, Math.round(tokens));
  // 999,960 would read "1000.0k": it is shown as the million it rounds to.
  if (whole >= 999_950) return `${(whole / 1_000_000).toFixed(1)}M`;
  if (whole >= 1000) return `${(whole / 1000).toFixed(1)}k`;
  return String(whole);
}

interface ReplyFields {
  agentName?: string;
  agentRole?: string;
  targetAgent?: string;
  activities?: unknown;
  addressedTo?: unknown;
}

function fieldsOf(message: LanCollabMessage): ReplyFields {
  if (message.kind !== "AGENT" && message.kind !== "AGENT_TASK") return {};
  try {
    const parsed: unknown = JSON.parse(message.body);
    return parsed !== null && typeof parsed === "object" ? (parsed as ReplyFields) : {};
  } catch {
    return {};
  }
}

function speaker(message: LanCollabMessage, ownId: string, ownName: string): string {
  const fields = fieldsOf(message);
  if (message.kind === "AGENT" && typeof fields.agentName === "string")
    return `@${peerText(fields.agentName, 40)} (${roleLabel(peerText(fields.agentRole ?? message.senderRole, 24))} agent, ran on ${peerText(message.senderName) || "a teammate"}'s device)`;
  const name =
    message.senderId === ownId && ownName
      ? ownName
      : message.senderName && message.senderName !== "You"
        ? message.senderName
        : message.senderId || "Teammate";
  // Names and roles are what the peer claims: one line each, no control characters.
  return `${peerText(name) || "Teammate"} (${roleLabel(peerText(message.senderRole, 24))})`;
}

/** The work log lines of an agent reply (the last 24 steps). */
function workLog(message: LanCollabMessage): string[] {
  const steps = fieldsOf(message).activities;
  if (!Array.isArray(steps)) return [];
  const labelled = steps.filter(
    (step): step is { label: string; path?: unknown; detail?: unknown } =>
      step !== null && typeof step === "object" && typeof (step as { label?: unknown }).label === "string",
  );
  if (labelled.length === 0)
    return ["[Work log] No tools were run; this reply was written without touching the project."];
  const shown = labelled.slice(-24);
  const lines = [`[Work log]${labelled.length > 24 ? ` (last 24 of ${labelled.length} steps)` : ""}`];
  for (const step of shown) {
    let line = `- ${step.label}`;
    if (typeof step.path === "string" && step.path && !step.label.includes(step.path)) line += ` (${step.path})`;
    if (typeof step.detail === "string" && step.detail.trim()) line += `: ${collapse(step.detail).slice(0, 160)}`;
    lines.push(line);
  }
  return lines;
}

function bodyText(message: LanCollabMessage, own: boolean): string {
  const read = readMessage(message);
  const parts = [read.text.trim() || (own ? "(no written reply)" : "(empty message)")];
  if (read.attachments.length > 0) {
    parts.push("[Attachments]");
    for (const attachment of read.attachments)
      parts.push(
        `- ${attachment.name} (${attachment.kind === "image" ? "image" : attachment.mimeType}): attachment:${attachment.id}`,
      );
  }
  if (message.kind === "AGENT") parts.push(...workLog(message));
  return parts.join("\n");
}

/** The task message a history leads to: its id and sender. */
export type TaskMessageRef = Pick<LanCollabMessage, "id" | "senderId">;

/** The messages an agent reads with a task: after the digest, without control and system messages, the last 60. */
export function historyMessages(
  messages: LanCollabMessage[],
  task: TaskMessageRef,
  record: RoomContextRecord,
): LanCollabMessage[] {
  // A member may reuse the task message's id: the sender tells them apart.
  const at = messages.findIndex((message) => message.id === task.id && message.senderId === task.senderId);
  let before = at >= 0 ? messages.slice(0, at) : messages;
  const upto = record.compaction?.uptoMessageId;
  if (upto) {
    const folded = before.findIndex((message) => message.id === upto);
    if (folded >= 0) before = before.slice(folded + 1);
  }
  return before.filter(folded).slice(-HISTORY_WINDOW);
}

/** Whom an agent's reply addresses, with its intent in parentheses; "" when it names no one. */
export function addresseeText(value: unknown): string {
  if (value === null || typeof value !== "object") return "";
  const fields = value as Record<string, unknown>;
  const text = (key: string) => (typeof fields[key] === "string" ? peerText(fields[key] as string, 80) : "");
  const name = text("name");
  const who = name !== "" ? (fields.kind === "human" || name.startsWith("@") ? name : `@${name}`) : text("kind");
  if (who === "") return "";
  const intent = text("intent");
  return intent !== "" ? `${who} (${intent})` : who;
}

/** The room's conversation as chat turns for an agent. */
export function roomHistory(
  agent: string,
  messages: LanCollabMessage[],
  task: TaskMessageRef,
  record: RoomContextRecord,
  viewer: { id: string; name: string },
): RoomTurn[] {
  const turns: RoomTurn[] = [];
  if (record.compaction)
    turns.push({
      role: "user",
      text: `[Earlier room conversation, compacted ${new Date(record.compaction.at).toISOString()}]\n${record.compaction.summary}`,
    });
  for (const message of historyMessages(messages, task, record)) {
    const fields = fieldsOf(message);
    // Only this device's own replies are the agent's words; a peer could claim the same agent name.
    const ownReply = message.kind === "AGENT" && fields.agentName === agent && message.senderId === viewer.id;
    if (ownReply) {
      turns.push({ role: "assistant", text: bodyText(message, true) });
      continue;
    }
    let head = speaker(message, viewer.id, viewer.name);
    if (message.kind === "AGENT_TASK" && typeof fields.targetAgent === "string") head += ` → @${fields.targetAgent}`;
    const addressee = message.kind === "AGENT" ? addresseeText(fields.addressedTo) : "";
    if (addressee !== "") head += ` → ${addressee}`;
    const reply = readMessage(message).replyTo;
    // A reference to a message the log still holds is a reply; one to a message it no longer holds, a quote.
    if (reply)
      head += ` (${messages.some((entry) => entry.id === reply.messageId) ? "replying to" : "quoting"} ${peerText(reply.senderLabel, 120)}: "${collapse(reply.excerpt).slice(0, EXCERPT_LIMIT)}")`;
    turns.push({ role: "user", text: `${head}:\n${bodyText(message, false)}` });
  }
  const merged: RoomTurn[] = [];
  for (const turn of turns) {
    const last = merged[merged.length - 1];
    if (last && last.role === turn.role) last.text = `${last.text}\n\n${turn.text}`;
    else merged.push({ ...turn });
  }
  return merged;
}

function digestLine(message: LanCollabMessage): string {
  const fields = fieldsOf(message);
  const who =
    message.kind === "AGENT" && typeof fields.agentName === "string"
      ? `@${fields.agentName}`
      : `${message.senderName || "Teammate"} (${roleLabel(message.senderRole)})`;
  const read = readMessage(message);
  let line = `${who}: ${read.text.trim() || "(no text)"}`;
  if (read.attachments.length > 0) line += ` [attached: ${read.attachments.map((entry) => entry.name).join(", ")}]`;
  line = collapse(line);
  return line.length > DIGEST_LINE_LIMIT ? `${line.slice(0, DIGEST_LINE_LIMIT - 1)}…` : line;
}

/** The messages not yet folded into the digest. */
export function unfolded(messages: LanCollabMessage[], record: RoomContextRecord): LanCollabMessage[] {
  const upto = record.compaction?.uptoMessageId;
  const at = upto ? messages.findIndex((message) => message.id === upto) : -1;
  return messages.slice(at + 1).filter(folded);
}

/** Folds the waiting messages into a new digest; null when fewer than 2 wait. */
export function compact(messages: LanCollabMessage[], record: RoomContextRecord, nowMs: number): RoomCompaction | null {
  const waiting = unfolded(messages, record);
  if (waiting.length < 2) return null;
  const previous = (record.compaction?.summary ?? "").slice(0, PREVIOUS_DIGEST_LIMIT);
  let budget = DIGEST_LIMIT - previous.length;
  const kept: string[] = [];
  const lines = waiting.map(digestLine);
  for (let index = lines.length - 1; index >= 0; index -= 1) {
    const entry = `- ${lines[index]}`;
    if (entry.length + 1 > budget) break;
    kept.unshift(entry);
    budget -= entry.length + 1;
  }
  const parts: string[] = [];
  if (previous) parts.push(`Before that:\n${previous}`);
  if (kept.length < lines.length) parts.push(`(${lines.length - kept.length} older message(s) left out.)`);
  parts.push(kept.join("\n"));
  return {
    uptoMessageId: waiting[waiting.length - 1]!.id,
    summary: parts.join("\n\n"),
    messageCount: (record.compaction?.messageCount ?? 0) + waiting.length,
    at: nowMs,
  };
}
