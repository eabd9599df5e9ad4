// The interface's retrieval index over the open project: BM25 over up to 600
// text files, blended with embedding vectors of file chunks for the best
// keyword hits when the active model client can embed. Vectors are cached in
// the application's project-data folder (never inside the user's project) and
// reused while the file's content fingerprint is unchanged.

import { validateAgentWorkspacePath } from "../../invoke/commands/agentTools";
import { readTextFile, statPath, writeTextFileAtomically } from "../../invoke/services";
import { contentFingerprint, projectDataFolder } from "../storage/projectData";
import { joinSegments, normalisePath } from "../../base/paths";
import { chunkText, cosineSimilarity, isSkippedFolderName, isSkippedIndexPath, KeywordIndex } from "./textIndex";

export const MAX_INDEXED_FILES = 600;
export const MAX_INDEXED_CHARACTERS = 250_000;
const YIELD_EVERY_FILES = 12;
const TOO_LARGE = Symbol("too large to index");
const YIELD_AFTER_MS = 8;
const REINDEX_DEBOUNCE_MS = 800;
const IDLE_FALLBACK_MS = 600;
const IDLE_TIMEOUT_MS = 120;
const EMBEDDING_BATCH = 20;
const SEMANTIC_CANDIDATES = 15;
const KEYWORD_WEIGHT = 0.3;
const SEMANTIC_WEIGHT = 0.7;

export interface WorkspaceItem {
  name: string;
  path: string;
  isDirectory: boolean;
  children?: WorkspaceItem[];
}

export interface EmbeddingClient {
  getEmbeddings(texts: string[]): Promise<number[][]>;
}

export interface Chunk {
  text: string;
  vector: number[];
}

export interface IndexedDocument {
  path: string;
  uniqueTokens: Set<string>;
  length: number;
  /** Unix ms at which the file was indexed. */
  mtime: number;
  /** Fingerprint of the indexed text; cached vectors are reused only for an equal one. */
  fingerprint: string;
  chunks?: Chunk[];
  /** Fingerprint of the text the chunks were cut from. */
  chunksFingerprint?: string;
}

export interface SearchResult {
  path: string;
  score: number;
  content: string;
}

export type ReindexKind = "create" | "modify" | "rename" | "remove";

/** The file and folder access the index needs; tests pass their own. */
export interface IndexerDoors {
  /** The workspace guard: the path actually read, or a refusal. */
  resolvePath(path: string): Promise<string>;
  readText(path: string): Promise<string>;
  /** A file's size in bytes. */
  size(path: string): Promise<number>;
  cacheFile(projectPath: string): Promise<string>;
  readCache(path: string): Promise<string>;
  writeCache(path: string, contents: string): Promise<void>;
}

export const shellIndexerDoors: IndexerDoors = {
  resolvePath: (path) => validateAgentWorkspacePath(path, false) as Promise<string>,
  readText: readTextFile,
  size: async (path) => (await statPath(path)).size,
  cacheFile: async (projectPath) =>
    joinSegments(await projectDataFolder(projectPath, "semantic-index"), "vector-cache.json"),
  readCache: readTextFile,
  writeCache: writeTextFileAtomically,
};

interface CacheEntry {
  mtime: number;
  fingerprint: string;
  chunks: Chunk[];
}

function yieldToInterface(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(() => resolve(), { timeout: IDLE_TIMEOUT_MS });
    else setTimeout(resolve, 0);
  });
}

function isVector(value: unknown): value is number[] {
  return Array.isArray(value) && value.length > 0 && value.every((entry) => typeof entry === "number");
}

function isChunkList(value: unknown): value is Chunk[] {
  return (
    Array.isArray(value) &&
    value.every((chunk) => typeof chunk?.text === "string" && isVector((chunk as { vector?: unknown }).vector))
  );
}

/** File paths of the items, skipped folders not descended. */
function collectFilePaths(
  items: readonly WorkspaceItem[],
  relative: (path: string) => string,
  into: string[],
): string[] {
  for (const item of items) {
    if (item.isDirectory) {
      if (!isSkippedFolderName(item.name) && item.children) collectFilePaths(item.children, relative, into);
    } else if (!isSkippedIndexPath(relative(item.path))) {
      into.push(item.path);
    }
  }
  return into;
}

export class ProjectIndexer {
  private readonly index = new KeywordIndex<IndexedDocument>();
  private client: EmbeddingClient | null = null;
  private projectPath: string | null = null;
  private building = false;
  private reindexing = false;
  private readonly pending = new Set<string>();
  private debounceTimer: ReturnType<typeof setTimeout> | null = null;
  private idleRun: { cancel(): void } | null = null;
  private cacheWrites: Promise<void> = Promise.resolve();

  constructor(private readonly doors: IndexerDoors = shellIndexerDoors) {}

  /** The client whose embeddings supply vectors; null keeps the index keyword-only. */
  setAIService(client: EmbeddingClient | null): void {
    this.client = client;
  }

  getStats(): { totalDocs: number; totalTokens: number; isIndexing: boolean } {
    // totalTokens: the size of the vocabulary (distinct tokens over all files).
    return {
      totalDocs: this.index.totalDocs,
      totalTokens: this.index.postings.size,
      isIndexing: this.building || this.reindexing,
    };
  }

  /** Rebuilds from the workspace items; dropped while a build runs. */
  async buildIndex(projectPath: string, items: readonly WorkspaceItem[]): Promise<void> {
    if (this.building) return;
    this.building = true;
    try {
      this.projectPath = projectPath;
      this.cancelPendingReindex();
      this.index.clear();
      const scanned = collectFilePaths(items, (path) => this.relative(path), []).slice(0, MAX_INDEXED_FILES);
      for (let start = 0; start < scanned.length; start += YIELD_EVERY_FILES) {
        const group = scanned.slice(start, start + YIELD_EVERY_FILES);
        // Reads of a group run together; indexing stays in item order.
        const texts = await Promise.all(group.map((path) => this.readIndexable(path)));
        let sliceStart = performance.now();
        for (let position = 0; position < group.length; position += 1) {
          this.indexText(group[position]!, texts[position]!);
          // Large files: give the interface a turn within the group too.
          if (performance.now() - sliceStart > YIELD_AFTER_MS && position < group.length - 1) {
            await yieldToInterface();
            sliceStart = performance.now();
          }
        }
        await yieldToInterface();
      }
      this.index.recomputeStatistics();
      await this.loadVectorCache();
      console.log(`[ProjectIndexer] Built index for ${this.index.totalDocs} files (${scanned.length} scanned).`);
    } finally {
      this.building = false;
    }
  }

  /** Keeps the index current after saves, explorer operations and watcher events. */
  scheduleReindex(path: string, kind: ReindexKind): void {
    if (this.projectPath === null) return;
    // A changed folder (the project itself, after the explorer's Refresh) has the files it holds read again.
    const held = kind === "remove" ? [] : this.indexedInside(path);
    if (held.length > 0) {
      for (const indexed of held) this.pending.add(indexed);
      this.reindexAfterPause();
      return;
    }
    if (isSkippedIndexPath(this.relative(path))) return;
    if (kind === "remove") {
      // A removed folder takes the files below it along.
      let removed = 0;
      for (const indexed of [path, ...this.indexedInside(path)]) {
        if (this.index.remove(indexed)) removed += 1;
      }
      this.pending.delete(path);
      this.index.recomputeStatistics();
      if (removed > 0) console.log(`[ProjectIndexer] Removed ${path} from the index.`);
      return;
    }
    this.pending.add(path);
    this.reindexAfterPause();
  }

  /** The indexed files below a folder. */
  private indexedInside(path: string): string[] {
    const folder = path.replace(/[\\/]+$/, "");
    const inside = (indexed: string) => indexed.startsWith(`${folder}/`) || indexed.startsWith(`${folder}\\`);
    return [...this.index.documents.keys()].filter(inside);
  }

  private reindexAfterPause(): void {
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.idleRun?.cancel();
    this.idleRun = null;
    this.debounceTimer = setTimeout(() => {
      this.debounceTimer = null;
      this.idleRun = this.whenIdle(() => void this.reindexPending());
    }, REINDEX_DEBOUNCE_MS);
  }

  async search(query: string, limit = 5): Promise<SearchResult[]> {
    const best = this.index.scores(query).slice(0, limit);
    return Promise.all(
      best.map(async ({ path, score }) => ({ path, score, content: (await this.readForAnswer(path)) ?? "" })),
    );
  }

  async searchSemantic(query: string, limit = 5): Promise<SearchResult[]> {
    if (this.index.totalDocs === 0) return [];
    const queryVector = await this.embedQuery(query);
    const keyword = this.index.scores(query);
    if (queryVector === null) {
      console.log("[ProjectIndexer] Falling back to pure BM25 search.");
      return this.search(query, limit);
    }

    let gained = false;
    for (const { path } of keyword.slice(0, SEMANTIC_CANDIDATES)) {
      const document = this.index.documents.get(path);
      if (document === undefined || document.chunks !== undefined) continue;
      const text = await this.readForAnswer(path);
      if (text === null) continue;
      const chunks = await this.embedChunks(path, text);
      // The file may have been re-indexed while its chunks were embedded.
      if (chunks !== null && this.index.documents.get(path) === document) {
        document.chunks = chunks;
        document.chunksFingerprint = contentFingerprint(text);
        gained = true;
      }
    }
    if (gained) void this.saveVectorCache();

    const semantic = new Map<string, number>();
    for (const document of this.index.documents.values()) {
      if (!document.chunks?.length) continue;
      const score = Math.max(...document.chunks.map((chunk) => cosineSimilarity(queryVector, chunk.vector)));
      if (score > 0) semantic.set(document.path, score);
    }
    const bestKeyword = keyword[0]?.score || 1;
    const blended = new Map<string, number>();
    for (const { path, score } of keyword) blended.set(path, (KEYWORD_WEIGHT * score) / bestKeyword);
    for (const [path, score] of semantic) blended.set(path, (blended.get(path) ?? 0) + SEMANTIC_WEIGHT * score);
    const best = [...blended]
      .filter(([path]) => this.index.documents.has(path))
      .sort((a, b) => b[1] - a[1])
      .slice(0, limit);
    return Promise.all(
      best.map(async ([path, score]) => ({ path, score, content: (await this.readForAnswer(path)) ?? "" })),
    );
  }

  /** Resolves once the vector cache writes asked for so far have ended. */
  whenCacheSaved(): Promise<void> {
    return this.cacheWrites;
  }

  private relative(path: string): string {
    if (this.projectPath === null) return path;
    const root = normalisePath(this.projectPath);
    const normalised = path.replace(/\\/g, "/");
    return normalised.startsWith(`${root}/`) ? normalised.slice(root.length + 1) : normalised;
  }

  private async readForAnswer(path: string): Promise<string | null> {
    try {
      return await this.doors.readText(await this.doors.resolvePath(path));
    } catch {
      return null;
    }
  }

  /** The text to index, null for a skipped or unreadable file, or TOO_LARGE. */
  private async readIndexable(path: string): Promise<string | null | typeof TOO_LARGE> {
    if (isSkippedIndexPath(this.relative(path))) return null;
    try {
      const resolved = await this.doors.resolvePath(path);
      // UTF-8 takes at most 3 bytes for one UTF-16 unit, so a larger file is
      // over the limit: reading it whole would only hold up the door's other
      // answers (a 50 MB log took seconds).
      if ((await this.doors.size(resolved)) > 3 * MAX_INDEXED_CHARACTERS) return TOO_LARGE;
      return await this.doors.readText(resolved);
    } catch {
      return null;
    }
  }

  private indexText(path: string, text: string | null | typeof TOO_LARGE): boolean {
    if (text === null) return false;
    if (text === TOO_LARGE || text.length > MAX_INDEXED_CHARACTERS) {
      // A file that grew past the limit must not keep answering with its old content.
      this.index.remove(path);
      return false;
    }
    const fingerprint = contentFingerprint(text);
    const previous = this.index.documents.get(path);
    // Vectors stay valid for as long as the text they were cut from.
    const kept =
      previous?.chunks !== undefined && previous.chunksFingerprint === fingerprint
        ? { chunks: previous.chunks, chunksFingerprint: fingerprint }
        : {};
    this.index.add(path, text, (terms) => ({ path, ...terms, mtime: Date.now(), fingerprint, ...kept }));
    return true;
  }

  private async reindexPending(): Promise<void> {
    this.idleRun = null;
    const paths = [...this.pending];
    this.pending.clear();
    if (paths.length === 0) return;
    this.reindexing = true;
    try {
      for (const path of paths) {
        this.indexText(path, await this.readIndexable(path));
        await yieldToInterface();
      }
      this.index.recomputeStatistics();
      console.log(`[ProjectIndexer] Re-indexed ${paths.length} file(s).`);
    } finally {
      this.reindexing = false;
    }
  }

  private whenIdle(run: () => void): { cancel(): void } {
    if (typeof requestIdleCallback === "function") {
      const handle = requestIdleCallback(run);
      return { cancel: () => cancelIdleCallback(handle) };
    }
    const timer = setTimeout(run, IDLE_FALLBACK_MS);
    return { cancel: () => clearTimeout(timer) };
  }

  private cancelPendingReindex(): void {
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.debounceTimer = null;
    this.idleRun?.cancel();
    this.idleRun = null;
    this.pending.clear();
  }

  private async embedQuery(query: string): Promise<number[] | null> {
    if (this.client === null) return null;
    try {
      const [vector] = await this.client.getEmbeddings([query]);
      return isVector(vector) ? vector : null;
    } catch (failure) {
      console.warn("[ProjectIndexer] Query embedding failed:", failure);
      return null;
    }
  }

  private async embedChunks(path: string, text: string): Promise<Chunk[] | null> {
    if (this.client === null) return null;
    const texts = chunkText(text);
    const chunks: Chunk[] = [];
    try {
      for (let start = 0; start < texts.length; start += EMBEDDING_BATCH) {
        const batch = texts.slice(start, start + EMBEDDING_BATCH);
        const vectors = await this.client.getEmbeddings(batch);
        if (vectors.length !== batch.length || !vectors.every(isVector))
          throw new Error("the embeddings do not match the chunks");
        batch.forEach((chunkText, position) => chunks.push({ text: chunkText, vector: vectors[position]! }));
      }
      return chunks;
    } catch (failure) {
      console.warn(`[ProjectIndexer] Embedding ${path} failed:`, failure);
      return null;
    }
  }

  private async loadVectorCache(): Promise<void> {
    if (this.projectPath === null) return;
    let entries: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(await this.doors.readCache(await this.doors.cacheFile(this.projectPath)));
      if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return;
      entries = parsed as Record<string, unknown>;
    } catch {
      return;
    }
    for (const [path, value] of Object.entries(entries)) {
      const document = this.index.documents.get(path);
      const entry = value as Partial<CacheEntry> | null;
      if (document === undefined || entry?.fingerprint !== document.fingerprint || !isChunkList(entry.chunks)) continue;
      document.chunks = entry.chunks;
      document.chunksFingerprint = entry.fingerprint;
    }
  }

  private saveVectorCache(): Promise<void> {
    const projectPath = this.projectPath;
    if (projectPath === null) return this.cacheWrites;
    // One write at a time, each with the index as it stands when it starts.
    this.cacheWrites = this.cacheWrites.then(async () => {
      if (this.projectPath !== projectPath) return;
      try {
        const entries: Record<string, CacheEntry> = {};
        for (const document of this.index.documents.values()) {
          if (document.chunks === undefined || document.chunksFingerprint === undefined) continue;
          entries[document.path] = {
            mtime: document.mtime,
            fingerprint: document.chunksFingerprint,
            chunks: document.chunks,
          };
        }
        await this.doors.writeCache(await this.doors.cacheFile(projectPath), JSON.stringify(entries, null, 2));
        console.log("[ProjectIndexer] Saved vector cache.");
      } catch (failure) {
        console.error("[ProjectIndexer] Failed to save the vector cache:", failure);
      }
    });
    return this.cacheWrites;
  }
}
