// The window's agent file changes bound to the real file service, the
// workspace guard, the change ledger the page lends, the editor and the
// explorer; and the hook that mounts them once per window: it answers agents'
// write and delete requests and lends the editor's review its accept and
// reject actions.

import { isCredentialAccessAllowed } from "../../settings/credentialAccess";
import { useEffect, useSyncExternalStore } from "react";
import { editorStore } from "../../../editor";
import { pendingChanges } from "../../../editor";
import { editWorkers } from "../../../base/editWorkers";
import { postNotification } from "../../../frame/notifications";
import {
  createFolder,
  emitFileChanged,
  pathExists,
  readUtf8TextFile,
  removePath,
  statPath,
  validateAgentWorkspacePath,
  writeUtf8TextFile,
} from "../../../invoke";
import {
  explorerTargetFolder,
  projectController,
  provideCreateFileHandler,
  replaceFileUndoably,
} from "../../../workspace";
import { samePath, resolveUnder } from "../../../base/paths";
import { createSeam } from "../../../base/seam";
import { dispatchWindowEvent } from "../../../base/windowEvents";
import type { RollbackLedger } from "../../ledger/rollbackLedger";
import { answerAgentFileRequests } from "./agentSeam";
import {
  createFileChangeReview,
  NO_PROJECT_OPEN,
  proposalBaseHash,
  type FileChangeDoors,
  type FileChangeLedger,
  type FileChangeReview,
  type FileChangeWindow,
} from "./fileChangeReview";

const TREE_REFRESH_DELAY_MS = 250;

export const shellFileChangeDoors: FileChangeDoors = {
  isFolder: (path) =>
    statPath(path).then(
      (status) => status.isDirectory,
      () => false,
    ),
  exists: pathExists,
  readText: (path) => readUtf8TextFile(path) as Promise<string>,
  writeText: async (path, text) => void (await writeUtf8TextFile(path, text)),
  createFolder: async (path) => void (await createFolder(path)),
  removeFile: async (path) => void (await removePath(path)),
  replaceUndoably: replaceFileUndoably,
  checkAgentPath: async (path) => void (await validateAgentWorkspacePath(path, isCredentialAccessAllowed())),
  analyse: (original, modified) => editWorkers.analyseChange(original, modified),
  emitFileChanged: (path, kind) =>
    void emitFileChanged({ path, kind }).catch((failure) =>
      console.error("[WorkspaceFileEvents] Failed to emit file-changed event:", failure),
    ),
};

let treeTimer: ReturnType<typeof setTimeout> | null = null;

const windowSide: FileChangeWindow = {
  projectPath: () => projectController.getState().projectPath,
  explorerFolder: () => explorerTargetFolder(),
  refreshFileTree(now = false) {
    if (treeTimer !== null) clearTimeout(treeTimer);
    treeTimer = null;
    const refresh = () => void projectController.refreshFileTree(true);
    if (now) refresh();
    else
      treeTimer = setTimeout(() => {
        treeTimer = null;
        refresh();
      }, TREE_REFRESH_DELAY_MS);
  },
  alert: (message) => postNotification({ kind: "warning", title: "File change", body: message }),
  editor: {
    isDirty: (path) => editorStore.isDirty(path),
    showDiskText: (path, text, open) => {
      if (open || editorStore.getState().tabs.some((tab) => samePath(tab.path, path)))
        editorStore.showDiskText(path, text);
    },
    closeFile: (path) => editorStore.closeFile(path),
  },
  markChatActions: (path, status, sessionId) =>
    void dispatchWindowEvent("tovrane-chat-file-actions-decided", {
      path,
      status,
      ...(sessionId ? { sessionId } : {}),
    }),
};

export const NO_CHANGE_LEDGER = "The change ledger is not connected.";

const changeLedger = createSeam<RollbackLedger>();

/** Lends the window's change ledger; the page makes it once at start. */
export const provideChangeLedger = changeLedger.provide;

/** The window's change ledger; throws while none is lent. */
export function windowChangeLedger(): RollbackLedger {
  const ledger = changeLedger.get();
  if (!ledger) throw new Error(NO_CHANGE_LEDGER);
  return ledger;
}

const lentLedger: FileChangeLedger = {
  recordChange: async (project, change) => windowChangeLedger().recordChange(project, change),
  revertSession: async (project, sessionId, since) => windowChangeLedger().revertSession(project, sessionId, since),
  loadTurnFileChanges: async (project, sessionId, from, to) =>
    windowChangeLedger().loadTurnFileChanges(project, sessionId, from, to),
  setTurnFileChange: async (project, change, target) => windowChangeLedger().setTurnFileChange(project, change, target),
};

/** The window's one set of file-change handlers. */
export const windowFileChanges: FileChangeReview = createFileChangeReview(
  pendingChanges,
  shellFileChangeDoors,
  windowSide,
  lentLedger,
);

/**
 * The base hash a proposal of `path` carries, read now: the approval queue
 * keeps it so that approving after the file changed is refused.
 */
export async function readProposalBaseHash(path: string): Promise<string> {
  const project = windowSide.projectPath();
  if (!project) throw new Error(NO_PROJECT_OPEN);
  const target = resolveUnder(path, project);
  if (!(await pathExists(target))) return proposalBaseHash(null);
  return proposalBaseHash((await readUtf8TextFile(target)) as string);
}

/** Prunes the open project's history with the ledger lent now, or with the first one lent later. */
export function pruneOnceLent(projectPath: () => string | null): () => void {
  const prune = (ledger: RollbackLedger) => {
    const path = projectPath();
    if (path) void ledger.prune(path);
  };
  const now = changeLedger.get();
  if (now) {
    prune(now);
    return () => {};
  }
  const stop = changeLedger.subscribe(() => {
    const lent = changeLedger.get();
    if (!lent) return;
    stop();
    prune(lent);
  });
  return stop;
}

let mounted = 0;
let unmount: (() => void) | null = null;

function mount(): () => void {
  mounted += 1;
  if (mounted === 1) {
    const stopAnswering = answerAgentFileRequests({
      applyFileChange: (request) =>
        windowFileChanges.handleCreateFile(request.path, request.content ?? "", {
          sessionId: request.sessionId,
          baseHash: request.baseHash,
          agent: true,
        }),
      applyDelete: (request) =>
        windowFileChanges.applyDelete(request.path, { sessionId: request.sessionId, agent: true }),
    });
    const stopCreating = provideCreateFileHandler((path, content) => windowFileChanges.handleCreateFile(path, content));
    pendingChanges.provideActions({
      accept: (path, shown) => windowFileChanges.handleAcceptDiff(path, shown),
      reject: (path, shown) => windowFileChanges.handleRejectDiff(path, shown),
      acceptPartial: (path, text, shown) => windowFileChanges.handleAcceptPartialDiff(path, text, shown),
    });
    // Reviews belong to the project they were made in; an opened project's old change history is pruned.
    let project = projectController.getState().projectPath;
    const stopFollowing = projectController.subscribe(() => {
      const next = projectController.getState().projectPath;
      if (next !== project) {
        pendingChanges.clear();
        if (next) changeLedger.get()?.prune(next);
      }
      project = next;
    });
    // The ledger is lent after the first screen: the project the window started with is pruned then.
    const stopPruning = pruneOnceLent(() => projectController.getState().projectPath);
    unmount = () => {
      stopAnswering();
      stopCreating();
      stopFollowing();
      stopPruning();
      pendingChanges.provideActions(null);
    };
  }
  return () => {
    mounted -= 1;
    if (mounted === 0) unmount?.();
  };
}

/** Mounts the window's file-change handlers and answers them with the pending changes. */
export function useAgentOrchestration() {
  useEffect(mount, []);
  const pendingDiffs = useSyncExternalStore(pendingChanges.subscribe, pendingChanges.entries);
  return { ...windowFileChanges, pendingDiffs };
}
