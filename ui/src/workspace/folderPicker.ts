// The folder picker's ranking and the per-project recent destinations.

import { pathKey, samePath, isInside } from "../base/paths";

export const RECENT_FOLDERS_LIMIT = 6;
export const PICKER_ROWS = 60;
const recentKey = (project: string) => `tovrane.explorer.recentFolders:${pathKey(project)}`;

export function readRecentFolders(project: string): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(recentKey(project)) ?? "[]");
    return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
  } catch {
    return [];
  }
}

export function rememberRecentFolder(project: string, folder: string) {
  const next = [folder, ...readRecentFolders(project).filter((entry) => !samePath(entry, folder))].slice(
    0,
    RECENT_FOLDERS_LIMIT,
  );
  try {
    localStorage.setItem(recentKey(project), JSON.stringify(next));
  } catch {
    // The list is a convenience.
  }
}

/** The score of a folder's relative path for a lower-cased query; null when it does not match. */
export function scoreFolder(relative: string, query: string): number | null {
  const path = relative.toLowerCase();
  const last = path.split("/").at(-1) ?? path;
  if (last === query) return 0;
  if (last.startsWith(query)) return 1;
  if (last.includes(query)) return 2;
  if (path.includes(query)) return 3;
  let at = 0;
  let skipped = 0;
  for (const char of query.replaceAll(" ", "")) {
    const found = path.indexOf(char, at);
    if (found < 0) return null;
    skipped += found - at;
    at = found + 1;
  }
  return 4 + Math.min(skipped, 60) / 60;
}

/** The longest word of a query (split at white space and "/"), for the back end's search. */
export function longestWord(query: string): string {
  return query.split(/[\s/]+/).reduce((best, word) => (word.length > best.length ? word : best), "");
}

export interface PickerCandidate {
  path: string;
  relative: string;
  recent: boolean;
}

/** Ranked rows for a query: score, then fewer segments; at most 60. */
export function rankFolders(candidates: readonly PickerCandidate[], query: string): PickerCandidate[] {
  const scored: { candidate: PickerCandidate; score: number }[] = [];
  for (const candidate of candidates) {
    const score = scoreFolder(candidate.relative, query);
    if (score !== null) scored.push({ candidate, score: candidate.recent ? score - 0.5 : score });
  }
  scored.sort(
    (a, b) => a.score - b.score || a.candidate.relative.split("/").length - b.candidate.relative.split("/").length,
  );
  return scored.slice(0, PICKER_ROWS).map((entry) => entry.candidate);
}

/** Candidates without repeats and inside the project (the root included). */
export function uniqueInProject(paths: readonly string[], project: string): string[] {
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const path of paths) {
    const key = pathKey(path);
    if (seen.has(key) || !(samePath(path, project) || isInside(path, project))) continue;
    seen.add(key);
    kept.push(path);
  }
  return kept;
}
