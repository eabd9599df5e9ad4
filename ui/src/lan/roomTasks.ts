// Room tasks: the task, reply and control records as every device builds and
// reads them, and which tasks wait for this member's confirmation.
//
// A task from the room never starts this device's agent by itself: it waits
// on its card until the local user runs or declines it, and a peer's request
// to resume or re-run a reply waits the same way. No room rule changes that.

import type { LanCollabMessage } from "../invoke/generated/contract";
import {
  agentName,
  type Attachment,
  EXCERPT_LIMIT,
  readMessage,
  readReplyReference,
  type ReplyReference,
  ROLES,
  type Role,
} from "./roomBodies";

export interface TaskRecord {
  taskId: string;
  message: string;
  replyTo?: ReplyReference;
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
  /** How the target was chosen; "agent" for a task one agent handed to another. */
  routedBy?: "mention" | "reply" | "auto" | "agent";
  /** The task id of the running turn this message was fed into. */
  steerOf?: string;
  createdAtMs: number;
  /** A hand-off between agents: how many hands it passed and the chain's first task. */
  hop?: number;
  chainId?: string;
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
  /** Whom the reply addresses when not simply the whole team. */
  addressedTo?: { kind?: string; name?: string; intent?: string };
  reasoning?: string;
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
  const { taskId, message, replyTo, attachments, targetRole, ...rest } = fields;
  return JSON.stringify({
    taskId,
    message,
    ...(replyTo ? { replyTo } : {}),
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
  const replyTo = readReplyReference(task.replyTo);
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
    ...(replyTo ? { replyTo } : {}),
    ...(ROUTES.includes(task.routedBy as Route) ? { routedBy: task.routedBy as Route } : {}),
    ...(isText(task.steerOf) ? { steerOf: task.steerOf } : {}),
    createdAtMs: typeof task.createdAtMs === "number" ? task.createdAtMs : 0,
    ...(typeof task.hop === "number" && Number.isInteger(task.hop) && task.hop >= 0 ? { hop: task.hop } : {}),
    ...(isText(task.chainId) ? { chainId: task.chainId } : {}),
  };
}

type Route = NonNullable<TaskRecord["routedBy"]>;
const ROUTES: Route[] = ["mention", "reply", "auto", "agent"];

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

/**
 * The reference a reply carries to `message`: its id, who wrote it, the start
 * of its text, and for a task or an agent's answer the agent a task in reply
 * goes to.
 */
export function replyReferenceTo(message: LanCollabMessage): ReplyReference {
  const task = readTask(message);
  const reply = readReply(message);
  const target = task?.targetRole ?? reply?.agentRole ?? "";
  return {
    messageId: message.id,
    senderLabel: reply ? `@${reply.agentName}` : message.senderName || "A teammate",
    excerpt: readMessage(message).text.slice(0, EXCERPT_LIMIT),
    ...((ROLES as readonly string[]).includes(target) ? { targetAgent: agentName(target), targetRole: target } : {}),
  };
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
  /** Set when a peer asks to run it again; `controlId` is the asking message's key (`keyOf`). */
  resume?: { mode: "continue" | "retry"; requestedBy: string; controlId: string };
}

/**
 * A message's key in the room: ids are each sender's own, so a member may
 * reuse another's id; only the sender and the id together name one message.
 */
export const messageKey = (senderId: string, id: string) => `${senderId}\u0000${id}`;
export const keyOf = (message: Pick<LanCollabMessage, "id" | "senderId">) => messageKey(message.senderId, message.id);

/** Whether `message` is the one sent by `senderId` with `id`. */
export const sameMessage = (
  message: Pick<LanCollabMessage, "id" | "senderId">,
  named: { senderId: string; messageId: string },
) => message.senderId === named.senderId && message.id === named.messageId;

/**
 * The messages withdrawn from the room after the log's DELETE and RESTORE
 * records in order, each with the device that withdrew it. A member
 * withdraws only its own messages and the room's host any; a RESTORE undoes
 * only a withdrawal its sender may undo: a member its own, the host any. A
 * peer is who it was admitted as, so a record naming another's message
 * changes nothing.
 */
export function withdrawals(messages: readonly LanCollabMessage[], hostDeviceId = ""): Map<string, string> {
  const withdrawn = new Map<string, string>();
  for (const message of messages) {
    const control = readControl(message);
    if (control?.action !== "DELETE" && control?.action !== "RESTORE") continue;
    const byHost = hostDeviceId !== "" && message.senderId === hostDeviceId;
    const owners = byHost
      ? messages.filter((entry) => entry.id === control.messageId).map((entry) => entry.senderId)
      : [message.senderId];
    for (const owner of owners) {
      const key = messageKey(owner, control.messageId);
      // The host's withdrawal stands over the owner's own.
      if (control.action === "DELETE") {
        if (byHost || !withdrawn.has(key)) withdrawn.set(key, message.senderId);
      } else if (byHost || withdrawn.get(key) === message.senderId) withdrawn.delete(key);
    }
  }
  return withdrawn;
}

/** Whether a message is withdrawn from the room (see `withdrawals`). */
export function withdrawnMessages(
  messages: readonly LanCollabMessage[],
  hostDeviceId = "",
): (message: Pick<LanCollabMessage, "id" | "senderId">) => boolean {
  const withdrawn = withdrawals(messages, hostDeviceId);
  return (message) => withdrawn.has(messageKey(message.senderId, message.id));
}

/** Who withdrew a message, when it is withdrawn; undefined otherwise. */
export const withdrawnBy = (
  withdrawn: ReadonlyMap<string, string>,
  message: Pick<LanCollabMessage, "id" | "senderId">,
) => withdrawn.get(messageKey(message.senderId, message.id));

/**
 * The failed or stopped replies that a later run of the same task on the same
 * device took over: a newer START or reply for that task from that device
 * (only a newer reply with `repliedOnly`). They offer Continue and Try again
 * no more.
 */
export function supersededReplies(
  messages: readonly LanCollabMessage[],
  { repliedOnly = false }: { repliedOnly?: boolean } = {},
): Set<string> {
  const latest = new Map<string, number>();
  const open: { key: string; at: number; message: LanCollabMessage }[] = [];
  for (const message of messages) {
    const control = repliedOnly ? null : readControl(message);
    const reply = readReply(message);
    const taskId = control?.action === "START" ? control.taskId : reply?.taskId;
    if (!isText(taskId)) continue;
    const key = `${message.senderId}\n${taskId}`;
    latest.set(key, Math.max(latest.get(key) ?? 0, message.createdAtMs));
    if (reply && (reply.failed || reply.stopped)) open.push({ key, at: message.createdAtMs, message });
  }
  const superseded = new Set<string>();
  for (const entry of open)
    if ((latest.get(entry.key) ?? 0) > entry.at) superseded.add(messageKey(entry.message.senderId, entry.message.id));
  return superseded;
}

export const isSuperseded = (superseded: ReadonlySet<string>, message: Pick<LanCollabMessage, "id" | "senderId">) =>
  superseded.has(messageKey(message.senderId, message.id));

/**
 * The tasks another device's agent runs now: a START from that device with
 * no reply from it for that task yet, by the task message's id.
 */
export function tasksRunningElsewhere(messages: readonly LanCollabMessage[], ownId: string): Map<string, string> {
  const started = new Map<string, { messageId: string; taskId: string; at: number }>();
  const answered = new Map<string, number>();
  for (const message of messages) {
    if (message.senderId === ownId) continue;
    const control = readControl(message);
    if (control?.action === "START" && isText(control.taskId)) {
      started.set(`${message.senderId}\n${control.taskId}`, {
        messageId: control.messageId,
        taskId: control.taskId,
        at: message.createdAtMs,
      });
      continue;
    }
    const reply = readReply(message);
    if (reply) {
      const key = `${message.senderId}\n${reply.taskId}`;
      answered.set(key, Math.max(answered.get(key) ?? 0, message.createdAtMs));
    }
  }
  const running = new Map<string, string>();
  for (const [key, start] of started)
    if ((answered.get(key) ?? -1) < start.at) running.set(start.messageId, start.taskId);
  return running;
}

/**
 * The task message that this device's reply of `taskId` answered: the one run
 * here (its key is in the ledger of handled messages); when the ledger holds
 * none, the task of that id while only one sender's tasks carry it. A task id
 * is its sender's choice, so an id two senders use names neither for sure.
 * Null when it is withdrawn or cannot be told.
 */
export function answeredTask(
  messages: readonly LanCollabMessage[],
  taskId: string,
  handled: ReadonlySet<string>,
  isWithdrawn: (message: LanCollabMessage) => boolean,
): LanCollabMessage | null {
  const candidates = messages.filter((message) => readTask(message)?.taskId === taskId);
  const ran = candidates.find((message) => handled.has(keyOf(message)));
  const found =
    ran ??
    (new Set(candidates.map((message) => message.senderId)).size === 1
      ? candidates.find((message) => !isWithdrawn(message))
      : undefined);
  return found && !isWithdrawn(found) ? found : null;
}

/**
 * The tasks for this member's role that wait for the local user's word:
 * not yet handled here (run, declined or answered), not withdrawn, and the
 * requests to resume this device's own failed or stopped replies. `handled`
 * holds message keys (`keyOf`).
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
  const superseded = supersededReplies(messages);
  const answered = new Set<string>();
  for (const message of messages) {
    const reply = readReply(message);
    if (reply) answered.add(reply.taskId);
  }
  const cards: TaskCard[] = [];
  for (const message of messages) {
    const task = readTask(message);
    if (!task || task.targetRole !== role) continue;
    if (handled.has(keyOf(message)) || isWithdrawn(message) || answered.has(task.taskId)) continue;
    cards.push({ message, task });
  }
  for (const message of messages) {
    const control = readControl(message);
    if (control?.action !== "RESUME" || handled.has(keyOf(message)) || nowMs - control.createdAtMs > RESUME_FRESH_MS)
      continue;
    const reply = messages.find((entry) => sameMessage(entry, { senderId: ownId, messageId: control.messageId }));
    const record = reply ? readReply(reply) : null;
    if (!reply || !record || reply.senderId !== ownId || record.agentRole !== role) continue;
    if ((!record.failed && !record.stopped) || isSuperseded(superseded, reply)) continue;
    const taskMessage = answeredTask(messages, record.taskId, handled, isWithdrawn);
    const task = taskMessage ? readTask(taskMessage) : null;
    if (!taskMessage || !task) continue;
    cards.push({
      message: taskMessage,
      task,
      resume: {
        mode: control.mode === "retry" ? "retry" : "continue",
        requestedBy: isText(control.requestedBy) ? control.requestedBy.slice(0, 120) : message.senderName,
        controlId: keyOf(message),
      },
    });
  }
  return cards;
}

/**
 * An attachment of the messages up to and including the task, by its id: the task's own first.
 * Attachment ids are their sender's choice, so an id that several senders' messages carry
 * names none of them.
 */
export function findAttachment(
  messages: readonly LanCollabMessage[],
  taskMessage: Pick<LanCollabMessage, "id" | "senderId">,
  id: string,
): Attachment | null {
  const end = messages.findIndex((message) => keyOf(message) === keyOf(taskMessage));
  const own = end < 0 ? undefined : readMessage(messages[end]!).attachments.find((entry) => entry.id === id);
  if (own) return own;
  const found = (end < 0 ? messages : messages.slice(0, end)).flatMap((message) => {
    const attachment = readMessage(message).attachments.find((entry) => entry.id === id);
    return attachment ? [{ attachment, senderId: message.senderId }] : [];
  });
  return new Set(found.map((entry) => entry.senderId)).size === 1 ? found[0]!.attachment : null;
}

// ---------------------------------------------------------------- the ledger of handled tasks

// The ledger keeps message keys (`keyOf`): sender and id.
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
