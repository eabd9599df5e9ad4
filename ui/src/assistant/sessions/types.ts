// Records of the chat session store as they are held in memory and on disk.

import type { CatalogModel } from "../models/catalog";

export type SessionMessageRole = "user" | "assistant" | "activity";

export interface SessionMessage {
  id: string;
  role: SessionMessageRole;
  content: string;
  /** ISO 8601. */
  timestamp: string;
  metadata?: Record<string, unknown>;
}

export interface BackgroundTaskRecord {
  id: string;
  command: string;
  description?: string;
  terminalId?: string;
  terminalName?: string;
  cwd?: string;
  status: string;
  startConfirmed?: boolean;
  startedAt?: string | number;
  finishedAt?: string | number | null;
  exitCode?: number | null;
  lastOutput?: string;
}

export interface ChatSession {
  id: string;
  title: string;
  titleProvisional?: boolean;
  /** ISO 8601. */
  updatedAt: string;
  messages: SessionMessage[];
  model?: CatalogModel;
  /** The agent's own persistable memory; opaque to the store. */
  engineMemory?: unknown;
  backgroundTasks?: BackgroundTaskRecord[];
  pinned?: boolean;
}

export interface SessionAttachment {
  attachmentId: string;
  kind: "image" | "file";
  name: string;
  mimeType: string;
  size: number;
  previewDataUrl?: string;
  /** Unix ms. */
  addedAt: number;
}

export interface SavedMessage {
  id: string;
  text: string;
  html: string;
  attachedFiles: unknown[];
  attachedImages: unknown[];
  attachedDocuments: unknown[];
  attachedCodeContext: unknown[];
  /** ISO 8601. */
  createdAt: string;
}
