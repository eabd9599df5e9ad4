// The window's agent file changes: every agent write and deletion (and every
// file of the create-file dialog) goes to disk at once, is recorded in the
// change ledger for the agent's session, and stays pending for review in the
// editor until the user accepts, partly accepts or rejects it. Operations on
// one path run one after another; every decision first checks that the file
// still holds what the review shows, so nobody's edits are overwritten.

import type { ChangeAnalysis } from "../../../base/editWorkers/lineDiff";
import { reviewHash } from "../../../base/editWorkers/hashes";
import type { PendingChanges, PendingDiff } from "../../../editor";
import type { ChangeToRecord, RevertOutcome, TurnChange } from "../../ledger/rollbackLedger";
import type { NetChange } from "../../ledger/ledgerRecords";
import { nameOf, normaliseWindowPath, parentOf, resolveUnder } from "../../../base/paths";
import { keepLineEndings, toLf } from "./paths";
import { errorText } from "../../../base/errorText";

export type { PendingDiff } from "../../../editor";

export type FileChangedKind = "create" | "modify" | "remove";

export const NO_PROJECT_OPEN = "No project is open";

export const directoryTarget = (path: string) =>
  `Cannot write file change because the target path is a directory, not a file: ${path}`;
export const unsavedEditorChanges = (path: string) =>
  `Cannot propose agent edits for ${path} because it has unsaved editor changes. Save or discard your changes first.`;
export const editorChangedMeanwhile = (path: string) =>
  `Cannot apply agent edits for ${path} because you changed the editor while the proposal was being prepared.`;
export const fileChangedMeanwhile = (path: string) =>
  `Cannot apply agent edits for ${path} because the file changed while the proposal was being prepared. Read the current file and retry.`;
export const fileChangedSinceProposal = (path: string) =>
  `Cannot apply agent edits for ${path} because the file changed after the change was proposed. Read the current file and propose the change again.`;
export const unreadableTarget = (path: string) =>
  `Cannot change ${path} because it exists but cannot be read as UTF-8 text; it was left as it is.`;
export const changedOutsideProposal = (path: string) =>
  `The file changed outside this proposal. The review for ${path} has been refreshed with the current file. Inspect it before accepting or rejecting.`;
export const STALE_ACCEPT =
  "This review has been updated by another edit. Review the latest change before accepting it.";
export const STALE_PARTIAL =
  "This review has been updated by another edit. Review the latest change before applying your decisions.";
export const STALE_REJECT =
  "This review has been updated by another edit. Review the latest change before rejecting it.";
export const REVIEW_GONE =
  "This review is no longer pending, so your decisions were not written. Open the file to see its current text.";
export const rollbackSkipped = (count: number) =>
  `Rollback skipped ${count} file change(s) because the files changed after the agent edited them.`;

/** The base hash a proposal carries: the review hash of the file's text, or "missing". */
export function proposalBaseHash(text: string | null): string {
  return text === null ? "missing" : reviewHash(text);
}

/** The file access the handlers need; tests pass their own. */
export interface FileChangeDoors {
  isFolder(path: string): Promise<boolean>;
  exists(path: string): Promise<boolean>;
  /** The whole file as text; raises when it cannot be read as UTF-8. */
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  createFolder(path: string): Promise<void>;
  removeFile(path: string): Promise<void>;
  /**
   * Puts `replacement` in place of the file (removes it when null) so that an
   * undo brings back what was there, `summary` naming the action.
   */
  replaceUndoably(path: string, replacement: string | null, summary: string): Promise<void>;
  /** The agent workspace guard; raises its refusal. */
  checkAgentPath(path: string): Promise<void>;
  analyse(original: string, modified: string): Promise<ChangeAnalysis>;
  emitFileChanged(path: string, kind: FileChangedKind): void;
}

/** What the handlers need of the window around them. */
export interface FileChangeWindow {
  projectPath(): string | null;
  /** Where the create-file dialog's relative paths land: the explorer's focused folder, or null. */
  explorerFolder(): string | null;
  /** Asks the file tree to reload (`now` skips the debounce). */
  refreshFileTree(now?: boolean): void;
  alert(message: string): void;
  editor: {
    isDirty(path: string): boolean;
    /** Text now on disk as the file's clean buffer; `open` adds a tab when none is open. */
    showDiskText(path: string, text: string, open: boolean): void;
    closeFile(path: string): void;
  };
  /** After a decision: the chat's file-change actions on the path (of the session, when known) take the status. */
  markChatActions?(path: string, status: ChatActionStatus, sessionId?: string): void;
}

export type ChatActionStatus = "completed" | "rejected";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    /** A review's decision on a file, for the chat's actions that proposed it. */
    "tovrane-chat-file-actions-decided": { path: string; status: ChatActionStatus; sessionId?: string };
  }
}

export interface FileChangeLedger {
  recordChange(projectPath: string, change: ChangeToRecord): Promise<unknown>;
  revertSession(projectPath: string, sessionId: string, since: number): Promise<RevertOutcome>;
  loadTurnFileChanges(projectPath: string, sessionId: string, from: number, to?: number): Promise<TurnChange[]>;
  setTurnFileChange(projectPath: string, change: NetChange, target: "before" | "after"): Promise<TurnChange>;
}

export interface FileChangeOptions {
  sessionId?: string;
  /** The agent's own change: its path goes through the workspace guard before anything is written. */
  agent?: boolean;
  /** `proposalBaseHash` of the file when the change was proposed; a different file now refuses the change. */
  baseHash?: string;
}

interface CurrentFile {
  exists: boolean;
  text: string | null;
}

const messageOf = (failure: unknown) => errorText(failure, { other: () => "" });

/** Runs operations on one path one after another; a failure does not stop the next. */
function pathQueue() {
  const queues = new Map<string, Promise<unknown>>();
  return function queued<T>(path: string, work: () => Promise<T>): Promise<T> {
    const result = (queues.get(path) ?? Promise.resolve()).then(work);
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    queues.set(path, tail);
    void tail.then(() => {
      if (queues.get(path) === tail) queues.delete(path);
    });
    return result;
  };
}

export function createFileChangeReview(
  pending: PendingChanges,
  doors: FileChangeDoors,
  window: FileChangeWindow,
  ledger: FileChangeLedger,
) {
  const queued = pathQueue();

  function requireProject(): string {
    const project = window.projectPath();
    if (!project) throw new Error(NO_PROJECT_OPEN);
    return normaliseWindowPath(project);
  }

  /** The file's text; null when it does not exist. An existing file that cannot be read is refused. */
  async function readCurrent(path: string): Promise<CurrentFile> {
    if (!(await doors.exists(path))) return { exists: false, text: null };
    try {
      return { exists: true, text: await doors.readText(path) };
    } catch {
      throw new Error(unreadableTarget(path));
    }
  }

  function announce(path: string, kind: FileChangedKind) {
    try {
      doors.emitFileChanged(path, kind);
    } catch (failure) {
      console.error("[WorkspaceFileEvents] Failed to emit file-changed event:", failure);
    }
  }

  function refreshTree(now = false) {
    try {
      window.refreshFileTree(now);
    } catch (failure) {
      console.error("[useAgentOrchestration] refreshFileTree failed:", failure);
    }
  }

  async function record(project: string, change: ChangeToRecord) {
    try {
      await ledger.recordChange(project, change);
    } catch (failure) {
      console.error("[RollbackLedger] Failed to record applied change:", failure);
    }
  }

  async function ensureParent(path: string, project: string) {
    const parent = parentOf(path) || path;
    if (parent === project || (await doors.exists(parent))) return;
    await doors.createFolder(parent);
  }

  async function writeAndStage(project: string, target: string, content: string, options: FileChangeOptions) {
    if (options.agent) await doors.checkAgentPath(target);
    if (await doors.isFolder(target)) throw new Error(directoryTarget(target));
    if (window.editor.isDirty(target)) throw new Error(unsavedEditorChanges(target));
    const before = await readCurrent(target);
    if (options.baseHash !== undefined && options.baseHash !== proposalBaseHash(before.text)) {
      throw new Error(fileChangedSinceProposal(target));
    }
    const next = keepLineEndings(before.text, content);
    const earlier = pending.get(target);
    const base = earlier?.type === "write" ? earlier.original : (before.text ?? "");
    const analysis = await doors.analyse(base, next);

    if (window.editor.isDirty(target)) throw new Error(editorChangedMeanwhile(target));
    const now = await readCurrent(target);
    if (now.exists !== before.exists || now.text !== before.text) throw new Error(fileChangedMeanwhile(target));
    // The guard again right before the write: a link may have been swapped in meanwhile.
    if (options.agent) await doors.checkAgentPath(target);
    await ensureParent(target, project);
    await doors.writeText(target, next);

    if (options.sessionId) {
      await record(project, {
        sessionId: options.sessionId,
        path: target,
        kind: "write",
        before: before.text,
        after: next,
      });
    }
    const sessionId = options.sessionId ?? earlier?.sessionId;
    pending.set(target, {
      original: base,
      modified: next,
      type: "write",
      baseHash: reviewHash(base),
      originalExists: earlier?.originalExists ?? before.exists,
      ...(sessionId !== undefined ? { sessionId } : {}),
      linesAdded: analysis.added,
      linesDeleted: analysis.deleted,
      lineSummary: analysis.lineSummary,
    });
    window.editor.showDiskText(target, next, true);
    announce(target, before.exists ? "modify" : "create");
    if (!before.exists) refreshTree();
  }

  /** Writes the file and leaves the change pending for review; raises on failure. */
  async function handleCreateFile(path: string, content: string, options: FileChangeOptions = {}): Promise<void> {
    const project = requireProject();
    const target = resolveUnder(path, window.explorerFolder() ?? project);
    await queued(target, async () => {
      try {
        await writeAndStage(project, target, content, options);
      } catch (failure) {
        console.error("Failed to propose file change:", failure);
        throw failure;
      }
    });
  }

  /** Deletes the file at once; raises on failure. */
  async function applyDelete(path: string, options: FileChangeOptions = {}): Promise<void> {
    const project = requireProject();
    const target = resolveUnder(path, project);
    await queued(target, async () => {
      try {
        if (options.agent) await doors.checkAgentPath(target);
        if (await doors.isFolder(target)) throw new Error(directoryTarget(target));
        // Unreadable content could not be put back by a rollback, so such a file is refused.
        const before = await readCurrent(target);
        await doors.removeFile(target);
        if (options.sessionId) {
          await record(project, {
            sessionId: options.sessionId,
            path: target,
            kind: "delete",
            before: before.text,
            after: null,
          });
        }
        announce(target, "remove");
        pending.remove(target);
        window.editor.closeFile(target);
        refreshTree();
      } catch (failure) {
        console.error("Failed to delete approved path:", failure);
        throw failure;
      }
    });
  }

  /**
   * Goes on with the file's current text when it still holds the review's
   * base or proposal (line endings aside); otherwise refreshes the review with
   * what is on disk and raises.
   */
  async function ensureCurrent(path: string, diff: PendingDiff): Promise<string> {
    const current = (await readCurrent(path)).text ?? "";
    const hash = reviewHash(current);
    if (hash === (diff.baseHash ?? reviewHash(diff.original)) || hash === reviewHash(diff.modified)) return current;
    const lf = toLf(current);
    if (lf === toLf(diff.original) || lf === toLf(diff.modified)) return current;
    const analysis = await doors.analyse(diff.original, current);
    pending.set(path, {
      ...diff,
      modified: current,
      linesAdded: analysis.added,
      linesDeleted: analysis.deleted,
      lineSummary: analysis.lineSummary,
    });
    throw new Error(changedOutsideProposal(path));
  }

  /** Accepts the pending change; failures show in an alert and the change stays. */
  async function handleAcceptDiff(path: string, shown?: PendingDiff): Promise<void> {
    const target = normaliseWindowPath(path);
    if (!pending.get(target)) return;
    await queued(target, async () => {
      try {
        const diff = pending.get(target);
        if (!diff) return;
        if (shown !== undefined && shown !== diff) throw new Error(STALE_ACCEPT);
        const project = requireProject();
        const current = await ensureCurrent(target, diff);
        await ensureParent(target, project).catch((failure) =>
          console.error("Failed to create the parent folder:", failure),
        );
        if (current !== diff.modified) {
          await doors.writeText(target, diff.modified);
          announce(target, diff.original === "" ? "create" : "modify");
        }
        window.editor.showDiskText(target, diff.modified, true);
        pending.remove(target);
        window.markChatActions?.(target, "completed", diff.sessionId);
        refreshTree();
      } catch (failure) {
        console.error("Failed to accept diff:", failure);
        window.alert(messageOf(failure) || "Failed to accept diff.");
      }
    });
  }

  /** Puts the merged text of a partly accepted review in place of the file, undoably. */
  async function handleAcceptPartialDiff(path: string, text: string, shown?: PendingDiff): Promise<void> {
    const target = normaliseWindowPath(path);
    await queued(target, async () => {
      try {
        const diff = pending.get(target);
        // The merged text is made from the review's two texts: without the review, or
        // over a file that no longer holds either of them, it would overwrite someone's work.
        if (!diff) throw new Error(REVIEW_GONE);
        if (shown !== undefined && shown !== diff) throw new Error(STALE_PARTIAL);
        const project = requireProject();
        const current = await ensureCurrent(target, diff);
        await ensureParent(target, project);
        // The file holds the approved change, later edits included: an undo brings it back.
        if (!(await doors.exists(target))) await doors.writeText(target, text);
        else if (text !== current)
          await doors.replaceUndoably(target, text, `Rejected part of the changes to ${nameOf(target)}`);
        if (diff.sessionId && text !== current) {
          await record(project, {
            sessionId: diff.sessionId,
            path: target,
            kind: "write",
            before: current,
            after: text,
          });
        }
        announce(target, diff.original !== "" ? "modify" : "create");
        window.editor.showDiskText(target, text, true);
        pending.remove(target);
        window.markChatActions?.(target, "completed", diff.sessionId);
        refreshTree();
      } catch (failure) {
        console.error("Failed to write partial diff:", failure);
        window.alert(messageOf(failure) || "Failed to apply partial diff.");
      }
    });
  }

  /** Puts the text before the change back (deletes a file the change created). */
  async function handleRejectDiff(path: string, shown?: PendingDiff): Promise<void> {
    const project = window.projectPath();
    let target = normaliseWindowPath(path);
    if (!pending.get(target) && project) target = resolveUnder(path, project);
    await queued(target, async () => {
      try {
        const diff = pending.get(target);
        if (shown !== undefined && shown !== diff) throw new Error(STALE_REJECT);
        let created = false;
        if (diff) {
          const current = await ensureCurrent(target, diff);
          created = diff.originalExists === false || (diff.originalExists === undefined && diff.original === "");
          let restored = false;
          // The file as it is now, later edits included, is what an undo brings back.
          const name = nameOf(target);
          if (created) {
            if (await doors.exists(target)) {
              await doors.replaceUndoably(target, null, `Rejected the new file ${name}`);
              announce(target, "remove");
              restored = true;
            }
          } else if (current !== diff.original) {
            await doors.replaceUndoably(target, diff.original, `Rejected the changes to ${name}`);
            announce(target, "modify");
            restored = true;
          }
          // The ledger learns of the restore too: its newest record of the file must
          // still match the disk, or a later rollback would report that record as skipped.
          const project = window.projectPath();
          if (restored && diff.sessionId && project) {
            await record(normaliseWindowPath(project), {
              sessionId: diff.sessionId,
              path: target,
              kind: created ? "delete" : "write",
              before: current,
              after: created ? null : diff.original,
            });
          }
        }
        pending.remove(target);
        if (created) window.editor.closeFile(target);
        else if (diff) window.editor.showDiskText(target, diff.original, false);
        refreshTree(true);
        window.markChatActions?.(target, "rejected", diff?.sessionId);
      } catch (failure) {
        console.error("Failed to reject diff:", failure);
        window.alert(messageOf(failure) || "Failed to reject changes.");
      }
    });
  }

  /** After a ledger revert, undo or redo: the restored files' reviews go and their buffers follow the disk. */
  async function refreshRestored(paths: readonly string[]): Promise<void> {
    for (const path of paths) {
      const target = normaliseWindowPath(path);
      pending.remove(target);
      const current = await readCurrent(target).catch(() => null);
      if (current?.exists && current.text !== null) window.editor.showDiskText(target, current.text, false);
      else if (current && !current.exists) window.editor.closeFile(target);
    }
    refreshTree(true);
  }

  /** Rolls the session's files back to how they were at `since` (Unix ms). */
  async function revertSessionSince(sessionId: string, since: number): Promise<RevertOutcome> {
    const project = requireProject();
    const outcome = await ledger.revertSession(project, sessionId, since);
    await refreshRestored(outcome.reverted);
    if (outcome.skipped.length > 0) window.alert(rollbackSkipped(outcome.skipped.length));
    return outcome;
  }

  function loadTurnFileChanges(sessionId: string, from: number, to?: number): Promise<TurnChange[]> {
    return ledger.loadTurnFileChanges(requireProject(), sessionId, from, to);
  }

  async function setTurnFileChange(change: NetChange, target: "before" | "after"): Promise<TurnChange> {
    const answer = await ledger.setTurnFileChange(requireProject(), change, target);
    await refreshRestored([change.path]);
    return answer;
  }

  return {
    handleCreateFile,
    applyDelete,
    handleAcceptDiff,
    handleAcceptPartialDiff,
    handleRejectDiff,
    revertSessionSince,
    loadTurnFileChanges,
    setTurnFileChange,
  };
}

export type FileChangeReview = ReturnType<typeof createFileChangeReview>;
