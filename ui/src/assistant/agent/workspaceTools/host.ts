// What the workspace tools need of the agent (the host) and of the back end
// (the doors). The agent implements the host; the doors default to the
// shell's commands and services, and tests pass their own over a folder.

import type { EditWorkers } from "../../../base/editWorkers/client";
import type { DirectoryMatch, ExternalFolderEntry, ExternalItem, WorkspaceMap } from "../../../invoke/commands/types";
import type { AgentCallbacks, AgentEvent } from "../toolTypes";

export type OperatingMode = "ask" | "auto" | "yolo";

export interface FileContextCache {
  get(path: string): FileContextEntry | undefined;
  set(entry: FileContextEntry): void;
}

export interface CachedToolResult {
  id: string;
  tool: string;
  label: string;
  content: string;
  createdAt: number;
  metadata: Record<string, unknown> & { credentialAccessAllowed?: boolean };
}

/** The rolling cache of tool output ("tool-<n>" ids). */
export interface ToolResultCache {
  /** Stores the output with the current credential setting; answers its id. */
  cache(tool: string, label: string, content: string, metadata?: Record<string, unknown>): string;
  get(id: string): CachedToolResult | undefined;
  /** The id of the newest cached command output, if any. */
  lastCommandOutputId(): string | null;
}

export interface RememberedSearch {
  cacheId: string;
  summary: string;
}

/** Searches already answered in this session, by key; the oldest key goes beyond 40. */
export interface SearchMemory {
  get(key: string): RememberedSearch | undefined;
  remember(key: string, search: RememberedSearch): void;
}

export interface SearchMemories {
  code: SearchMemory;
  files: SearchMemory;
  directories: SearchMemory;
}

export interface ChecklistStep {
  text: string;
  done: boolean;
}

export interface Checklist {
  steps: ChecklistStep[];
  version: number;
}

import type { FileActionSnapshot, FileContextEntry } from "../tools/caches";

export type { FileActionSnapshot, FileContextEntry };

/** An image attached to the current request. */
export interface RequestImage {
  attachmentId?: string;
  /** The project path it was attached under ("/" separators), when it came from the project. */
  path?: string;
  name: string;
  mimeType: string;
  dataUrl: string;
}

/** What the chat view's attachment resolver answers for an id. */
export type ResolvedAttachment =
  { kind: "image"; name: string; mimeType: string; dataUrl: string } | { kind: "file"; name: string; text: string };

export interface AttachmentHost {
  /** Images attached to the request being worked on. */
  requestImages(): readonly RequestImage[];
  /** The host's resolver for "attachment:<id>", when one is set. */
  resolve(id: string): Promise<ResolvedAttachment | null>;
  /** The chat session, for the attachments it stored. */
  sessionId(): string | null;
  /** A stored attachment's text (a PDF's extracted text). */
  readStoredText(sessionId: string, id: string): Promise<string>;
  /** A stored image as a data URL. */
  readStoredImage(sessionId: string, id: string): Promise<{ name: string; dataUrl: string }>;
}

export interface SemanticMatch {
  path: string;
  score: number;
  content: string;
}

export interface WorkspaceToolHost {
  projectPath(): string | null;
  /** The credential-access setting, read at call time. */
  credentialAccessAllowed(): boolean;
  operatingMode(): OperatingMode;
  /** The loop ends the turn after the call when an approval is awaited. */
  markAwaitingApproval(type: "file-change" | "delete", label: string): void;
  callbacks: Pick<AgentCallbacks, "onApplyFileChange" | "onProposeFileChange" | "onApplyDelete" | "onProposeDelete">;
  emit(event: AgentEvent): void;
  /**
   * Taken when a handler starts: answers whether the run that was current
   * then still is. A handler records and emits nothing once it is not.
   */
  runTicket(): () => boolean;
  fileContext: FileContextCache;
  toolResults: ToolResultCache;
  searches: SearchMemories;
  checklist(): Checklist;
  /** Stores the checklist and marks it updated in this task. */
  setChecklist(checklist: Checklist): void;
  recordFileAction(tool: string, path: string, snapshot: FileActionSnapshot): void;
  attachments: AttachmentHost;
  supportsImages(): boolean;
  /** Fits an image for the model (size and format). */
  normalizeImage(dataUrl: string, mimeType: string): Promise<string>;
  semanticSearch(query: string, limit: number): Promise<SemanticMatch[]>;
  /** The one-time outside-read approval; false when declined. */
  requestExternalRead(path: string, directory: boolean): Promise<boolean>;
}

export interface FolderEntry {
  name: string;
  is_dir: boolean;
  size_bytes: number;
}

export interface PathStatus {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
}

export interface ProgramRun {
  code: number | null;
  stdout: string;
  stderr: string;
}

export interface FetchedBytes {
  status: number;
  headers: Record<string, string>;
  bytes: Uint8Array;
  /** The body went past the byte limit and was cut. */
  truncated?: boolean;
}

/** The back end as the tools reach it. */
export interface WorkspaceToolDoors {
  validateWorkspacePath(path: string, allowCredentialFiles: boolean): Promise<string>;
  filterWorkspacePaths(paths: string[], allowCredentialFiles: boolean): Promise<string[]>;
  validateExternalReadPath(path: string, directory: boolean): Promise<ExternalItem>;
  listExternalFolder(path: string): Promise<ExternalFolderEntry[]>;
  listFolder(path: string): Promise<FolderEntry[]>;
  /** The editor's text read (2 MB limit, binary refused, invalid UTF-8 replaced). */
  readText(path: string): Promise<string>;
  readBytes(path: string): Promise<Uint8Array>;
  exists(path: string): Promise<boolean>;
  status(path: string): Promise<PathStatus>;
  createFolder(path: string): Promise<void>;
  searchFilesRegex(
    pattern: string,
    choices: { path?: string; mode: string; caseSensitive: boolean; includeCredentialFiles: boolean },
  ): Promise<string>;
  findDirectories(pattern: string, path?: string): Promise<DirectoryMatch[]>;
  workspaceMap(includeCredentialFiles: boolean): Promise<WorkspaceMap>;
  pickFolder(title: string, defaultPath: string): Promise<string | null>;
  /** A public address only, checked after resolving and on every redirect; at most `maxBytes` kept. */
  fetchBytes(url: string, maxBytes: number): Promise<FetchedBytes>;
  runGit(args: string[], cwd: string): Promise<ProgramRun>;
  workers: Pick<EditWorkers, "replaceText" | "replaceLines" | "analyseChange">;
}
