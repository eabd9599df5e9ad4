// What the agent keeps of its tool output: full results that were shortened
// for the model, files it has read, and searches it has already made.

import { agentHash } from "../../../base/editWorkers/hashes";
import { isCredentialAccessAllowed } from "../../settings/credentialAccess";
import { toSlashes } from "../../../base/paths";

/** "<length>:<h>", h the absolute 32-bit wrapping sum h = h × 31 + code unit: the hash the read tools hand out. */
export const contentHash = agentHash;

export interface LineRange {
  start: number;
  end: number;
  total: number;
  content: string;
}

/** Lines split on "\n"; a missing or zero end means the last line. */
export function getLineRange(text: string, start?: number | null, end?: number | null): LineRange {
  const lines = text.split("\n");
  const total = lines.length;
  const first = Math.max(1, Math.floor(Number(start) || 1));
  const last = Math.min(total, Math.floor(Number(end) || total));
  return { start: first, end: last, total, content: first > last ? "" : lines.slice(first - 1, last).join("\n") };
}

export interface ToolResultEntry {
  id: string;
  tool: string;
  label: string;
  content: string;
  createdAt: number;
  metadata: Record<string, unknown> & { credentialAccessAllowed: boolean };
}

export const TOOL_RESULT_CACHE_LIMIT = 80;

/** Full tool outputs by id; beyond the limit the first inserted entry goes. */
export class ToolResultCache {
  private readonly entries = new Map<string, ToolResultEntry>();
  private counter = 0;

  add(tool: string, label: string, content: string, metadata: Record<string, unknown> = {}): string {
    this.counter += 1;
    const id = `tool-${this.counter}`;
    this.entries.set(id, {
      id,
      tool,
      label,
      content,
      createdAt: Date.now(),
      metadata: { ...metadata, credentialAccessAllowed: isCredentialAccessAllowed() },
    });
    // Insertion order, not the clock: entries made in the same millisecond tie.
    while (this.entries.size > TOOL_RESULT_CACHE_LIMIT) this.entries.delete(this.entries.keys().next().value as string);
    return id;
  }

  get(id: string): ToolResultEntry | undefined {
    return this.entries.get(id.trim());
  }

  get size(): number {
    return this.entries.size;
  }

  clear(): void {
    this.entries.clear();
  }
}

export interface FileContextEntry {
  path: string;
  content: string;
  hash: string;
  lines: number;
  updatedAt: number;
}

export class FileContextCache {
  private readonly entries = new Map<string, FileContextEntry>();

  remember(path: string, content: string): FileContextEntry {
    const key = toSlashes(path);
    const entry = {
      path: key,
      content,
      hash: contentHash(content),
      lines: content.split("\n").length,
      updatedAt: Date.now(),
    };
    this.entries.set(key, entry);
    return entry;
  }

  get(path: string): FileContextEntry | undefined {
    return this.entries.get(toSlashes(path));
  }

  forget(path: string): void {
    this.entries.delete(toSlashes(path));
  }

  clear(): void {
    this.entries.clear();
  }
}

export const SEARCH_CACHE_LIMIT = 40;

/** Searches already made, by key; beyond the limit the oldest inserted key goes. */
export class SearchCache<T = string> {
  private readonly entries = new Map<string, T>();

  get(key: string): T | undefined {
    return this.entries.get(key);
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  set(key: string, value: T): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > SEARCH_CACHE_LIMIT) this.entries.delete(this.entries.keys().next().value as string);
  }

  clear(): void {
    this.entries.clear();
  }
}

/** The file-change analysis of one edit, kept until the call's result is reported. */
export interface FileActionSnapshot {
  actionKind: "create" | "edit";
  linesAdded: number;
  linesDeleted: number;
  isNew: boolean;
  originalHash: string;
  modifiedHash: string;
}

export const snapshotKey = (tool: string, path: string): string => `${tool}:${toSlashes(path)}`;

/** Every cache of one agent; emptied when the project changes or the memory is cleared. */
export class AgentToolCaches {
  readonly toolResults = new ToolResultCache();
  readonly fileContext = new FileContextCache();
  readonly searchPattern = new SearchCache();
  readonly searchCode = new SearchCache();
  readonly directoryPattern = new SearchCache();
  readonly fileActionSnapshots = new Map<string, FileActionSnapshot>();
  lastCommandOutputId: string | null = null;

  clear(): void {
    this.toolResults.clear();
    this.fileContext.clear();
    this.searchPattern.clear();
    this.searchCode.clear();
    this.directoryPattern.clear();
    this.fileActionSnapshots.clear();
    this.lastCommandOutputId = null;
  }

  /** Hands back (and forgets) the analysis of one edit. */
  takeFileActionSnapshot(tool: string, path: string): FileActionSnapshot | undefined {
    const key = snapshotKey(tool, path);
    const snapshot = this.fileActionSnapshots.get(key);
    this.fileActionSnapshots.delete(key);
    return snapshot;
  }
}

/** Caches a full output and answers its id. */
export function cacheToolOutput(
  caches: AgentToolCaches,
  tool: string,
  label: string,
  content: string,
  metadata: Record<string, unknown> = {},
): string {
  return caches.toolResults.add(tool, label, content, metadata);
}
