// The Stoweld store: one journal per project in "stoweld/journal.json" of the
// project-data folder, read from disk for every operation and rewritten whole.
//
// Rules:
// - Every operation on one project's journal (searches included, as they
//   record retrievals) runs in one queue, so no writer in this page loses
//   another's change.
// - Writes go to a temporary file renamed into place; before each write the
//   last good journal is copied to "journal.json.bak".
// - A journal that exists but cannot be read or parsed is never replaced
//   silently: it is logged, read from its ".bak" when that is good (else as
//   empty), and copied to "journal.json.corrupt-{time}" before the next
//   write replaces it. When that copy fails the write is refused.

import { copyFileAtomically, pathExists, readTextFile, writeTextFileAtomically } from "../../invoke/services";
import { GitService } from "../../git";
import { projectDataFolder, projectDataFolderName } from "../storage/projectData";
import { projectQueueKey, randomBase36, runSerially } from "../storage/storeSupport";
import { joinSegments } from "../../base/paths";
import {
  type ExportSourceMeta,
  inspectMemoryFileValue,
  isValidPasskey,
  LOCKED_EXPORT_KIND,
  lockMemoryExport,
  type MemoryFileInspection,
  NOT_AN_EXPORT,
  parseMemoryFile,
  PASSKEY_RULE,
  projectNameOf,
  UNLOCKED_EXPORT_KIND,
  type UnlockedMemoryExport,
  unlockMemoryExport,
  webviewDescription,
} from "./exportFile";
import { type GitSnapshot, type MemoryGitClientFactory, takeGitSnapshot } from "./gitSnapshot";
import {
  defaultJournal,
  type JournalProject,
  journalForWriting,
  type MemoryEntry,
  type MemoryEntryInput,
  type MemoryJournal,
  MAX_JOURNAL_ENTRIES,
  type MemoryMode,
  MEMORY_MODES,
  newMemoryEntryId,
  normaliseJournal,
  normaliseMemoryEntry,
} from "./journal";
import {
  clampEntryCount,
  DEFAULT_BLOCK_ENTRIES,
  type MemorySearchHit,
  type MemorySearchOptions,
  memoryBlockText,
  newestMemoryEntries,
  rankMemoryEntries,
} from "./retrieval";
import { errorText } from "../../base/errorText";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-project-journal-updated": { projectPath: string; count: number };
  }
}

export const JOURNAL_UPDATED_EVENT = "tovrane-project-journal-updated";
const LOG_PREFIX = "[Stoweld]";

export interface ProjectMemoryOptions {
  /** The git client of a folder, for the snapshots stored with entries and exports (the git panel's by default). */
  gitClientFor?: MemoryGitClientFactory;
  /** The clock (tests fix it). */
  now?: () => Date;
}

export interface MemoryImportResult {
  imported: number;
  replaced: number;
  skipped: number;
  totalEntries: number;
}

export interface MemoryExportResult {
  filePath: string;
  entryCount: number;
}

type StoredState = "missing" | "good" | "unreadable";

interface LoadedJournal {
  journal: MemoryJournal;
  state: StoredState;
  file: string;
}

function journalProject(projectPath: string): JournalProject {
  return { id: projectDataFolderName(projectPath), path: projectPath };
}

export interface ProjectMemory {
  loadJournal(projectPath: string): Promise<MemoryJournal>;
  saveJournal(projectPath: string, journal: MemoryJournal): Promise<MemoryJournal>;
  /** Read, change in place, write: the form every other producer of entries uses. */
  modifyJournal<T>(projectPath: string, change: (journal: MemoryJournal) => T | Promise<T>): Promise<T>;
  /** Read, change, and write only when the change says so (producers that often find nothing new). */
  changeJournal<T>(
    projectPath: string,
    change: (journal: MemoryJournal) => Promise<{ result: T; write: boolean }>,
  ): Promise<T>;
  addEntry(projectPath: string, input: MemoryEntryInput): Promise<MemoryEntry>;
  updateEntry(projectPath: string, id: string, changes: MemoryEntryInput): Promise<MemoryEntry | null>;
  deleteEntry(projectPath: string, id: string): Promise<boolean>;
  getEntry(projectPath: string, id: string): Promise<MemoryEntry | null>;
  setMemoryMode(projectPath: string, mode: MemoryMode): Promise<MemoryJournal>;
  repairContent(projectPath: string): Promise<boolean>;
  search(projectPath: string, query: string, options?: MemorySearchOptions): Promise<MemorySearchHit[]>;
  buildMemoryBlock(projectPath: string, options?: { limit?: number; query?: string; scope?: string }): Promise<string>;
  takeSnapshot(projectPath: string): Promise<GitSnapshot>;
  exportMemory(
    projectPath: string,
    filePath: string,
    options?: { label?: string; passkey?: string },
  ): Promise<MemoryExportResult>;
  inspectExport(filePath: string): Promise<MemoryFileInspection>;
  importMemory(projectPath: string, filePath: string, options?: { passkey?: string }): Promise<MemoryImportResult>;
}

export function createProjectMemory(options: ProjectMemoryOptions = {}): ProjectMemory {
  const gitClientFor = options.gitClientFor ?? ((folder: string) => new GitService(folder));
  const clock = options.now ?? (() => new Date());
  const nowText = () => clock().toISOString();
  const newId = () => newMemoryEntryId(clock().getTime(), randomBase36);

  async function journalFile(projectPath: string): Promise<string> {
    return joinSegments(await projectDataFolder(projectPath, "stoweld"), "journal.json");
  }

  async function parseJournalAt(path: string, project: JournalProject): Promise<MemoryJournal> {
    const parsed: unknown = JSON.parse(await readTextFile(path));
    const journal = normaliseJournal(parsed, project, nowText(), newId);
    if (!journal) throw new Error("the file does not hold a journal object with an entries list");
    return journal;
  }

  async function readJournal(projectPath: string): Promise<LoadedJournal> {
    const project = journalProject(projectPath);
    const file = await journalFile(projectPath);
    if (!(await pathExists(file))) return { journal: defaultJournal(project, nowText()), state: "missing", file };
    try {
      return { journal: await parseJournalAt(file, project), state: "good", file };
    } catch (failure) {
      console.warn(`${LOG_PREFIX} The project memory journal ${file} could not be read: ${errorText(failure)}`);
    }
    const backup = `${file}.bak`;
    if (await pathExists(backup)) {
      try {
        const journal = await parseJournalAt(backup, project);
        console.warn(`${LOG_PREFIX} Using the last good journal ${backup}.`);
        return { journal, state: "unreadable", file };
      } catch (failure) {
        console.warn(`${LOG_PREFIX} The journal backup ${backup} could not be read either: ${errorText(failure)}`);
      }
    }
    return { journal: defaultJournal(project, nowText()), state: "unreadable", file };
  }

  async function writeJournal(
    projectPath: string,
    loaded: LoadedJournal,
    journal: MemoryJournal,
  ): Promise<MemoryJournal> {
    const { file, state } = loaded;
    if (state === "unreadable" && (await pathExists(file))) {
      const kept = `${file}.corrupt-${nowText().replace(/[:.]/g, "-")}`;
      try {
        await copyFileAtomically(file, kept);
      } catch (failure) {
        throw new Error(
          `The project memory journal could not be read and could not be backed up, so it was left unchanged: ${errorText(failure)}`,
        );
      }
      console.warn(`${LOG_PREFIX} The unreadable journal was kept as ${kept}.`);
    } else if (state === "good") {
      await copyFileAtomically(file, `${file}.bak`).catch((failure: unknown) =>
        console.warn(`${LOG_PREFIX} Could not keep a backup of the journal: ${errorText(failure)}`),
      );
    }
    const written = journalForWriting(journal, journalProject(projectPath), nowText(), newId);
    await writeTextFileAtomically(file, JSON.stringify(written, null, 2));
    dispatchWindowEvent(JOURNAL_UPDATED_EVENT, { projectPath, count: written.entries.length });
    return written;
  }

  /** Runs `work` in the project's queue; it answers its result and whether to write. */
  function withJournal<T>(
    projectPath: string,
    work: (journal: MemoryJournal) => Promise<{ result: T; write: boolean }>,
  ): Promise<T> {
    return runSerially(projectQueueKey("stoweld", projectPath), async () => {
      const loaded = await readJournal(projectPath);
      const { result, write } = await work(loaded.journal);
      if (write) await writeJournal(projectPath, loaded, loaded.journal);
      return result;
    });
  }

  const snapshotOf = (projectPath: string) => takeGitSnapshot(gitClientFor(projectPath), nowText);

  function canonicalChanges(changes: MemoryEntryInput): MemoryEntryInput {
    const result: MemoryEntryInput = { ...changes };
    const aliases: [string, string][] = [
      ["files", "related_files"],
      ["commands", "related_commands"],
      ["urls", "related_urls"],
      ["sessionId", "session_id"],
    ];
    for (const [alias, key] of aliases) {
      if (result[alias] !== undefined && result[key] === undefined) result[key] = result[alias];
      delete result[alias];
    }
    return result;
  }

  const memory: ProjectMemory = {
    loadJournal: (projectPath) => withJournal(projectPath, async (journal) => ({ result: journal, write: false })),

    saveJournal: (projectPath, replacement) =>
      runSerially(projectQueueKey("stoweld", projectPath), async () =>
        writeJournal(projectPath, await readJournal(projectPath), replacement),
      ),

    modifyJournal: (projectPath, change) =>
      withJournal(projectPath, async (journal) => ({ result: await change(journal), write: true })),

    changeJournal: (projectPath, change) => withJournal(projectPath, change),

    addEntry: (projectPath, input) =>
      withJournal(projectPath, async (journal) => {
        const now = nowText();
        const entry = normaliseMemoryEntry(
          { ...input, created_at: input.created_at ?? now, updated_at: input.updated_at ?? now },
          journalProject(projectPath),
          now,
          newId,
        );
        const skip = (reason: string) => ({
          result: { ...entry, metadata: { ...entry.metadata, skipped: true, reason } },
          write: false,
        });
        if (journal.memory_mode === "off") return skip("project_memory_disabled");
        const byAgent = entry.created_by === "agent" || input.source === "agent";
        if (journal.memory_mode === "ask" && byAgent && entry.metadata.userApproved !== true) {
          return skip("project_memory_requires_confirmation");
        }
        if (entry.metadata.git_snapshot === undefined) {
          entry.metadata = { ...entry.metadata, git_snapshot: await snapshotOf(projectPath) };
        }
        journal.entries.push(entry);
        return { result: entry, write: true };
      }),

    updateEntry: (projectPath, id, changes) =>
      withJournal(projectPath, async (journal) => {
        const index = journal.entries.findIndex((entry) => entry.id === id);
        if (index < 0) return { result: null, write: false };
        const old = journal.entries[index]!;
        const merged = { ...old, ...canonicalChanges(changes) } as MemoryEntryInput;
        if (changes.metadata) merged.metadata = { ...old.metadata, ...changes.metadata };
        const updated = normaliseMemoryEntry(
          { ...merged, id: old.id, created_at: old.created_at, createdAt: old.created_at, updated_at: nowText() },
          journalProject(projectPath),
          nowText(),
          newId,
        );
        journal.entries[index] = updated;
        return { result: updated, write: true };
      }),

    deleteEntry: (projectPath, id) =>
      withJournal(projectPath, async (journal) => {
        const before = journal.entries.length;
        journal.entries = journal.entries.filter((entry) => entry.id !== id);
        const removed = journal.entries.length < before;
        return { result: removed, write: removed };
      }),

    getEntry: (projectPath, id) =>
      withJournal(projectPath, async (journal) => ({
        result: journal.entries.find((entry) => entry.id === id) ?? null,
        write: false,
      })),

    setMemoryMode: (projectPath, mode) =>
      withJournal(projectPath, async (journal) => {
        journal.memory_mode = (MEMORY_MODES as readonly string[]).includes(mode) ? mode : "on";
        return { result: journal, write: true };
      }),

    repairContent: (projectPath) =>
      withJournal(projectPath, async (journal) => {
        if (journal.content_repair_version >= 1) return { result: false, write: false };
        // Entries were cleaned when read; writing stores the cleaned content.
        journal.content_repair_version = 1;
        return { result: true, write: true };
      }),

    search: (projectPath, query, searchOptions = {}) =>
      withJournal(projectPath, async (journal) => {
        const hits = rankMemoryEntries(journal.entries, query, searchOptions);
        const now = nowText();
        for (const hit of hits) {
          hit.entry.retrieval_count += 1;
          hit.entry.last_accessed_at = now;
        }
        return { result: hits, write: hits.length > 0 };
      }),

    async buildMemoryBlock(projectPath, blockOptions = {}) {
      const limit = clampEntryCount(blockOptions.limit, DEFAULT_BLOCK_ENTRIES);
      const query = blockOptions.query?.trim() ?? "";
      const scope = blockOptions.scope?.trim() ?? "";
      const hits =
        query.length > 0 || scope.length > 0
          ? await memory.search(projectPath, query, { scope, maxEntries: limit })
          : newestMemoryEntries((await memory.loadJournal(projectPath)).entries, limit);
      return memoryBlockText(hits, projectPath, query, scope);
    },

    takeSnapshot: snapshotOf,

    async exportMemory(projectPath, filePath, exportOptions = {}) {
      const passkey = exportOptions.passkey ?? "";
      if (passkey.length > 0 && !isValidPasskey(passkey)) throw new Error(PASSKEY_RULE);
      const journal = await memory.loadJournal(projectPath);
      const gitSnapshot = await snapshotOf(projectPath);
      const label = exportOptions.label?.trim() ?? "";
      const sourceMeta: ExportSourceMeta = {
        label: label.length > 0 ? label : null,
        app: "Tovrane",
        ...webviewDescription(),
        exportedFromProjectName: projectNameOf(projectPath),
        exportedFromProjectPath: projectPath,
        gitSnapshot,
      };
      const unlocked: UnlockedMemoryExport = {
        kind: UNLOCKED_EXPORT_KIND,
        version: 1,
        exported_at: nowText(),
        source_project_id: journal.project_id,
        source_project_path: projectPath,
        source_meta: sourceMeta,
        journal,
      };
      const written = passkey.length > 0 ? await lockMemoryExport(unlocked, passkey) : unlocked;
      await writeTextFileAtomically(filePath, JSON.stringify(written, null, 2));
      return { filePath, entryCount: journal.entries.length };
    },

    async inspectExport(filePath) {
      return inspectMemoryFileValue(parseMemoryFile(await readTextFile(filePath)));
    },

    async importMemory(projectPath, filePath, importOptions = {}) {
      const value = parseMemoryFile(await readTextFile(filePath));
      const inspection = inspectMemoryFileValue(value);
      let exportValue = value as Record<string, unknown>;
      if (inspection.kind === LOCKED_EXPORT_KIND)
        exportValue = await unlockMemoryExport(exportValue, importOptions.passkey);
      const storedEntries = importedEntriesOf(inspection.kind, exportValue);
      const sourcePath =
        typeof exportValue.source_project_path === "string"
          ? exportValue.source_project_path
          : inspection.sourceProjectPath;
      const sourceMeta = exportValue.source_meta ?? null;
      return withJournal(projectPath, async (journal) => {
        const now = nowText();
        const counts = { imported: 0, replaced: 0, skipped: 0 };
        const byId = new Map(journal.entries.map((entry, index) => [entry.id, index]));
        for (const stored of storedEntries) {
          const entry = normaliseMemoryEntry(stored, journalProject(projectPath), now, newId);
          if (!entry.tags.includes("imported")) entry.tags.push("imported");
          entry.metadata = {
            ...entry.metadata,
            imported: true,
            imported_at: now,
            imported_from: filePath,
            imported_source_project_path: sourcePath ?? null,
            imported_source_meta: sourceMeta,
          };
          const index = byId.get(entry.id);
          if (index === undefined) {
            byId.set(entry.id, journal.entries.length);
            journal.entries.push(entry);
            counts.imported += 1;
          } else if (Date.parse(entry.updated_at) > Date.parse(journal.entries[index]!.updated_at)) {
            journal.entries[index] = entry;
            counts.replaced += 1;
          } else {
            counts.skipped += 1;
          }
        }
        journal.entries = journal.entries
          .map((entry, index) => ({ entry, index, time: Date.parse(entry.created_at) }))
          .sort((left, right) => (left.time || 0) - (right.time || 0) || left.index - right.index)
          .map(({ entry }) => entry);
        const totalEntries = Math.min(journal.entries.length, MAX_JOURNAL_ENTRIES);
        return { result: { ...counts, totalEntries }, write: true };
      });
    },
  };
  return memory;
}

function importedEntriesOf(kind: MemoryFileInspection["kind"], value: unknown): unknown[] {
  const record = value as Record<string, unknown>;
  if (kind === "legacy-memory-array") return value as unknown[];
  if (kind === "legacy-project-journal") return record.entries as unknown[];
  const journal = record.journal as Record<string, unknown> | undefined;
  if (!journal || !Array.isArray(journal.entries)) throw new Error(NOT_AN_EXPORT);
  return journal.entries;
}
