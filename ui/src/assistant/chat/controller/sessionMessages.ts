// How a turn's messages land in a session: the user message's attachment
// lists, the assistant message taking the turn's activity, and the
// attachments of a bundle stored before anything is sent.

import type { AgentBundle } from "../../agent/userContent";
import { storeMessageAttachments } from "../../sessions/attachments";
import type { SessionMessage } from "../../sessions/types";
import type { ChatBundle, ChatBundlePart } from "../types";

export const NO_PROJECT_FOR_ATTACHMENTS =
  "I could not preserve the attached files because this chat is not connected to a project. Reopen the chat in a project and attach them again.";
export const attachmentsNotSaved = (error: string) =>
  `I could not save the attached files for this chat: ${error} Reattach them and try again.`;

const isFilePart = (part: ChatBundlePart) => part.type === "image" || part.type === "document";

export const holdsFiles = (parts: readonly ChatBundlePart[]) => parts.some(isFilePart);

/** The metadata of a user message: the bundle's own, and the lists of what was attached. */
export function userMessageMetadata(bundle: ChatBundle | undefined): Record<string, unknown> {
  const { hiddenAgentMessage: _hidden, ...metadata } = { ...(bundle?.metadata ?? {}) } as Record<string, unknown>;
  const parts = bundle?.parts ?? [];
  const images: Record<string, unknown>[] = [];
  const code: Record<string, unknown>[] = [];
  const paths: string[] = [];
  const references: Record<string, unknown>[] = [];
  const documents: Record<string, unknown>[] = [];
  for (const part of parts) {
    if (part.type === "image")
      images.push({
        name: part.name,
        type: part.mimeType,
        size: part.size,
        attachmentId: part.attachmentId,
        path: part.path,
        previewDataUrl: part.previewDataUrl,
      });
    else if (part.type === "document") {
      documents.push({
        name: part.name,
        type: part.mimeType,
        size: part.size,
        attachmentId: part.attachmentId,
        path: part.path,
      });
      if (part.path) paths.push(part.path);
    } else if (part.type === "code")
      code.push({
        file: part.file,
        language: part.language,
        startLine: part.startLine,
        endLine: part.endLine,
        startColumn: part.startColumn,
        endColumn: part.endColumn,
      });
    else {
      const kind = (part as { kind?: unknown }).kind === "folder" ? "folder" : "file";
      paths.push(part.path);
      references.push({ path: part.path, kind });
    }
  }
  if (images.length) metadata.attachedImages = images;
  if (code.length) metadata.attachedCodeContexts = code;
  if (paths.length) metadata.attachedFilePaths = paths;
  if (references.length) metadata.attachedFileReferences = references;
  if (documents.length) metadata.attachedDocuments = documents;
  return metadata;
}

/**
 * Stores the images and documents that are not stored yet and answers the
 * parts with their stored identity filled in. Raises when storing fails.
 */
export async function storeBundleFiles(
  project: string,
  sessionId: string,
  parts: ChatBundlePart[],
): Promise<ChatBundlePart[]> {
  const fresh = parts.filter((part) => isFilePart(part) && !part.attachmentId);
  if (fresh.length === 0) return parts;
  const images = fresh.filter((part): part is Extract<ChatBundlePart, { type: "image" }> => part.type === "image");
  const documents = fresh.filter(
    (part): part is Extract<ChatBundlePart, { type: "document" }> => part.type === "document",
  );
  const stored = await storeMessageAttachments(project, sessionId, {
    images: images.map((part) => ({
      name: part.name,
      type: part.mimeType,
      dataUrl: part.dataUrl,
      previewDataUrl: part.previewDataUrl,
    })),
    files: documents.map((part) => ({
      name: part.name,
      type: part.mimeType,
      dataUrl: part.dataUrl,
      text: part.content,
    })),
  });
  // Stored entries come back images first, then files, each in the order given.
  const identities = new Map<ChatBundlePart, (typeof stored)[number]>();
  [...images, ...documents].forEach((part, index) => {
    const entry = stored[index];
    if (entry) identities.set(part, entry);
  });
  return parts.map((part) => {
    const entry = identities.get(part);
    if (!entry) return part;
    return {
      ...part,
      attachmentId: entry.attachmentId,
      name: entry.name,
      mimeType: entry.mimeType,
      size: entry.size,
      ...(entry.previewDataUrl ? { previewDataUrl: entry.previewDataUrl } : {}),
    } as ChatBundlePart;
  });
}

/** A bundle as the agent takes it: stored parts only. */
export function agentBundleOf(parts: ChatBundlePart[], metadata: Record<string, unknown>): AgentBundle {
  return { parts: parts as AgentBundle["parts"], metadata: metadata as AgentBundle["metadata"] };
}

/**
 * The session after an assistant message: the messages up to the last one
 * that is not an activity, the turn's pending activity, the trailing
 * activities not among it, then the message.
 */
export function withAssistantMessage(
  messages: readonly SessionMessage[],
  pending: readonly SessionMessage[],
  message: SessionMessage,
): SessionMessage[] {
  let last = messages.length - 1;
  while (last >= 0 && messages[last]!.role === "activity") last -= 1;
  const pendingIds = new Set(pending.map((entry) => entry.id));
  const trailing = messages.slice(last + 1).filter((entry) => !pendingIds.has(entry.id));
  return [...messages.slice(0, last + 1), ...pending, ...trailing, message];
}

/** Replaces the entry with the same id, or adds it at the end. */
export function upsert(list: readonly SessionMessage[], entry: SessionMessage): SessionMessage[] {
  const at = list.findIndex((candidate) => candidate.id === entry.id);
  if (at < 0) return [...list, entry];
  const next = [...list];
  next[at] = entry;
  return next;
}

export const isCancelledTurn = (message: SessionMessage) =>
  message.metadata?.type === "cancelled-turn" || message.metadata?.cancelledByUser === true;
