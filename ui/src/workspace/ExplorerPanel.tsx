// The explorer region: the controller's project shown by the explorer, wired
// to the back end's commands, the change events and the editor area.

import { useEffect, useLayoutEffect, useMemo } from "react";
import {
  copyItem,
  createDirectory,
  createFile,
  deleteItem,
  getFolderContents,
  moveItem,
  onFileChanged,
  onFileChanges,
  openExternal,
  openPathExternal,
  pathExists,
  readDir,
  refreshFolder,
  renameItem,
  renamePath,
  searchWorkspaceItemsForMentions,
  searchWorkspacePaths,
} from "../invoke";
import { errorText } from "../base/errorText";
import type { Unlisten } from "../invoke/events";
import { postNotification } from "../frame/notifications";
import { editorStore, useEditor } from "../editor";
import { Explorer } from "./Explorer";
import { UnavailableProjectNotice } from "./UnavailableProjectNotice";
import { createExplorerModel } from "./explorerModel";
import { purgeHolding } from "./holding";
import { holdingFolder, setActiveExplorer } from "./activeExplorer";
import { fileUrlOf, isSameOrInside } from "../base/paths";
import { projectController, reindexProjectPath, useProject, type RootListing } from "./project";
import { dispatchWindowEvent, onWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-explorer-refreshed": void;
  }
}

export const EXPLORER_REFRESHED_EVENT = "tovrane-explorer-refreshed";

async function openInBrowser(path: string) {
  try {
    await openPathExternal(path);
  } catch (failure) {
    console.warn("[FileExplorer] native open failed, falling back to the system browser:", failure);
    // Through the shell's open service only: a local page never opens inside an application window.
    try {
      await openExternal(fileUrlOf(path));
    } catch (fallback) {
      postNotification({ kind: "error", title: "Could not open the file in the browser", body: errorText(fallback) });
    }
  }
}

/** refresh_folder, answering the root's first listing from the one the controller asked when the project opened. */
function listingWithFirst(project: string): (path: string) => RootListing {
  let first = projectController.takeFirstListing(project);
  return (path) => {
    if (first === null || path !== project) return refreshFolder(path);
    const rows = first;
    first = null;
    return rows.catch(() => refreshFolder(path));
  };
}

function ProjectExplorer({ project }: { project: string }) {
  const { selected } = useEditor();
  const model = useMemo(
    () =>
      createExplorerModel(
        project,
        {
          refreshFolder: listingWithFirst(project),
          getFolderContents,
          searchWorkspacePaths,
          createFile,
          createDirectory,
          renameItem,
          moveItem,
          copyItem,
          replaceFile: renamePath,
          exists: pathExists,
          holdingFolder,
          searchFolders: (root, word) =>
            searchWorkspaceItemsForMentions(root, word, "folders", 120).then((items) =>
              items.filter((item) => item.is_dir).map((item) => item.path),
            ),
        },
        {
          onFileSelect: (path) => editorStore.openFileAt(path),
          onFileCreated: (path) => {
            reindexProjectPath(path, "create");
            // Typing goes into the new file.
            editorStore.openFileAt(path, 1, 1);
          },
          onRefresh: () => {
            // The text index reads the project again as the tree was.
            reindexProjectPath(project, "modify");
            void projectController.refreshFileTree(true);
            dispatchWindowEvent(EXPLORER_REFRESHED_EVENT);
          },
          onFileDelete: (path) => {
            reindexProjectPath(path, "remove");
            editorStore.onItemDeleted(path);
          },
          onItemRename: (oldPath, newPath, isDir) => {
            reindexProjectPath(oldPath, "remove");
            // A moved folder's files are found again by a fresh build.
            if (isDir) void projectController.refreshFileTree();
            else reindexProjectPath(newPath, "create");
            editorStore.onItemRenamed(oldPath, newPath);
          },
        },
        { hasFocus: () => document.hasFocus() },
      ),
    [project],
  );

  // Asked for before the first paint of the panel, so the listing comes back while the page paints.
  useLayoutEffect(() => {
    void model.fullLoad(true);
  }, [model]);

  useEffect(() => {
    setActiveExplorer(model, true);
    void holdingFolder()
      .then((folder) => purgeHolding(folder, { exists: pathExists, list: readDir, remove: deleteItem }))
      .catch(() => undefined);
    const unlistens: Unlisten[] = [];
    let gone = false;
    const keep = (promise: Promise<Unlisten>) =>
      promise.then(
        (unlisten) => (gone ? unlisten() : unlistens.push(unlisten)),
        (failure) => console.error("[FileExplorer] Unable to subscribe to file changes:", failure),
      );
    void keep(onFileChanges((batch) => void model.applyChanges(batch.changes, batch.overflow)));
    void keep(onFileChanged((notice) => void model.applyChanges([notice], false)));
    const onFocus = () => void model.onFocusGained();
    window.addEventListener("focus", onFocus);
    const stopWorktree = onWindowEvent("tovrane-git-worktree-changed", (detail) => {
      const cwd = detail?.cwd;
      if (cwd && (isSameOrInside(cwd, project) || isSameOrInside(project, cwd))) void model.fullLoad();
    });
    return () => {
      gone = true;
      setActiveExplorer(model, false);
      unlistens.splice(0).forEach((unlisten) => unlisten());
      window.removeEventListener("focus", onFocus);
      stopWorktree();
      model.dispose();
    };
  }, [model, project]);

  return <Explorer model={model} selectedFile={selected} onOpenInBrowser={(path) => void openInBrowser(path)} />;
}

export function ExplorerPanel() {
  const { projectPath, isProjectLoading } = useProject();
  if (projectPath) return <ProjectExplorer key={projectPath} project={projectPath} />;
  return (
    <div className="explorer explorer-none" data-testid="explorer">
      {isProjectLoading ? <div className="explorer-progress" role="progressbar" aria-label="Opening project" /> : null}
      <UnavailableProjectNotice />
      {!isProjectLoading && (
        <div className="explorer-open">
          <p>No project folder is open.</p>
          <button type="button" className="primary" onClick={() => void projectController.openProject()}>
            Open Project
          </button>
        </div>
      )}
    </div>
  );
}
