// The page's own chooser of folders and files: what a typed path lists, what
// Tab completes it to, and the store the dialog renders.

import { createStore } from "../base/store";
import { errorText } from "../base/errorText";
import type { ChooserKind } from "./pathChooser";

export interface ChooserEntry {
  name: string;
  path: string;
  isDirectory: boolean;
}

export interface ChooserDoors {
  list(folder: string): Promise<ChooserEntry[]>;
  home(): Promise<string>;
}

/** The folder a typed path lists and the start of the names it filters by. */
export function splitTyped(typed: string): { folder: string; prefix: string } {
  const at = typed.lastIndexOf("/");
  if (at < 0) return { folder: "", prefix: typed };
  return { folder: at === 0 ? "/" : typed.slice(0, at), prefix: typed.slice(at + 1) };
}

/** The entries a prefix shows: folders first, then (when files are chosen) files; hidden ones only when asked for. */
export function shownEntries(entries: readonly ChooserEntry[], prefix: string, kind: ChooserKind): ChooserEntry[] {
  const wanted = prefix.toLowerCase();
  return entries
    .filter((entry) => (entry.isDirectory || kind === "files") && entry.name.toLowerCase().startsWith(wanted))
    .filter((entry) => prefix.startsWith(".") || !entry.name.startsWith("."))
    .sort((a, b) => Number(b.isDirectory) - Number(a.isDirectory) || a.name.localeCompare(b.name));
}

/** What Tab makes of a typed path: the longest common start of the names shown; a lone folder gets its "/". */
export function completeTyped(typed: string, shown: readonly ChooserEntry[]): string {
  if (shown.length === 0) return typed;
  const { folder } = splitTyped(typed);
  const base = folder === "/" ? "/" : folder === "" ? "" : `${folder}/`;
  if (shown.length === 1) return `${base}${shown[0]!.name}${shown[0]!.isDirectory ? "/" : ""}`;
  let common = shown[0]!.name;
  for (const entry of shown.slice(1)) {
    let length = 0;
    while (length < common.length && common[length]!.toLowerCase() === entry.name[length]?.toLowerCase()) length += 1;
    common = common.slice(0, length);
  }
  const { prefix } = splitTyped(typed);
  return common.length > prefix.length ? `${base}${common}` : typed;
}

/** The folder a chooser of folders answers for what is typed: the path without its trailing "/". */
export function chosenFolder(typed: string): string | null {
  const text = typed.trim();
  if (!text.startsWith("/")) return null;
  return text.length > 1 ? text.replace(/\/+$/, "") || "/" : "/";
}

export interface ChooserState {
  typed: string;
  /** The folder whose entries are listed. */
  folder: string;
  entries: ChooserEntry[];
  shown: ChooserEntry[];
  highlighted: number;
  error: string | null;
  /** Files ticked in a chooser of files. */
  picked: string[];
}

export function createChooserModel(kind: ChooserKind, doors: ChooserDoors) {
  const store = createStore<ChooserState>({
    typed: "",
    folder: "",
    entries: [],
    shown: [],
    highlighted: -1,
    error: null,
    picked: [],
  });
  let listing = 0;
  let typedByUser = false;
  const patch = (change: Partial<ChooserState>) => store.update((state) => ({ ...state, ...change }));

  async function list(folder: string) {
    const ticket = ++listing;
    try {
      const entries = await doors.list(folder);
      if (ticket !== listing) return;
      const { prefix } = splitTyped(store.getSnapshot().typed);
      patch({ folder, entries, shown: shownEntries(entries, prefix, kind), error: null, highlighted: -1 });
    } catch (failure) {
      if (ticket !== listing) return;
      patch({ folder, entries: [], shown: [], error: `Cannot read this folder: ${errorText(failure)}` });
    }
  }

  function type(typed: string) {
    const { folder, prefix } = splitTyped(typed);
    const state = store.getSnapshot();
    patch({ typed, shown: shownEntries(state.entries, prefix, kind), highlighted: -1 });
    if (folder !== "" && folder !== state.folder) void list(folder);
  }

  return {
    getState: store.getSnapshot,
    subscribe: store.subscribe,
    /** Lists where the chooser starts, unless the user has typed a path meanwhile. */
    async start(startIn?: string) {
      const folder = startIn && startIn.startsWith("/") ? startIn : await doors.home().catch(() => "/");
      if (!typedByUser) type(folder === "/" ? "/" : `${folder.replace(/\/+$/, "")}/`);
    },
    type(typed: string) {
      typedByUser = true;
      type(typed);
    },
    /** Tab: completes the typed path as far as the names shown agree. */
    complete() {
      const state = store.getSnapshot();
      const next = completeTyped(state.typed, state.shown);
      if (next !== state.typed) type(next);
      return next !== state.typed;
    },
    move(step: number) {
      const { shown, highlighted } = store.getSnapshot();
      if (shown.length === 0) return;
      patch({ highlighted: (highlighted + step + shown.length) % shown.length });
    },
    /** Enters a folder (or ticks a file) of the list. */
    open(entry: ChooserEntry) {
      if (entry.isDirectory) {
        type(`${entry.path.replace(/\/+$/, "")}/`);
        return;
      }
      const { picked } = store.getSnapshot();
      patch({
        picked: picked.includes(entry.path) ? picked.filter((path) => path !== entry.path) : [...picked, entry.path],
      });
    },
    /** What "Choose" answers now, or null when nothing can be chosen yet. */
    answer(): string[] | null {
      const state = store.getSnapshot();
      if (kind === "files") {
        if (state.picked.length > 0) return state.picked;
        const typed = state.typed.trim();
        return typed.startsWith("/") && !typed.endsWith("/") ? [typed] : null;
      }
      const folder = chosenFolder(state.typed);
      return folder === null ? null : [folder];
    },
  };
}

export type ChooserModel = ReturnType<typeof createChooserModel>;
