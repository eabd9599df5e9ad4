// The editor area's state: open tabs, the selected file, dirty markers, saving,
// reloading files changed on disk, word wrap and auto save. The text itself
// lives in the editor's models (a buffer host registered by the Monaco view);
// this store never imports the editor library so it can run anywhere.

import { useSyncExternalStore } from "react";
import { errorText } from "../base/errorText";
import { createFile, emitFileChanged, pathExists, readEditorTextFile, writeUtf8TextFile } from "../invoke";
import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import { postNotification } from "../frame/notifications";
import { isInside, nameOf, pathKey, samePath } from "../base/paths";
import { createEmitter } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";
import { perfMonitor } from "../frame/perfMonitor";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-editor-settings-changed": void;
  }
}

/** An open tab as the project remembers it between runs. */
export interface SavedTab {
  path: string;
  name: string;
}

export type TabStatus = "unloaded" | "loading" | "ready" | "error";

export interface EditorTab {
  path: string;
  name: string;
  status: TabStatus;
  error: string | null;
  dirty: boolean;
  /** The file changed on disk while the tab held unsaved edits. */
  diskChanged: boolean;
  /** The file was removed on disk. */
  deletedOnDisk: boolean;
  /** A new tab not yet saved to a file; its path is only a name ("untitled:Untitled-1"). */
  untitled?: boolean;
}

export interface EditorState {
  tabs: EditorTab[];
  selected: string | null;
  wordWrap: boolean;
  autoSave: boolean;
  /** Where to put the cursor once the selected file shows. */
  reveal: {
    path: string;
    line: number;
    column: number;
    /** Where the selection that starts at the cursor ends, when there is one. */
    end?: { line: number; column: number };
    seq: number;
  } | null;
  /** A file whose editor takes the keyboard once it shows (one chosen from the palette). */
  focusRequest: { path: string; seq: number } | null;
}

/** What the Monaco view lends the store: the live text of each open file. */
export interface BufferHost {
  /** Creates or replaces the file's buffer with text read from disk (clean afterwards). */
  load(path: string, text: string): void;
  getText(path: string): string | null;
  markSaved(path: string): void;
  rename(oldPath: string, newPath: string): void;
  dispose(path: string): void;
  disposeAll(): void;
}

export const WORD_WRAP_KEY = "tovrane-word-wrap";
export const AUTO_SAVE_KEY = "tovrane-auto-save-enabled";
export const EDITOR_SETTINGS_CHANGED_EVENT = "tovrane-editor-settings-changed";
const AUTO_SAVE_DELAY_MS = 1000;

/** What to do with unsaved edits about to be lost: save them first, drop them, or stay. */
export type UnsavedChoice = "save" | "discard" | "cancel";
/**
 * Asks the user before unsaved edits are dropped: closing tabs, or leaving
 * (the window closes, the page reloads, the program quits).
 */
export type DiscardQuestion = (names: string[], leaving: boolean) => Promise<UnsavedChoice>;
/** Asks where a new tab's text is saved: a path that does not exist yet, or null to cancel. */
export type SaveLocationQuestion = (name: string) => Promise<string | null>;

const UNTITLED = "untitled:";
export const isUntitledPath = (path: string) => path.startsWith(UNTITLED);

/**
 * Word wrap and auto save as stored; the store reads them again once the
 * settings file is read (it is made before).
 */
const storedEditorFlags = () => ({
  wordWrap: getPersistentSetting(WORD_WRAP_KEY) === "true",
  autoSave: getPersistentSetting(AUTO_SAVE_KEY) === "true",
});

export function createEditorStore() {
  let state: EditorState = {
    tabs: [],
    selected: null,
    ...storedEditorFlags(),
    reveal: null,
    focusRequest: null,
  };
  const changesEmitter = createEmitter();
  const tabChanges = createEmitter();
  /** Paths whose text changed (typing, a load, a reload). */
  const textChanges = createEmitter<string>();
  let host: BufferHost | null = null;
  /** Text read before the view made its buffer. */
  const pending = new Map<string, string>();
  const loads = new Map<string, number>();
  let loadSeq = 0;
  let revealSeq = 0;
  let focusSeq = 0;
  const autoSaveTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let askDiscard: DiscardQuestion = async (names) =>
    window.confirm(`Discard unsaved changes to ${names.join(", ")}?`) ? "discard" : "cancel";
  // Set once the user chose to leave, so the page's own unload question is not asked again.
  let leaveConfirmed = false;
  let askSaveLocation: SaveLocationQuestion = async () => null;

  const set = (patch: Partial<EditorState>, tabsChanged = false) => {
    state = { ...state, ...patch };
    changesEmitter.emit();
    if (tabsChanged) tabChanges.emit();
  };
  const find = (path: string) => state.tabs.find((tab) => samePath(tab.path, path));
  const patchTab = (path: string, patch: Partial<EditorTab>) =>
    set({ tabs: state.tabs.map((tab) => (samePath(tab.path, path) ? { ...tab, ...patch } : tab)) });

  /**
   * The text each file's buffer last read from disk or wrote there: a change
   * notice that finds it still there is the editor's own save, and a file
   * that began with a byte-order mark keeps it (the editor's buffer drops it).
   */
  const diskTexts = new Map<string, string>();
  const BYTE_ORDER_MARK = "\uFEFF";

  function putText(path: string, text: string) {
    diskTexts.set(pathKey(path), text);
    if (host) host.load(path, text);
    else pending.set(pathKey(path), text);
    textChanges.emit(path);
  }

  async function load(path: string, selection?: { end: (detail?: unknown) => void }) {
    loadSeq += 1;
    const mine = loadSeq;
    loads.set(pathKey(path), mine);
    patchTab(path, { status: "loading", error: null });
    try {
      const reading = perfMonitor.mark("file.read");
      const text = await readEditorTextFile(path);
      reading.end({ path, length: text.length });
      if (loads.get(pathKey(path)) !== mine || !find(path)) return;
      putText(path, text);
      patchTab(path, { status: "ready", dirty: false, diskChanged: false, deletedOnDisk: false });
      selection?.end({ path });
    } catch (failure) {
      if (loads.get(pathKey(path)) !== mine || !find(path)) return;
      patchTab(path, { status: "error", error: errorText(failure) });
    }
  }

  function select(path: string) {
    const tab = find(path);
    if (!tab) return;
    if (tab.status === "unloaded") {
      const selection = perfMonitor.mark("editor.select.loaded");
      set({ selected: tab.path }, true);
      void load(tab.path, selection);
      return;
    }
    const selection = perfMonitor.mark("editor.select.cached");
    set({ selected: tab.path }, true);
    selection.end({ path: tab.path });
  }

  function openFileAt(path: string, line?: number, column?: number, end?: { line: number; column: number }) {
    let tab = find(path);
    if (!tab) {
      tab = {
        path,
        name: nameOf(path),
        status: "unloaded",
        error: null,
        dirty: false,
        diskChanged: false,
        deletedOnDisk: false,
      };
      set({ tabs: [...state.tabs, tab] }, true);
    }
    if (line !== undefined) {
      revealSeq += 1;
      set({ reveal: { path: tab.path, line, column: column ?? 1, ...(end ? { end } : {}), seq: revealSeq } });
    }
    select(tab.path);
  }

  /** Opens the file, and its editor takes the keyboard once it shows. */
  function openFileFocused(path: string) {
    openFileAt(path);
    const tab = find(path);
    if (!tab) return;
    focusSeq += 1;
    set({ focusRequest: { path: tab.path, seq: focusSeq } });
  }

  function forget(paths: readonly string[]) {
    for (const path of paths) {
      host?.dispose(path);
      pending.delete(pathKey(path));
      diskTexts.delete(pathKey(path));
      loads.delete(pathKey(path));
      const timer = autoSaveTimers.get(pathKey(path));
      if (timer) clearTimeout(timer);
      autoSaveTimers.delete(pathKey(path));
    }
  }

  function dropTabs(paths: readonly string[]) {
    if (paths.length === 0) return;
    const gone = new Set(paths.map(pathKey));
    const index = state.tabs.findIndex((tab) => state.selected !== null && samePath(tab.path, state.selected));
    const tabs = state.tabs.filter((tab) => !gone.has(pathKey(tab.path)));
    let selected = state.selected;
    if (selected !== null && gone.has(pathKey(selected))) {
      const next = tabs[Math.min(Math.max(index, 0), tabs.length - 1)];
      selected = next ? next.path : null;
    }
    forget(paths);
    set({ tabs, selected }, true);
    if (selected) select(selected);
  }

  /** Asks about the dirty tabs among `tabs` and saves them when told to; true when nothing unsaved is left to lose. */
  async function settleUnsaved(tabs: readonly EditorTab[], leaving: boolean): Promise<boolean> {
    const unsaved = tabs.filter((tab) => tab.dirty);
    if (unsaved.length === 0) return true;
    const choice = await askDiscard(
      unsaved.map((tab) => tab.name),
      leaving,
    );
    if (choice === "cancel") return false;
    if (choice === "discard") return true;
    // Stops at the first file that is not saved (a failed write, a new tab whose place was not given).
    for (const tab of unsaved) {
      if (find(tab.path)?.dirty && !(await save(tab.path))) return false;
    }
    return true;
  }

  async function closeTabs(paths: readonly string[]): Promise<boolean> {
    const closing = state.tabs.filter((tab) => paths.some((path) => samePath(path, tab.path)));
    if (!(await settleUnsaved(closing, false))) return false;
    // A new tab saved just now lives on under its file's path.
    dropTabs(paths.map((path) => savedAs.get(path) ?? path));
    return true;
  }

  /** Before the window closes, the page reloads or the program quits: true when the user lets it go. */
  async function confirmLeave(): Promise<boolean> {
    if (!(await settleUnsaved(state.tabs, true))) return false;
    leaveConfirmed = true;
    return true;
  }

  /** Primary+T: an empty tab that becomes a file when it is first saved. */
  function newUntitled() {
    let number = 1;
    while (find(`${UNTITLED}Untitled-${number}`)) number += 1;
    const name = `Untitled-${number}`;
    const tab: EditorTab = {
      path: `${UNTITLED}${name}`,
      name,
      status: "ready",
      error: null,
      dirty: false,
      diskChanged: false,
      deletedOnDisk: false,
      untitled: true,
    };
    set({ tabs: [...state.tabs, tab] }, true);
    putText(tab.path, "");
    select(tab.path);
  }

  /** Where new tabs were saved, by their old path. */
  const savedAs = new Map<string, string>();

  async function saveUntitled(tab: EditorTab): Promise<boolean> {
    const text = host?.getText(tab.path) ?? pending.get(pathKey(tab.path)) ?? "";
    const target = await askSaveLocation(tab.name);
    if (!target || !find(tab.path)) return false;
    try {
      await createFile(target);
      await writeUtf8TextFile(target, text);
      diskTexts.set(pathKey(target), text);
    } catch (failure) {
      postNotification({ kind: "error", title: `Could not save ${tab.name}`, body: errorText(failure) });
      return false;
    }
    host?.rename(tab.path, target);
    savedAs.set(tab.path, target);
    const waiting = pending.get(pathKey(tab.path));
    if (waiting !== undefined) pending.set(pathKey(target), waiting);
    pending.delete(pathKey(tab.path));
    const stillSame = (host?.getText(target) ?? text) === text;
    if (stillSame) host?.markSaved(target);
    set(
      {
        tabs: state.tabs.map((entry) =>
          entry.path === tab.path
            ? { ...entry, path: target, name: nameOf(target), untitled: false, dirty: !stillSame }
            : entry,
        ),
        selected: state.selected === tab.path ? target : state.selected,
      },
      true,
    );
    emitFileChanged({ path: target, kind: "create" }).catch((failure) =>
      console.error("[WorkspaceFileEvents] Failed to emit file-changed event:", failure),
    );
    return true;
  }

  async function save(path: string | null = state.selected): Promise<boolean> {
    if (!path) return false;
    const tab = find(path);
    if (!tab || tab.status !== "ready") return false;
    if (tab.untitled) return saveUntitled(tab);
    const text = host?.getText(tab.path) ?? pending.get(pathKey(tab.path)) ?? null;
    if (text === null) return false;
    const marked = diskTexts.get(pathKey(tab.path))?.startsWith(BYTE_ORDER_MARK) && !text.startsWith(BYTE_ORDER_MARK);
    const written = marked ? BYTE_ORDER_MARK + text : text;
    try {
      await writeUtf8TextFile(tab.path, written);
      diskTexts.set(pathKey(tab.path), written);
    } catch (failure) {
      postNotification({ kind: "error", title: `Could not save ${tab.name}`, body: errorText(failure) });
      return false;
    }
    // Only what was written is clean: typing during the write stays dirty.
    if ((host?.getText(tab.path) ?? text) === text) {
      host?.markSaved(tab.path);
      patchTab(tab.path, { dirty: false, diskChanged: false, deletedOnDisk: false });
    }
    emitFileChanged({ path: tab.path, kind: "modify" }).catch((failure) =>
      console.error("[WorkspaceFileEvents] Failed to emit file-changed event:", failure),
    );
    return true;
  }

  async function saveAll(): Promise<void> {
    for (const tab of state.tabs.filter((entry) => entry.dirty)) {
      if (find(tab.path)) await save(tab.path);
    }
  }

  function setDirty(path: string, dirty: boolean) {
    // New edits after the user let the page go are asked about again.
    if (dirty) leaveConfirmed = false;
    const tab = find(path);
    if (!tab || tab.dirty === dirty) {
      if (dirty && state.autoSave) scheduleAutoSave(path);
      return;
    }
    patchTab(path, { dirty });
    if (dirty && state.autoSave) scheduleAutoSave(path);
  }

  function scheduleAutoSave(path: string) {
    // A new tab has no file yet: saving it asks where, which only the user starts.
    if (isUntitledPath(path)) return;
    const key = pathKey(path);
    const timer = autoSaveTimers.get(key);
    if (timer) clearTimeout(timer);
    autoSaveTimers.set(
      key,
      setTimeout(() => {
        autoSaveTimers.delete(key);
        // A change on disk the user has not answered yet is not written over.
        const tab = find(path);
        if (tab?.dirty && !tab.diskChanged) void save(path);
      }, AUTO_SAVE_DELAY_MS),
    );
  }

  /** A file changed on disk: a clean tab reloads, a dirty one is offered a reload. */
  function onFileChanged(path: string, kind: string) {
    const tab = find(path);
    if (!tab) return;
    if (kind.includes("remove")) {
      patchTab(tab.path, { deletedOnDisk: true });
      return;
    }
    if (tab.status === "unloaded") return;
    if (tab.dirty) {
      void offerReloadIfChanged(tab.path);
      return;
    }
    void reloadIfChanged(tab.path);
  }

  /** A dirty tab's file changed: the reload is offered unless the disk holds what the editor last wrote or read. */
  async function offerReloadIfChanged(path: string) {
    let ours = false;
    try {
      ours = (await readEditorTextFile(path)) === diskTexts.get(pathKey(path));
    } catch {
      // Unreadable now: it is not what the editor wrote.
    }
    const tab = find(path);
    if (!tab?.dirty) return;
    if (!ours) patchTab(tab.path, { diskChanged: true, deletedOnDisk: false });
    else if (tab.deletedOnDisk) patchTab(tab.path, { deletedOnDisk: false });
  }

  async function reloadIfChanged(path: string) {
    try {
      const text = await readEditorTextFile(path);
      const tab = find(path);
      if (!tab || tab.dirty) return;
      if ((host?.getText(path) ?? pending.get(pathKey(path))) !== text) putText(path, text);
      patchTab(path, { status: "ready", error: null, deletedOnDisk: false, diskChanged: false });
    } catch (failure) {
      // Gone or mid-write: the next change notice tries again. A file still
      // there that the editor now refuses (grown too large, binary) shows the
      // refusal, so its stale text is never saved over it.
      if (!(await pathExists(path).catch(() => false))) return;
      const tab = find(path);
      if (tab && !tab.dirty) patchTab(path, { status: "error", error: errorText(failure) });
    }
  }

  function setSetting(key: string, value: boolean, patch: Partial<EditorState>) {
    set(patch);
    void setPersistentSetting(key, String(value));
    dispatchWindowEvent(EDITOR_SETTINGS_CHANGED_EVENT);
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      return changesEmitter.subscribe(listener);
    },
    subscribeTabs(listener: () => void) {
      return tabChanges.subscribe(listener);
    },
    attachHost(next: BufferHost | null) {
      host = next;
      if (!next) return;
      for (const [key, text] of pending) {
        const tab = state.tabs.find((entry) => pathKey(entry.path) === key);
        if (tab) next.load(tab.path, text);
      }
      pending.clear();
    },
    setDiscardQuestion(question: DiscardQuestion) {
      askDiscard = question;
    },
    setSaveLocationQuestion(question: SaveLocationQuestion) {
      askSaveLocation = question;
    },
    newUntitled,
    openFileAt,
    openFileFocused,
    select,
    closeTabs,
    confirmLeave,
    /** Whether leaving now would lose edits the user was not asked about. */
    holdsUnconfirmedEdits: () => !leaveConfirmed && state.tabs.some((tab) => tab.dirty),
    closeTab: (path: string) => closeTabs([path]),
    closeSelected: () => (state.selected ? closeTabs([state.selected]) : Promise.resolve(true)),
    selectIndex(index: number) {
      const tab = state.tabs[index];
      if (tab) select(tab.path);
    },
    save,
    saveAll,
    setDirty,
    /** The live text of an open file, or null when it has none yet. */
    getText: (path: string) => host?.getText(path) ?? pending.get(pathKey(path)) ?? null,
    /** Follows text changes of open files; the listener gets the path. */
    subscribeText: (listener: (path: string) => void) => textChanges.subscribe(listener),
    noteTextChanged: (path: string) => textChanges.emit(path),
    onFileChanged,
    reload: (path: string) => load(path),
    keepMine(path: string) {
      patchTab(path, { diskChanged: false });
      if (state.autoSave && find(path)?.dirty) scheduleAutoSave(path);
    },
    /** Files with unsaved edits (new tabs that are not files yet are left out). */
    getUnsavedPaths: () => state.tabs.filter((tab) => tab.dirty && !tab.untitled).map((tab) => tab.path),
    /** Every tab whose edits would be lost on closing, new tabs included. */
    getUnsavedTabs: () => state.tabs.filter((tab) => tab.dirty).map((tab) => tab.path),
    readStoredSettings: () => set(storedEditorFlags()),
    toggleWordWrap: () => setSetting(WORD_WRAP_KEY, !state.wordWrap, { wordWrap: !state.wordWrap }),
    toggleAutoSave() {
      const autoSave = !state.autoSave;
      setSetting(AUTO_SAVE_KEY, autoSave, { autoSave });
      if (autoSave) state.tabs.filter((tab) => tab.dirty).forEach((tab) => scheduleAutoSave(tab.path));
    },
    /** Whether the file's open buffer holds unsaved edits. */
    isDirty: (path: string) => find(path)?.dirty === true,
    /**
     * Shows text that is now on disk (an agent's write, a restored file) as the
     * file's clean buffer, opening a tab when none is open; the tab is selected
     * only when nothing else is.
     */
    showDiskText(path: string, text: string) {
      if (!find(path)) {
        const tab: EditorTab = {
          path,
          name: nameOf(path),
          status: "ready",
          error: null,
          dirty: false,
          diskChanged: false,
          deletedOnDisk: false,
        };
        set({ tabs: [...state.tabs, tab] }, true);
      }
      loads.delete(pathKey(path));
      putText(path, text);
      patchTab(path, { status: "ready", error: null, dirty: false, diskChanged: false, deletedOnDisk: false });
      if (state.selected === null) select(path);
    },
    /** A file that is gone: its tab closes without asking and its buffer is dropped. */
    closeFile(path: string) {
      dropTabs(state.tabs.filter((tab) => samePath(tab.path, path)).map((tab) => tab.path));
      forget([path]);
    },
    /**
     * Items gone from disk: their tabs close without asking, but unsaved edits
     * outlive their file: that tab stays and says so, and saving writes it again.
     */
    onItemDeleted(path: string) {
      const gone = state.tabs.filter((tab) => samePath(tab.path, path) || isInside(tab.path, path));
      for (const tab of gone) if (tab.dirty) patchTab(tab.path, { deletedOnDisk: true, diskChanged: false });
      dropTabs(gone.filter((tab) => !tab.dirty).map((tab) => tab.path));
    },
    onItemRenamed(oldPath: string, newPath: string) {
      const oldKey = pathKey(oldPath);
      const moved = (path: string) =>
        samePath(path, oldPath) ? newPath : isInside(path, oldPath) ? newPath + path.slice(oldKey.length) : path;
      const moving = state.tabs.filter((tab) => moved(tab.path) !== tab.path);
      if (moving.length === 0) return;
      // A tab still open where an item lands (a replaced file's) gives way to it.
      const targets = new Set(moving.map((tab) => pathKey(moved(tab.path))));
      const replaced = state.tabs
        .filter((tab) => moved(tab.path) === tab.path && targets.has(pathKey(tab.path)))
        .map((tab) => tab.path);
      if (replaced.length > 0) {
        dropTabs(replaced);
        forget(replaced);
      }
      for (const tab of state.tabs) {
        if (moved(tab.path) === tab.path) continue;
        host?.rename(tab.path, moved(tab.path));
        const text = diskTexts.get(pathKey(tab.path));
        diskTexts.delete(pathKey(tab.path));
        if (text !== undefined) diskTexts.set(pathKey(moved(tab.path)), text);
      }
      set(
        {
          tabs: state.tabs.map((tab) => ({ ...tab, path: moved(tab.path), name: nameOf(moved(tab.path)) })),
          selected: state.selected === null ? null : moved(state.selected),
        },
        true,
      );
    },
    // The project controller's handles.
    getTabs: (): SavedTab[] => state.tabs.filter((tab) => !tab.untitled).map(({ path, name }) => ({ path, name })),
    getSelected: () => state.selected,
    restoreTabs(tabs: SavedTab[], selected: string | null) {
      forget(state.tabs.map((tab) => tab.path));
      host?.disposeAll();
      const restored = tabs.map<EditorTab>(({ path, name }) => ({
        path,
        name,
        status: "unloaded",
        error: null,
        dirty: false,
        diskChanged: false,
        deletedOnDisk: false,
      }));
      set({ tabs: restored, selected: null, reveal: null }, true);
      if (selected && restored.some((tab) => samePath(tab.path, selected))) select(selected);
    },
    clearAll() {
      forget(state.tabs.map((tab) => tab.path));
      host?.disposeAll();
      set({ tabs: [], selected: null, reveal: null }, true);
    },
    disposeAllEditorModelCache() {
      host?.disposeAll();
      pending.clear();
    },
  };
}

export type EditorStore = ReturnType<typeof createEditorStore>;

export const editorStore = createEditorStore();

export function useEditor(): EditorState {
  return useSyncExternalStore(editorStore.subscribe, editorStore.getState);
}
