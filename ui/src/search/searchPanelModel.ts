// The search panel's state and actions: the query, switches and folder
// filters with the pause before they search, the running search, the rows'
// selection, folding and ticks, the keys of the box and the list, and the
// replace flow with its confirmation, outcome and undo. The back end is passed
// in as doors, so it runs in tests without a page.

import { errorText } from "../base/errorText";
import { createEmitter } from "../base/store";
import {
  cancelWorkspaceSearch,
  onWorkspaceSearchBatch,
  replaceInWorkspace,
  searchWorkspaceStream,
  undoWorkspaceReplace,
  type ReplaceOutcome,
  type ReplaceTarget,
  type UndoOutcome,
  type WorkspaceSearchBatch,
  type WorkspaceSearchFileResult,
  type WorkspaceSearchOptions,
  type WorkspaceSearchRow,
} from "../invoke";
import {
  buildRows,
  buildTargets,
  countSpots,
  forgetScope,
  isSelectable,
  matchLocation,
  nothingFoundHint,
  readHistory,
  readOptions,
  readScope,
  replaceOutcomeLines,
  searchOptions,
  sortedFiles,
  sortedNames,
  spotKey,
  undoOutcomeText,
  withoutUnsaved,
  withQueryStored,
  writeHistory,
  writeOptions,
  type ResultRow,
  type SearchResults,
  type StoredOptions,
} from "./searchModel";
import { SearchSession, type SearchBackend } from "./searchSession";

export const SEARCH_DELAY_MS = 180;

export interface Confirmation {
  targets: ReplaceTarget[];
  matches: number;
  files: number;
}

export interface Outcome {
  lines: string[];
  undoId: string | null;
}

export interface SearchPanelState {
  query: string;
  replacement: string;
  options: StoredOptions;
  include: string[];
  exclude: string[];
  replaceMode: boolean;
  history: string[];
  results: SearchResults;
  searching: boolean;
  elapsedMs: number | null;
  /** Spot keys left out of a replace. */
  unticked: ReadonlySet<string>;
  /** Paths of files whose matches are folded away. */
  collapsed: ReadonlySet<string>;
  namesExpanded: boolean;
  /** The selected row's index. */
  selected: number | null;
  confirmation: Confirmation | null;
  outcome: Outcome | null;
  message: string | null;
  replacing: boolean;
  folderFilter: string;
}

/** What the panel reaches beyond itself; tests give their own. */
export interface SearchPanelDoors extends SearchBackend {
  listen(handler: (batch: WorkspaceSearchBatch) => void): Promise<() => void>;
  replace(
    query: string,
    replacement: string,
    options: WorkspaceSearchOptions,
    targets: ReplaceTarget[],
  ): Promise<ReplaceOutcome>;
  undo(undoId: string): Promise<UndoOutcome>;
}

export const PAGE_DOORS: SearchPanelDoors = {
  start: searchWorkspaceStream,
  cancel: cancelWorkspaceSearch,
  errorText,
  listen: onWorkspaceSearchBatch,
  replace: replaceInWorkspace,
  undo: undoWorkspaceReplace,
};

/** Opens a file at a 1-based line and UTF-16 column, selecting to the end position when given. */
export type OpenLocation = (path: string, line: number, column: number, endLine?: number, endColumn?: number) => void;

const KEY_STEPS: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 };

/** The set with the keys added (`on`), removed, or, without `on`, added unless all are in already. */
function toggled(set: ReadonlySet<string>, keys: readonly string[], on?: boolean): Set<string> {
  const next = new Set(set);
  const add = on ?? !keys.every((key) => next.has(key));
  for (const key of keys) {
    if (add) next.add(key);
    else next.delete(key);
  }
  return next;
}

const withEntry = (list: string[], entry: string) => (list.includes(entry) ? list : [...list, entry]);
const withoutEntry = (list: string[], entry: string) => list.filter((item) => item !== entry);

/** What the groups of actions share: the state, its changes and the search. */
interface Core {
  get(): SearchPanelState;
  set(patch: Partial<SearchPanelState>): void;
  /** Sets the query, options or filters; a change of any searches after a pause. */
  change(patch: Partial<Pick<SearchPanelState, "query" | "options" | "include" | "exclude">>): void;
  /** Puts the query at the front of the history. */
  store(text: string): void;
  /** Searches now with the query, options and filters as they are. */
  runSearch(): void;
  rowsOf(state: SearchPanelState): ResultRow[];
}

/** The rows and targets of a state, rebuilt only when what they follow changes. */
function createViews() {
  let names: { results: SearchResults; sorted: ReturnType<typeof sortedNames> } | null = null;
  let rows: { from: readonly unknown[]; rows: ResultRow[] } | null = null;
  let targets: { from: readonly unknown[]; targets: ReplaceTarget[] } | null = null;
  const same = (a: readonly unknown[], b: readonly unknown[]) => a.every((value, index) => value === b[index]);

  function rowsOf(of: SearchPanelState): ResultRow[] {
    if (names?.results !== of.results) names = { results: of.results, sorted: sortedNames(of.results.names) };
    const from = [of.results, of.namesExpanded, of.collapsed];
    if (!rows || !same(rows.from, from))
      rows = { from, rows: buildRows(sortedFiles(of.results), names.sorted, of.namesExpanded, of.collapsed) };
    return rows.rows;
  }

  // Building the targets walks every spot: only replace mode needs them.
  function targetsOf(of: SearchPanelState): ReplaceTarget[] {
    const from = [of.replaceMode, of.results, of.unticked];
    if (!targets || !same(targets.from, from))
      targets = { from, targets: of.replaceMode ? buildTargets(sortedFiles(of.results), of.unticked) : [] };
    return targets.targets;
  }

  /** What the panel shows that follows from the state. */
  function view(of: SearchPanelState) {
    const { query, searching, results } = of;
    const nothingFound =
      query.trim() !== "" && !searching && results.files.size === 0 && results.names.length === 0 && !results.error;
    const ticked = targetsOf(of);
    return {
      rows: rowsOf(of),
      targets: ticked,
      tickedCount: countSpots(ticked),
      nothingFound,
      hint: nothingFound ? nothingFoundHint(of.options, of.include, of.exclude) : null,
    };
  }

  return { rowsOf, view };
}

/** The query, the switches, the folder filters and the history. */
function queryActions({ get, set, change }: Core) {
  return {
    setQuery: (query: string) => change({ query }),
    setReplacement: (replacement: string) => set({ replacement }),
    setFolderFilter: (folderFilter: string) => set({ folderFilter }),
    toggleReplaceMode: () => set({ replaceMode: !get().replaceMode }),

    toggleOption(key: keyof StoredOptions): void {
      const options = { ...get().options, [key]: !get().options[key] };
      writeOptions(options);
      change({ options });
    },

    onlyHere: (path: string) =>
      change({ include: withEntry(get().include, path), exclude: withoutEntry(get().exclude, path) }),
    skipFolder: (path: string) =>
      change({ exclude: withEntry(get().exclude, path), include: withoutEntry(get().include, path) }),
    removeInclude: (path: string) => change({ include: withoutEntry(get().include, path) }),
    removeExclude: (path: string) => change({ exclude: withoutEntry(get().exclude, path) }),

    /** Scopes the search to one file, as asked from outside the panel. */
    searchInFile(path: string | undefined): void {
      forgetScope();
      if (path) change({ include: [path], exclude: withoutEntry(get().exclude, path) });
    },

    clear(): void {
      set({ replacement: "", outcome: null, message: null });
      change({ query: "", include: [], exclude: [] });
    },

    clearHistory(): void {
      writeHistory([]);
      set({ history: [] });
    },
  };
}

/** Selection, folding and ticks of the result list, and the keys of the box and the list. */
function listActions({ get, set, change, store, runSearch, rowsOf }: Core) {
  const toggleCollapsed = (paths: readonly string[], on?: boolean) =>
    set({ collapsed: toggled(get().collapsed, paths, on) });

  function activate(row: ResultRow, open: OpenLocation | undefined): void {
    if (row.kind === "section") return;
    // Any row the user acts on marks the query as one worth finding again.
    store(get().query);
    if (row.kind === "more") return set({ namesExpanded: true });
    if (row.kind === "file") return toggleCollapsed([row.file.path]);
    try {
      if (row.kind === "name") open?.(row.name.path, 1, 1);
      else {
        const at = matchLocation(row.row);
        open?.(row.file.path, at.line, at.column, at.line, at.endColumn);
      }
    } catch (failure) {
      console.error("[SearchPanel] Failed to open the result:", failure);
    }
  }

  function moveSelection(steps: number): void {
    const { selected } = get();
    const selectable = rowsOf(get())
      .map((row, index) => (isSelectable(row) ? index : -1))
      .filter((index) => index >= 0);
    if (selectable.length === 0) return;
    const position = selected === null ? -1 : selectable.indexOf(selected);
    const next = position < 0 ? (steps > 0 ? 0 : selectable.length - 1) : position + steps;
    set({ selected: selectable[Math.max(0, Math.min(selectable.length - 1, next))]! });
  }

  return {
    activate,
    toggleCollapsed,
    toggleTicks: (keys: readonly string[], on?: boolean) => set({ unticked: toggled(get().unticked, keys, on) }),

    /** A click on a row: it becomes the selection, and a file or match acts. */
    clickRow(index: number, open: OpenLocation | undefined): void {
      const row = rowsOf(get())[index];
      if (!row) return;
      set({ selected: isSelectable(row) ? index : null });
      activate(row, open);
    },

    /** A key in the search box or the list; answers whether it was used. */
    pressKey(key: string, inSearchBox: boolean, open: OpenLocation | undefined): boolean {
      const steps = KEY_STEPS[key];
      if (steps !== undefined) {
        moveSelection(steps);
        return true;
      }
      const { selected } = get();
      const rows = rowsOf(get());
      if (key === "Enter") {
        const row = selected === null ? undefined : rows[selected];
        if (row) activate(row, open);
        else {
          store(get().query);
          runSearch();
        }
        return true;
      }
      if (!inSearchBox && (key === "ArrowLeft" || key === "ArrowRight") && selected !== null) {
        const row = rows[selected];
        if (!row || (row.kind !== "file" && row.kind !== "match")) return false;
        toggleCollapsed([row.file.path], key === "ArrowLeft");
        if (row.kind === "match" && key === "ArrowLeft") {
          const path = row.file.path;
          set({ selected: rows.findIndex((item) => item.kind === "file" && item.file.path === path) });
        }
        return true;
      }
      if (key === "Escape") {
        if (selected !== null) set({ selected: null });
        else change({ query: "" });
        return true;
      }
      return false;
    },
  };
}

/** Replace with its confirmation, its outcome and undo; each searches again after. */
function replaceActions({ get, set, store, runSearch }: Core, doors: SearchPanelDoors) {
  async function replace(wanted: ReplaceTarget[], unsaved: readonly string[]): Promise<void> {
    set({ confirmation: null });
    const { targets: kept, skipped, refusal } = withoutUnsaved(wanted, unsaved);
    if (refusal) return set({ message: refusal });
    const { query, replacement, options, include, exclude } = get();
    set({ message: null });
    store(query);
    set({ replacing: true });
    try {
      const answer = await doors.replace(query, replacement, searchOptions(options, include, exclude), kept);
      set({ outcome: { lines: replaceOutcomeLines(answer, skipped.length), undoId: answer.undoId } });
    } catch (failure) {
      set({ outcome: null, message: doors.errorText(failure) });
    } finally {
      set({ replacing: false });
    }
    runSearch();
  }

  return {
    replace,

    askToReplace(wanted: ReplaceTarget[]): void {
      if (wanted.length === 0) return set({ message: "Nothing selected to replace." });
      set({ confirmation: { targets: wanted, matches: countSpots(wanted), files: wanted.length } });
    },

    cancelConfirmation: () => set({ confirmation: null }),

    /** Replaces the ticked spots of one line at once, without asking. */
    replaceLine(file: WorkspaceSearchFileResult, row: WorkspaceSearchRow, unsaved: readonly string[]): Promise<void> {
      const spots = row.ranges
        .filter(([start]) => !get().unticked.has(spotKey(file.path, row.line, start)))
        .map(([start]) => ({ line: row.line, start }));
      return replace([{ path: file.path, spots }], unsaved);
    },

    async undo(undoId: string): Promise<void> {
      try {
        const answer = await doors.undo(undoId);
        set({ outcome: { lines: [undoOutcomeText(answer)], undoId: null }, message: null });
      } catch (failure) {
        set({ message: doors.errorText(failure) });
      }
      runSearch();
    },
  };
}

export function createSearchPanelModel(doors: SearchPanelDoors = PAGE_DOORS) {
  const session = new SearchSession(doors);
  const first = session.getSnapshot();
  let state: SearchPanelState = {
    query: "",
    replacement: "",
    options: readOptions(),
    include: readScope(),
    exclude: [],
    replaceMode: false,
    history: readHistory(),
    results: first.results,
    searching: first.searching,
    elapsedMs: first.elapsedMs,
    unticked: new Set(),
    collapsed: new Set(),
    namesExpanded: false,
    selected: null,
    confirmation: null,
    outcome: null,
    message: null,
    replacing: false,
    folderFilter: "",
  };
  const changes = createEmitter();
  const { rowsOf, view } = createViews();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const set = (patch: Partial<SearchPanelState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  session.subscribe(() => {
    const { results, searching, elapsedMs } = session.getSnapshot();
    set({ results, searching, elapsedMs });
  });

  const core: Core = {
    get: () => state,
    set,
    rowsOf,
    change(patch) {
      const before = state;
      set(patch);
      if ((["query", "options", "include", "exclude"] as const).every((key) => state[key] === before[key])) return;
      stopTimer();
      timer = setTimeout(core.runSearch, SEARCH_DELAY_MS);
    },
    store(text) {
      const history = withQueryStored(state.history, text);
      writeHistory(history);
      set({ history });
    },
    runSearch() {
      stopTimer();
      set({ unticked: new Set(), confirmation: null, namesExpanded: false, selected: null });
      session.run(state.query, searchOptions(state.options, state.include, state.exclude));
    },
  };

  return {
    getState: () => state,
    subscribe: changes.subscribe,
    view: (of: SearchPanelState = state) => view(of),
    runSearch: core.runSearch,
    ...queryActions(core),
    ...listActions(core),
    ...replaceActions(core, doors),

    /** Follows the batches of the panel's searches until the returned stop. */
    start(): () => void {
      writeOptions(state.options);
      let stop: (() => void) | null = null;
      let gone = false;
      doors
        .listen((batch) => session.receive(batch))
        .then(
          (unlisten) => {
            if (gone) unlisten();
            else stop = unlisten;
          },
          (failure: unknown) => console.error("[SearchPanel] Failed to subscribe to search stream:", failure),
        );
      return () => {
        gone = true;
        stop?.();
        stopTimer();
        session.stop();
      };
    },
  };
}

export type SearchPanelModel = ReturnType<typeof createSearchPanelModel>;
