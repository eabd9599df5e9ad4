// Test support: a host with the agent's caches in memory that records what
// the tools ask of it, and doors over a temporary project (the shell's file
// service through the disk shell, the back end's commands from the stand-ins).

import { createEditWorkers, type WorkerPort } from "../../../base/editWorkers/client";
import { answerChangeAnalysis } from "../../../base/editWorkers/lineDiff";
import { answerReplacement } from "../../../base/editWorkers/replacement";
import { createFolder, pathExists, readBinaryFile, statPath } from "../../../invoke/services";
import type { AgentEvent } from "../toolTypes";
import type {
  CachedToolResult,
  Checklist,
  FileActionSnapshot,
  FileContextEntry,
  OperatingMode,
  RememberedSearch,
  RequestImage,
  ResolvedAttachment,
  SemanticMatch,
  WorkspaceToolDoors,
  WorkspaceToolHost,
} from "./host";
import { nativeStandIns } from "./nativeStandIns.mjs";

/** Runs a worker module's answer function in this thread, answering later as a worker does. */
class InProcessWorker implements WorkerPort {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  constructor(private readonly answer: (message: never) => unknown) {}
  postMessage(message: unknown): void {
    const data = this.answer(structuredClone(message) as never);
    setTimeout(() => this.onmessage?.({ data } as MessageEvent), 0);
  }
  terminate(): void {
    this.onmessage = null;
  }
}

export const inProcessWorkers = createEditWorkers({
  replacement: () => new InProcessWorker(answerReplacement),
  reviewDiff: () => {
    throw new Error("not used by the tools");
  },
  changeAnalysis: () => new InProcessWorker(answerChangeAnalysis),
});

export function testDoors(root: string, overrides: Partial<WorkspaceToolDoors> = {}): WorkspaceToolDoors {
  const unused = (name: string) => () => Promise.reject(new Error(`${name} is not part of this test`));
  return {
    ...nativeStandIns(root),
    readBytes: async (path) => Uint8Array.from(await readBinaryFile(path)),
    exists: pathExists,
    status: statPath,
    createFolder: async (path) => void (await createFolder(path)),
    searchFilesRegex: unused("searchFilesRegex"),
    findDirectories: unused("findDirectories"),
    workspaceMap: unused("workspaceMap"),
    pickFolder: unused("pickFolder"),
    fetchBytes: unused("fetchBytes"),
    runGit: unused("runGit"),
    workers: inProcessWorkers,
    ...overrides,
  };
}

function searchMemory() {
  const entries = new Map<string, RememberedSearch>();
  return {
    entries,
    get: (key: string) => entries.get(key),
    remember: (key: string, search: RememberedSearch) => void entries.set(key, search),
  };
}

export class TestHost implements WorkspaceToolHost {
  project: string | null;
  credentials = false;
  mode: OperatingMode = "auto";
  current = true;
  images = false;
  readonly events: AgentEvent[] = [];
  readonly awaited: { type: string; label: string }[] = [];
  readonly applied: { path: string; content: string }[] = [];
  readonly proposed: { path: string; content: string }[] = [];
  readonly deleted: string[] = [];
  readonly proposedDeletes: string[] = [];
  readonly actions: { tool: string; path: string; snapshot: FileActionSnapshot }[] = [];
  readonly externalReads: { path: string; directory: boolean }[] = [];
  approveExternal = false;
  proposeDeleteFailure: string | null = null;
  requestImageList: RequestImage[] = [];
  resolvedAttachments = new Map<string, ResolvedAttachment>();
  semantic: SemanticMatch[] = [];
  checklistState: Checklist = { steps: [], version: 0 };
  readonly files = new Map<string, FileContextEntry>();
  readonly results = new Map<string, CachedToolResult>();
  lastCommand: string | null = null;
  private nextResult = 1;

  constructor(project: string | null) {
    this.project = project;
  }

  projectPath = () => this.project;
  credentialAccessAllowed = () => this.credentials;
  operatingMode = () => this.mode;
  markAwaitingApproval = (type: "file-change" | "delete", label: string) => void this.awaited.push({ type, label });
  callbacks = {
    onApplyFileChange: async (path: string, content: string) => void this.applied.push({ path, content }),
    onProposeFileChange: async (path: string, content: string) => void this.proposed.push({ path, content }),
    onApplyDelete: async (path: string) => void this.deleted.push(path),
    onProposeDelete: async (path: string) => {
      if (this.proposeDeleteFailure) throw new Error(this.proposeDeleteFailure);
      this.proposedDeletes.push(path);
    },
  };
  emit = (event: AgentEvent) => void this.events.push(event);
  runTicket = () => () => this.current;
  fileContext = {
    get: (path: string) => this.files.get(path),
    set: (entry: FileContextEntry) => void this.files.set(entry.path, entry),
  };
  toolResults = {
    cache: (tool: string, label: string, content: string, metadata: Record<string, unknown> = {}) => {
      const id = `tool-${this.nextResult++}`;
      this.results.set(id, {
        id,
        tool,
        label,
        content,
        createdAt: Date.now(),
        metadata: { ...metadata, credentialAccessAllowed: this.credentials },
      });
      return id;
    },
    get: (id: string) => this.results.get(id),
    lastCommandOutputId: () => this.lastCommand,
  };
  searches = { code: searchMemory(), files: searchMemory(), directories: searchMemory() };
  checklist = () => this.checklistState;
  setChecklist = (checklist: Checklist) => void (this.checklistState = checklist);
  recordFileAction = (tool: string, path: string, snapshot: FileActionSnapshot) =>
    void this.actions.push({ tool, path, snapshot });
  attachments = {
    requestImages: () => this.requestImageList,
    resolve: async (id: string) => this.resolvedAttachments.get(id) ?? null,
    sessionId: () => null,
    readStoredText: async () => {
      throw new Error("no stored attachments");
    },
    readStoredImage: async () => {
      throw new Error("no stored attachments");
    },
  };
  supportsImages = () => this.images;
  normalizeImage = async (dataUrl: string) => dataUrl;
  semanticSearch = async () => this.semantic;
  requestExternalRead = async (path: string, directory: boolean) => {
    this.externalReads.push({ path, directory });
    return this.approveExternal;
  };
}
