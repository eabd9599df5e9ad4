// The arithmetic of a block-by-block review: which diff lines the preview
// holds, where each block's zone goes, what the decisions add up to and the
// merged text that is written after a mix of accepted and rejected blocks.

import type { DiffHunk, DiffLine } from "../../base/editWorkers/lineDiff";

export const REVIEW_CHAR_LIMIT = 400_000;
export const REVIEW_BLOCK_LIMIT = 500;

export const TOO_LARGE = "This edit is too large for block-by-block review. Use Accept all or Reject all.";
export const TOO_MANY_BLOCKS = "This edit has too many blocks for interactive review. Use Accept all or Reject all.";
export const REVIEW_FAULT = "Unable to calculate inline changes. Retry the review.";
export const REVIEW_NOT_STARTED = "Unable to start inline review. Retry the review.";

export interface Preview {
  /** The preview lines joined with LF. */
  text: string;
  lineCount: number;
  /** For each diff line, its 1-based line in the preview, or 0 when the preview leaves it out. */
  lineMap: Int32Array;
}

/** The block each diff line belongs to (by index into `hunks`), or -1 outside every block. */
export function blockIndexOfLines(diffLines: readonly DiffLine[], hunks: readonly DiffHunk[]): Int32Array {
  const owner = new Int32Array(diffLines.length).fill(-1);
  const position = new Map<DiffLine, number>();
  diffLines.forEach((line, index) => position.set(line, index));
  hunks.forEach((hunk, block) => {
    for (const line of hunk.lines) {
      const at = position.get(line);
      if (at !== undefined) owner[at] = block;
    }
  });
  return owner;
}

/** Context lines, removed lines of rejected blocks, and added lines of blocks that are not rejected. */
export function buildPreview(
  diffLines: readonly DiffLine[],
  hunks: readonly DiffHunk[],
  owner: Int32Array = blockIndexOfLines(diffLines, hunks),
): Preview {
  const kept: string[] = [];
  const lineMap = new Int32Array(diffLines.length);
  diffLines.forEach((line, index) => {
    const block = owner[index]! >= 0 ? hunks[owner[index]!] : undefined;
    const rejected = block?.accepted === false;
    const include = line.kind === "context" || (line.kind === "removed" ? rejected : !rejected);
    if (!include) return;
    kept.push(line.text);
    lineMap[index] = kept.length;
  });
  return { text: kept.join("\n"), lineCount: kept.length, lineMap };
}

/** The line break a merged file is written with: the proposal's, else the original's, else LF. */
export function lineBreakOf(modified: string, original: string): string {
  for (const text of [modified, original]) {
    if (text.includes("\r\n")) return "\r\n";
    if (text.includes("\n")) return "\n";
    if (text.includes("\r")) return "\r";
  }
  return "\n";
}

/** The preview text in the file's own line breaks: what a mixed decision writes. */
export function mergedText(preview: Preview, original: string, modified: string): string {
  const lineBreak = lineBreakOf(modified, original);
  return lineBreak === "\n" ? preview.text : preview.text.split("\n").join(lineBreak);
}

export interface Totals {
  added: number;
  removed: number;
  pending: number;
}

export function totalsOf(hunks: readonly DiffHunk[]): Totals {
  let added = 0;
  let removed = 0;
  let pending = 0;
  for (const hunk of hunks) {
    added += hunk.addedCount;
    removed += hunk.removedCount;
    if (hunk.accepted === null) pending += 1;
  }
  return { added, removed, pending };
}

export type ReviewOutcome = "accept" | "reject" | "partial";

/** What the decisions add up to once every block is decided; null before that or without blocks. */
export function outcomeOf(hunks: readonly DiffHunk[]): ReviewOutcome | null {
  if (hunks.length === 0 || hunks.some((hunk) => hunk.accepted === null)) return null;
  if (hunks.every((hunk) => hunk.accepted === true)) return "accept";
  if (hunks.every((hunk) => hunk.accepted === false)) return "reject";
  return "partial";
}

/** The next (or previous) undecided block after `from`, wrapping around; -1 when none is left. */
export function nextPending(hunks: readonly DiffHunk[], from: number, step: 1 | -1): number {
  const count = hunks.length;
  for (let offset = 1; offset <= count; offset += 1) {
    const index = (((from + step * offset) % count) + count) % count;
    if (hunks[index]!.accepted === null) return index;
  }
  return -1;
}

export interface RemovedLine {
  line: number;
  text: string;
}

export interface ReviewZone {
  /** Index of the block in the review. */
  block: number;
  /** The zone sits after this preview line (0: above the first). */
  afterLine: number;
  /** Whether the zone carries the block's header and buttons. */
  header: boolean;
  removed: RemovedLine[];
}

/**
 * One zone per change group (a run of non-context lines) of every undecided
 * block: above its first added line, else above the block's next context
 * line in the preview, else below the previous one, else at the top.
 */
export function zonesOf(
  diffLines: readonly DiffLine[],
  hunks: readonly DiffHunk[],
  preview: Preview,
  owner: Int32Array,
): ReviewZone[] {
  const zones: ReviewZone[] = [];
  let index = 0;
  while (index < diffLines.length) {
    const block = owner[index]!;
    if (block < 0 || hunks[block]!.accepted !== null || diffLines[index]!.kind === "context") {
      index += 1;
      continue;
    }
    const start = index;
    while (index < diffLines.length && owner[index] === block && diffLines[index]!.kind !== "context") index += 1;
    const end = index;
    const removed: RemovedLine[] = [];
    let firstAdded = -1;
    for (let at = start; at < end; at += 1) {
      const line = diffLines[at]!;
      if (line.kind === "removed") removed.push({ line: line.origLine ?? 0, text: line.text });
      else if (firstAdded < 0) firstAdded = at;
    }
    let afterLine = -1;
    if (firstAdded >= 0 && preview.lineMap[firstAdded]! > 0) afterLine = preview.lineMap[firstAdded]! - 1;
    for (let at = end; afterLine < 0 && at < diffLines.length && owner[at] === block; at += 1) {
      if (diffLines[at]!.kind === "context" && preview.lineMap[at]! > 0) afterLine = preview.lineMap[at]! - 1;
    }
    for (let at = start - 1; afterLine < 0 && at >= 0; at -= 1) {
      if (diffLines[at]!.kind === "context" && preview.lineMap[at]! > 0) afterLine = preview.lineMap[at]!;
    }
    const header = !zones.some((zone) => zone.block === block);
    zones.push({ block, afterLine: Math.min(Math.max(afterLine, 0), preview.lineCount), header, removed });
  }
  return zones;
}

/** The block's first preview line that is not a removed line, else any mapped line, else 1. */
export function anchorLineOf(
  block: number,
  diffLines: readonly DiffLine[],
  preview: Preview,
  owner: Int32Array,
): number {
  let anyMapped = 0;
  for (let index = 0; index < diffLines.length; index += 1) {
    if (owner[index] !== block || preview.lineMap[index] === 0) continue;
    if (diffLines[index]!.kind !== "removed") return Math.min(preview.lineMap[index]!, Math.max(1, preview.lineCount));
    if (anyMapped === 0) anyMapped = preview.lineMap[index]!;
  }
  return Math.min(anyMapped || 1, Math.max(1, preview.lineCount));
}

/** Runs of consecutive preview lines holding added lines of undecided blocks: [first, last], 1-based. */
export function pendingAddedRuns(
  diffLines: readonly DiffLine[],
  hunks: readonly DiffHunk[],
  preview: Preview,
  owner: Int32Array,
): [number, number][] {
  const runs: [number, number][] = [];
  diffLines.forEach((line, index) => {
    const block = owner[index]!;
    if (line.kind !== "added" || block < 0 || hunks[block]!.accepted !== null) return;
    const at = preview.lineMap[index]!;
    if (at === 0) return;
    const last = runs[runs.length - 1];
    if (last && last[1] === at - 1) last[1] = at;
    else runs.push([at, at]);
  });
  return runs;
}
