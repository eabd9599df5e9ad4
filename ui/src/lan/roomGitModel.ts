// The room panel's Git controls: how this checkout stands against the room
// branch, and pulling, pushing and merging branches into it. Nothing that
// changes the checkout runs before the member confirms it here; git runs only
// in the window's project folder, with hooks and prompting helpers off.

import { errorText } from "../base/errorText";
import { stripGitExitPrefix } from "../base/gitArguments";
import { createStore } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";
import { getWindowProject } from "../frame/project";
import { GitService } from "../git";
import { findGitCheckouts, runGitCommand } from "../invoke";
import {
  branchesNotInRoomBranch,
  changedPaths,
  commitChosenPaths,
  currentBranch,
  pushReason,
  type ChangedPath,
  type CommitChosenOutcome,
  isRoomBranchName,
  mergeRoleBranch,
  mergeRoleResultText,
  pullRoomBranch,
  pullResultText,
  pushResultText,
  pushRoomBranch,
  roleBranchReport,
  roomPushProblem,
  syncState,
  type PushProblem,
  type RoleBranch,
  type RoleBranchReport,
  type RoomGitRunner,
  type SyncState,
  type UnmergedBranch,
} from "./roomGit";
import { checkoutLock } from "./roomTaskRun";
import type { CheckoutDoors } from "./roomCheckouts";

/** The room's git runner for `folder`: every run there, guarded, with git's error text as the failure. */
export function projectGitRunner(
  folder: string,
  run: (args: string[], cwd: string) => Promise<string> = runGitCommand,
): RoomGitRunner {
  // Nobody is asked here: the folder's own programs run only once the user trusted them.
  const client = new GitService(folder, run, null);
  return async (args) => {
    try {
      // The room tells the window itself once a step that rewrote files has ended.
      return await client.run(args, { quiet: true, announce: false });
    } catch (failure) {
      throw new Error(stripGitExitPrefix(errorText(failure)));
    }
  };
}

/** Finding the project's checkouts, and Git in each. */
export const shellCheckoutDoors: CheckoutDoors = {
  find: (root, maxDepth) => findGitCheckouts(root, maxDepth),
  git: (folder) => projectGitRunner(folder),
};

export type RoomGitAction = { kind: "pull" } | { kind: "push" } | { kind: "merge"; branch: string };

export interface RoomGitConfirm {
  action: RoomGitAction;
  title: string;
  detail: string;
  verb: string;
  /** A merge that conflicts is left open in the checkout to resolve, instead of undone. */
  keepConflicts: boolean;
}

/** Committing some of the checkout's changed files: the files, those chosen, the message and whether to push. */
export interface RoomGitCommit {
  paths: ChangedPath[];
  chosen: string[];
  message: string;
  push: boolean;
}

export interface RoomGitState {
  roomBranch: string | null;
  folder: string | null;
  sync: SyncState | null;
  branches: UnmergedBranch[] | null;
  /** How each role's own branch stands against the room branch (roles that work on one). */
  roles: RoleBranchReport | null;
  busy: boolean;
  confirm: RoomGitConfirm | null;
  commit: RoomGitCommit | null;
  notice: { text: string; tone: "info" | "success" | "warning" | "error" } | null;
}

export interface RoomGitDoors {
  /** The window's project folder, or null without one. */
  folder: () => string | null;
  runner: (folder: string) => RoomGitRunner;
  /** Told after a run that may have rewritten files of the checkout. */
  changed: (folder: string) => void;
  /** The room's rules say agent work stays on this device ("local"): merges are not pushed. */
  keepLocal?: () => boolean;
  /** Where a push's failure is kept for the presence; the room's own by default. */
  pushProblem?: PushProblem;
}

export const shellRoomGitDoors = (): RoomGitDoors => ({
  folder: () => getWindowProject().path,
  runner: (folder) => projectGitRunner(folder),
  changed: (folder) => dispatchWindowEvent("tovrane-git-worktree-changed", { cwd: folder }),
});

const RUNS_HOW = "Git runs in {folder} with hooks, credential prompts and external tools turned off.";

/** What the commit of chosen files shares with the rest of the model. */
interface CommitContext {
  get: () => RoomGitState;
  set: (change: Partial<RoomGitState>) => void;
  checkout: () => { git: RoomGitRunner; folder: string; room: string } | null;
  busyWith: (work: () => Promise<void>) => Promise<void>;
  doors: RoomGitDoors;
  problems: PushProblem;
}

/** Committing some of the checkout's changed files: reading them, choosing, and the commit itself. */
function commitSteps({ get, set, checkout, busyWith, doors, problems }: CommitContext) {
  /** Reads the checkout's changed files for a commit of some of them; nothing is chosen yet. */
  const openCommit = () =>
    busyWith(async () => {
      const open = checkout();
      if (!open) return;
      const paths = await changedPaths(open.git);
      if (paths.length === 0) {
        set({ commit: null, notice: { text: "Nothing to commit: this checkout has no changed files.", tone: "info" } });
        return;
      }
      set({ commit: { paths, chosen: [], message: "", push: !doors.keepLocal?.() }, notice: null });
    });

  function editCommit(change: Partial<RoomGitCommit>) {
    const commit = get().commit;
    if (commit) set({ commit: { ...commit, ...change } });
  }

  function choosePath(path: string, chosen: boolean) {
    const commit = get().commit;
    if (!commit) return;
    const rest = commit.chosen.filter((entry) => entry !== path);
    editCommit({ chosen: chosen ? [...rest, path] : rest });
  }

  /** Commits the chosen files with the message, and pushes the branch when asked. */
  const commitChosen = () =>
    busyWith(async () => {
      const commit = get().commit;
      const open = checkout();
      if (!commit || !open) return;
      const message = commit.message.trim();
      if (message === "" || commit.chosen.length === 0) return;
      try {
        const outcome = await commitChosenPaths(open.git, commit.chosen, message, { push: commit.push });
        if (outcome.committed && outcome.pushed) problems.note({ pushed: true });
        if (outcome.committed && outcome.pushError) problems.note({ pushed: false, pushError: outcome.pushError });
        const branch = await currentBranch(open.git).catch(() => null);
        set({
          commit: null,
          notice: {
            text: commitResultText(outcome, commit.chosen.length, branch),
            tone: !outcome.committed || outcome.pushError ? "warning" : "success",
          },
        });
      } finally {
        doors.changed(open.folder);
      }
      set({ sync: await syncState(open.git, open.room).catch(() => get().sync) });
    });

  return {
    openCommit,
    choosePath,
    setCommitMessage: (message: string) => editCommit({ message }),
    setCommitPush: (push: boolean) => editCommit({ push }),
    cancelCommit: () => set({ commit: null }),
    commitChosen,
  };
}

export function createRoomGitModel(
  doors: RoomGitDoors,
  roomBranch: string | null,
  roleBranches: readonly RoleBranch[] = [],
) {
  const usable = roomBranch !== null && isRoomBranchName(roomBranch) ? roomBranch : null;
  const problems = doors.pushProblem ?? roomPushProblem;
  const store = createStore<RoomGitState>({
    roomBranch: usable,
    folder: doors.folder(),
    sync: null,
    branches: null,
    roles: null,
    busy: false,
    confirm: null,
    commit: null,
    notice: null,
  });
  const get = store.getSnapshot;
  const set = (change: Partial<RoomGitState>) => store.set({ ...get(), ...change });

  function checkout(): { git: RoomGitRunner; folder: string; room: string } | null {
    const folder = doors.folder();
    if (!usable) {
      set({ notice: { text: "This room has no shared branch to work on.", tone: "warning" } });
      return null;
    }
    if (!folder) {
      set({ notice: { text: "Open the project folder of this room first.", tone: "warning" } });
      return null;
    }
    set({ folder });
    return { git: doors.runner(folder), folder, room: usable };
  }

  async function busyWith(work: () => Promise<void>) {
    if (get().busy) return;
    // An agent's task holds the checkout from its first Git step to its last.
    if (checkoutLock.held()) {
      set({ notice: { text: "An agent task is using this checkout. Try again when it ends.", tone: "info" } });
      return;
    }
    set({ busy: true });
    const release = await checkoutLock.hold();
    try {
      await work();
    } catch (failure) {
      set({ notice: { text: errorText(failure), tone: "error" } });
    } finally {
      release();
      set({ busy: false });
    }
  }

  /** Reads this checkout's standing and the branches not yet in the room branch; `fetch` first brings the remote's view up to date. */
  const refresh = (options: { fetch?: boolean } = {}) =>
    busyWith(async () => {
      const open = checkout();
      if (!open) return;
      if (options.fetch) await open.git(["fetch", "--prune", "origin"]).catch(() => "");
      const sync = await syncState(open.git, open.room);
      const branches = await branchesNotInRoomBranch(open.git, open.room).catch(() => []);
      const roles =
        roleBranches.length > 0
          ? await roleBranchReport(open.git, open.room, roleBranches, { fetch: false }).catch(() => null)
          : null;
      set({ sync, branches, roles });
    });

  /** Asks before an action; nothing runs until `answer(true)`. */
  function ask(action: RoomGitAction) {
    const folder = doors.folder() ?? "the project folder";
    const room = usable ?? "the room branch";
    const how = RUNS_HOW.replace("{folder}", folder);
    const confirm: RoomGitConfirm =
      action.kind === "pull"
        ? { action, title: `Pull teammates' pushes into ${room}?`, detail: how, verb: "Pull", keepConflicts: false }
        : action.kind === "push"
          ? { action, title: `Push ${room} to the room?`, detail: how, verb: "Push", keepConflicts: false }
          : {
              action,
              title: `Merge ${action.branch} into ${room}?`,
              detail: `${how} ${doors.keepLocal?.() ? "The merge stays on this device." : `The merge is pushed to ${room}.`}`,
              verb: "Merge",
              keepConflicts: false,
            };
    set({ confirm });
  }

  /** Whether the asked action leaves a conflicting merge open to resolve. */
  function setKeepConflicts(keepConflicts: boolean) {
    const confirm = get().confirm;
    if (confirm) set({ confirm: { ...confirm, keepConflicts } });
  }

  async function answer(yes: boolean) {
    const confirm = get().confirm;
    set({ confirm: null });
    if (!yes || !confirm) return;
    await busyWith(async () => {
      const open = checkout();
      if (!open) return;
      const { git, room, folder } = open;
      const action = confirm.action;
      try {
        const keepConflicts = confirm.keepConflicts;
        if (action.kind === "pull") {
          const outcome = await pullRoomBranch(git, room, { keepConflicts });
          set({
            notice: { text: pullResultText(outcome, room), tone: outcome.kind === "conflict" ? "warning" : "success" },
          });
        } else if (action.kind === "push") {
          const outcome = await pushRoomBranch(git, room, { keepConflicts });
          if (outcome.kind === "pushed") problems.note({ pushed: true });
          if (outcome.kind === "failed") problems.note({ pushed: false, pushError: outcome.error });
          const tone = outcome.kind === "pushed" || outcome.kind === "nothing" ? "success" : "warning";
          set({ notice: { text: pushResultText(outcome, room), tone } });
        } else {
          const role = /^room\/([^/]+)\//.exec(action.branch)?.[1];
          const outcome = await mergeRoleBranch(git, room, action.branch, {
            push: !doors.keepLocal?.(),
            keepConflicts,
            ...(role ? { role } : {}),
          });
          if (outcome.kind === "merged") problems.note(outcome);
          const tone =
            outcome.kind === "conflict" || (outcome.kind === "merged" && outcome.pushError) ? "warning" : "success";
          set({ notice: { text: mergeRoleResultText(outcome, action.branch, room), tone } });
        }
      } finally {
        doors.changed(folder);
      }
      const sync = await syncState(git, room).catch(() => get().sync);
      const branches = await branchesNotInRoomBranch(git, room).catch(() => get().branches);
      set({ sync, branches });
    });
  }

  return {
    getState: get,
    subscribe: store.subscribe,
    refresh,
    ask,
    answer,
    setKeepConflicts,
    ...commitSteps({ get, set, checkout, busyWith, doors, problems }),
  };
}

export type RoomGitModel = ReturnType<typeof createRoomGitModel>;

/** What a commit of chosen files came to. */
export function commitResultText(outcome: CommitChosenOutcome, chosen: number, branch: string | null): string {
  if (!outcome.committed) return "None of the chosen files has changes to commit.";
  const where = branch ? ` on ${branch}` : "";
  const files = `${chosen} file${chosen === 1 ? "" : "s"}`;
  if (outcome.pushed) return `Committed ${files}${where} and pushed.`;
  if (outcome.pushError) return `Committed ${files}${where} (not pushed: ${pushReason(outcome.pushError)}).`;
  return `Committed ${files}${where}.`;
}

/** "main · 2 commits behind · 1 not pushed · 3 files changed" for the checkout line. */
export function syncText(sync: SyncState, roomBranch: string): string {
  const parts = [sync.branch ?? "another branch"];
  if (sync.branch !== roomBranch) parts.push(`the room uses ${roomBranch}`);
  if (sync.behind > 0) parts.push(`${sync.behind} commit${sync.behind === 1 ? "" : "s"} behind`);
  if (sync.ahead > 0) parts.push(`${sync.ahead} not pushed`);
  if (sync.changed > 0) parts.push(`${sync.changed} file${sync.changed === 1 ? "" : "s"} changed, not committed`);
  if (parts.length === 1) parts.push(`in sync with ${roomBranch}`);
  return parts.join(" · ");
}
