// Room tasks: the task, reply and control records as every device builds and
// reads them, and which tasks wait for this member's confirmation.
//
// A task from the room never starts this device's agent by itself: it waits
// on its card until the local user runs or declines it, and a peer's request
// to resume or re-run a reply waits the same way. No room rule changes that.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { agentName, type Attachment, ROLES, type Role } from "./roomBodies";

export interface TaskRecord {
  taskId: string;
  message: string;
  attachments?: Attachment[];
  targetAgent: string;
  targetRole: string;
  senderRole: string;
  senderName: string;
  leadRole: string;
  modelId: string;
  modelLabel: string;
  branchName: string;
  remoteUrl: string;
  routedBy?: "mention" | "reply" | "auto";
  /** The task id of the running turn this message was fed into. */
  steerOf?: string;
  createdAtMs: number;
}

export interface ReplyRecord {
  taskId: string;
  agentName: string;
  agentRole: string;
  markdown: string;
  hop: number;
  chainId: string;
  leadRole: string;
  laneRequest?: { role: string; paths: string[] };
  modelId: string;
  modelLabel: string;
  activities: { label: string; detail?: string }[];
  elapsedMs: number;
  createdAtMs: number;
  stopped?: boolean;
  failed?: boolean;
}

export type ControlAction = "START" | "STOP" | "DELETE" | "RESTORE" | "STEERED" | "RESUME" | "RULES" | "PRESENCE";
const ACTIONS: ControlAction[] = ["START", "STOP", "DELETE", "RESTORE", "STEERED", "RESUME", "RULES", "PRESENCE"];

export interface ControlRecord {
  action: ControlAction;
  messageId: string;
  createdAtMs: number;
  taskId?: string;
  mode?: "continue" | "retry";
  requestedBy?: string;
  rules?: unknown;
}

const REPLY_LIMIT = 16000;
const RESUME_FRESH_MS = 6 * 60 * 60 * 1000;

function parse(body: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(body);
    return value !== null && typeof value === "object" && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}
const isText = (value: unknown): value is string => typeof value === "string";

const randomBase36 = (count: number) =>
  Array.from({ length: count }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export const newTaskId = (nowMs: number) => `task-${nowMs}-${randomBase36(6)}`;

/** The role a message is for: its first @-tag that names a role, else the fallback. */
export function targetOf(text: string, fallback: Role): { role: Role; explicit: boolean } {
  for (const match of text.matchAll(/@([A-Za-z0-9_-]+)/g)) {
    const tag = (match[1] ?? "")
      .toLowerCase()
      .replace(/-?agent$/, "")
      .replace(/[^a-z0-9]/g, "");
    const role = ROLES.find((entry) => entry.toLowerCase().replace(/_/g, "") === tag);
    if (role) return { role, explicit: true };
  }
  return { role: fallback, explicit: false };
}

export function buildTask(fields: Omit<TaskRecord, "targetAgent">): string {
  const { taskId, message, attachments, targetRole, ...rest } = fields;
  return JSON.stringify({
    taskId,
    message,
    ...(attachments && attachments.length > 0 ? { attachments } : {}),
    targetAgent: agentName(targetRole),
    targetRole,
    ...rest,
  });
}

export function readTask(message: Pick<LanCollabMessage, "kind" | "body">): TaskRecord | null {
  if (message.kind !== "AGENT_TASK") return null;
  const task = parse(message.body);
  if (!task || !isText(task.message) || !isText(task.targetRole)) return null;
  return {
    taskId: isText(task.taskId) ? task.taskId : "",
    message: task.message,
    targetAgent: isText(task.targetAgent) ? task.targetAgent : agentName(task.targetRole),
    targetRole: task.targetRole,
    senderRole: isText(task.senderRole) ? task.senderRole : "",
    senderName: isText(task.senderName) ? task.senderName : "",
    leadRole: isText(task.leadRole) ? task.leadRole : "",
    modelId: isText(task.modelId) ? task.modelId : "",
    modelLabel: isText(task.modelLabel) ? task.modelLabel : "",
    branchName: isText(task.branchName) ? task.branchName : "",
    remoteUrl: isText(task.remoteUrl) ? task.remoteUrl : "",
    createdAtMs: typeof task.createdAtMs === "number" ? task.createdAtMs : 0,
  };
}

export function readReply(message: Pick<LanCollabMessage, "kind" | "body">): ReplyRecord | null {
  if (message.kind !== "AGENT") return null;
  const reply = parse(message.body);
  if (!reply || !isText(reply.taskId) || !isText(reply.agentName) || !isText(reply.markdown)) return null;
  return reply as unknown as ReplyRecord;
}

export function readControl(message: Pick<LanCollabMessage, "kind" | "body">): ControlRecord | null {
  if (message.kind !== "AGENT_CONTROL") return null;
  const control = parse(message.body);
  if (!control || !ACTIONS.includes(control.action as ControlAction) || !isText(control.messageId)) return null;
  return control as unknown as ControlRecord;
}

export function buildControl(record: ControlRecord): string {
  return JSON.stringify(record);
}

/** An agent's answer as the room shows it. */
export function replyText(answer: string): string {
  const text = answer.replace(/^\s*\[[^\]\n]{1,60}\]:/, "").trim();
  if (text === "") return "Finished the request, but did not return a written update.";
  if (text.length > REPLY_LIMIT) return `${text.slice(0, REPLY_LIMIT)}\n\n[Long response shortened for the team room.]`;
  return text;
}

export const failedText = (error: string) => `I couldn't complete that request yet.\n\n${error}`;
export const stoppedText = (didWork: boolean) =>
  didWork ? "Stopped before finishing. The work log shows what was done so far." : "Stopped before doing any work.";

export interface TaskCard {
  message: LanCollabMessage;
  task: TaskRecord;
  /** Set when a peer asks to run it again. */
  resume?: { mode: "continue" | "retry"; requestedBy: string; controlId: string };
}

/**
 * Which messages are withdrawn from the room, after the log's DELETE and
 * RESTORE records in order. A member withdraws only its own messages; the
 * room's host may withdraw any. A peer is who it was admitted as, so a
 * record naming another's message withdraws nothing.
 */
export function withdrawnMessages(
  messages: readonly LanCollabMessage[],
  hostDeviceId = "",
): (message: Pick<LanCollabMessage, "id" | "senderId">) => boolean {
  const withdrawn = new Set<string>();
  const key = (senderId: string, id: string) => `${senderId}\u0000${id}`;
  for (const message of messages) {
    const control = readControl(message);
    if (control?.action !== "DELETE" && control?.action !== "RESTORE") continue;
    const owners =
      hostDeviceId !== "" && message.senderId === hostDeviceId
        ? messages.filter((entry) => entry.id === control.messageId).map((entry) => entry.senderId)
        : [message.senderId];
    for (const owner of owners)
      if (control.action === "DELETE") withdrawn.add(key(owner, control.messageId));
      else withdrawn.delete(key(owner, control.messageId));
  }
  return (message) => withdrawn.has(key(message.senderId, message.id));
}

/**
 * The tasks for this member's role that wait for the local user's word:
 * not yet handled here (run, declined or answered), not withdrawn, and the
 * requests to resume this device's own failed or stopped replies.
 */
export function waitingTasks(
  messages: LanCollabMessage[],
  role: Role,
  ownId: string,
  handled: ReadonlySet<string>,
  nowMs: number,
  hostDeviceId = "",
): TaskCard[] {
  const isWithdrawn = withdrawnMessages(messages, hostDeviceId);
  const answered = new Set<string>();
  for (const message of messages) {
    const reply = readReply(message);
    if (reply) answered.add(reply.taskId);
  }
  const cards: TaskCard[] = [];
  for (const message of messages) {
    const task = readTask(message);
    if (!task || task.targetRole !== role) continue;
    if (handled.has(message.id) || isWithdrawn(message) || answered.has(task.taskId)) continue;
    cards.push({ message, task });
  }
  for (const message of messages) {
    const control = readControl(message);
    if (control?.action !== "RESUME" || handled.has(message.id) || nowMs - control.createdAtMs > RESUME_FRESH_MS)
      continue;
    const reply = messages.find((entry) => entry.id === control.messageId);
    const record = reply ? readReply(reply) : null;
    if (!reply || !record || reply.senderId !== ownId || record.agentRole !== role) continue;
    if (!record.failed && !record.stopped) continue;
    const taskMessage = messages.find((entry) => readTask(entry)?.taskId === record.taskId);
    const task = taskMessage ? readTask(taskMessage) : null;
    if (!taskMessage || !task || isWithdrawn(taskMessage)) continue;
    cards.push({
      message: taskMessage,
      task,
      resume: {
        mode: control.mode === "retry" ? "retry" : "continue",
        requestedBy: isText(control.requestedBy) ? control.requestedBy.slice(0, 120) : message.senderName,
        controlId: message.id,
      },
    });
  }
  return cards;
}

// ---------------------------------------------------------------- the ledger of handled tasks

export const TASK_LEDGER_KEY = "tovrane_collaboration_agent_task_ledger";
const LEDGER_LIMIT = 500;

export function readLedger(roomKey: string, storage: Pick<Storage, "getItem"> = localStorage): Set<string> {
  try {
    const all: unknown = JSON.parse(storage.getItem(TASK_LEDGER_KEY) ?? "{}");
    const ids = all !== null && typeof all === "object" ? (all as Record<string, unknown>)[roomKey] : null;
    return new Set(Array.isArray(ids) ? ids.filter(isText) : []);
  } catch {
    return new Set();
  }
}

export function writeLedger(roomKey: string, ids: Set<string>, storage: Storage = localStorage) {
  let all: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(storage.getItem(TASK_LEDGER_KEY) ?? "{}");
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed))
      all = parsed as Record<string, unknown>;
  } catch {
    all = {};
  }
  all[roomKey] = [...ids].slice(-LEDGER_LIMIT);
  storage.setItem(TASK_LEDGER_KEY, JSON.stringify(all));
}
