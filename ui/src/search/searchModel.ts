// The search panel's plain parts, apart from its state so they can be tested
// as tables: stored options, history and scope, merging batches, the rows of
// the result list, replace targets and previews, the folders to choose from,
// and the texts the panel shows.

import type {
  ReplaceOutcome,
  ReplaceTarget,
  UndoOutcome,
  WorkspaceSearchBatch,
  WorkspaceSearchFileResult,
  WorkspaceSearchNameResult,
  WorkspaceSearchOptions,
  WorkspaceSearchRow,
} from "../invoke";
import { nameOf, normalisePath, toSlashes } from "../base/paths";
import { SCOPE_KEY } from "../frame/searchInFile";

export const OPTIONS_KEY = "tovrane:search-options";
export const HISTORY_KEY = "tovrane:search-history";
export { SCOPE_KEY, SEARCH_IN_FILE_EVENT } from "../frame/searchInFile";
export const HISTORY_LIMIT = 12;
export const NAMES_SHOWN = 5;

export interface StoredOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  usePattern: boolean;
  showContext: boolean;
  includeIgnored: boolean;
}

export const DEFAULT_OPTIONS: StoredOptions = {
  caseSensitive: false,
  wholeWord: false,
  usePattern: false,
  showContext: false,
  includeIgnored: false,
};

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Stored options; missing keys take the default and unreadable JSON gives all defaults. */
export function readOptions(): StoredOptions {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(OPTIONS_KEY) ?? "null");
    if (!parsed || typeof parsed !== "object") return { ...DEFAULT_OPTIONS };
    const stored = parsed as Record<string, unknown>;
    const flag = (key: keyof StoredOptions) => (typeof stored[key] === "boolean" ? (stored[key] as boolean) : false);
    return {
      caseSensitive: flag("caseSensitive"),
      wholeWord: flag("wholeWord"),
      usePattern: flag("usePattern"),
      showContext: flag("showContext"),
      includeIgnored: flag("includeIgnored"),
    };
  } catch {
    return { ...DEFAULT_OPTIONS };
  }
}

export function writeOptions(options: StoredOptions): void {
  try {
    storage()?.setItem(OPTIONS_KEY, JSON.stringify(options));
  } catch {
    // Storage refused: the options last until the page reloads.
  }
}

export function readHistory(): string[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(HISTORY_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((entry): entry is string => typeof entry === "string").slice(0, HISTORY_LIMIT);
  } catch {
    return [];
  }
}

/** The query moved to the front (its older copy removed), 12 kept; an empty query changes nothing. */
export function withQueryStored(history: readonly string[], query: string): string[] {
  if (query.trim() === "") return [...history];
  return [query, ...history.filter((entry) => entry !== query)].slice(0, HISTORY_LIMIT);
}

export function writeHistory(history: readonly string[]): void {
  try {
    storage()?.setItem(HISTORY_KEY, JSON.stringify(history));
  } catch {
    // Storage refused.
  }
}

/** The file the search was scoped to from outside the panel before it mounted. */
export function readScope(): string[] {
  try {
    const scope = sessionStorage.getItem(SCOPE_KEY);
    return scope ? [scope] : [];
  } catch {
    return [];
  }
}

export function forgetScope(): void {
  try {
    sessionStorage.removeItem(SCOPE_KEY);
  } catch {
    // Storage refused.
  }
}

export function searchOptions(options: StoredOptions, include: string[], exclude: string[]): WorkspaceSearchOptions {
  return {
    caseSensitive: options.caseSensitive,
    wholeWord: options.wholeWord,
    usePattern: options.usePattern,
    include,
    exclude,
    contextLines: options.showContext ? 2 : 0,
    includeIgnored: options.includeIgnored,
  };
}

// Results of the current search.

export interface SearchResults {
  files: Map<string, WorkspaceSearchFileResult>;
  /** The file results ordered by `relative`, kept in order as batches merge. */
  ordered: WorkspaceSearchFileResult[];
  /** The sum of the files' `match_count`. */
  matchCount: number;
  names: WorkspaceSearchNameResult[];
  filesSearched: number;
  error: string | null;
  limitHit: boolean;
  done: boolean;
  cancelled: boolean;
}

export const emptyResults = (): SearchResults => ({
  files: new Map(),
  ordered: [],
  matchCount: 0,
  names: [],
  filesSearched: 0,
  error: null,
  limitHit: false,
  done: false,
  cancelled: false,
});

const byRelative = (a: WorkspaceSearchFileResult, b: WorkspaceSearchFileResult) =>
  a.relative < b.relative ? -1 : a.relative > b.relative ? 1 : 0;

/**
 * Adds one batch in place; answers whether rows arrived. A later result for a
 * path replaces the earlier one. The ordered list takes the batch by one
 * merge, so a batch costs its own sort plus one pass, not a sort of all files.
 */
export function mergeBatch(results: SearchResults, batch: WorkspaceSearchBatch): boolean {
  if (batch.files.length > 0) {
    const arriving = new Map<string, WorkspaceSearchFileResult>();
    for (const file of batch.files) arriving.set(file.path, file);
    let replaced = false;
    for (const [path, file] of arriving) {
      const earlier = results.files.get(path);
      if (earlier) {
        replaced = true;
        results.matchCount -= earlier.match_count;
      }
      results.files.set(path, file);
      results.matchCount += file.match_count;
    }
    const kept = replaced ? results.ordered.filter((file) => !arriving.has(file.path)) : results.ordered;
    const incoming = [...arriving.values()].sort(byRelative);
    const merged: WorkspaceSearchFileResult[] = new Array(kept.length + incoming.length);
    let k = 0;
    let i = 0;
    for (let at = 0; at < merged.length; at += 1) {
      merged[at] =
        i >= incoming.length || (k < kept.length && byRelative(kept[k]!, incoming[i]!) <= 0)
          ? kept[k++]!
          : incoming[i++]!;
    }
    results.ordered = merged;
  }
  results.names.push(...batch.names);
  results.filesSearched = batch.files_searched;
  if (batch.error) results.error = batch.error;
  if (batch.done) {
    results.done = true;
    results.cancelled = batch.cancelled;
    results.limitHit = batch.limit_hit;
  }
  return batch.files.length > 0 || batch.names.length > 0;
}

/** File results sorted by `relative` (plain code-unit order). */
export function sortedFiles(results: SearchResults): WorkspaceSearchFileResult[] {
  return results.ordered;
}

export function sortedNames(names: readonly WorkspaceSearchNameResult[]): WorkspaceSearchNameResult[] {
  return [...names].sort(
    (a, b) =>
      b.score - a.score ||
      a.relative.length - b.relative.length ||
      (a.relative < b.relative ? -1 : a.relative > b.relative ? 1 : 0),
  );
}

// The rows of the result list.

export type ResultRow =
  | { kind: "section"; text: string }
  | { kind: "name"; name: WorkspaceSearchNameResult }
  | { kind: "more"; hidden: number }
  | { kind: "file"; file: WorkspaceSearchFileResult }
  | { kind: "match"; file: WorkspaceSearchFileResult; row: WorkspaceSearchRow; before: string[]; after: string[] };

export const ROW_HEIGHTS = { section: 26, name: 28, more: 26, file: 30, match: 26, contextLine: 17 } as const;

export function rowHeight(row: ResultRow): number {
  if (row.kind === "match") return ROW_HEIGHTS.match + ROW_HEIGHTS.contextLine * (row.before.length + row.after.length);
  return ROW_HEIGHTS[row.kind];
}

export const isSelectable = (row: ResultRow) => row.kind !== "section";

const plural = (count: number, one: string, many: string) => (count === 1 ? one : many);

// One formatter for the locale's grouping: toLocaleString builds a new one on
// every call, which shows while batches stream in.
const grouping = new Intl.NumberFormat();
const tenths = new Intl.NumberFormat(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
/** A count with the locale's grouping. */
export const formatCount = (count: number) => grouping.format(count);

// A file result never changes once merged (a later one replaces it), so its
// rows are built once, not again on every rebuild of the list.
const rowsOfFile = new WeakMap<WorkspaceSearchFileResult, ResultRow[]>();

/**
 * A file's match rows with their context lines trimmed so no line shows twice:
 * a row's before-lines start after the previous row's last shown line, its
 * after-lines stop before the next row's line.
 */
export function matchRows(file: WorkspaceSearchFileResult): ResultRow[] {
  const known = rowsOfFile.get(file);
  if (known) return known;
  const rows: ResultRow[] = [];
  let lastShown = 0;
  file.rows.forEach((row, index) => {
    const next = file.rows[index + 1];
    const firstBefore = row.line - row.before.length;
    const before = row.before.filter((_, offset) => firstBefore + offset > lastShown);
    const after = next ? row.after.filter((_, offset) => row.line + 1 + offset < next.line) : [...row.after];
    rows.push({ kind: "match", file, row, before, after });
    lastShown = row.line + after.length;
  });
  rowsOfFile.set(file, rows);
  return rows;
}

export function buildRows(
  files: readonly WorkspaceSearchFileResult[],
  names: readonly WorkspaceSearchNameResult[],
  namesExpanded: boolean,
  collapsed: ReadonlySet<string>,
): ResultRow[] {
  const rows: ResultRow[] = [];
  if (names.length > 0) {
    rows.push({
      kind: "section",
      text: names.length === 1 ? "1 file name matches" : `${formatCount(names.length)} file names match`,
    });
    const shown = namesExpanded ? names : names.slice(0, NAMES_SHOWN);
    for (const name of shown) rows.push({ kind: "name", name });
    if (shown.length < names.length) rows.push({ kind: "more", hidden: names.length - shown.length });
  }
  if (files.length > 0) {
    if (names.length > 0) rows.push({ kind: "section", text: "Inside files" });
    for (const file of files) {
      rows.push({ kind: "file", file });
      if (!collapsed.has(file.path)) for (const row of matchRows(file)) rows.push(row);
    }
  }
  return rows;
}

export const moreNamesText = (hidden: number) =>
  `Show ${formatCount(hidden)} more file ${plural(hidden, "name", "names")}`;

/** The preview split into plain and highlighted pieces, ranges shifted by the preview's start and clipped. */
export function highlightPieces(row: WorkspaceSearchRow): { text: string; hit: boolean; start: number }[] {
  const pieces: { text: string; hit: boolean; start: number }[] = [];
  let at = 0;
  const spans = row.ranges
    .map(([start, end]) => [
      Math.max(0, start - row.preview_start),
      Math.min(row.preview.length, end - row.preview_start),
    ])
    .filter(([start, end]) => end! > start!)
    .sort((a, b) => a[0]! - b[0]!);
  for (const [start, end] of spans) {
    if (start! < at) continue;
    if (start! > at) pieces.push({ text: row.preview.slice(at, start), hit: false, start: at });
    pieces.push({ text: row.preview.slice(start, end), hit: true, start: start! });
    at = end!;
  }
  if (at < row.preview.length) pieces.push({ text: row.preview.slice(at), hit: false, start: at });
  return pieces;
}

/** Where a match row opens: 1-based line, and the first range as 1-based UTF-16 columns. */
export function matchLocation(row: WorkspaceSearchRow): { line: number; column: number; endColumn: number } {
  const [start, end] = row.ranges[0] ?? [0, 0];
  return { line: row.line, column: start + 1, endColumn: end + 1 };
}

// Replace.

export const spotKey = (path: string, line: number, start: number) => `${path}\u0000${line}\u0000${start}`;

/** Ticked spots per file; files without any are left out. */
export function buildTargets(
  files: readonly WorkspaceSearchFileResult[],
  unticked: ReadonlySet<string>,
): ReplaceTarget[] {
  const targets: ReplaceTarget[] = [];
  for (const file of files) {
    const spots = file.rows.flatMap((row) =>
      row.ranges
        .filter(([start]) => !unticked.has(spotKey(file.path, row.line, start)))
        .map(([start]) => ({ line: row.line, start })),
    );
    if (spots.length > 0) targets.push({ path: file.path, spots });
  }
  return targets;
}

export const rowSpotKeys = (path: string, row: WorkspaceSearchRow) =>
  row.ranges.map(([start]) => spotKey(path, row.line, start));

export const fileSpotKeys = (file: WorkspaceSearchFileResult) =>
  file.rows.flatMap((row) => rowSpotKeys(file.path, row));

export const countSpots = (targets: readonly ReplaceTarget[]) =>
  targets.reduce((sum, target) => sum + (target.spots?.length ?? 0), 0);

/** The replacement shown for a matched text. */
export function previewReplacement(
  matched: string,
  query: string,
  replacement: string,
  options: Pick<StoredOptions, "usePattern" | "caseSensitive">,
): string {
  if (!options.usePattern) return replacement;
  const browserForm = replacement.replace(/\$\{(\d+)\}/g, "$$$1").replace(/\$\{([A-Za-z_][A-Za-z0-9_]*)\}/g, "$$<$1>");
  try {
    const pattern = new RegExp(query, options.caseSensitive ? "u" : "iu");
    return matched.replace(pattern, browserForm);
  } catch {
    return replacement;
  }
}

export function confirmText(matches: number, files: number, replacement: string): string {
  const what = `Replace ${formatCount(matches)} ${plural(matches, "match", "matches")} in ${formatCount(files)} ${plural(files, "file", "files")}`;
  return replacement === "" ? `${what} with nothing (delete them)?` : `${what} with ${replacement}?`;
}

/** Targets less the files with unsaved changes, and the message when nothing is left. */
export function withoutUnsaved(
  targets: readonly ReplaceTarget[],
  unsaved: readonly string[],
): { targets: ReplaceTarget[]; skipped: string[]; refusal: string | null } {
  const unsavedSet = new Set(unsaved);
  const kept = targets.filter((target) => !unsavedSet.has(target.path));
  const skipped = targets.filter((target) => unsavedSet.has(target.path)).map((target) => target.path);
  if (kept.length > 0) return { targets: kept, skipped, refusal: null };
  if (skipped.length === 1)
    return { targets: kept, skipped, refusal: `Save ${nameOf(skipped[0]!)} first, then replace again.` };
  if (skipped.length > 1)
    return { targets: kept, skipped, refusal: `Save ${skipped.length} files first, then replace again.` };
  return { targets: kept, skipped, refusal: "Nothing selected to replace." };
}

export function replaceOutcomeLines(outcome: ReplaceOutcome, unsavedSkipped: number): string[] {
  let first = `Replaced ${formatCount(outcome.replacements)} ${plural(outcome.replacements, "match", "matches")} in ${formatCount(outcome.filesChanged)} ${plural(outcome.filesChanged, "file", "files")}.`;
  if (unsavedSkipped > 0) {
    first += ` Skipped ${unsavedSkipped} ${plural(unsavedSkipped, "file", "files")} with unsaved changes. Save, then replace again.`;
  }
  return [first, ...outcome.skipped.map((skip) => `${nameOf(skip.path)}: ${skip.reason}`)];
}

export function undoOutcomeText(outcome: UndoOutcome): string {
  const restored = `${formatCount(outcome.restored)} ${plural(outcome.restored, "file", "files")}`;
  if (outcome.skipped.length === 0) return `Undone. Restored ${restored}.`;
  const count = outcome.skipped.length;
  return `Restored ${restored}. ${count} changed since and ${plural(count, "was", "were")} left as is.`;
}

// Status texts.

export function elapsedText(ms: number): string {
  if (ms < 1000) return `${formatCount(Math.max(1, Math.round(ms)))} ms`;
  return `${tenths.format(ms / 1000)} s`;
}

export function statusText(state: {
  query: string;
  searching: boolean;
  results: SearchResults;
  includeIgnored: boolean;
  elapsedMs: number | null;
}): string {
  const { results } = state;
  if (state.query.trim() === "") {
    return state.includeIgnored
      ? "Includes ignored files · skips dependencies and build output"
      : "Skips ignored files, dependencies and build output";
  }
  if (state.searching) return `Searching… ${formatCount(results.filesSearched)} files checked`;
  const files = results.files.size;
  const matches = results.matchCount;
  const names = results.names.length;
  if (files === 0 && names === 0) return `No matches · ${formatCount(results.filesSearched)} files checked`;
  const parts = [
    `${formatCount(matches)} ${plural(matches, "match", "matches")} in ${formatCount(files)} ${plural(files, "file", "files")}`,
  ];
  if (names > 0) parts.push(`${formatCount(names)} ${plural(names, "name", "names")}`);
  if (state.elapsedMs !== null) parts.push(elapsedText(state.elapsedMs));
  return parts.join(" · ");
}

export function nothingFoundHint(options: StoredOptions, include: string[], exclude: string[]): string | null {
  const ideas: string[] = [];
  if (options.caseSensitive) ideas.push("turn off Match case");
  if (options.wholeWord) ideas.push("turn off Whole word");
  if (include.length > 0) ideas.push("search the whole project");
  if (exclude.length > 0) ideas.push("stop skipping folders");
  if (!options.includeIgnored) ideas.push("include ignored files");
  const [a, b] = ideas;
  if (!a) return null;
  return b ? `Try to ${a} or ${b}.` : `Try to ${a}.`;
}

export function limitText(results: SearchResults): string {
  const shown = results.matchCount;
  return `Showing the first ${formatCount(shown)} matches. Add more words or pick folders to narrow it down.`;
}

/** A path relative to the workspace folder, with "/" separators. */
export function displayPath(path: string, workspace: string | null): string {
  const normal = toSlashes(path);
  if (!workspace) return normal;
  const root = normalisePath(workspace);
  if (normal === root) return ".";
  return normal.startsWith(root + "/") ? normal.slice(root.length + 1) : normal;
}

// The folder chooser.

export interface FileTreeItem {
  path: string;
  isDirectory: boolean;
  children?: FileTreeItem[];
}

const FOLDERS_SHOWN = 200;

/** The tree's first item's parent folder. */
export function workspaceOf(items: readonly FileTreeItem[]): string | null {
  const first = items[0]?.path;
  if (!first) return null;
  const cut = Math.max(first.lastIndexOf("/"), first.lastIndexOf("\\"));
  return cut > 0 ? first.slice(0, cut) : null;
}

/** The tree's folders, depth first, whose shown path holds the filter's text, at most FOLDERS_SHOWN. */
export function folderChoices(items: readonly FileTreeItem[], filter: string, workspace: string | null): string[] {
  const folders: string[] = [];
  const visit = (list: readonly FileTreeItem[]) => {
    for (const item of list) {
      if (!item.isDirectory) continue;
      folders.push(item.path);
      if (item.children) visit(item.children);
    }
  };
  visit(items);
  const needle = filter.trim().toLowerCase();
  return folders.filter((path) => displayPath(path, workspace).toLowerCase().includes(needle)).slice(0, FOLDERS_SHOWN);
}
