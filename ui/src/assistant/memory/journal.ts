// The Stoweld journal's records and their normalisation. Every entry is
// rebuilt on every read and write from whatever the stored object holds, so
// older or hand-edited journals keep working: unknown enum values fall back,
// aliases (`files`, `createdAt`, ...) are read and written beside the
// snake-case keys, and the content passes through one clean-up.

import { isRecord } from "../../base/records";

export const JOURNAL_VERSION = 2;
export const MAX_JOURNAL_ENTRIES = 2000;

export const MEMORY_MODES = ["on", "ask", "off"] as const;
export type MemoryMode = (typeof MEMORY_MODES)[number];

export const MEMORY_TYPES = [
  "decision",
  "bug",
  "feature",
  "architecture",
  "convention",
  "incident",
  "research",
  "task",
  "command",
  "file-change",
  "preference",
  "note",
] as const;
export type MemoryType = (typeof MEMORY_TYPES)[number];

export const MEMORY_IMPORTANCE = ["low", "medium", "high", "critical"] as const;
export type MemoryImportance = (typeof MEMORY_IMPORTANCE)[number];
export const MEMORY_STATUSES = ["active", "superseded", "deprecated", "archived"] as const;
export type MemoryStatus = (typeof MEMORY_STATUSES)[number];
export const MEMORY_CONFIDENCE = ["unverified", "inferred", "confirmed"] as const;
export type MemoryConfidence = (typeof MEMORY_CONFIDENCE)[number];
export const MEMORY_AUTHORS = ["user", "agent", "system"] as const;
export type MemoryAuthor = (typeof MEMORY_AUTHORS)[number];

export interface MemoryEntry {
  id: string;
  type: MemoryType;
  title: string;
  summary: string;
  content: string;
  importance: MemoryImportance;
  status: MemoryStatus;
  confidence: MemoryConfidence;
  created_at: string;
  updated_at: string;
  created_by: MemoryAuthor;
  source: string;
  project_id: string;
  project_path: string;
  tags: string[];
  related_files: string[];
  related_commands: string[];
  related_urls: string[];
  related_memories: string[];
  retrieval_count: number;
  last_accessed_at: string | null;
  session_id: string | null;
  metadata: Record<string, unknown>;
  projectPath: string;
  files: string[];
  commands: string[];
  urls: string[];
  createdAt: string;
}

/** What callers hand in for a new or changed entry: any subset, any aliases. */
export type MemoryEntryInput = Partial<Omit<MemoryEntry, "metadata">> & {
  metadata?: Record<string, unknown>;
  reason?: string;
  [key: string]: unknown;
};

export interface MemoryJournal {
  version: number;
  project_id: string;
  project_path: string;
  projectPath: string;
  updated_at: string;
  updatedAt: string;
  memory_mode: MemoryMode;
  onboarded_at: string | null;
  content_repair_version: number;
  entries: MemoryEntry[];
}

/** The project a journal belongs to: its data-folder name and its path. */
export interface JournalProject {
  id: string;
  path: string;
}

type Loose = Record<string, unknown>;

function oneOf<T extends string>(allowed: readonly T[], value: unknown, fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value.trim().length > 0 ? value : undefined;
}

/** A list of strings: a single value becomes a one-element list; blank values go. */
function textList(value: unknown): string[] {
  const items = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
  return items
    .filter((item): item is string | number => typeof item === "string" || typeof item === "number")
    .map((item) => String(item).trim())
    .filter((item) => item.length > 0);
}

export function newMemoryEntryId(now: number, random: (count: number) => string): string {
  return `mem_${now}_${random(7)}`;
}

const DEDUPLICATED_PREFIX = /^(files|commands|detected stack|package manager|top folders)|^indexed \d/;

/**
 * Removes lines repeating the summary, keeps the first of repeated long or
 * profile-style lines, and squeezes blank runs; empty results become the summary.
 */
export function cleanMemoryContent(text: string, summary: string): string {
  const summaryKey = summary.trim().toLowerCase();
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    if (line.trim().toLowerCase() === summaryKey) continue;
    const key = line.replace(/\s+/g, " ").trim().toLowerCase();
    if (key.length >= 36 || DEDUPLICATED_PREFIX.test(key)) {
      if (seen.has(key)) continue;
      seen.add(key);
    }
    kept.push(line);
  }
  const cleaned = kept
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return cleaned.length > 0 ? cleaned : summary;
}

function baseContent(raw: Loose, summary: string, files: string[], commands: string[], urls: string[]): string {
  const stored = raw.content;
  if (typeof stored === "string" && stored.trim().length > 0 && stored !== "[object Object]") return stored;
  const lines = [summary];
  if (nonEmptyText(raw.reason)) lines.push(`Reason: ${raw.reason as string}`);
  if (files.length > 0) lines.push(`Files: ${files.join(", ")}`);
  if (commands.length > 0) lines.push(`Commands: ${commands.join(" | ")}`);
  if (urls.length > 0) lines.push(`URLs: ${urls.join(", ")}`);
  return lines.join("\n");
}

/**
 * One entry in its stored form. `now` fills missing times; `newId` is called
 * only when the stored object has no id.
 */
export function normaliseMemoryEntry(
  stored: unknown,
  project: JournalProject,
  now: string,
  newId: () => string,
): MemoryEntry {
  const raw: Loose = isRecord(stored) ? stored : {};
  const title = nonEmptyText(raw.title)?.trim() ?? "Project memory";
  const summary = nonEmptyText(raw.summary)?.trim() ?? title;
  const files = textList(raw.related_files ?? raw.files);
  const commands = textList(raw.related_commands ?? raw.commands);
  const urls = textList(raw.related_urls ?? raw.urls);
  const createdAt = nonEmptyText(raw.created_at) ?? nonEmptyText(raw.createdAt) ?? now;
  const updatedAt = nonEmptyText(raw.updated_at) ?? createdAt;
  const createdBy = oneOf(MEMORY_AUTHORS, raw.created_by, oneOf(MEMORY_AUTHORS, raw.source, "agent"));
  const retrievalCount = typeof raw.retrieval_count === "number" && raw.retrieval_count >= 0 ? raw.retrieval_count : 0;
  const sessionId = nonEmptyText(raw.session_id) ?? nonEmptyText(raw.sessionId) ?? null;
  return {
    id: nonEmptyText(raw.id) ?? newId(),
    type: oneOf(MEMORY_TYPES, raw.type, "note"),
    title,
    summary,
    content: cleanMemoryContent(baseContent(raw, summary, files, commands, urls), summary),
    importance: oneOf(MEMORY_IMPORTANCE, raw.importance, "medium"),
    status: oneOf(MEMORY_STATUSES, raw.status, "active"),
    confidence: oneOf(MEMORY_CONFIDENCE, raw.confidence, "confirmed"),
    created_at: createdAt,
    updated_at: updatedAt,
    created_by: createdBy,
    source: nonEmptyText(raw.source) ?? `${createdBy}_conversation`,
    project_id: nonEmptyText(raw.project_id) ?? project.id,
    project_path: project.path,
    tags: textList(raw.tags),
    related_files: files,
    related_commands: commands,
    related_urls: urls,
    related_memories: textList(raw.related_memories),
    retrieval_count: Number.isFinite(retrievalCount) ? retrievalCount : 0,
    last_accessed_at: nonEmptyText(raw.last_accessed_at) ?? null,
    session_id: sessionId,
    metadata: isRecord(raw.metadata) ? raw.metadata : {},
    projectPath: project.path,
    files,
    commands,
    urls,
    createdAt,
  };
}

export function defaultJournal(project: JournalProject, now: string): MemoryJournal {
  return {
    version: JOURNAL_VERSION,
    project_id: project.id,
    project_path: project.path,
    projectPath: project.path,
    updated_at: now,
    updatedAt: now,
    memory_mode: "on",
    onboarded_at: null,
    content_repair_version: 1,
    entries: [],
  };
}

/** A parsed journal object in normal form, or null when it is not a journal. */
export function normaliseJournal(
  stored: unknown,
  project: JournalProject,
  now: string,
  newId: () => string,
): MemoryJournal | null {
  if (!isRecord(stored) || !Array.isArray(stored.entries)) return null;
  const updatedAt = nonEmptyText(stored.updated_at) ?? nonEmptyText(stored.updatedAt) ?? now;
  return {
    version: JOURNAL_VERSION,
    project_id: project.id,
    project_path: project.path,
    projectPath: project.path,
    updated_at: updatedAt,
    updatedAt,
    memory_mode: oneOf(MEMORY_MODES, stored.memory_mode, "on"),
    onboarded_at: nonEmptyText(stored.onboarded_at) ?? null,
    content_repair_version: typeof stored.content_repair_version === "number" ? stored.content_repair_version : 0,
    entries: stored.entries.map((entry) => normaliseMemoryEntry(entry, project, now, newId)),
  };
}

/** The journal as written: entries normalised, the newest 2000 kept, times set to `now`. */
export function journalForWriting(
  journal: MemoryJournal,
  project: JournalProject,
  now: string,
  newId: () => string,
): MemoryJournal {
  const entries = journal.entries
    .slice(-MAX_JOURNAL_ENTRIES)
    .map((entry) => normaliseMemoryEntry(entry, project, now, newId));
  return {
    version: JOURNAL_VERSION,
    project_id: project.id,
    project_path: project.path,
    projectPath: project.path,
    updated_at: now,
    updatedAt: now,
    memory_mode: oneOf(MEMORY_MODES, journal.memory_mode, "on"),
    onboarded_at: journal.onboarded_at ?? null,
    content_repair_version: journal.content_repair_version ?? 0,
    entries,
  };
}

/** Distinct non-blank original requests an entry keeps in its metadata. */
export function originalRequestsOf(entry: MemoryEntry): string[] {
  const stored = entry.metadata.original_requests;
  if (!Array.isArray(stored)) return [];
  const distinct: string[] = [];
  for (const request of stored) {
    if (typeof request === "string" && request.trim().length > 0 && !distinct.includes(request)) distinct.push(request);
  }
  return distinct;
}
