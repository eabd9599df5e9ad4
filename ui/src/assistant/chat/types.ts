// What the chat turn controller offers the chat views: the one seam between
// `useVibeAgent` (controller/), the recovery operations (recovery/), the
// composer (composer/) and the message views (view/).

import type { CatalogModel } from "../models/catalog";
import type { PendingApproval } from "../agent/approvals/approvalQueue";
import type { BackgroundTaskRecord as LiveBackgroundTask } from "../agent/toolTypes";
import type { CodeSelectionPart, FileReferencePart } from "../agent/userContent";
import type { ChatSession, BackgroundTaskRecord, SessionMessage } from "../sessions/types";
import type { ChatMessage, ToolSchema } from "../models/types";

/** An image as the composer hands it over; the controller stores it and fills in its identity. */
export interface ComposerImagePart {
  type: "image";
  /** Set once stored in the session's attachment folder. */
  attachmentId?: string;
  name: string;
  mimeType: string;
  size: number;
  dataUrl: string;
  previewDataUrl?: string;
  /** The file's path when it came from a system drop. */
  path?: string;
}

/** A text or PDF file as the composer hands it over. */
export interface ComposerDocumentPart {
  type: "document";
  attachmentId?: string;
  name: string;
  mimeType: string;
  size: number;
  /** The file's text; empty for a PDF. */
  content: string;
  /** A PDF's data URL. */
  dataUrl?: string;
  path?: string;
}

export type ChatBundlePart = ComposerImagePart | ComposerDocumentPart | CodeSelectionPart | FileReferencePart;

/** What travels with a message besides its text. */
export interface ChatBundle {
  parts?: ChatBundlePart[];
  /** What the chat shows when it differs from the text sent. */
  displayMessage?: string;
  /** Text for the agent in place of the shown one. */
  hiddenAgentMessage?: string;
  metadata?: Record<string, unknown>;
}

export interface QueuedMessage {
  id: string;
  text: string;
  displayText: string;
  contextBundle?: ChatBundle;
}

export interface QueueControls {
  items: QueuedMessage[];
  paused: boolean;
  /** False when the session is not processing (the caller queues instead). */
  steer(text: string, bundle?: ChatBundle): Promise<boolean>;
  queue(text: string, bundle?: ChatBundle, displayText?: string): void;
  remove(id: string): void;
  sendNow(id: string): Promise<void>;
  resume(): void;
}

export type ProjectMemoryPhase = "skipped" | "queued" | "awaiting-consent" | "saving" | "saved" | "error";

export interface ProjectMemoryFlow {
  phase: ProjectMemoryPhase;
  message: string;
  draft?: unknown;
  runIds?: string[];
  sessionId: string;
}

export type CompactResult =
  { status: "compacted"; savedPercent: number } | { status: "no-chat" | "busy" | "nothing-to-compact" };

export interface BackgroundTaskAnswer {
  ok: boolean;
  error?: string;
}

/** Refuses an agent's write: the refusal text, else null (or nothing) to let it through. */
export type CollaborationWriteGuard = (tool: string, path: string) => string | null | undefined;

/** A LAN room's task for this device's agent. */
export interface CollaborationTask {
  taskId: string;
  /** The task with the room's rules; it reaches the model marked as a peer's words. */
  text: string;
  /** Refuses writes outside the lane the room gave this device; no task runs without one. */
  writePathGuard: CollaborationWriteGuard;
  /** Images and documents (read once stored), code and file references. */
  parts?: ChatBundlePart[];
  /** The room's conversation before the task, loaded as the agent's memory with peers' turns marked. */
  roomHistory?: ChatMessage[];
  /** The model to run on; the active one by default. */
  model?: CatalogModel;
  /** The room's compaction threshold, in percent of the model's window. */
  compactionPercent?: number;
  /** Reads an attachment of the room by its id. */
  resolveAttachment?(id: string): Promise<unknown>;
  /** A finished task whose memory the agent resumes with `resumeInstruction`, while it is kept. */
  resumeFromTaskId?: string;
  resumeInstruction?: string;
  /**
   * The wake notice of a finished background task, written on this device and never taken from a
   * peer: the agent reads it as it is, after the kept memory of `resumeFromTaskId`.
   */
  wakeNotice?: string;
}

/** A progress item of the collaborator agent, for the room panel. */
export interface CollaborationProgress {
  type: string;
  content: string;
  tool?: string;
  toolCallId?: string;
  args?: Record<string, unknown>;
  diffStats?: unknown;
  projectPlan?: unknown;
  contextUsage?: unknown;
}

/** The values and operations of `useVibeAgent`. */
export interface VibeAgentApi {
  messages: SessionMessage[];
  activityLog: SessionMessage[];
  sessions: ChatSession[];
  currentSessionId: string | null;
  isRestoringSessions: boolean;
  selectedModel: CatalogModel | undefined;
  pendingApprovals: PendingApproval[];
  /** Processing, or an approval of the session is pending. */
  isProcessing: boolean;
  statusMessage: string;

  /** Resolves when the turn ends; `onAccepted` runs once the message has joined the chat. */
  executeVibe(text: string, bundle?: ChatBundle, onAccepted?: () => void): Promise<void>;
  stopProcessing(): void;
  retryInterruptedTurn(messageId: string, note?: string): Promise<boolean>;
  continueUnfinishedTurn(note?: string): Promise<boolean>;
  queueControls: QueueControls;

  createNewSession(): void;
  switchSession(id: string): void;
  clearCurrentSession(): Promise<void>;
  compactContextNow(): Promise<CompactResult>;
  deleteSession(id: string): Promise<void>;
  renameSession(id: string, title: string): void;
  togglePinSession(id: string): void;
  setSessionModel(entry: CatalogModel): Promise<void>;
  rollbackToMessage(messageId: string): Promise<unknown>;

  approveApproval(id: string): Promise<boolean>;
  rejectApproval(id: string): Promise<boolean>;
  yoloModeSuggestion: boolean;
  dismissYoloModeSuggestion(): void;
  switchToYoloMode(): Promise<void>;

  projectMemoryFlow: ProjectMemoryFlow | null;
  approveProjectMemory(): Promise<void>;
  rejectProjectMemory(): Promise<void>;

  backgroundTasks: LiveBackgroundTask[];
  sessionBackgroundTasks: (BackgroundTaskRecord | LiveBackgroundTask)[];
  stopBackgroundTask(id: string): Promise<BackgroundTaskAnswer>;
  rerunBackgroundTask(id: string): Promise<BackgroundTaskAnswer>;
  resumeFromBackgroundTask(task: LiveBackgroundTask): Promise<void>;

  runCollaborationTask(task: CollaborationTask, onProgress: (progress: CollaborationProgress) => void): Promise<string>;
  stopCollaborationTask(): void;
  steerCollaborationTask(text: string): boolean;
  takeCollaborationSteerNotes(): string[];
  setCollaborationBackgroundWakeup(wake: ((notice: string, taskId: string) => Promise<void> | void) | null): void;
  collaborationPendingApprovals: PendingApproval[];

  runToolForSimulator(name: string, args: Record<string, unknown>): Promise<string>;
  getToolSchemasForSimulator(): ToolSchema[];
}
