// The workspace's doors for the rest of the page: the project controller's
// operations, the explorer region, and the window's start-up.

import { editorStore } from "../editor";
import { postNotification } from "../frame/notifications";
import {
  provideProjectController,
  setProjectFiles,
  setProjectStartup,
  setWindowProject,
  type ProjectStartup,
} from "../frame/project";
import { activeExplorer, shownExplorer } from "./activeExplorer";
import { showExplorer } from "../frame/layoutStore";
import { askSaveLocation } from "./newFileRequest";
import { startOpenPaths } from "./openPaths";
import { projectController } from "./project";
import { relativePath } from "../base/paths";
import { onOpenPathsQueued, takePendingOpenPaths } from "../invoke";

export { replaceFileUndoably } from "./setAside";
export { openNewFileDialog, provideCreateFileHandler } from "./newFileRequest";
export {
  loadProject,
  openProject,
  closeProject,
  projectController,
  provideProjectOnboarding,
  provideProjectTextIndex,
  useProject,
  readRecentProjects,
} from "./project";
export { UnavailableProjectNotice } from "./UnavailableProjectNotice";

let started = false;

/** The page draws its home view after this long without knowing the launch project. */
const LAUNCH_ANSWER_WAIT_MS = 2000;

/** Begins opening the start-up project now (asking the back end for the launch project when the address names none), so start-up does not wait for its round trips. */
export const askLaunchProject = () => projectController.askLaunchProject();

/** Lends the editor area to the controller and opens the start-up project, once per window. */
export function startWorkspace() {
  if (started) return;
  started = true;
  projectController.attachEditor(editorStore);
  editorStore.setSaveLocationQuestion(askSaveLocation);
  let reported: { path: string | null; files: unknown } = { path: null, files: null };
  // Deciding, then opening once a load starts, then done: never back, so no screen flashes.
  let startup: ProjectStartup = "deciding";
  const reportStartup = (next: ProjectStartup) => {
    if (startup === "done" || (startup === "opening" && next === "deciding")) return;
    startup = next;
    setProjectStartup(next);
  };
  reportStartup("deciding");
  const report = () => {
    const { projectPath, workspaceMentionItems: files, isProjectLoading } = projectController.getState();
    if (isProjectLoading) reportStartup("opening");
    if (projectPath !== reported.path) setWindowProject(projectPath);
    // The palette searches the walk of the whole project, not only the folders the explorer has listed.
    if (files !== reported.files)
      setProjectFiles(
        files
          .filter((file) => !file.is_dir)
          .map((file) => ({
            path: file.path,
            name: file.name,
            within: projectPath === null ? file.path : relativePath(file.path, projectPath),
          })),
      );
    reported = { path: projectPath, files };
  };
  projectController.subscribe(report);
  // The start-up project may be opening already.
  report();
  provideProjectController({
    loadProject: (path) => projectController.loadProject(path),
    openProject: openProjectConfirmed,
    closeProject: closeProjectConfirmed,
    // A file chosen from the palette: the keys go on into it.
    openFile: (path) => editorStore.openFileFocused(path),
    createProject: (name, type, framework) => projectController.handleCreateProject(name, type, framework),
  });
  // Only an unanswered question ends this way: a project already opening keeps
  // the workspace drawn until it has loaded, rather than flash the home view.
  const waited = setTimeout(() => {
    if (startup === "deciding") reportStartup("done");
  }, LAUNCH_ANSWER_WAIT_MS);
  const startedUp = projectController.startUp().finally(() => {
    clearTimeout(waited);
    reportStartup("done");
  });
  startOpenPaths({
    take: takePendingOpenPaths,
    listen: onOpenPathsQueued,
    startup: startedUp,
    project: () => projectController.getState().projectPath,
    subscribeProject: projectController.subscribe,
    openFile: (path) => editorStore.openFileAt(path),
    openProject: openFolderConfirmed,
  });
}

/** The explorer panel loads on first showing: long enough for a slow machine's first load. */
const EXPLORER_SHOWN_WAIT_MS = 15_000;

/** Starts a new file or folder in the explorer's current target folder, putting a hidden explorer on screen first. */
export function startNewItem(type: "file" | "folder") {
  const explorer = activeExplorer();
  if (explorer) {
    void explorer.startCreate(type);
    return;
  }
  const project = projectController.getState().projectPath;
  if (!project) {
    postNotification({ kind: "info", title: "No project folder is open." });
    return;
  }
  showExplorer();
  void shownExplorer(EXPLORER_SHOWN_WAIT_MS).then((shown) => {
    if (shown?.project === project) void shown.startCreate(type);
  });
}

/** The folder new items land in: the focused folder, the focused file's folder, or null without an explorer. */
export function explorerTargetFolder(): string | null {
  return activeExplorer()?.targetFolder() ?? null;
}

/** Closes the project after the unsaved tabs are confirmed. */
export async function closeProjectConfirmed() {
  const unsaved = editorStore.getUnsavedTabs();
  if (unsaved.length > 0 && !(await editorStore.closeTabs(unsaved))) return;
  await projectController.closeProject();
}

/** Makes the folder the window's project after the unsaved tabs are confirmed. */
export async function openFolderConfirmed(folder: string) {
  const unsaved = editorStore.getUnsavedTabs();
  if (unsaved.length > 0 && !(await editorStore.closeTabs(unsaved))) return;
  await projectController.loadProject(folder);
}

/** Opens another project after the unsaved tabs are confirmed. */
export async function openProjectConfirmed() {
  const unsaved = editorStore.getUnsavedTabs();
  if (unsaved.length > 0 && !(await editorStore.closeTabs(unsaved))) return;
  await projectController.openProject();
}

/** Undo or redo the explorer's newest (or oldest undone) file operation. */
export function undoInExplorer(kind: "undo" | "redo") {
  const explorer = activeExplorer();
  if (explorer) void explorer[kind]();
}
