// The explorer's state and its operations for one project: loading and
// expanding the tree, applying change batches, the filter, inline create and
// rename, delete into the holding area, undo and redo, and transfers. The
// commands and the embedding's callbacks are injected so it runs in tests.

import { rememberRecentFolder } from "./folderPicker";
import { createActivityLog, holdingPath, newOperationId, type Step } from "./holding";
import { depthBelow, isInside, isSameOrInside, joinPath, nameOf, parentOf, pathKey, samePath } from "../base/paths";
import { type TreeNode } from "./paths";
import {
  assembleTree,
  CLASH_TEXT,
  inlineNameProblem,
  insertSorted,
  planBatch,
  planRename,
  renameExpanded,
  renameRows,
  replaceInside,
  sortNodes,
  toNodes,
  withoutItem,
  type Change,
} from "./tree";
import {
  folderDisplay,
  itemsSummary,
  outermost,
  transfer,
  type ClashChoice,
  type ClashQuestion,
  type TransferMode,
} from "./transfer";
import { errorText } from "../base/errorText";
import { createEmitter } from "../base/store";

type Listing = readonly ({ path: string; name: string; is_dir: boolean } | null)[];

export interface ExplorerCommands {
  /** Reads one folder from disk: its entries. */
  refreshFolder(path: string): Promise<Listing>;
  getFolderContents(path: string): Promise<Listing>;
  searchWorkspacePaths(root: string, query: string): Promise<Listing>;
  createFile(path: string): Promise<unknown>;
  createDirectory(path: string): Promise<unknown>;
  renameItem(oldPath: string, newPath: string): Promise<unknown>;
  moveItem(source: string, target: string): Promise<unknown>;
  copyItem(source: string, target: string): Promise<unknown>;
  /** One rename over an existing file. */
  replaceFile(source: string, target: string): Promise<unknown>;
  exists(path: string): Promise<boolean>;
  holdingFolder(): Promise<string>;
  /** Folders under the project matching a word, for the folder picker. */
  searchFolders(root: string, word: string): Promise<string[]>;
}

export interface ExplorerEmbedding {
  onFileSelect(path: string): void;
  /** A file the explorer made: opened with the focus in the editor. */
  onFileCreated?(path: string): void;
  onRefresh(): void;
  onFileDelete(path: string, isDir: boolean): void;
  onItemRename(oldPath: string, newPath: string, isDir: boolean): void;
  onExternalModify?(path: string): void;
}

export interface InlineInput {
  type: "file" | "folder" | "rename";
  parent: string;
  node?: TreeNode;
  error: string | null;
}

export interface Toast {
  id: number;
  message: string;
  detail: string;
  tone: "success" | "error" | "info";
  undo: boolean;
}

export interface Held {
  mode: "cut" | "copy";
  items: TreeNode[];
}

export interface ExplorerState {
  rows: TreeNode[];
  expanded: ReadonlySet<string>;
  rootCollapsed: boolean;
  loading: boolean;
  selection: ReadonlySet<string>;
  anchor: string | null;
  focused: string | null;
  filter: string;
  results: TreeNode[] | null;
  inline: InlineInput | null;
  held: Held | null;
  toast: Toast | null;
  /** Bumped when the view should scroll the focused row into view. */
  scrollSeq: number;
  /** Bumped when the keyboard focus goes back to the tree (after undo, redo and transfers). */
  focusSeq: number;
}

export const FILTER_DELAY_MS = 150;
/** Folder reads a load keeps asked at once: the back end reads while the page sorts. */
export const READS_IN_FLIGHT = 32;
/** How often a filling tree is shown again. */
const SHOW_EVERY_MS = 50;

export type ClashAsker = (question: ClashQuestion) => Promise<{ choice: ClashChoice; applyToRest: boolean }>;

const initialState = (): ExplorerState => ({
  rows: [],
  expanded: new Set(),
  rootCollapsed: false,
  loading: false,
  selection: new Set(),
  anchor: null,
  focused: null,
  filter: "",
  results: null,
  inline: null,
  held: null,
  toast: null,
  scrollSeq: 0,
  focusSeq: 0,
});

export function createExplorerModel(
  project: string,
  commands: ExplorerCommands,
  embedding: ExplorerEmbedding,
  environment: { hasFocus(): boolean },
) {
  // The clash dialog lends its question once it is mounted; without it a clash is skipped.
  let askClash: ClashAsker = () => Promise.resolve({ choice: "skip", applyToRest: false });
  let state = initialState();
  const changesEmitter = createEmitter();
  const counters = new Map<string, number>();
  let stale = false;
  const removedWhileAway = new Map<string, boolean>();
  let filterTimer: ReturnType<typeof setTimeout> | null = null;
  let filterSeq = 0;
  let toastSeq = 0;
  let disposed = false;
  let loadSeq = 0;

  const set = (patch: Partial<ExplorerState>) => {
    if (disposed) return;
    state = { ...state, ...patch };
    changesEmitter.emit();
  };

  const log = createActivityLog({
    ...commands,
    onFileDelete: (path, isDir) => embedding.onFileDelete(path, isDir),
    onItemRename: (oldPath, newPath, isDir) => embedding.onItemRename(oldPath, newPath, isDir),
  });
  log.subscribe(() => changesEmitter.emit());

  const rowOf = (path: string) => state.rows.find((row) => samePath(row.path, path));
  // Asked for every row drawn: the keys are made once per expanded set.
  let expandedKeys = { of: state.expanded, keys: new Set<string>() };
  const isExpanded = (path: string) => {
    if (expandedKeys.of !== state.expanded)
      expandedKeys = { of: state.expanded, keys: new Set([...state.expanded].map(pathKey)) };
    return expandedKeys.keys.has(pathKey(path));
  };

  function showToast(message: string, tone: Toast["tone"], detail = "", undo = false) {
    toastSeq += 1;
    set({ toast: { id: toastSeq, message, detail, tone, undo } });
  }

  async function listSorted(folder: string): Promise<TreeNode[]> {
    return sortNodes(toNodes(await commands.refreshFolder(folder)));
  }

  /**
   * Lists `folder` and the expanded folders inside it, as one ordered subtree.
   * The inner folders are read one call each, asked shallowest first with a
   * few dozen in flight: a tree of thousands of small folders costs about its
   * walk, not one round trip after another. `onRows` sees the tree as it
   * fills in.
   */
  async function subtreeOf(
    folder: string,
    expanded: ReadonlySet<string>,
    onRows?: (rows: TreeNode[]) => void,
  ): Promise<TreeNode[]> {
    const top = await listSorted(folder);
    const inner = [...expanded]
      .filter((path) => isInside(path, folder))
      .map((path) => ({ path, depth: depthBelow(path, project) }))
      .sort((a, b) => a.depth - b.depth)
      .map((entry) => entry.path);
    if (inner.length === 0) return top;
    onRows?.(top);
    const children = new Map<string, TreeNode[]>();
    let shown = performance.now();
    let showCost = 0;
    let next = 0;
    const lister = async () => {
      while (next < inner.length) {
        const path = inner[next++]!;
        try {
          children.set(pathKey(path), sortNodes(toNodes(await commands.refreshFolder(path))));
        } catch {
          // A folder that cannot be listed stays closed in this load.
        }
        // Each showing walks every row so far: a large tree is shown less often.
        if (onRows && performance.now() - shown >= Math.max(SHOW_EVERY_MS, 10 * showCost)) {
          const started = performance.now();
          onRows(assembleTree(top, children));
          shown = performance.now();
          showCost = shown - started;
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(READS_IN_FLIGHT, inner.length) }, lister));
    return assembleTree(top, children);
  }

  async function fullLoad(withProgress = false) {
    loadSeq += 1;
    const mine = loadSeq;
    // An empty tree (the project just opened) shows its rows as they arrive;
    // a shown tree is replaced once, so it never shrinks part-way.
    // Showing stops once anything else changed the rows.
    let shownRows = state.rows;
    const onRows =
      state.rows.length === 0
        ? (rows: TreeNode[]) => {
            if (mine !== loadSeq || state.rows !== shownRows) return;
            set({ rows });
            shownRows = rows;
          }
        : undefined;
    if (withProgress) set({ loading: true });
    try {
      const rows = await subtreeOf(project, state.expanded, onRows);
      set({ rows });
    } catch (failure) {
      console.error("[FileExplorer] loadRootItems failed:", failure);
    } finally {
      if (withProgress) set({ loading: false });
    }
  }

  async function toggleFolder(path: string) {
    const count = (counters.get(pathKey(path)) ?? 0) + 1;
    counters.set(pathKey(path), count);
    if (isExpanded(path)) {
      set({
        expanded: new Set([...state.expanded].filter((entry) => !samePath(entry, path))),
        rows: state.rows.filter((row) => !isInside(row.path, path)),
      });
      return;
    }
    const expanded = new Set(state.expanded).add(path);
    set({ expanded });
    try {
      const subtree = await subtreeOf(path, expanded);
      if (counters.get(pathKey(path)) !== count || !isExpanded(path)) return;
      set({ rows: replaceInside(state.rows, path, subtree, project) });
    } catch (failure) {
      console.error("[FileExplorer] toggleFolder failed:", failure);
    }
  }

  /** Expands a folder and its parents up to the root, listing what is missing. */
  async function expandTo(folder: string) {
    const chain: string[] = [];
    for (let path = folder; isInside(path, project); path = parentOf(path)) chain.unshift(path);
    const expanded = new Set(state.expanded);
    for (const path of chain) if (![...expanded].some((entry) => samePath(entry, path))) expanded.add(path);
    set({ expanded });
    await fullLoad();
  }

  async function insertAnnounced(path: string) {
    const parent = parentOf(path);
    if (!samePath(parent, project) && !isExpanded(parent)) return;
    if (rowOf(path)) return;
    let node: TreeNode = { path, name: nameOf(path), is_dir: false };
    try {
      const entry = toNodes(await commands.getFolderContents(parent)).find((item) => samePath(item.path, path));
      if (!entry) return;
      node = entry;
    } catch {
      // The listing failed: show the path as a file.
    }
    set({ rows: insertSorted(state.rows, node, project) });
  }

  function dropRows(path: string) {
    set({
      rows: withoutItem(state.rows, path),
      expanded: new Set([...state.expanded].filter((entry) => !isSameOrInside(entry, path))),
    });
  }

  async function applyChanges(changes: readonly Change[], overflow: boolean) {
    const plan = planBatch(changes, overflow, project);
    if (plan.kind === "ignore") return;
    if (!environment.hasFocus()) {
      stale = true;
      const kept = plan.kind === "apply" ? plan.changes : changes;
      for (const change of kept) {
        if (change.kind === "remove") removedWhileAway.set(change.path, rowOf(change.path)?.is_dir ?? false);
        else if (change.kind === "create") removedWhileAway.delete(change.path);
      }
      return;
    }
    if (plan.kind === "full") {
      for (const path of plan.removes) embedding.onFileDelete(path, rowOf(path)?.is_dir ?? false);
      for (const path of plan.modifies) embedding.onExternalModify?.(path);
      await fullLoad();
      return;
    }
    for (const change of plan.changes) {
      if (change.kind === "remove") {
        const isDir = rowOf(change.path)?.is_dir ?? false;
        dropRows(change.path);
        embedding.onFileDelete(change.path, isDir);
      } else if (change.kind === "create") {
        await insertAnnounced(change.path);
      } else if (change.kind === "modify") {
        embedding.onExternalModify?.(change.path);
      }
    }
  }

  async function onFocusGained() {
    if (!stale) return;
    stale = false;
    const remembered = [...removedWhileAway];
    removedWhileAway.clear();
    for (const [path, isDir] of remembered) {
      if (!(await commands.exists(path).catch(() => true))) embedding.onFileDelete(path, isDir);
    }
    await fullLoad();
  }

  function setFilter(text: string) {
    set({ filter: text, rootCollapsed: text.length > 0 ? false : state.rootCollapsed });
    if (filterTimer !== null) clearTimeout(filterTimer);
    filterTimer = setTimeout(() => void runFilter(text.trim().toLowerCase()), FILTER_DELAY_MS);
  }

  async function runFilter(query: string) {
    filterSeq += 1;
    const mine = filterSeq;
    if (query.length === 0) {
      set({ results: null });
      return;
    }
    try {
      const found = toNodes(await commands.searchWorkspacePaths(project, query));
      if (mine !== filterSeq) return;
      // Match the path below the project so the project's own name does not match everything.
      const matches = found.filter((node) => {
        const relative = pathKey(node.path).slice(pathKey(project).length).toLowerCase();
        return node.name.toLowerCase().includes(query) || relative.includes(query);
      });
      set({ results: sortNodes(matches) });
    } catch (failure) {
      if (mine !== filterSeq) return;
      console.error("[FileExplorer] search failed:", failure);
      set({ results: [] });
    }
  }

  /** The folder new items and pastes go to. */
  function targetFolder(): string {
    const focused = state.focused ? rowOf(state.focused) : undefined;
    if (!focused) return project;
    return focused.is_dir ? focused.path : parentOf(focused.path);
  }

  async function startCreate(type: "file" | "folder", folder = targetFolder()) {
    if (!samePath(folder, project) && !isExpanded(folder)) await toggleFolder(folder);
    set({ inline: { type, parent: folder, error: null }, rootCollapsed: false });
  }

  function startRename(node: TreeNode) {
    set({ inline: { type: "rename", parent: parentOf(node.path), node, error: null } });
  }

  const cancelInline = () => set({ inline: null });

  async function failed(failure: unknown) {
    console.error("[FileExplorer] operation failed:", failure);
    showToast(`Operation failed: ${errorText(failure)}`, "error");
    await fullLoad();
  }

  /** Commits the inline row; answers false when it stays open with a refusal. */
  async function commitInline(text: string): Promise<boolean> {
    const inline = state.inline;
    if (!inline) return true;
    const name = text.trim();
    if (inline.type === "rename" && inline.node) {
      const plan = planRename(state.rows, inline.node, name);
      if (plan.kind === "cancel") {
        cancelInline();
        return true;
      }
      if (plan.kind === "refuse") {
        set({ inline: { ...inline, error: plan.message } });
        return false;
      }
      const node = inline.node;
      set({
        inline: null,
        rows: renameRows(state.rows, node.path, plan.newPath),
        expanded: renameExpanded(state.expanded, node.path, plan.newPath),
        focused: plan.newPath,
        selection: new Set([plan.newPath]),
        anchor: plan.newPath,
      });
      try {
        await commands.renameItem(node.path, plan.newPath);
        embedding.onItemRename(node.path, plan.newPath, node.is_dir);
        log.record(newOperationId(), "rename", `Renamed ${node.name} to ${name}`, [
          { from: node.path, to: plan.newPath, isDir: node.is_dir },
        ]);
        embedding.onRefresh();
      } catch (failure) {
        await failed(failure);
      }
      return true;
    }
    if (name.length === 0) {
      cancelInline();
      return true;
    }
    const problem = inlineNameProblem(name);
    if (problem) {
      set({ inline: { ...inline, error: problem } });
      return false;
    }
    const path = joinPath(inline.parent, name);
    // The tree leaves some names out (".git"): the disk is asked too, or undoing the "create" would take that item away.
    if (rowOf(path) || (await commands.exists(path).catch(() => false))) {
      set({ inline: { ...inline, error: CLASH_TEXT } });
      return false;
    }
    const isDir = inline.type === "folder";
    set({
      inline: null,
      rows: insertSorted(state.rows, { path, name, is_dir: isDir }, project),
      focused: path,
      selection: new Set([path]),
      anchor: path,
      scrollSeq: state.scrollSeq + 1,
    });
    try {
      if (isDir) await commands.createDirectory(path);
      else await commands.createFile(path);
      const id = newOperationId();
      const holding = await commands.holdingFolder();
      const where = folderDisplay(inline.parent, project);
      log.record(id, "create", isDir ? `Created folder ${name} in ${where}` : `Created ${name} in ${where}`, [
        { from: holdingPath(holding, id, 0, path), to: path, isDir },
      ]);
      if (!isDir) (embedding.onFileCreated ?? embedding.onFileSelect)(path);
      embedding.onRefresh();
    } catch (failure) {
      await failed(failure);
    }
    return true;
  }

  async function deleteItem(node: TreeNode) {
    set({
      rows: withoutItem(state.rows, node.path),
      expanded: new Set([...state.expanded].filter((entry) => !isSameOrInside(entry, node.path))),
      focused: state.focused && isSameOrInside(state.focused, node.path) ? null : state.focused,
      selection: new Set([...state.selection].filter((entry) => !isSameOrInside(entry, node.path))),
    });
    try {
      const id = newOperationId();
      const parked = holdingPath(await commands.holdingFolder(), id, 0, node.path);
      await log.holdingMove(node.path, parked, node.is_dir);
      log.record(id, "delete", `Deleted ${node.name}`, [{ from: node.path, to: parked, isDir: node.is_dir }]);
      showToast(`Deleted ${node.name}`, "success", "", true);
      embedding.onRefresh();
    } catch (failure) {
      console.error("[FileExplorer] delete failed:", failure);
      showToast(`Delete failed: ${errorText(failure)}`, "error");
      await fullLoad();
    }
  }

  async function afterRelocation(relocations: readonly Step[]) {
    let expanded = new Set(state.expanded);
    for (const step of relocations) if (step.isDir) expanded = renameExpanded(expanded, step.from, step.to);
    set({ expanded });
    const last = relocations.at(-1);
    if (last) {
      await expandTo(parentOf(last.to));
      set({ selection: new Set([last.to]), anchor: last.to, focused: last.to, scrollSeq: state.scrollSeq + 1 });
    } else {
      await fullLoad();
    }
  }

  async function undoOrRedo(mode: "undo" | "redo", actionId?: string) {
    const outcome = actionId
      ? await (mode === "undo" ? log.undoTo(actionId) : log.redoTo(actionId))
      : await (mode === "undo" ? log.undoNewest() : log.redoOldest());
    if (!outcome) return;
    await afterRelocation(outcome.relocations);
    const word = mode === "undo" ? "Undid" : "Redid";
    if (outcome.failure) showToast(`Couldn’t ${mode} that`, "error", outcome.failure);
    else if (outcome.processed.length === 1) showToast(`${word}: ${outcome.processed[0]!.summary}`, "info");
    else showToast(`${word} ${outcome.processed.length} actions`, "info");
    set({ focusSeq: state.focusSeq + 1 });
    embedding.onRefresh();
  }

  /** The items the selection-based actions work on. */
  function actionItems(): TreeNode[] {
    const selected = state.rows.filter((row) => state.selection.has(row.path));
    if (selected.length > 0) return outermost(selected);
    const focused = state.focused ? rowOf(state.focused) : undefined;
    return focused ? [focused] : [];
  }

  async function runTransfer(items: readonly TreeNode[], destination: string, mode: TransferMode) {
    const outcome = await transfer(items, destination, mode, {
      project,
      log,
      operationId: () => newOperationId(),
      holdingFolder: commands.holdingFolder,
      exists: (path) => commands.exists(path),
      moveItem: commands.moveItem,
      copyItem: commands.copyItem,
      askClash: (question) => askClash(question),
      onItemRename: embedding.onItemRename,
      isShownDir: (path) => rowOf(path)?.is_dir,
    });
    if (!outcome) return null;
    if (outcome.targets.length > 0) {
      rememberRecentFolder(project, destination);
      let expanded = new Set(state.expanded);
      if (mode === "move")
        for (const step of outcome.steps) if (step.isDir) expanded = renameExpanded(expanded, step.from, step.to);
      if (!samePath(destination, project)) expanded.add(destination);
      set({ expanded });
      await expandTo(destination);
      const first = outcome.targets[0]!;
      set({ selection: new Set(outcome.targets), anchor: first, focused: first, scrollSeq: state.scrollSeq + 1 });
    } else {
      await fullLoad();
    }
    showToast(outcome.summary, outcome.tone, outcome.detail, outcome.recorded && outcome.targets.length > 0);
    set({ focusSeq: state.focusSeq + 1 });
    if (outcome.targets.length > 0) embedding.onRefresh();
    return outcome;
  }

  async function paste(destination = targetFolder()) {
    const held = state.held;
    if (!held) return;
    const outcome = await runTransfer(held.items, destination, held.mode === "cut" ? "move" : "copy");
    if (outcome && held.mode === "cut" && outcome.targets.length > 0) set({ held: null });
  }

  async function duplicate() {
    const groups = new Map<string, TreeNode[]>();
    for (const item of actionItems()) {
      const parent = parentOf(item.path);
      groups.set(parent, [...(groups.get(parent) ?? []), item]);
    }
    for (const [parent, items] of groups) await runTransfer(items, parent, "copy");
  }

  function hold(mode: "cut" | "copy") {
    const items = actionItems();
    if (items.length === 0) return;
    set({ held: { mode, items } });
    void navigator.clipboard?.writeText(items.map((item) => item.path).join("\n")).catch(() => undefined);
  }

  function click(node: TreeNode, modifiers: { mod: boolean; shift: boolean }) {
    if (modifiers.mod) {
      const selection = new Set(state.selection);
      if (selection.size === 0 && state.focused) selection.add(state.focused);
      if (selection.has(node.path)) selection.delete(node.path);
      else selection.add(node.path);
      set({ selection, focused: node.path, anchor: node.path });
      return;
    }
    if (modifiers.shift && state.anchor) {
      const list = state.results ?? state.rows;
      const from = list.findIndex((row) => samePath(row.path, state.anchor!));
      const to = list.findIndex((row) => samePath(row.path, node.path));
      if (from >= 0 && to >= 0) {
        const [low, high] = from < to ? [from, to] : [to, from];
        set({ selection: new Set(list.slice(low, high + 1).map((row) => row.path)), focused: node.path });
        return;
      }
    }
    set({ selection: new Set([node.path]), anchor: node.path, focused: node.path });
    if (node.is_dir) void toggleFolder(node.path);
    else embedding.onFileSelect(node.path);
  }

  return {
    project,
    log,
    getState: () => state,
    subscribe(listener: () => void) {
      return changesEmitter.subscribe(listener);
    },
    dispose() {
      disposed = true;
      if (filterTimer !== null) clearTimeout(filterTimer);
    },
    fullLoad,
    async refresh() {
      await fullLoad(true);
      embedding.onRefresh();
    },
    toggleFolder,
    isExpanded,
    applyChanges,
    onFocusGained,
    setFilter,
    toggleRoot: () => set({ rootCollapsed: !state.rootCollapsed }),
    startCreate,
    startRename,
    cancelInline,
    commitInline,
    deleteItem,
    undo: (actionId?: string) => undoOrRedo("undo", actionId),
    redo: (actionId?: string) => undoOrRedo("redo", actionId),
    /** Moves made elsewhere through the holding folder join the history as one action, undoable like a delete. */
    recordDoneElsewhere(id: string, summary: string, steps: Step[]) {
      log.record(id, "delete", summary, steps);
      showToast(summary, "success", "", true);
      embedding.onRefresh();
    },
    click,
    focus: (path: string | null) => set({ focused: path }),
    scrollToFocused: () => set({ scrollSeq: state.scrollSeq + 1 }),
    selectOnly: (path: string) => set({ selection: new Set([path]), anchor: path, focused: path }),
    reduceSelection() {
      if (state.held) set({ held: null });
      else if (state.focused) set({ selection: new Set([state.focused]) });
    },
    actionItems,
    hold,
    letGo: () => set({ held: null }),
    paste,
    duplicate,
    runTransfer,
    targetFolder,
    dismissToast: () => set({ toast: null }),
    searchFolders: (word: string) => commands.searchFolders(project, word),
    setClashAsker(asker: ClashAsker) {
      askClash = asker;
    },
    itemsSummary,
  };
}

export type ExplorerModel = ReturnType<typeof createExplorerModel>;
