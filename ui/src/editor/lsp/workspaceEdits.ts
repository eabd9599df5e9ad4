// Edits a language server answers (a rename's workspace edit, a format's
// text edits) applied to text, and to files that have no open buffer: those
// are read and written through the back end, all or nothing, and a file
// whose text is no longer what the server saw is refused, never overwritten.

import { errorText } from "../../base/errorText";
import { nameOf } from "../../base/paths";
import { pathOfUri } from "./uris";

export interface LspPosition {
  line: number;
  character: number;
}
export interface LspRange {
  start: LspPosition;
  end: LspPosition;
}
export interface LspTextEdit {
  range: LspRange;
  newText: string;
}
export interface FileEdits {
  path: string;
  edits: LspTextEdit[];
}

/** An edit that was not made; the message says why and that nothing changed. */
export class RefusedEdit extends Error {}

/** The text edits of a workspace edit by file ("changes" and "documentChanges" alike). */
export function editsByFile(answer: unknown): FileEdits[] {
  if (!answer || typeof answer !== "object") return [];
  const edit = answer as { changes?: Record<string, LspTextEdit[]>; documentChanges?: unknown[] };
  const byPath = new Map<string, LspTextEdit[]>();
  const add = (uri: string, edits: LspTextEdit[]) => {
    const path = pathOfUri(uri);
    byPath.set(path, [...(byPath.get(path) ?? []), ...edits]);
  };
  if (Array.isArray(edit.documentChanges)) {
    for (const change of edit.documentChanges) {
      const entry = change as { kind?: string; textDocument?: { uri: string }; edits?: LspTextEdit[] };
      if (entry.kind !== undefined || !entry.textDocument)
        throw new RefusedEdit("This change would create, move or delete files, which the editor does not do here.");
      add(entry.textDocument.uri, entry.edits ?? []);
    }
  } else if (edit.changes && typeof edit.changes === "object") {
    for (const [uri, edits] of Object.entries(edit.changes)) add(uri, edits);
  }
  return [...byPath].map(([path, edits]) => ({ path, edits })).filter((file) => file.edits.length > 0);
}

/** Offsets of each line's start; lines end at "\n" (a "\r" before it stays on its line). */
function lineStarts(text: string): number[] {
  const starts = [0];
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) starts.push(at + 1);
  return starts;
}

function offsetOf(text: string, starts: number[], position: LspPosition): number | null {
  const start = starts[position.line];
  if (start === undefined || position.character < 0) return null;
  const next = starts[position.line + 1];
  const lineEnd = next === undefined ? text.length : next - 1;
  return start + position.character <= lineEnd ? start + position.character : null;
}

/**
 * The text with the edits made, each at its place in the original; null when
 * an edit lies outside the text or two edits overlap (the text is not the
 * one the edits were made for). `expect`, when given, must hold for the text
 * each edit replaces.
 */
export function applyTextEdits(
  text: string,
  edits: LspTextEdit[],
  expect?: (replaced: string) => boolean,
): string | null {
  const starts = lineStarts(text);
  const placed: { from: number; to: number; newText: string; order: number }[] = [];
  for (const edit of edits) {
    const from = offsetOf(text, starts, edit.range.start);
    const to = offsetOf(text, starts, edit.range.end);
    if (from === null || to === null || to < from) return null;
    if (expect && !expect(text.slice(from, to))) return null;
    placed.push({ from, to, newText: edit.newText, order: placed.length });
  }
  // Last first, so earlier offsets stay true; inserts at one place keep their order.
  placed.sort((a, b) => b.from - a.from || b.to - a.to || b.order - a.order);
  let result = text;
  let limit = Infinity;
  for (const edit of placed) {
    if (edit.to > limit) return null;
    result = result.slice(0, edit.from) + edit.newText + result.slice(edit.to);
    limit = edit.from;
  }
  return result;
}

export interface DiskFiles {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
}

const changedOnDisk = (path: string) =>
  new RefusedEdit(`${nameOf(path)} changed on disk since the language server read it; no file was changed. Try again.`);

/**
 * Makes the edits to files with no open buffer. Every file is read and
 * edited first; one whose text does not fit its edits refuses the whole
 * change. Each file is read again just before it is written, so a write made
 * meanwhile by something else is not overwritten.
 */
export async function applyDiskEdits(
  files: FileEdits[],
  disk: DiskFiles,
  expect?: (replaced: string) => boolean,
): Promise<string[]> {
  const planned: { path: string; before: string; after: string }[] = [];
  for (const file of files) {
    let before: string;
    try {
      before = await disk.read(file.path);
    } catch (failure) {
      throw new RefusedEdit(`${nameOf(file.path)} could not be read (${errorText(failure)}); no file was changed.`);
    }
    const after = applyTextEdits(before, file.edits, expect);
    if (after === null) throw changedOnDisk(file.path);
    planned.push({ path: file.path, before, after });
  }
  for (const file of planned) if ((await disk.read(file.path)) !== file.before) throw changedOnDisk(file.path);
  const written: string[] = [];
  for (const file of planned) {
    if (file.after === file.before) continue;
    try {
      await disk.write(file.path, file.after);
    } catch (failure) {
      const done = written.length > 0 ? ` Already changed: ${written.map(nameOf).join(", ")}.` : "";
      throw new RefusedEdit(`${nameOf(file.path)} could not be written (${errorText(failure)}).${done}`);
    }
    written.push(file.path);
  }
  return written;
}
