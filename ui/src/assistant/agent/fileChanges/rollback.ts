// Rolling a chat back to one of its messages: the files the agent changed
// since are restored through the change ledger (files edited by someone else
// since are skipped and reported), the conversation is cut there, and the
// agent's memory is rebuilt from what is kept.

import type { ChatMessage } from "../../models/types";
import type { RevertOutcome } from "../../ledger/rollbackLedger";
import { readImageDataUrl } from "../../sessions/attachments";
import type { SessionStore } from "../../sessions/sessionStore";
import type { SessionMessage } from "../../sessions/types";

export const STEERING_PREFIX = "[Message from the user while you were working]";

/** What the composer is refilled with after rolling back to a user message. */
export interface ComposerRefill {
  text: string;
  attachedFilePaths: string[];
  /** Image entries as stored, each with its data re-read from the attachment store. */
  attachedImages: Record<string, unknown>[];
  attachedDocuments: Record<string, unknown>[];
}

export interface RollbackResult extends RevertOutcome {
  refill: ComposerRefill | null;
}

export interface RollbackContext {
  project: string;
  sessions: Pick<SessionStore, "current" | "update">;
  revertSessionSince(sessionId: string, since: number): Promise<RevertOutcome>;
  readImage?: (project: string, sessionId: string, attachmentId: string) => Promise<string>;
  /** Takes the undone turns' runs (completed since the Unix ms given) out of the project memory's queue. */
  forgetRuns?: (sessionId: string, since: number) => Promise<unknown>;
}

const listOf = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value)
    ? value.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    : [];

const isSteering = (message: SessionMessage) => message.role === "activity" && message.metadata?.type === "user-steer";

/** The agent's memory for a kept history: no activity, steering messages back as user messages. */
export function memoryFromMessages(messages: readonly SessionMessage[]): ChatMessage[] {
  const memory: ChatMessage[] = [];
  for (const message of messages) {
    if (message.role === "user" || message.role === "assistant")
      memory.push({ role: message.role, content: message.content });
    else if (isSteering(message)) memory.push({ role: "user", content: `${STEERING_PREFIX}\n${message.content}` });
  }
  return memory;
}

async function refillOf(context: RollbackContext, sessionId: string, message: SessionMessage): Promise<ComposerRefill> {
  const metadata = message.metadata ?? {};
  const readImage = context.readImage ?? readImageDataUrl;
  const images: Record<string, unknown>[] = [];
  for (const image of listOf(metadata.attachedImages)) {
    const attachmentId = typeof image.attachmentId === "string" ? image.attachmentId : null;
    if (attachmentId === null) continue;
    try {
      images.push({ ...image, dataUrl: await readImage(context.project, sessionId, attachmentId) });
    } catch (failure) {
      console.warn("[Rollback] An attached image could not be read back:", failure);
    }
  }
  const paths = Array.isArray(metadata.attachedFilePaths)
    ? metadata.attachedFilePaths.filter((path): path is string => typeof path === "string")
    : [];
  return {
    text: message.content,
    attachedFilePaths: paths,
    attachedImages: images,
    attachedDocuments: listOf(metadata.attachedDocuments),
  };
}

/**
 * Rolls the current chat back to `messageId`: for a user message the kept
 * history ends before it (and its text and attachments come back for the
 * composer); for any other message it ends with it. Null when the message is
 * not in the current chat.
 */
export async function rollbackToMessage(context: RollbackContext, messageId: string): Promise<RollbackResult | null> {
  const session = context.sessions.current();
  const index = session?.messages.findIndex((message) => message.id === messageId) ?? -1;
  if (!session || index < 0) return null;
  const message = session.messages[index]!;
  const isUser = message.role === "user";
  const kept = session.messages.slice(0, isUser ? index : index + 1);
  const since = Date.parse(message.timestamp);
  if (!Number.isFinite(since))
    throw new Error(`The message ${messageId} has no readable time, so nothing was rolled back.`);
  const refill = isUser ? await refillOf(context, session.id, message) : null;
  const outcome = await context.revertSessionSince(session.id, since);
  // The undone turns start at the first user message cut away; their runs must not be summarised as done.
  const undone = session.messages.slice(kept.length).find((entry) => entry.role === "user");
  const undoneSince = undone ? Date.parse(undone.timestamp) : Number.NaN;
  if (context.forgetRuns && Number.isFinite(undoneSince)) {
    await context.forgetRuns(session.id, undoneSince).catch((failure: unknown) => {
      console.warn("[Rollback] The project memory's queue could not be updated:", failure);
    });
  }
  context.sessions.update(session.id, (current) => ({
    ...current,
    messages: kept,
    engineMemory: memoryFromMessages(kept),
    updatedAt: new Date().toISOString(),
  }));
  return { ...outcome, refill };
}
