// What the message list draws: the session's messages in order (with the
// running turn's activity that has not reached the session yet), each answer
// that ended a file-changing turn marked for its changed-files card, and the
// texts of the approval cards.

import type { PendingApproval } from "../../agent/approvals/approvalQueue";
import { changedTurns, startsTurn, type ChangedTurn } from "../../agent/fileChanges/turnChanges";
import type { SessionMessage } from "../../sessions/types";
import { nameOf } from "../../../base/paths";
import { perfMonitor } from "../../../frame/perfMonitor";

export type ChatRow =
  | { kind: "message"; key: string; message: SessionMessage; changedTurn?: ChangedTurn }
  | { kind: "working"; key: "working" };

type MessageChatRow = Extract<ChatRow, { kind: "message" }>;

const WORKING: ChatRow = { kind: "working", key: "working" };

/** The rows of a conversation; the running turn's activity log fills in entries the session has not got yet. */
export function chatRows(
  messages: readonly SessionMessage[],
  activityLog: readonly SessionMessage[],
  isProcessing: boolean,
): ChatRow[] {
  return createChatRows()(messages, activityLog, isProcessing);
}

function firstDifference<T>(before: readonly T[], after: readonly T[]): number {
  const length = Math.min(before.length, after.length);
  let index = 0;
  while (index < length && before[index] === after[index]) index += 1;
  return index;
}

function tally(counts: Map<string, number>, key: string, by: 1 | -1) {
  const next = (counts.get(key) ?? 0) + by;
  if (next > 0) counts.set(key, next);
  else counts.delete(key);
}

const sameTurn = (a: ChangedTurn | undefined, b: ChangedTurn | undefined) =>
  a === b || (a !== undefined && b !== undefined && a.messageId === b.messageId && a.from === b.from && a.to === b.to);

const messageRow = (key: string, message: SessionMessage, changedTurn: ChangedTurn | undefined): MessageChatRow =>
  changedTurn ? { kind: "message", key, message, changedTurn } : { kind: "message", key, message };

/**
 * `chatRows` for one view of a conversation that changes mostly at its end (a
 * streamed answer): messages before the first changed one are not scanned
 * again, and their rows are the same objects as before, so drawn rows of
 * unchanged messages are kept.
 */
export function createChatRows() {
  let messagesBefore: readonly SessionMessage[] = [];
  const messageIds = new Map<string, number>();
  let allBefore: readonly SessionMessage[] = [];
  let rowsBefore: MessageChatRow[] = [];
  const rowKeys = new Map<string, number>();
  const starts: number[] = [];
  let turnsBefore: { start: number; turn: ChangedTurn }[] = [];
  let runningBefore = false;
  let result: ChatRow[] | null = null;

  return (
    messages: readonly SessionMessage[],
    activityLog: readonly SessionMessage[],
    isProcessing: boolean,
  ): ChatRow[] => {
    const fromMessage = firstDifference(messagesBefore, messages);
    for (let index = fromMessage; index < messagesBefore.length; index += 1)
      tally(messageIds, messagesBefore[index]!.id, -1);
    for (let index = fromMessage; index < messages.length; index += 1) tally(messageIds, messages[index]!.id, 1);
    messagesBefore = messages;
    const all =
      activityLog.length === 0 ? messages : [...messages, ...activityLog.filter((entry) => !messageIds.has(entry.id))];

    const changed = firstDifference(allBefore, all);
    if (result && changed === all.length && all.length === allBefore.length && isProcessing === runningBefore)
      return result;

    // Turns that end before the first change keep their cards; the turn holding it and later ones are scanned again.
    while (starts.length > 0 && starts[starts.length - 1]! >= changed) starts.pop();
    const rescanFrom = starts.length > 0 ? starts[starts.length - 1]! : 0;
    for (let index = changed; index < all.length; index += 1) if (startsTurn(all[index]!)) starts.push(index);
    const grouping = perfMonitor.mark("thoughtStream.groupToolActivity");
    const turns = turnsBefore.filter((entry) => entry.start < rescanFrom);
    for (let position = 0; position < starts.length; position += 1) {
      const start = starts[position]!;
      if (start < rescanFrom) continue;
      const end = starts[position + 1];
      // With the next turn's first message, so that the card knows where its turn ends.
      const [turn] = changedTurns(
        all.slice(start, end === undefined ? all.length : end + 1),
        end === undefined && isProcessing,
      );
      if (turn) turns.push({ start, turn });
    }
    grouping.end({ messages: all.length - rescanFrom, turns: turns.length });
    const turnOf = new Map(turns.map((entry) => [entry.turn.messageId, entry.turn]));

    for (let index = changed; index < rowsBefore.length; index += 1) tally(rowKeys, rowsBefore[index]!.key, -1);
    const rows: MessageChatRow[] = new Array(all.length);
    for (let index = 0; index < all.length; index += 1) {
      const message = all[index]!;
      const changedTurn = turnOf.get(message.id);
      if (index < changed) {
        const before = rowsBefore[index]!;
        rows[index] = sameTurn(before.changedTurn, changedTurn) ? before : messageRow(before.key, message, changedTurn);
        continue;
      }
      // Ids are meant to be unique; a repeated one still gets a row of its own.
      const key = rowKeys.has(message.id) ? `${message.id}#${index}` : message.id;
      tally(rowKeys, key, 1);
      rows[index] = messageRow(key, message, changedTurn);
    }

    allBefore = all;
    rowsBefore = rows;
    turnsBefore = turns;
    runningBefore = isProcessing;
    result = isProcessing ? [...rows, WORKING] : rows;
    return result;
  };
}

export type ActivityKind = "tool" | "reasoning" | "steer" | "commentary" | "status";

const metadataOf = (message: SessionMessage): Record<string, unknown> => message.metadata ?? {};

export function activityKind(message: SessionMessage): ActivityKind {
  const type = metadataOf(message).type;
  if (type === "tool-call") return "tool";
  if (type === "provider-reasoning") return "reasoning";
  if (type === "user-steer") return "steer";
  if (type === "tool-commentary") return "commentary";
  return "status";
}

/** The one argument that says what a tool call was about (its path, command or query). */
export function toolSubject(args: unknown): string {
  if (typeof args !== "object" || args === null) return "";
  const record = args as Record<string, unknown>;
  for (const key of ["path", "file_path", "command", "query", "pattern", "url", "title", "directory", "name"]) {
    const value = record[key];
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return "";
}

/** A failed or stopped turn's message, which the chat marks as such. */
export function isInterruptionMessage(message: SessionMessage): boolean {
  const metadata = metadataOf(message);
  return message.role === "assistant" && (metadata.type === "cancelled-turn" || metadata.type === "request-error");
}

/** A plan the answer created or updated, as the controller records it on the message. */
export interface PlanResult {
  title: string;
  path: string;
  status: string;
  kind: string;
  summary?: string;
}

export function planResultOf(message: SessionMessage): PlanResult | null {
  const plan = metadataOf(message).projectPlan;
  if (typeof plan !== "object" || plan === null) return null;
  const record = plan as Record<string, unknown>;
  if (typeof record.path !== "string" || !record.path) return null;
  return {
    title: typeof record.title === "string" && record.title ? record.title : "Project plan",
    path: record.path,
    status: typeof record.status === "string" ? record.status : "draft",
    kind: typeof record.kind === "string" ? record.kind : "created",
    ...(typeof record.summary === "string" && record.summary ? { summary: record.summary } : {}),
  };
}

export interface ApprovalTexts {
  title: string;
  confirm: string;
  confirmTitle: string;
  /** The command, path or input the card shows. */
  subject: string;
  isPath: boolean;
}

export function approvalTexts(approval: PendingApproval): ApprovalTexts {
  switch (approval.type) {
    case "command":
      return {
        title: "Allow command?",
        confirm: "Run",
        confirmTitle: "Run command",
        subject: approval.command ?? "",
        isPath: false,
      };
    case "file-change":
      return {
        title: "Allow file edit?",
        confirm: "Allow",
        confirmTitle: "Allow file edit",
        subject: approval.path ?? "",
        isPath: true,
      };
    case "delete":
      return {
        title: "Allow deletion?",
        confirm: "Delete",
        confirmTitle: "Delete file",
        subject: approval.path ?? "",
        isPath: true,
      };
    case "terminal-input":
      return {
        title: "Allow terminal input?",
        confirm: "Send",
        confirmTitle: "Send input to the running program",
        subject: JSON.stringify(approval.input ?? ""),
        isPath: false,
      };
  }
}

export const fileNameOf = (path: string) => nameOf(path) || path;

/** The texts of the question asked before a proposed file edit is thrown away. */
export const rejectEditQuestion = (path: string) => ({
  title: "Reject this file change?",
  body: `The proposed edit to “${fileNameOf(path)}” will be discarded and the agent will continue without applying it.`,
});

/** What the chat shows for each answer of compacting the chat other than success. */
export const COMPACT_NOTICES = {
  busy: "Tovrane is still working. Compact the chat once this turn finishes.",
  "nothing-to-compact": "This chat is still short, so there is nothing to compact yet.",
  "no-chat": "Open a chat first, then compact it.",
} as const;
