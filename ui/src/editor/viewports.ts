// Where the user was in each file: scroll position and selections, kept for
// the most recently viewed files so a file reopened (or shown again after a
// restart) comes back at the same place. Kept in the settings store, newest
// first. Scrolling and typing report a position per step, and each write
// rewrites the settings file: a burst is written once it pauses (or after a
// few seconds of it), not while the user types.

import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import { perfMonitor } from "../frame/perfMonitor";
import { pathKey } from "../base/paths";

export const VIEWPORTS_KEY = "tovrane-editor-viewports-v2";
/** Files remembered; the least recently viewed beyond this are forgotten. */
export const MAX_VIEWPORTS = 100;
/** Selections kept per file (the first is the primary one). */
export const MAX_SELECTIONS = 16;
const WRITE_DELAY_MS = 400;
const WRITE_LATEST_MS = 5000;

/** A selection from its anchor to the cursor, 1-based as the editor counts. */
export interface ViewportSelection {
  anchorLine: number;
  anchorColumn: number;
  line: number;
  column: number;
}

export interface Viewport {
  scrollTop: number;
  scrollLeft: number;
  selections: ViewportSelection[];
}

interface StoredViewport extends Viewport {
  path: string;
}

const position = (value: unknown) => typeof value === "number" && Number.isInteger(value) && value >= 1;
const offset = (value: unknown) => typeof value === "number" && Number.isFinite(value) && value >= 0;

function validSelection(value: unknown): value is ViewportSelection {
  if (typeof value !== "object" || value === null) return false;
  const item = value as Record<string, unknown>;
  return position(item.anchorLine) && position(item.anchorColumn) && position(item.line) && position(item.column);
}

/** The stored list, newest first; anything malformed is dropped, entry by entry. */
export function parseViewports(text: string | null): StoredViewport[] {
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const seen = new Set<string>();
  const kept: StoredViewport[] = [];
  for (const value of parsed as unknown[]) {
    if (kept.length >= MAX_VIEWPORTS) break;
    if (typeof value !== "object" || value === null) continue;
    const item = value as Record<string, unknown>;
    if (typeof item.path !== "string" || item.path === "" || !offset(item.scrollTop) || !offset(item.scrollLeft))
      continue;
    const key = pathKey(item.path);
    if (seen.has(key)) continue;
    seen.add(key);
    const selections = Array.isArray(item.selections)
      ? item.selections.filter(validSelection).slice(0, MAX_SELECTIONS)
      : [];
    kept.push({
      path: item.path,
      scrollTop: item.scrollTop as number,
      scrollLeft: item.scrollLeft as number,
      selections: selections.map(({ anchorLine, anchorColumn, line, column }) => ({
        anchorLine,
        anchorColumn,
        line,
        column,
      })),
    });
  }
  return kept;
}

/** The list with `path` moved to the front at `viewport`, cut to the bound. */
export function withViewport(list: readonly StoredViewport[], path: string, viewport: Viewport): StoredViewport[] {
  const key = pathKey(path);
  const entry: StoredViewport = {
    path,
    scrollTop: Math.max(0, viewport.scrollTop),
    scrollLeft: Math.max(0, viewport.scrollLeft),
    selections: viewport.selections.slice(0, MAX_SELECTIONS),
  };
  return [entry, ...list.filter((item) => pathKey(item.path) !== key)].slice(0, MAX_VIEWPORTS);
}

export function createViewportStore(
  read: () => string | null = () => getPersistentSetting(VIEWPORTS_KEY),
  write: (text: string) => unknown = (text) => setPersistentSetting(VIEWPORTS_KEY, text),
) {
  /** Positions seen and not written yet, by path key. */
  const unsaved = new Map<string, { path: string; viewport: Viewport }>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  /** When the oldest unwritten position was noted. */
  let burstStart = 0;

  function flush() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (unsaved.size === 0) return;
    const timing = perfMonitor.mark("editor.viewport.persist");
    let list = parseViewports(read());
    for (const { path, viewport } of unsaved.values()) list = withViewport(list, path, viewport);
    const files = unsaved.size;
    unsaved.clear();
    try {
      void Promise.resolve(write(JSON.stringify(list))).catch((failure: unknown) =>
        console.warn("[editor] Could not save the editor positions:", failure),
      );
    } catch (failure) {
      console.warn("[editor] Could not save the editor positions:", failure);
    }
    timing.end({ files, kept: list.length });
  }

  return {
    /** Notes where the user is in `path`; written shortly after, or at the next `flush`. */
    remember(path: string, viewport: Viewport) {
      const key = pathKey(path);
      // Newest last, so it lands at the front when written.
      unsaved.delete(key);
      unsaved.set(key, { path, viewport });
      const now = Date.now();
      if (timer === null) burstStart = now;
      else clearTimeout(timer);
      timer = setTimeout(flush, Math.max(0, Math.min(WRITE_DELAY_MS, burstStart + WRITE_LATEST_MS - now)));
    },
    /** Where the user last was in `path`, or null. */
    recall(path: string): Viewport | null {
      const key = pathKey(path);
      const waiting = unsaved.get(key);
      if (waiting) return waiting.viewport;
      const found = parseViewports(read()).find((item) => pathKey(item.path) === key);
      if (!found) return null;
      return { scrollTop: found.scrollTop, scrollLeft: found.scrollLeft, selections: found.selections };
    },
    flush,
  };
}

export const viewportStore = createViewportStore();

if (typeof window !== "undefined") window.addEventListener("pagehide", () => viewportStore.flush());

type CodeEditor = import("monaco-editor").editor.IStandaloneCodeEditor;

/** Where the user is in an editor: its scroll position and selections. */
export function viewportOf(editor: CodeEditor): Viewport {
  return {
    scrollTop: editor.getScrollTop(),
    scrollLeft: editor.getScrollLeft(),
    selections: (editor.getSelections() ?? []).map((selection) => ({
      anchorLine: selection.selectionStartLineNumber,
      anchorColumn: selection.selectionStartColumn,
      line: selection.positionLineNumber,
      column: selection.positionColumn,
    })),
  };
}

function select(editor: CodeEditor, selections: readonly ViewportSelection[]) {
  if (selections.length > 0)
    editor.setSelections(
      selections.map((selection) => ({
        selectionStartLineNumber: selection.anchorLine,
        selectionStartColumn: selection.anchorColumn,
        positionLineNumber: selection.line,
        positionColumn: selection.column,
      })),
    );
}

/** Puts an editor back at a place `viewportOf` read. */
export function showViewport(editor: CodeEditor, viewport: Viewport) {
  select(editor, viewport.selections);
  editor.setScrollPosition({ scrollTop: viewport.scrollTop, scrollLeft: viewport.scrollLeft }, 1);
}

/**
 * Where the user is, told by the first line in view rather than by a pixel
 * offset: the same place for another editor of the same text whose zones
 * between the lines differ (a review's blocks).
 */
export interface LinePlace {
  firstLine: number;
  scrollLeft: number;
  selections: ViewportSelection[];
}

export function linePlaceOf(editor: CodeEditor): LinePlace {
  const { scrollLeft, selections } = viewportOf(editor);
  return { firstLine: editor.getVisibleRanges()[0]?.startLineNumber ?? 1, scrollLeft, selections };
}

/**
 * Shows the lines from `place.firstLine` on, with its selections unless the
 * editor's own are kept (keys typed since); the cursor is then brought into
 * view, should it lie outside those lines.
 */
export function showLinePlace(editor: CodeEditor, place: LinePlace, selections = true) {
  if (selections) select(editor, place.selections);
  editor.setScrollPosition({ scrollTop: editor.getTopForLineNumber(place.firstLine), scrollLeft: place.scrollLeft }, 1);
  const cursor = editor.getPosition();
  if (cursor) editor.revealPosition(cursor, 1);
}
