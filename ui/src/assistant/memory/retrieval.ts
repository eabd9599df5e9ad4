// Ranking of journal entries for a query and the texts handed to the agent.
// Scores are plain sums of where each term occurs (title weighs most); the
// store applies the ranking and records the retrievals.

import { type MemoryEntry, originalRequestsOf } from "./journal";

export interface MemorySearchOptions {
  scope?: string;
  maxEntries?: number;
  includeArchived?: boolean;
}

export interface MemorySearchHit {
  entry: MemoryEntry;
  score: number;
  matchedTerms: string[];
}

export const DEFAULT_SEARCH_ENTRIES = 10;
export const DEFAULT_BLOCK_ENTRIES = 14;

export function clampEntryCount(value: unknown, fallback: number): number {
  const count = typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : fallback;
  return Math.min(50, Math.max(1, count));
}

/** Lower-cased words: runs of letters, digits, "_", ".", "/" and "-"; each once. */
export function searchTerms(query: string): string[] {
  const terms = query.toLowerCase().split(/[^\p{L}\p{N}_./-]+/u);
  return [...new Set(terms.filter((term) => term.length > 0))];
}

const IMPORTANCE_BONUS: Record<string, number> = { critical: 5, high: 3, medium: 1 };

/** The entry's score for the terms and the terms it matched; no terms scores 1. */
export function scoreMemoryEntry(entry: MemoryEntry, terms: string[]): { score: number; matchedTerms: string[] } {
  if (terms.length === 0) return { score: 1, matchedTerms: [] };
  const title = entry.title.toLowerCase();
  const summary = entry.summary.toLowerCase();
  const tags = entry.tags.join(" ").toLowerCase();
  const files = entry.related_files.join(" ").toLowerCase();
  const content = entry.content.toLowerCase();
  const requests = originalRequestsOf(entry).map((request) => request.toLowerCase());
  let score = 0;
  const matchedTerms: string[] = [];
  for (const term of terms) {
    const termScore =
      (title.includes(term) ? 8 : 0) +
      (summary.includes(term) ? 5 : 0) +
      (tags.includes(term) ? 4 : 0) +
      (files.includes(term) ? 4 : 0) +
      (content.includes(term) ? 2 : 0) +
      (requests.some((request) => request.includes(term)) ? 5 : 0);
    if (termScore > 0) matchedTerms.push(term);
    score += termScore;
  }
  if (score === 0) return { score: 0, matchedTerms };
  score += (entry.status === "active" ? 2 : 0) + (IMPORTANCE_BONUS[entry.importance] ?? 0);
  return { score, matchedTerms };
}

function inScope(entry: MemoryEntry, scope: string): boolean {
  const wanted = scope.toLowerCase();
  return entry.type === wanted || entry.tags.some((tag) => tag.toLowerCase() === wanted);
}

function newerFirst(left: MemoryEntry, right: MemoryEntry): number {
  return Date.parse(right.updated_at) - Date.parse(left.updated_at) || 0;
}

/** The best entries for a query, best first (ties: most recently updated first). */
export function rankMemoryEntries(
  entries: MemoryEntry[],
  query: string,
  options: MemorySearchOptions = {},
): MemorySearchHit[] {
  const terms = searchTerms(query);
  if (query.trim().length > 0 && terms.length === 0) return [];
  const scope = options.scope?.trim() ?? "";
  const hits: MemorySearchHit[] = [];
  for (const entry of entries) {
    if (entry.status === "archived" && !options.includeArchived) continue;
    if (scope.length > 0 && !inScope(entry, scope)) continue;
    const { score, matchedTerms } = scoreMemoryEntry(entry, terms);
    if (score > 0) hits.push({ entry, score, matchedTerms });
  }
  hits.sort((left, right) => right.score - left.score || newerFirst(left.entry, right.entry));
  return hits.slice(0, clampEntryCount(options.maxEntries, DEFAULT_SEARCH_ENTRIES));
}

/** The newest entries that are not archived, newest first, as hits of score 1. */
export function newestMemoryEntries(entries: MemoryEntry[], limit: number): MemorySearchHit[] {
  return entries
    .filter((entry) => entry.status !== "archived")
    .map((entry, index) => ({ entry, index }))
    .sort((left, right) => newerFirst(left.entry, right.entry) || right.index - left.index)
    .slice(0, limit)
    .map(({ entry }) => ({ entry, score: 1, matchedTerms: [] }));
}

const REQUEST_BUDGET = 12000;
const REQUESTS_SHOWN = 8;

function originalRequestLines(entry: MemoryEntry): string[] {
  const requests = originalRequestsOf(entry);
  if (requests.length === 0) return [];
  let left = REQUEST_BUDGET;
  let cut = requests.length > REQUESTS_SHOWN;
  const shown = requests.slice(0, REQUESTS_SHOWN).map((request, index) => {
    const body = request.slice(0, left);
    left -= body.length;
    const truncated = body.length < request.length;
    if (truncated) cut = true;
    return { index, body, total_characters: request.length, truncated };
  });
  const lines = [`  original_requests: ${JSON.stringify(shown)}`, `  original_request_count: ${requests.length}`];
  if (cut) {
    lines.push(
      "  original_requests_note: Use read_project_memory with entryId, originalRequestIndex and startCharacter to read the remaining original text.",
    );
  }
  return lines;
}

/** The entry as lines for the agent; `full` adds its content. */
export function formatMemoryEntry(entry: MemoryEntry, full = false): string {
  const field = (name: string, value: string) => (value.length > 0 ? [`  ${name}: ${value}`] : []);
  const lines = [
    `- id: ${entry.id}`,
    ...field("type", entry.type),
    ...field("title", entry.title),
    ...field("summary", entry.summary),
    ...field("status", entry.status),
    ...field("importance", entry.importance),
    ...field("confidence", entry.confidence),
    ...field("created_at", entry.created_at),
    ...field("updated_at", entry.updated_at),
    ...originalRequestLines(entry),
    ...field("tags", entry.tags.join(", ")),
    ...field("related_files", entry.related_files.join(", ")),
    ...field("related_commands", entry.related_commands.join(" | ")),
    ...field("related_urls", entry.related_urls.slice(0, 4).join(", ")),
    ...field("related_memories", entry.related_memories.join(", ")),
  ];
  if (full) lines.push(...field("content", entry.content));
  return lines.join("\n");
}

/** The "[STOWELD MEMORY]" block, or "" when there is nothing to show. */
export function memoryBlockText(hits: MemorySearchHit[], projectPath: string, query?: string, scope?: string): string {
  if (hits.length === 0) return "";
  const lines = [
    "[STOWELD MEMORY]",
    "Durable project memory retrieved on demand. Use as context, but verify current files/tools before editing.",
    `Project: ${projectPath}`,
  ];
  if (query && query.trim().length > 0) lines.push(`Query: ${query}`);
  if (scope && scope.trim().length > 0) lines.push(`Scope: ${scope}`);
  lines.push("");
  for (const hit of hits) {
    lines.push(formatMemoryEntry(hit.entry));
    if (hit.score > 1) lines.push(`  retrieval_score: ${hit.score}`);
    if (hit.matchedTerms.length > 0) lines.push(`  matched_terms: ${hit.matchedTerms.join(", ")}`);
  }
  lines.push("[END STOWELD MEMORY]");
  return lines.join("\n");
}
