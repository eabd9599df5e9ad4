// The window's project controller: opens and closes the project folder with
// the back end's workspace root changed in request order, restores and saves
// the project's editor tabs, keeps the recent projects, watches for a project
// folder that vanished, and creates projects. The start-up project begins
// opening while the page still reads its settings, and the explorer's root
// listing leaves as soon as the root is set.

import { useSyncExternalStore } from "react";
import { errorText } from "../base/errorText";
import {
  createFolder,
  createNewFolder,
  createWorkspaceRootGate,
  getAllWorkspaceItems,
  getLaunchProjectPath,
  listWorkspaceItemsForMentions,
  openAppWindow,
  pathExists,
  refreshFolder,
  setWindowProjectTitle,
  stopFileWatcher,
  writeTextFile,
  type LatestWinsGate,
} from "../invoke";
import type { MentionItem } from "../invoke/generated/contract";
import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "../frame/settings";
import { whenSettled } from "../frame/settle";
import { parentOf, nameOf, pathKey, relativeBelow } from "../base/paths";
import { startProjectFeed } from "./watchFeed";
import type { SavedTab } from "../editor";
import { createSeam } from "../base/seam";
import { createEmitter } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";
import { perfMonitor } from "../frame/perfMonitor";
import { chooseFolder } from "../frame/pathChooser";

declare module "../base/windowEvents" {
  interface WindowEvents {
    /** The open project's folder is gone or unreadable. */
    "tovrane-workspace-unavailable": { path: string };
    /** The recent projects list changed (this window or the home view). */
    "tovrane-recent-projects-changed": void;
  }
}

export interface ProjectFile {
  name: string;
  path: string;
  isDirectory: boolean;
}

export interface UnavailableProject {
  path: string;
  name: string;
  source: "recent" | "active";
}

export type { SavedTab };

export interface ProjectState {
  projectPath: string | null;
  isProjectLoading: boolean;
  files: ProjectFile[];
  workspaceMentionItems: MentionItem[];
  unavailableProject: UnavailableProject | null;
}

/** What the editor area lends the controller. */
export interface EditorHandles {
  getTabs(): SavedTab[];
  getSelected(): string | null;
  /** Replaces the open tabs (no file read) and shows `selected` when given. */
  restoreTabs(tabs: SavedTab[], selected: string | null): void;
  /** Closes every tab and forgets every buffer, model and pending diff. */
  clearAll(): void;
  disposeAllEditorModelCache(): void;
  /** Calls back on every change of the open tabs or the selected file. */
  subscribeTabs(listener: () => void): () => void;
  /** A file of the project changed on disk. */
  onFileChanged(path: string, kind: string): void;
}

export interface RecentProject {
  path: string;
  name: string;
  lastOpened: number;
  type?: string;
  framework?: string;
}

export const RECENT_PROJECTS_KEY = "tovrane-recent-projects";
export const RECENT_PROJECTS_CHANGED_EVENT = "tovrane-recent-projects-changed";
export const WORKSPACE_UNAVAILABLE_EVENT = "tovrane-workspace-unavailable";
export const tabsKey = (projectPath: string) => `tovrane-tabs-${projectPath}`;
const TABS_SAVE_DELAY_MS = 1000;
const EXISTENCE_CHECK_MS = 30_000;
/** A burst of created and removed items is walked once, after it settles. */
export const FILE_LIST_RELIST_MS = 400;
// The names the back end's walk never enters; changes under them cannot change its list.
const WALK_SKIPPED_NAMES = new Set([
  ".git",
  "dist",
  "venv",
  ".next",
  "build",
  ".venv",
  ".codex",
  "target",
  ".cache",
  ".gemini",
  ".agents",
  ".tovrane",
  ".DS_Store",
  "__pycache__",
  ".antigravity",
  "node_modules",
]);

/**
 * Whether a watched change can alter the project's walked file list: an item
 * created or removed, or a change of a path the list does not hold yet (a
 * rename reaches the watcher as changes of both names). Changes under the
 * folders the walk skips cannot.
 */
export function changesFileList(root: string, path: string, kind: string, listed: (path: string) => boolean): boolean {
  const relative = relativeBelow(root, path);
  if (relative === null || relative === "") return false;
  if (relative.split("/").some((segment) => WALK_SKIPPED_NAMES.has(segment))) return false;
  if (kind.includes("create") || kind.includes("remove") || kind.includes("rename")) return true;
  return !listed(path);
}

/** The name of a missing project: its last non-empty segment. */
export function unavailableName(path: string): string {
  return nameOf(path) || "Unknown project";
}

export function readRecentProjects(): RecentProject[] {
  try {
    const value: unknown = JSON.parse(getPersistentSetting(RECENT_PROJECTS_KEY) ?? "[]");
    return Array.isArray(value) ? value.filter((entry): entry is RecentProject => typeof entry?.path === "string") : [];
  } catch {
    return [];
  }
}

function writeRecentProjects(list: RecentProject[]) {
  void setPersistentSetting(RECENT_PROJECTS_KEY, JSON.stringify(list));
  dispatchWindowEvent(RECENT_PROJECTS_CHANGED_EVENT);
}

export function recordRecentProject(path: string, extra: { type?: string; framework?: string } = {}) {
  const name = nameOf(path) || "Unknown";
  const list = readRecentProjects();
  // Reopening a project made from a template keeps its type and framework.
  const earlier = list.find((other) => other.path === path);
  const kept = earlier?.type !== undefined ? { type: earlier.type, framework: earlier.framework } : {};
  const entry: RecentProject = { path, name, lastOpened: Date.now(), ...kept, ...extra };
  writeRecentProjects([entry, ...list.filter((other) => other.path !== path)]);
}

/** Why a new project's name cannot be used as one folder name, or null. */
export function projectNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed.length === 0) return "Enter a project name.";
  if (trimmed === "." || trimmed === ".." || /[\\/:]/.test(trimmed)) return "Use a folder name, not a path.";
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(trimmed)) return "The name holds a control character.";
  return null;
}

/** Why a template file's relative path would leave the project folder, or null. */
export function templatePathProblem(path: string): string | null {
  const segments = path.split("/");
  if (
    path.length === 0 ||
    path.startsWith("/") ||
    /^[A-Za-z]:/.test(path) ||
    path.includes("\\") ||
    // eslint-disable-next-line no-control-regex
    /[\u0000-\u001f\u007f]/.test(path)
  ) {
    return `Template path refused: ${path}`;
  }
  if (segments.some((segment) => segment === "" || segment === "." || segment === "..")) {
    return `Template path refused: ${path}`;
  }
  return null;
}

/** The assistant's onboarding scan of an opened project; nobody waits for it, so it starts once the window has settled. */
function startProjectMemoryOnboarding(path: string) {
  whenSettled(() => runProjectMemoryOnboarding(path));
}

const onboarding = createSeam<(path: string) => Promise<unknown>>();

/** Lends the controller the assistant's onboarding scan; the page provides it once at start. */
export const provideProjectOnboarding = onboarding.provide;

function runProjectMemoryOnboarding(path: string) {
  onboarding
    .get()?.(path)
    .catch((failure) => console.warn("[Stoweld] Project onboarding scan failed:", failure));
}

export type IndexChangeKind = "create" | "modify" | "rename" | "remove";

/** The assistant's text index over the open project. */
export interface ProjectTextIndex {
  build(projectPath: string, files: readonly { name: string; path: string; isDirectory: boolean }[]): Promise<void>;
  reindex(path: string, kind: IndexChangeKind): void;
}

const textIndex = createSeam<ProjectTextIndex>();

/** Lends the controller the assistant's text index; the page provides it once at start. */
export const provideProjectTextIndex = textIndex.provide;

/** The index's kind for a change kind as the watcher reports it. */
export function indexChangeKind(kind: string): IndexChangeKind {
  if (kind.includes("create")) return "create";
  if (kind.includes("remove")) return "remove";
  if (kind.includes("rename")) return "rename";
  return "modify";
}

/** Tells the text index that a project path changed (the explorer's own operations, the watch feed). */
export function reindexProjectPath(path: string, kind: IndexChangeKind) {
  try {
    textIndex.get()?.reindex(path, kind);
  } catch (failure) {
    console.error("Index update failed", failure);
  }
}

export interface ProjectControllerDeps {
  rootGate: LatestWinsGate<string | null>;
  exists(path: string): Promise<boolean>;
  alert(text: string): void;
  /** Started for every opened project without waiting (the assistant's onboarding scan by default). */
  onboard?: (path: string) => void;
  /** The explorer's listing of a folder, asked for the root once it is set. */
  listRoot?: (path: string) => RootListing;
}

export type RootListing = Promise<MentionItem[]>;

export function createProjectController(deps: ProjectControllerDeps) {
  let state: ProjectState = {
    projectPath: null,
    isProjectLoading: false,
    files: [],
    workspaceMentionItems: [],
    unavailableProject: null,
  };
  const changes = createEmitter();
  let loadCounter = 0;
  let started = false;
  let editor: EditorHandles | null = null;
  let stopFeed: (() => void) | null = null;
  let tabsTimer: ReturnType<typeof setTimeout> | null = null;
  let unsubscribeTabs: (() => void) | null = null;
  // The root listing asked right after the root was set, until the explorer takes it.
  let firstListing: { path: string; rows: RootListing } | null = null;
  // A start-up load begun before the page is ready (settings store, editor area)
  // waits here before it makes the project current.
  let pageReady: Promise<void> = Promise.resolve();
  let releasePage: () => void = () => {};
  let pageIsReady = false;
  let early: { path: string; load: Promise<void> } | null = null;

  const set = (patch: Partial<ProjectState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };

  function scheduleTabsSave() {
    const path = state.projectPath;
    if (!path || state.isProjectLoading || !editor) return;
    if (tabsTimer !== null) clearTimeout(tabsTimer);
    const handles = editor;
    tabsTimer = setTimeout(() => {
      tabsTimer = null;
      if (state.projectPath !== path) return;
      const tabs = handles.getTabs();
      try {
        if (tabs.length === 0) void removePersistentSetting(tabsKey(path));
        else
          void setPersistentSetting(
            tabsKey(path),
            JSON.stringify({
              tabs: tabs.map(({ path: tab, name }) => ({ path: tab, name })),
              selected: handles.getSelected(),
            }),
          );
      } catch (failure) {
        console.warn("[App] localStorage.setItem for tabs failed:", failure);
      }
    }, TABS_SAVE_DELAY_MS);
  }

  function cancelTabsSave() {
    if (tabsTimer !== null) clearTimeout(tabsTimer);
    tabsTimer = null;
  }

  function restoreTabs(path: string) {
    if (!editor) return;
    const stored = getPersistentSetting(tabsKey(path));
    if (stored === null) {
      editor.clearAll();
      return;
    }
    try {
      const value = JSON.parse(stored) as { tabs?: unknown; selected?: unknown };
      const tabs = Array.isArray(value.tabs)
        ? value.tabs.filter((tab): tab is SavedTab => typeof tab?.path === "string" && typeof tab?.name === "string")
        : [];
      if (tabs.length === 0) editor.clearAll();
      else editor.restoreTabs(tabs, typeof value.selected === "string" ? value.selected : null);
    } catch {
      editor.clearAll();
    }
  }

  // Walks of the file list may overlap (a refresh, a burst of changes): only the newest answer is kept.
  let mentionWalk = 0;
  async function loadMentionItems(root: string | null) {
    const walk = ++mentionWalk;
    const newest = () => walk === mentionWalk && state.projectPath === root;
    if (!root) {
      set({ workspaceMentionItems: [] });
      return;
    }
    try {
      const timing = perfMonitor.mark("workspace.mentions.scan");
      const items = await listWorkspaceItemsForMentions(root);
      timing.end({ items: items.length });
      if (newest()) set({ workspaceMentionItems: items });
    } catch (failure) {
      console.error("Error loading workspace mentions:", failure);
      if (newest()) set({ workspaceMentionItems: [] });
    }
  }

  let listedKeys: { items: MentionItem[]; keys: Set<string> } | null = null;
  const isListed = (path: string) => {
    if (listedKeys?.items !== state.workspaceMentionItems) {
      const items = state.workspaceMentionItems;
      listedKeys = { items, keys: new Set(items.map((item) => pathKey(item.path))) };
    }
    return listedKeys.keys.has(pathKey(path));
  };
  let relistTimer: ReturnType<typeof setTimeout> | null = null;
  const cancelRelist = () => {
    if (relistTimer !== null) clearTimeout(relistTimer);
    relistTimer = null;
  };
  /** The watcher keeps the walked file list (the palette's, the mentions') current. */
  function noteFileListChange(root: string, path: string, kind: string) {
    if (relistTimer !== null || !changesFileList(root, path, kind, isListed)) return;
    relistTimer = setTimeout(() => {
      relistTimer = null;
      if (state.projectPath === root) void loadMentionItems(root);
    }, FILE_LIST_RELIST_MS);
  }

  async function refreshFileTree(skipIndex = false) {
    const root = state.projectPath;
    if (!root) return;
    void loadMentionItems(root);
    try {
      const items = await getAllWorkspaceItems();
      if (items.length > 0 && state.projectPath === root) {
        const files = items
          .filter((item) => item !== null)
          .map((item) => ({ name: item.name, path: item.path, isDirectory: item.is_dir }));
        set({ files });
        const index = textIndex.get();
        if (!skipIndex && index)
          void index.build(root, files).catch((failure) => console.error("Index build failed", failure));
      }
    } catch (failure) {
      console.error("Error refreshing file tree:", failure);
    }
  }

  function startWatching(path: string) {
    stopFeed?.();
    stopFeed = startProjectFeed(path, {
      onChange: (changed, kind) => {
        noteFileListChange(path, changed, kind);
        editor?.onFileChanged(changed, kind);
        reindexProjectPath(changed, indexChangeKind(kind));
      },
      onVanished: () => vanished(path),
      exists: deps.exists,
      checkEveryMs: EXISTENCE_CHECK_MS,
    });
  }

  async function loadProject(path: string): Promise<void> {
    started = true;
    loadCounter += 1;
    const mine = loadCounter;
    const current = () => mine === loadCounter;
    set({ isProjectLoading: true });
    try {
      const found = await deps.exists(path).catch(() => false);
      if (!current()) return;
      if (!found) {
        set({ unavailableProject: { path, name: unavailableName(path), source: "recent" } });
        return;
      }
      if (state.projectPath) {
        cancelTabsSave();
        editor?.disposeAllEditorModelCache();
      }
      stopFeed?.();
      stopFeed = null;
      cancelRelist();
      set({ projectPath: null, files: [], workspaceMentionItems: [] });
      const stillNewest = await deps.rootGate(path);
      if (!stillNewest || !current()) return;
      // Asked now rather than once the explorer has mounted: its first rows wait on this answer alone.
      const listing = deps.listRoot ? { path, rows: deps.listRoot(path) } : null;
      listing?.rows.catch(() => undefined);
      firstListing = listing;
      await pageReady;
      if (!current()) return;
      set({ projectPath: path, unavailableProject: null });
      // An explorer mounted by that change took the listing already; a later one lists afresh.
      setTimeout(() => {
        if (firstListing === listing) firstListing = null;
      }, 0);
      recordRecentProject(path);
      setWindowProjectTitle(path).catch((failure) => console.warn("Failed to update native window title:", failure));
      (deps.onboard ?? startProjectMemoryOnboarding)(path);
      restoreTabs(path);
      startWatching(path);
      // The palette searches the whole project from the start, not only after a first refresh.
      void refreshFileTree();
    } catch (failure) {
      console.error("Error loading project:", failure);
      if (current())
        deps.alert(
          `Workspace initialization failed. Reopen the project before using agent tools.\n${errorText(failure)}`,
        );
    } finally {
      if (current()) set({ isProjectLoading: false });
    }
  }

  async function close(): Promise<void> {
    stopFeed?.();
    stopFeed = null;
    cancelRelist();
    await stopFileWatcher().catch(() => undefined);
    loadCounter += 1;
    cancelTabsSave();
    try {
      await deps.rootGate(null);
    } catch (failure) {
      console.error("Failed to clear workspace:", failure);
    }
    set({ isProjectLoading: false });
    setWindowProjectTitle(null).catch(() => undefined);
    editor?.disposeAllEditorModelCache();
    set({ projectPath: null, files: [], workspaceMentionItems: [] });
    editor?.clearAll();
  }

  async function closeProject(): Promise<void> {
    const path = state.projectPath;
    if (path) dispatchWindowEvent(WORKSPACE_UNAVAILABLE_EVENT, { path });
    await close();
  }

  function vanished(path: string) {
    if (state.projectPath !== path) return;
    dispatchWindowEvent(WORKSPACE_UNAVAILABLE_EVENT, { path });
    set({ unavailableProject: { path, name: unavailableName(path), source: "active" } });
    void close();
  }

  async function openProject(): Promise<void> {
    try {
      const chosen = await chooseFolder("Open Project");
      if (chosen) await loadProject(chosen);
    } catch (failure) {
      console.error("Error opening project:", failure);
    }
  }

  async function openNewWindow(path: string | null = null): Promise<void> {
    try {
      await openAppWindow(path);
    } catch (failure) {
      console.error("Error opening new window:", failure);
    }
  }

  async function handleCreateProject(name: string, type: string, framework: string): Promise<void> {
    try {
      const problem = projectNameProblem(name);
      if (problem) throw new Error(problem);
      // The templates load with the first project made from one.
      const { projectTemplateFiles } = await import("./templates/projectTemplates");
      const files = projectTemplateFiles(type, framework, name.trim());
      for (const file of files) {
        const refused = templatePathProblem(file.path);
        if (refused) throw new Error(refused);
      }
      const parent = await chooseFolder("Select parent directory for new project");
      if (!parent) return;
      const folder = `${parent.replace(/[\\/]+$/, "")}/${name.trim()}`;
      // Never into a folder that is already there: its files would be overwritten.
      await createNewFolder(folder);
      for (const file of files) {
        const target = `${folder}/${file.path}`;
        if (file.path.includes("/")) await createFolder(parentOf(target));
        await writeTextFile(target, file.content);
      }
      recordRecentProject(folder, { type, framework });
      await loadProject(folder);
    } catch (failure) {
      console.error("Error creating project:", failure);
      throw failure;
    }
  }

  let launchQuestion: Promise<string | null> | null = null;

  /** Begins loading the start-up project; it becomes current once startUp says the page is ready. */
  function beginEarly(path: string) {
    if (started) return;
    if (!pageIsReady) pageReady = new Promise((resolve) => (releasePage = resolve));
    early = { path, load: loadProject(path) };
  }

  /**
   * The start-up project, asked once beside the page's settings read: the
   * address's project, else the launch project (the window's first screen waits
   * for that answer). Its existence check and root change run at once; startUp
   * takes the load.
   */
  function askLaunchProject(search = window.location.search): void {
    const fromAddress = new URLSearchParams(search).get("projectPath");
    if (fromAddress) {
      beginEarly(fromAddress);
      return;
    }
    if (launchQuestion) return;
    launchQuestion = getLaunchProjectPath();
    launchQuestion.then((launch) => launch && beginEarly(launch)).catch(() => undefined);
  }

  /** Start-up, once per window, when the page is ready: the address's project, else the launch project. */
  async function startUp(search = window.location.search): Promise<void> {
    pageIsReady = true;
    releasePage();
    const fromAddress = new URLSearchParams(search).get("projectPath");
    if (fromAddress) {
      await (early?.path === fromAddress ? early.load : loadProject(fromAddress));
      return;
    }
    try {
      const launch = await (launchQuestion ?? getLaunchProjectPath());
      if (launch && early?.path === launch) await early.load;
      else if (launch && !started) await loadProject(launch);
    } catch {
      // No launch project.
    }
  }

  /** The root listing asked when the project opened, once, for the explorer's first load. */
  function takeFirstListing(path: string): RootListing | null {
    if (firstListing?.path !== path) return null;
    const { rows } = firstListing;
    firstListing = null;
    return rows;
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      return changes.subscribe(listener);
    },
    /** The editor area lends its handles once it exists. */
    attachEditor(handles: EditorHandles) {
      editor = handles;
      unsubscribeTabs?.();
      unsubscribeTabs = handles.subscribeTabs(scheduleTabsSave);
    },
    loadProject,
    openProject,
    closeProject,
    closeForVanishedProject: vanished,
    openNewWindow,
    openCurrentProjectInNewWindow: () => openNewWindow(state.projectPath),
    handleCreateProject,
    refreshFileTree,
    loadWorkspaceMentionItems: loadMentionItems,
    dismissUnavailableProject: () => set({ unavailableProject: null }),
    removeUnavailableProject() {
      const gone = state.unavailableProject;
      if (gone) writeRecentProjects(readRecentProjects().filter((entry) => entry.path !== gone.path));
      set({ unavailableProject: null });
    },
    askLaunchProject,
    startUp,
    takeFirstListing,
  };
}

export type ProjectController = ReturnType<typeof createProjectController>;

/** This window's controller. */
export const projectController = createProjectController({
  rootGate: createWorkspaceRootGate(),
  exists: (path) => pathExists(path),
  alert: (text) => window.alert(text),
  listRoot: (path) => refreshFolder(path),
});

export function useProject(): ProjectState {
  return useSyncExternalStore(projectController.subscribe, projectController.getState);
}

export const loadProject = (path: string) => projectController.loadProject(path);
export const openProject = () => projectController.openProject();
export const closeProject = () => projectController.closeProject();
