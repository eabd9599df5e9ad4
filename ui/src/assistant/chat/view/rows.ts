// What the message list draws: the session's messages in order (with the
// running turn's activity that has not reached the session yet), each answer
// that ended a file-changing turn marked for its changed-files card, and the
// texts of the approval cards.

import type { PendingApproval } from "../../agent/approvals/approvalQueue";
import { changedTurns, type ChangedTurn } from "../../agent/fileChanges/turnChanges";
import type { SessionMessage } from "../../sessions/types";

export type ChatRow =
  | { kind: "message"; key: string; message: SessionMessage; changedTurn?: ChangedTurn }
  | { kind: "working"; key: "working" };

/** The rows of a conversation; the running turn's activity log fills in entries the session has not got yet. */
export function chatRows(
  messages: readonly SessionMessage[],
  activityLog: readonly SessionMessage[],
  isProcessing: boolean,
): ChatRow[] {
  const known = new Set(messages.map((message) => message.id));
  const all = [...messages, ...activityLog.filter((entry) => !known.has(entry.id))];
  const turns = new Map(changedTurns(all, isProcessing).map((turn) => [turn.messageId, turn]));
  const keys = new Set<string>();
  const rows: ChatRow[] = all.map((message, index) => {
    const changedTurn = turns.get(message.id);
    // Ids are meant to be unique; a repeated one still gets a row of its own.
    const key = keys.has(message.id) ? `${message.id}#${index}` : message.id;
    keys.add(key);
    return changedTurn ? { kind: "message", key, message, changedTurn } : { kind: "message", key, message };
  });
  if (isProcessing) rows.push({ kind: "working", key: "working" });
  return rows;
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
      return { title: "Allow command?", confirm: "Run", confirmTitle: "Run command", subject: approval.command ?? "", isPath: false };
    case "file-change":
      return { title: "Allow file edit?", confirm: "Allow", confirmTitle: "Allow file edit", subject: approval.path ?? "", isPath: true };
    case "delete":
      return { title: "Allow deletion?", confirm: "Delete", confirmTitle: "Delete file", subject: approval.path ?? "", isPath: true };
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

export const fileNameOf = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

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
