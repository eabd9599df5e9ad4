// The arithmetic of the changed-files card under an answer: which turns
// changed files, the card's texts, and the review panel's line diff.

import type { SessionMessage } from "../../sessions/types";
import { FILE_CHANGE_TOOLS } from "../../tools/catalogue";

const NOT_A_TURN = /^\s*\[(TERMINAL|RELEVANT|CONTEXTUAL)/;

export const MAX_CARD_ROWS = 5;
export const CONTEXT_ROWS = 3;
export const FULL_DIFF_CELL_LIMIT = 450_000;

export interface ChangedTurn {
  /** The id of the turn's last assistant message, which carries the card. */
  messageId: string;
  /** Unix ms of the message that started the turn. */
  from: number;
  /** Unix ms of the next turn's start; absent for the last turn. */
  to?: number;
}

function changesFiles(message: SessionMessage): boolean {
  if (message.role !== "activity") return false;
  const metadata = message.metadata ?? {};
  const tool = metadata.tool;
  if (typeof tool !== "string" || !FILE_CHANGE_TOOLS.has(tool)) return false;
  if (tool === "delete_file") return true;
  return (
    typeof metadata.actionKind === "string" ||
    typeof metadata.linesAdded === "number" ||
    typeof metadata.linesDeleted === "number"
  );
}

/** A user message that starts a turn (context the program adds on the user's behalf does not). */
export const startsTurn = (message: SessionMessage) => message.role === "user" && !NOT_A_TURN.test(message.content);

/** The turns that changed files; the last one only once no turn is running. */
export function changedTurns(messages: readonly SessionMessage[], running: boolean): ChangedTurn[] {
  const starts: number[] = [];
  messages.forEach((message, index) => {
    if (startsTurn(message)) starts.push(index);
  });
  const turns: ChangedTurn[] = [];
  starts.forEach((start, position) => {
    const end = starts[position + 1];
    if (end === undefined && running) return;
    const slice = messages.slice(start, end ?? messages.length);
    const answers = slice.filter((message) => message.role === "assistant");
    if (answers.length === 0 || !slice.some(changesFiles)) return;
    const from = Date.parse(messages[start]!.timestamp);
    if (!Number.isFinite(from)) return;
    const to = end === undefined ? undefined : Date.parse(messages[end]!.timestamp);
    turns.push({
      messageId: answers[answers.length - 1]!.id,
      from,
      ...(to !== undefined && Number.isFinite(to) ? { to } : {}),
    });
  });
  return turns;
}

export const filesChangedText = (count: number) => `${count} ${count === 1 ? "file" : "files"} changed`;
export const moreFilesText = (count: number) => `Show ${count} more ${count === 1 ? "file" : "files"}`;
export const unchangedLinesText = (count: number) => `${count} unchanged ${count === 1 ? "line" : "lines"}`;

export type DiffRow =
  | { kind: "line"; sign: "+" | "−" | " "; oldNumber: number | null; newNumber: number | null; text: string }
  | { kind: "gap"; count: number };

function linesOf(text: string): string[] {
  if (text === "") return [];
  const lines = text.split(/\r\n|\n|\r/);
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

/** The review panel's line diff of `before` against `after`, with three lines of context around changes. */
export function turnDiffRows(before: string, after: string): DiffRow[] {
  const old = linesOf(before);
  const next = linesOf(after);
  let head = 0;
  while (head < old.length && head < next.length && old[head] === next[head]) head += 1;
  let tail = 0;
  while (
    tail < old.length - head &&
    tail < next.length - head &&
    old[old.length - 1 - tail] === next[next.length - 1 - tail]
  )
    tail += 1;
  const a = old.slice(head, old.length - tail);
  const b = next.slice(head, next.length - tail);

  type Op = "=" | "-" | "+";
  const ops: Op[] = [];
  if (a.length * b.length > FULL_DIFF_CELL_LIMIT) {
    a.forEach(() => ops.push("-"));
    b.forEach(() => ops.push("+"));
  } else {
    // table[i][j]: longest common subsequence of a[i..] and b[j..].
    const width = b.length + 1;
    const table = new Uint32Array((a.length + 1) * width);
    for (let i = a.length - 1; i >= 0; i -= 1) {
      for (let j = b.length - 1; j >= 0; j -= 1) {
        table[i * width + j] =
          a[i] === b[j]
            ? table[(i + 1) * width + j + 1]! + 1
            : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
      }
    }
    let i = 0;
    let j = 0;
    while (i < a.length || j < b.length) {
      if (i < a.length && j < b.length && a[i] === b[j]) {
        ops.push("=");
        i += 1;
        j += 1;
      } else if (i < a.length && (j >= b.length || table[(i + 1) * width + j]! >= table[i * width + j + 1]!)) {
        ops.push("-");
        i += 1;
      } else {
        ops.push("+");
        j += 1;
      }
    }
  }

  const all: Extract<DiffRow, { kind: "line" }>[] = [];
  let oldNumber = 1;
  let newNumber = 1;
  const same = (text: string) =>
    all.push({ kind: "line", sign: " ", oldNumber: oldNumber++, newNumber: newNumber++, text });
  for (let index = 0; index < head; index += 1) same(old[index]!);
  let i = 0;
  let j = 0;
  for (const op of ops) {
    if (op === "=") {
      same(a[i]!);
      i += 1;
      j += 1;
    } else if (op === "-")
      all.push({ kind: "line", sign: "−", oldNumber: oldNumber++, newNumber: null, text: a[i++]! });
    else all.push({ kind: "line", sign: "+", oldNumber: null, newNumber: newNumber++, text: b[j++]! });
  }
  for (let index = old.length - tail; index < old.length; index += 1) same(old[index]!);

  const keep = all.map(() => false);
  all.forEach((row, index) => {
    if (row.sign === " ") return;
    for (
      let near = Math.max(0, index - CONTEXT_ROWS);
      near <= Math.min(all.length - 1, index + CONTEXT_ROWS);
      near += 1
    )
      keep[near] = true;
  });
  const rows: DiffRow[] = [];
  let skipped = 0;
  all.forEach((row, index) => {
    if (keep[index]) {
      if (skipped > 0) rows.push({ kind: "gap", count: skipped });
      skipped = 0;
      rows.push(row);
    } else skipped += 1;
  });
  if (skipped > 0) rows.push({ kind: "gap", count: skipped });
  return rows;
}
