// Line diff of two texts for the review view and the change counts: common
// ends trimmed, an exact LCS table for small middles, Myers with a step and
// work cap for large ones, then blocks with three lines of context.

import { agentHash, reviewHash } from "./hashes";

export interface DiffLine {
  kind: "context" | "added" | "removed";
  text: string;
  origLine: number | null;
  modLine: number | null;
}

export interface DiffHunk {
  id: string;
  lines: DiffLine[];
  addedCount: number;
  removedCount: number;
  accepted: boolean | null;
}

export const EXACT_CELL_LIMIT = 450_000;
export const MYERS_MAX_STEPS = 2048;
export const MYERS_WORK_BUDGET = 8_000_000;
export const CONTEXT_LINES = 3;

export const WORK_BUDGET_TEXT =
  "Inline comparison exceeded its work budget. Full-file accept/reject is still available.";
export const STEP_BUDGET_TEXT =
  "This diff exceeds the inline comparison budget. Full-file accept/reject is still available.";

/** A failure whose message is meant for the user as it stands. */
export class DiffBudgetError extends Error {}

/** Lines split at CRLF, LF or CR; an empty text has none. */
export const splitLines = (text: string): string[] => (text === "" ? [] : text.split(/\r\n|\n|\r/));

export type Op = 0 | 1 | 2; // context, removed, added

/** Edit operations of the middles by the exact table, read forwards. */
function exactOps(old: Int32Array, next: Int32Array): Op[] {
  const n = old.length;
  const m = next.length;
  const width = m + 1;
  const table = new Int32Array((n + 1) * width);
  for (let i = 1; i <= n; i += 1) {
    for (let j = 1; j <= m; j += 1) {
      table[i * width + j] =
        old[i - 1] === next[j - 1]
          ? table[(i - 1) * width + j - 1]! + 1
          : Math.max(table[(i - 1) * width + j]!, table[i * width + j - 1]!);
    }
  }
  const ops: Op[] = [];
  let i = n;
  let j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && old[i - 1] === next[j - 1]) {
      ops.push(0);
      i -= 1;
      j -= 1;
    } else if (j > 0 && (i === 0 || table[i * width + j - 1]! >= table[(i - 1) * width + j]!)) {
      ops.push(2);
      j -= 1;
    } else {
      ops.push(1);
      i -= 1;
    }
  }
  return ops.reverse();
}

/** Edit operations of the middles by the O(ND) search; throws DiffBudgetError past its caps. */
export function myersOps(old: Int32Array, next: Int32Array): Op[] {
  const n = old.length;
  const m = next.length;
  const inOld = new Set(old);
  if (!next.some((line) => inOld.has(line))) return [...new Array<Op>(n).fill(1), ...new Array<Op>(m).fill(2)];

  const maxSteps = Math.min(n + m, MYERS_MAX_STEPS);
  const offset = maxSteps + 1;
  const furthest = new Int32Array(2 * offset + 1);
  // furthest[] as it stood before each step d, for the trace back.
  const trace: Int32Array[] = [];
  let work = 0;
  let reached = -1;
  search: for (let d = 0; d <= maxSteps; d += 1) {
    trace.push(furthest.slice(offset - d - 1, offset + d + 2));
    for (let k = -d; k <= d; k += 2) {
      work += 1;
      let x =
        k === -d || (k !== d && furthest[offset + k - 1]! < furthest[offset + k + 1]!)
          ? furthest[offset + k + 1]!
          : furthest[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && old[x] === next[y]) {
        x += 1;
        y += 1;
        work += 1;
      }
      if (work > MYERS_WORK_BUDGET) throw new DiffBudgetError(WORK_BUDGET_TEXT);
      furthest[offset + k] = x;
      if (x >= n && y >= m) {
        reached = d;
        break search;
      }
    }
  }
  if (reached < 0) throw new DiffBudgetError(STEP_BUDGET_TEXT);

  const ops: Op[] = [];
  let x = n;
  let y = m;
  for (let d = reached; d > 0; d -= 1) {
    const before = trace[d]!; // index i holds diagonal i - d - 1
    const at = (k: number) => before[k + d + 1]!;
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const previousK = down ? k + 1 : k - 1;
    const previousX = at(previousK);
    const previousY = previousX - previousK;
    const startX = down ? previousX : previousX + 1;
    while (x > startX) {
      ops.push(0);
      x -= 1;
      y -= 1;
    }
    ops.push(down ? 2 : 1);
    x = previousX;
    y = previousY;
  }
  while (x > 0) {
    ops.push(0);
    x -= 1;
  }
  return ops.reverse();
}

/** The diff lines of two texts (Myers allowed); throws DiffBudgetError when it gives up. */
export function lineDiff(original: string, modified: string): DiffLine[] {
  const oldLines = splitLines(original);
  const newLines = splitLines(modified);
  let head = 0;
  const shorter = Math.min(oldLines.length, newLines.length);
  while (head < shorter && oldLines[head] === newLines[head]) head += 1;
  let tail = 0;
  while (tail < shorter - head && oldLines[oldLines.length - 1 - tail] === newLines[newLines.length - 1 - tail]) {
    tail += 1;
  }
  const oldEnd = oldLines.length - tail;
  const newEnd = newLines.length - tail;
  const n = oldEnd - head;
  const m = newEnd - head;

  // Lines as small integers so comparisons are cheap.
  const ids = new Map<string, number>();
  const idsOf = (lines: string[], from: number, to: number) => {
    const result = new Int32Array(to - from);
    for (let index = from; index < to; index += 1) {
      const line = lines[index]!;
      let id = ids.get(line);
      if (id === undefined) ids.set(line, (id = ids.size));
      result[index - from] = id;
    }
    return result;
  };

  let ops: Op[];
  if (n === 0 || m === 0 || n * m > EXACT_CELL_LIMIT) {
    ops =
      n > 0 && m > 0
        ? myersOps(idsOf(oldLines, head, oldEnd), idsOf(newLines, head, newEnd))
        : [...new Array<Op>(n).fill(1), ...new Array<Op>(m).fill(2)];
  } else {
    ops = exactOps(idsOf(oldLines, head, oldEnd), idsOf(newLines, head, newEnd));
  }

  const lines: DiffLine[] = [];
  for (let index = 0; index < head; index += 1) {
    lines.push({ kind: "context", text: oldLines[index]!, origLine: index + 1, modLine: index + 1 });
  }
  let o = head;
  let w = head;
  for (const op of ops) {
    if (op === 0) {
      lines.push({ kind: "context", text: oldLines[o]!, origLine: o + 1, modLine: w + 1 });
      o += 1;
      w += 1;
    } else if (op === 1) {
      lines.push({ kind: "removed", text: oldLines[o]!, origLine: o + 1, modLine: null });
      o += 1;
    } else {
      lines.push({ kind: "added", text: newLines[w]!, origLine: null, modLine: w + 1 });
      w += 1;
    }
  }
  for (let index = 0; index < tail; index += 1) {
    lines.push({
      kind: "context",
      text: oldLines[oldEnd + index]!,
      origLine: oldEnd + index + 1,
      modLine: newEnd + index + 1,
    });
  }
  return lines;
}

/** Changed lines widened by three lines each side; touching marks join into one block. */
export function buildHunks(lines: readonly DiffLine[]): DiffHunk[] {
  const marked = new Uint8Array(lines.length);
  lines.forEach((line, index) => {
    if (line.kind === "context") return;
    const from = Math.max(0, index - CONTEXT_LINES);
    const to = Math.min(lines.length - 1, index + CONTEXT_LINES);
    for (let at = from; at <= to; at += 1) marked[at] = 1;
  });
  const hunks: DiffHunk[] = [];
  let index = 0;
  while (index < lines.length) {
    if (!marked[index]) {
      index += 1;
      continue;
    }
    const start = index;
    while (index < lines.length && marked[index]) index += 1;
    const block = lines.slice(start, index);
    hunks.push({
      id: `hunk-${hunks.length}`,
      lines: block,
      addedCount: block.filter((line) => line.kind === "added").length,
      removedCount: block.filter((line) => line.kind === "removed").length,
      accepted: null,
    });
  }
  return hunks;
}

export type ReviewDiffAnswer = { diffLines: DiffLine[]; hunks: DiffHunk[] } | { error: string };

export const INLINE_CHANGES_FAILED = "Unable to calculate inline changes.";

export function answerReviewDiff(request: { original: string; modified: string }): ReviewDiffAnswer {
  try {
    const diffLines = lineDiff(request.original, request.modified);
    return { diffLines, hunks: buildHunks(diffLines) };
  } catch (failure) {
    return { error: failure instanceof DiffBudgetError ? failure.message : INLINE_CHANGES_FAILED };
  }
}

// Change analysis.

export interface HashPair {
  review: string;
  agent: string;
}

export interface ChangeAnalysis {
  added: number;
  deleted: number;
  lineSummary: string;
  originalHashes: HashPair;
  modifiedHashes: HashPair;
}

/** Lines as the diff splits them, less one final empty line (a trailing line break). */
function countedLines(text: string): string[] {
  const lines = splitLines(text);
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

function commonEnds(a: readonly string[], b: readonly string[]): { head: number; tail: number } {
  const shorter = Math.min(a.length, b.length);
  let head = 0;
  while (head < shorter && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < shorter - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
  return { head, tail };
}

/** Counts without the diff: whole middles past the table's size, else middles less their LCS. */
function fallbackCounts(original: string, modified: string): { added: number; deleted: number } {
  const a = countedLines(original);
  const b = countedLines(modified);
  if (original === "") return { added: b.length, deleted: 0 };
  if (modified === "") return { added: 0, deleted: a.length };
  const { head, tail } = commonEnds(a, b);
  const oldMiddle = a.slice(head, a.length - tail);
  const newMiddle = b.slice(head, b.length - tail);
  const n = oldMiddle.length;
  const m = newMiddle.length;
  if (n === 0 || m === 0 || n * m > EXACT_CELL_LIMIT) return { added: m, deleted: n };
  let previous = new Int32Array(m + 1);
  let row = new Int32Array(m + 1);
  for (let i = 1; i <= n; i += 1) {
    for (let j = 1; j <= m; j += 1) {
      row[j] = oldMiddle[i - 1] === newMiddle[j - 1] ? previous[j - 1]! + 1 : Math.max(previous[j]!, row[j - 1]!);
    }
    [previous, row] = [row, previous];
  }
  const common = previous[m]!;
  return { added: m - common, deleted: n - common };
}

export function lineSummary(original: string, modified: string): string {
  const a = countedLines(original);
  const b = countedLines(modified);
  if (original === modified || (a.length === b.length && a.every((line, index) => line === b[index]))) {
    return "no line changes";
  }
  const { head, tail } = commonEnds(a, b);
  const start = head + 1;
  const end = Math.max(start, b.length - tail);
  return end === start ? `L${start}` : `L${start}-L${end}`;
}

// The text's last line break ends its last line; it does not start another one.
const withoutFinalBreak = (text: string) => text.replace(/(?:\r\n|\n|\r)$/, "");

export function analyseChange(original: string, modified: string): ChangeAnalysis {
  let counts: { added: number; deleted: number };
  try {
    const lines = lineDiff(withoutFinalBreak(original), withoutFinalBreak(modified));
    counts = {
      added: lines.filter((line) => line.kind === "added").length,
      deleted: lines.filter((line) => line.kind === "removed").length,
    };
  } catch {
    counts = fallbackCounts(original, modified);
  }
  return {
    ...counts,
    lineSummary: lineSummary(original, modified),
    originalHashes: { review: reviewHash(original), agent: agentHash(original) },
    modifiedHashes: { review: reviewHash(modified), agent: agentHash(modified) },
  };
}

export const CHANGE_ANALYSIS_FAILED = "Unable to calculate file changes.";

export type ChangeAnalysisAnswer = { id: number; result: ChangeAnalysis } | { id: number; error: string };

export function answerChangeAnalysis(request: {
  id: number;
  original: string;
  modified: string;
}): ChangeAnalysisAnswer {
  try {
    if (typeof request.original !== "string" || typeof request.modified !== "string") throw new TypeError();
    return { id: request.id, result: analyseChange(request.original, request.modified) };
  } catch {
    return { id: request.id, error: CHANGE_ANALYSIS_FAILED };
  }
}
