// What the memory panel shows of the journal: order, filters with counts, and
// the facts of one card. Pure, so the rules are tested as tables.

import { failureText } from "../../models/failureText";
import type { MemoryEntry, MemoryMode } from "../journal";
import type { GitSnapshot } from "../gitSnapshot";
import { dispatchWindowEvent } from "../../../base/windowEvents";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-project-memory": { projectPath?: string } | undefined;
  }
}

export const OPEN_PROJECT_MEMORY_EVENT = "tovrane-open-project-memory";

/** Asks the window to show the memory panel (of the window's project unless another is named). */
export function openProjectMemory(projectPath?: string): void {
  dispatchWindowEvent(OPEN_PROJECT_MEMORY_EVENT, projectPath ? { projectPath } : {});
}

export const MODE_TEXTS: Record<MemoryMode, string> = {
  on: "Save useful long-term project memory automatically.",
  ask: "Ask before saving memory from the agent's work.",
  off: "Do not save new project memory.",
};

export const EXPORT_PASSKEY_INVALID = "Use 4-16 numbers for the export passkey, or clear it to export unlocked.";
export const IMPORT_PASSKEY_INVALID = "Enter the 4-16 digit passkey for this memory collection.";
export const WEAK_PASSKEY_NOTE =
  "Short passkeys are weak: anyone holding the file can try every 4-digit passkey in moments. Use more digits for sensitive memory.";
/** Passkeys shorter than this get the weak-passkey note. */
export const STRONG_PASSKEY_DIGITS = 10;

const time = (entry: MemoryEntry) => Date.parse(entry.updated_at) || Date.parse(entry.created_at) || 0;

/** Newest first (by the last change). */
export function newestFirst(entries: readonly MemoryEntry[]): MemoryEntry[] {
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((left, right) => time(right.entry) - time(left.entry) || right.index - left.index)
    .map(({ entry }) => entry);
}

export interface TypeFilter {
  type: string;
  label: string;
  count: number;
}

/** "All" first, then every type present, by count. */
export function typeFilters(entries: readonly MemoryEntry[]): TypeFilter[] {
  const counts = new Map<string, number>();
  for (const entry of entries) counts.set(entry.type, (counts.get(entry.type) ?? 0) + 1);
  const types = [...counts.entries()]
    .sort((left, right) => right[1] - left[1] || (left[0] < right[0] ? -1 : 1))
    .map(([type, count]) => ({ type, label: typeLabel(type), count }));
  return [{ type: "all", label: "All", count: entries.length }, ...types];
}

export function typeLabel(type: string): string {
  return type
    .split("-")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

/** Entries of a type ("all" for every one) whose title, summary, related files or tags hold the text. */
export function filterEntries(entries: readonly MemoryEntry[], type: string, text: string): MemoryEntry[] {
  const needle = text.trim().toLowerCase();
  return entries.filter((entry) => {
    if (type !== "all" && entry.type !== type) return false;
    if (needle.length === 0) return true;
    return [entry.title, entry.summary, entry.related_files.join(" "), entry.tags.join(" ")].some((field) =>
      field.toLowerCase().includes(needle),
    );
  });
}

export interface CardFacts {
  type: string;
  time: string;
  status: string | null;
  imported: boolean;
  importance: string | null;
  files: string[];
  moreFiles: number;
  git: string | null;
}

function isSnapshot(value: unknown): value is GitSnapshot {
  return typeof value === "object" && value !== null && "isRepo" in value;
}

export function formatTime(iso: string): string {
  const parsed = new Date(iso);
  if (Number.isNaN(parsed.getTime())) return iso;
  return parsed.toLocaleString(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export function cardFacts(entry: MemoryEntry): CardFacts {
  const snapshot = entry.metadata.git_snapshot;
  const git =
    isSnapshot(snapshot) && snapshot.isRepo
      ? `${snapshot.branch || "git"}@${snapshot.lastCommitShortHash || "no commit"}`
      : null;
  return {
    type: typeLabel(entry.type),
    time: formatTime(entry.updated_at || entry.created_at),
    status: entry.status === "active" ? null : entry.status,
    imported: entry.metadata.imported === true,
    importance: entry.importance === "high" || entry.importance === "critical" ? entry.importance : null,
    files: entry.related_files.slice(0, 3),
    moreFiles: Math.max(0, entry.related_files.length - 3),
    git,
  };
}

/** A failure's reason as the panel shows it: credentials redacted, no "Error: " prefix. */
export function reasonText(failure: unknown): string {
  return failureText(failure).replace(/^Error:\s*/, "");
}
