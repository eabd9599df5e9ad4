// The git panel's state and actions for one managed folder: loading the
// repository, status, branches, sync state, conflicts and history; staging,
// committing, branches, merging, fetch, pull, push and publish, one action at
// a time with its outcome in the message line. The git client and the
// window's doors are passed in, so it runs in tests without a page.

import { errorText } from "../base/errorText";
import { askAgain as askAgainAbout, UnskippableSettingError } from "../frame/gitSettingsTrust";
import { readBinaryFile } from "../invoke";
import type { DiffSides } from "./DiffView";
import { isSameOrInside } from "../base/paths";
import { createEmitter } from "../base/store";
import { HistoryCommits } from "./historyCommits";
import type {
  GitBranchSummary,
  GitCommit,
  GitCommitFile,
  GitRepositoryState,
  GitService,
  GitStatusEntry,
  GitSyncState,
} from "./GitService";
import { cleanGitError, errorMessage, namedFiles, syncSentence, type PanelMessage } from "./panelMessages";

/** The history shows this many of the newest commits. */
export const HISTORY_COUNT = 20;

export interface Confirmation {
  title: string;
  body: string;
  confirm: string;
  resolve: (yes: boolean) => void;
}

export type DiffRequest =
  | { kind: "change"; entry: GitStatusEntry }
  | { kind: "commit"; commit: GitCommit; files: GitCommitFile[]; index: number };

export interface GitPanelState {
  repo: GitRepositoryState | null;
  /** Why Git waits for the folder's trust before it runs here; null when it does not. */
  trustWait: string | null;
  /** The repository check failed: its message says why. */
  loadFailed: boolean;
  status: GitStatusEntry[];
  /** Whether a status has answered since the folder was opened. */
  statusLoaded: boolean;
  branches: GitBranchSummary[];
  sync: GitSyncState;
  conflicts: string[];
  mergeInProgress: boolean;
  message: PanelMessage | null;
  busy: boolean;
  commitText: string;
  newBranch: string;
  originUrl: string;
  expanded: Record<string, GitCommitFile[] | "loading">;
  confirmation: Confirmation | null;
  diff: DiffRequest | null;
  /** Git projects under the project folder, once looked for. */
  projects: string[] | null;
}

/** What the panel reaches beyond the git client; tests give their own. */
export interface GitPanelDoors {
  pickFolder(title: string, defaultPath: string): Promise<string | null>;
  findGitProjects(projectPath: string): Promise<string[]>;
  /** Stores the managed folder's choice. */
  chooseFolder(projectPath: string, folder: string): void;
  /** Copies a text to the clipboard; undefined where the page has no clipboard. */
  copyText(text: string): Promise<void> | undefined;
}

/** What the panel shows that follows from the state. */
export function panelView(state: GitPanelState) {
  const detached = state.repo?.currentBranch?.startsWith("HEAD (") ?? false;
  const localBranches = state.branches.filter((entry) => entry.remote === undefined);
  return {
    detached,
    branch: detached ? undefined : state.repo?.currentBranch,
    staged: state.status.filter((entry) => entry.staged),
    unstaged: state.status.filter((entry) => !entry.staged && entry.status !== "ignored"),
    localBranches,
    remoteOnly: state.branches.filter(
      (entry) => entry.remote !== undefined && !localBranches.some((local) => local.name === entry.shortName),
    ),
  };
}

/** Opening and closing a commit of the history. A commit's files never change: loaded once per hash. */
function commitToggler(
  git: GitService,
  get: () => GitPanelState,
  set: (patch: Partial<GitPanelState>) => void,
  show: (message: PanelMessage) => void,
) {
  const commitFiles = new Map<string, GitCommitFile[]>();
  const dropExpanded = (hash: string) => {
    const { [hash]: _dropped, ...rest } = get().expanded;
    set({ expanded: rest });
  };
  return async function toggleCommit(commit: GitCommit) {
    if (get().expanded[commit.hash] !== undefined) {
      dropExpanded(commit.hash);
      return;
    }
    const known = commitFiles.get(commit.hash);
    if (known) {
      set({ expanded: { ...get().expanded, [commit.hash]: known } });
      return;
    }
    set({ expanded: { ...get().expanded, [commit.hash]: "loading" } });
    try {
      const files = await git.getCommitFiles(commit.hash);
      commitFiles.set(commit.hash, files);
      set({ expanded: { ...get().expanded, [commit.hash]: files } });
    } catch (failure) {
      dropExpanded(commit.hash);
      show(errorMessage(`Could not load the files of ${commit.abbreviated_hash}`, failure));
    }
  };
}

export function createGitPanelModel(options: {
  projectPath: string;
  folder: string;
  service: GitService;
  doors: GitPanelDoors;
  onFolderChosen: () => void;
}) {
  const { projectPath, folder, service: git, doors, onFolderChosen } = options;
  let state: GitPanelState = {
    repo: null,
    trustWait: null,
    loadFailed: false,
    status: [],
    statusLoaded: false,
    branches: [],
    sync: { upstream: null, ahead: 0, behind: 0 },
    conflicts: [],
    mergeInProgress: false,
    message: null,
    busy: false,
    commitText: "",
    newBranch: "",
    originUrl: "",
    expanded: {},
    confirmation: null,
    diff: null,
    projects: null,
  };
  const changes = createEmitter();
  let generation = 0;
  let busy = false;

  const set = (patch: Partial<GitPanelState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };
  const show = (message: PanelMessage) => set({ message });

  const history = new HistoryCommits();
  const toggleCommit = commitToggler(git, () => state, set, show);

  const ask = (title: string, body: string, confirm: string) =>
    new Promise<boolean>((resolve) => set({ confirmation: { title, body, confirm, resolve } }));

  async function loadStatus(stamp: number) {
    const [entries, sync] = await Promise.all([
      git.getStatus({ strict: true }).catch((failure: unknown) => {
        show(errorMessage("Could not load Git changes", failure));
        return null;
      }),
      git.getSyncState(undefined, { strict: true }).catch((failure: unknown) => {
        show({
          ...errorMessage("Could not load upstream sync state", failure),
          type: "warning",
          recommendation: "Check that the upstream branch still exists, then refresh Git.",
        });
        return null;
      }),
    ]);
    if (stamp !== generation) return;
    if (entries) set({ status: entries, statusLoaded: true });
    if (sync) set({ sync });
  }

  async function loadBranches(stamp: number) {
    try {
      const found = await git.getBranchSummaries();
      if (stamp === generation) set({ branches: found });
    } catch (failure) {
      show(errorMessage("Could not load Git branches", failure));
    }
  }

  async function refresh() {
    const stamp = ++generation;
    let repo: GitRepositoryState;
    try {
      repo = await git.checkIfRepository();
    } catch (failure) {
      if (stamp !== generation) return;
      if (failure instanceof UnskippableSettingError) set({ repo: null, trustWait: failure.reason });
      else set({ repo: null, loadFailed: true, message: errorMessage("Could not load repository", failure) });
      return;
    }
    if (stamp !== generation) return;
    set({ repo, trustWait: null, loadFailed: false });
    if (!repo.isRepo) return;
    // The status of a large work tree takes longest: it starts at once, the
    // history and conflicts after their one quick check each.
    await Promise.all([
      loadStatus(stamp),
      loadBranches(stamp),
      git
        .hasCommits()
        .then((hasCommits) => (hasCommits ? git.getCommitHistory(HISTORY_COUNT, undefined, { strict: true }) : []))
        .then(
          (commits) => {
            if (stamp === generation) history.reset(commits);
          },
          (failure: unknown) => show(errorMessage("Could not load commit history", failure)),
        ),
      git.isMergeInProgress().then(async (merging) => {
        const files = await (merging ? git.getConflictedFiles() : Promise.resolve([])).catch((failure: unknown) => {
          show(errorMessage("Could not load Git changes", failure));
          return null;
        });
        if (files === null || stamp !== generation) return;
        set({ conflicts: files, mergeInProgress: merging });
      }),
    ]);
  }

  const reloadStatus = () => loadStatus(generation);

  /** Runs one action at a time, with an info message while it runs. */
  async function act(running: string, work: () => Promise<void>) {
    if (busy) return;
    busy = true;
    set({ busy: true, message: { type: "info", title: running } });
    try {
      await work();
    } finally {
      busy = false;
      set({ busy: false });
    }
  }

  /** One file or all: the action, its success title and its failure title. */
  const stagingAction = (running: string, work: () => Promise<unknown>, done: string, failed: string) =>
    act(running, async () => {
      try {
        await work();
        show({ type: "success", title: done });
      } catch (failure) {
        show(errorMessage(failed, failure));
      }
      await reloadStatus();
    });

  const stage = (entry: GitStatusEntry) =>
    stagingAction(
      `Staging ${entry.path}…`,
      () => git.stageFile(entry.path),
      `Staged ${entry.path}`,
      `Could not stage ${entry.path}`,
    );
  const unstage = (entry: GitStatusEntry) =>
    stagingAction(
      `Unstaging ${entry.path}…`,
      () => git.unstageFile(entry.path, entry.status === "renamed" ? entry.originalPath : undefined),
      `Unstaged ${entry.path}`,
      `Could not unstage ${entry.path}`,
    );
  const stageAll = () =>
    stagingAction("Staging all changes…", () => git.stageAll(), "Staged all changes", "Could not stage all changes");
  const unstageAll = () =>
    stagingAction(
      "Unstaging all changes…",
      () => git.unstageAll(),
      "Unstaged all changes",
      "Could not unstage all changes",
    );

  const commit = () => {
    const text = state.commitText.trim();
    if (text === "") return;
    void act("Committing…", async () => {
      try {
        await git.commit(text);
        set({ commitText: "" });
        show({ type: "success", title: "Committed", detail: text.split("\n")[0] });
      } catch (failure) {
        show(errorMessage("Could not commit", failure));
      }
      await refresh();
    });
  };

  async function discard(entry: GitStatusEntry) {
    const untracked = entry.status === "untracked";
    const yes = await ask(
      untracked ? `Delete ${entry.path}?` : `Discard changes to ${entry.path}?`,
      untracked ? "The file is not tracked by Git. This cannot be undone." : "This cannot be undone.",
      untracked ? "Delete file" : "Discard changes",
    );
    if (!yes) return;
    await act(`Discarding ${entry.path}…`, async () => {
      try {
        await git.discardChanges(entry.path, {
          untracked,
          staged: entry.staged,
          originalPath: entry.staged && entry.status === "renamed" ? entry.originalPath : undefined,
        });
        show({ type: "success", title: untracked ? `Deleted ${entry.path}` : `Discarded changes to ${entry.path}` });
      } catch (failure) {
        show(errorMessage(`Could not discard ${entry.path}`, failure));
      }
      await reloadStatus();
    });
  }

  const switchTo = (summary: GitBranchSummary) =>
    act(`Switching to ${summary.shortName}…`, async () => {
      try {
        if (summary.remote !== undefined) {
          const local = state.branches.find((entry) => entry.remote === undefined && entry.name === summary.shortName);
          if (local) await git.checkoutBranch(local.name);
          else await git.checkoutRemoteBranch(summary.name, summary.shortName);
        } else await git.checkoutBranch(summary.name);
        await refresh();
        const sync = await git.getSyncState();
        show({ type: "success", title: `Switched to ${summary.shortName}`, detail: syncSentence(sync) });
      } catch (failure) {
        show(errorMessage(`Could not switch to ${summary.shortName}`, failure));
        await refresh();
      }
    });

  const createBranch = () => {
    const name = state.newBranch.trim();
    if (name === "") return;
    void act(`Creating ${name}…`, async () => {
      try {
        await git.createBranch(name);
        set({ newBranch: "" });
        show({
          type: "success",
          title: `Created and switched to ${name}`,
          detail: syncSentence(await git.getSyncState()),
        });
      } catch (failure) {
        show(errorMessage(`Could not create ${name}`, failure));
      }
      await refresh();
    });
  };

  async function merge(summary: GitBranchSummary) {
    const { branch } = panelView(state);
    if (
      !(await ask(
        `Merge ${summary.name} into ${branch ?? "the current branch"}?`,
        "Git merges the branch's commits into the current branch.",
        "Merge",
      ))
    )
      return;
    await act(`Merging ${summary.name}…`, async () => {
      try {
        await git.mergeBranch(summary.name);
        show({ type: "success", title: `Merged ${summary.name}` });
      } catch (failure) {
        const conflicted = await git.getConflictedFiles().catch(() => [] as string[]);
        show(
          conflicted.length > 0
            ? {
                type: "warning",
                title: `Merge of ${summary.name} stopped`,
                detail: `Conflicts in ${namedFiles(conflicted)}.`,
                recommendation: "Resolve the conflicts below, then continue the merge.",
              }
            : errorMessage(`Merge of ${summary.name} stopped`, failure),
        );
      }
      await refresh();
    });
  }

  async function deleteBranch(summary: GitBranchSummary) {
    if (
      !(await ask(
        `Delete the branch ${summary.name}?`,
        "The branch name is removed from this repository.",
        "Delete branch",
      ))
    )
      return;
    let unmerged = false;
    await act(`Deleting ${summary.name}…`, async () => {
      try {
        await git.deleteBranch(summary.name);
        show({ type: "success", title: `Deleted ${summary.name}` });
      } catch (failure) {
        if (cleanGitError(failure).toLowerCase().includes("not fully merged")) unmerged = true;
        else show(errorMessage(`Could not delete ${summary.name}`, failure));
      }
      await loadBranches(generation);
    });
    if (!unmerged) return;
    const force = await ask(
      `${summary.name} is not fully merged`,
      "Its commits that are on no other branch will be lost. Delete it anyway?",
      "Delete anyway",
    );
    if (!force) {
      set({ message: null });
      return;
    }
    await act(`Deleting ${summary.name}…`, async () => {
      try {
        await git.deleteBranch(summary.name, true);
        show({ type: "success", title: `Deleted ${summary.name}` });
      } catch (failure) {
        show(errorMessage(`Could not delete ${summary.name}`, failure));
      }
      await loadBranches(generation);
    });
  }

  const fetch = () =>
    act("Fetching…", async () => {
      try {
        await git.fetch();
        show({ type: "success", title: "Fetched" });
      } catch (failure) {
        show(errorMessage("Could not fetch", failure));
      }
      await Promise.all([loadBranches(generation), reloadStatus()]);
    });

  const pull = () => {
    const before = state.sync;
    return act("Pulling…", async () => {
      try {
        await git.pull();
        const after = await git.getSyncState();
        show({
          type: "success",
          title: "Pulled",
          detail: `Before: ahead ${before.ahead}, behind ${before.behind}. Now: ahead ${after.ahead}, behind ${after.behind}.`,
          ...(after.ahead > 0 ? { recommendation: "Push to share your local commits." } : {}),
        });
      } catch (failure) {
        const conflicted = (await git.isMergeInProgress()) ? await git.getConflictedFiles().catch(() => []) : [];
        show(
          conflicted.length > 0
            ? {
                type: "warning",
                title: "Pull stopped with conflicts",
                detail: `Conflicts in ${namedFiles(conflicted)}.`,
                recommendation: "Resolve the conflicts below, commit the merge, then push.",
              }
            : errorMessage("Could not pull", failure),
        );
      }
      await refresh();
    });
  };

  const push = () => {
    if (state.status.length > 0) {
      show({
        type: "warning",
        title: "Uncommitted changes are not pushed",
        recommendation: "Commit or discard the changes first, then push.",
      });
      return;
    }
    void act("Pushing…", async () => {
      try {
        const sync = await git.getSyncState();
        set({ sync });
        if (sync.upstream === null) {
          show({
            type: "error",
            title: "This branch has no upstream branch.",
            recommendation: "Publish the branch first.",
          });
          return;
        }
        if (sync.ahead === 0) {
          show({ type: "info", title: "Nothing to push", detail: `${sync.upstream} already has every local commit.` });
          return;
        }
        if (sync.behind > 0) {
          show({
            type: "error",
            title: "The remote branch has commits that are not in the local branch.",
            detail: `${sync.upstream} is ${sync.behind} commit(s) ahead of you.`,
            recommendation: "Pull first, then push again.",
          });
          return;
        }
        await git.pushToTrackedBranch(sync.upstream);
        const after = await git.getSyncState();
        set({ sync: after });
        show({
          type: "success",
          title: `Pushed to ${sync.upstream}`,
          detail: `Ahead ${after.ahead}, behind ${after.behind}.`,
        });
      } catch (failure) {
        show(errorMessage("Could not push", failure));
      }
      await loadBranches(generation);
    });
  };

  const publish = () => {
    const { branch } = panelView(state);
    const typed = state.originUrl.trim();
    const remoteUrl = state.repo?.remoteUrl;
    return act("Publishing…", async () => {
      try {
        if (!branch) {
          show({
            type: "error",
            title: "A detached HEAD cannot be published.",
            recommendation: "Switch to or create a branch first.",
          });
          return;
        }
        if (!remoteUrl) {
          if (typed === "") {
            show({
              type: "error",
              title: "Could not publish",
              detail: "This repository has no origin remote.",
              recommendation: "Enter the remote's address, then publish.",
            });
            return;
          }
          await git.addOrUpdateRemote("origin", typed);
        }
        if (!(await git.hasCommits())) {
          show({
            type: "error",
            title: "Could not publish",
            detail: "The branch has no commits yet.",
            recommendation: "Make a first commit, then publish.",
          });
          return;
        }
        await git.pushUpstream(branch);
        set({ originUrl: "" });
        show({ type: "success", title: `Published ${branch}`, detail: syncSentence(await git.getSyncState()) });
      } catch (failure) {
        show(errorMessage("Could not publish", failure));
      }
      await refresh();
    });
  };

  const initialize = () =>
    act("Initializing a repository…", async () => {
      try {
        await git.initializeRepository("main");
        show({ type: "success", title: "Initialized a Git repository", detail: folder });
      } catch (failure) {
        show(errorMessage("Could not initialize a repository", failure));
      }
      await refresh();
    });

  function copyHash(commit: GitCommit) {
    void doors.copyText(commit.hash)?.then(
      () => show({ type: "success", title: `Copied ${commit.hash}` }),
      () => show({ type: "warning", title: "Could not copy the hash", detail: commit.hash }),
    );
  }

  function chooseManaged(next: string) {
    doors.chooseFolder(projectPath, next);
    onFolderChosen();
  }

  async function chooseOther() {
    try {
      const chosen = await doors.pickFolder("Choose a folder to manage with Git", projectPath);
      if (!chosen) return;
      if (!isSameOrInside(chosen, projectPath)) {
        show({ type: "warning", title: "Choose a folder inside the project", detail: chosen });
        return;
      }
      chooseManaged(chosen);
    } catch (failure) {
      show({ type: "error", title: "Could not open the folder picker", detail: errorText(failure) });
    }
  }

  return {
    service: git,
    history,
    getState: () => state,
    subscribe: changes.subscribe,
    refresh,
    /** Runs work as one of the panel's actions (the conflict resolver's). */
    act,
    show,
    dismissMessage: () => set({ message: null }),
    /** A sign-in finished: a message that asked for it says so. */
    signedIn(login: string | undefined) {
      if (!state.message?.signIn) return;
      show({
        type: "success",
        title: login ? `Signed in to GitHub as @${login}` : "Signed in to GitHub",
        recommendation: "Push again.",
      });
    },
    setCommitText: (commitText: string) => set({ commitText }),
    setNewBranch: (newBranch: string) => set({ newBranch }),
    setOriginUrl: (originUrl: string) => set({ originUrl }),
    answerConfirmation(yes: boolean) {
      state.confirmation?.resolve(yes);
      set({ confirmation: null });
    },
    openDiff: (diff: DiffRequest | null) => set({ diff }),
    openCommitFile: (commit: GitCommit, files: GitCommitFile[], index: number) =>
      set({ diff: { kind: "commit", commit, files, index } }),
    stage,
    unstage,
    stageAll,
    unstageAll,
    commit,
    discard,
    switchTo,
    createBranch,
    merge,
    deleteBranch,
    fetch,
    pull,
    push,
    publish,
    initialize,
    /** Shows the trust question again for settings whose "no" held, then loads the folder. */
    askAgain() {
      askAgainAbout(git.workingDirectory);
      set({ trustWait: null, repo: null, message: null });
      return refresh();
    },
    toggleCommit: (commit: GitCommit) => void toggleCommit(commit),
    copyHash,
    /** Looks for the project's git projects once, when the folder menu first opens. */
    loadProjects() {
      if (state.projects !== null) return;
      void doors.findGitProjects(projectPath).then(
        (projects) => set({ projects }),
        () => set({ projects: [] }),
      );
    },
    chooseManaged,
    chooseOther,
  };
}

export type GitPanelModel = ReturnType<typeof createGitPanelModel>;

/** The two sides of a requested comparison. */
export async function loadSides(git: GitService, request: DiffRequest): Promise<DiffSides> {
  if (request.kind === "change") {
    const { entry } = request;
    const original =
      entry.status === "untracked" || entry.status === "added"
        ? ""
        : await git.getFileAtCommit(entry.originalPath ?? entry.path);
    let modified = "";
    let binary = false;
    if (entry.staged) {
      binary = entry.status !== "deleted" && (await git.isStagedBinary(entry.path));
      modified = entry.status === "deleted" || binary ? "" : await git.getFileFromIndex(entry.path);
    } else if (entry.status !== "deleted") {
      const bytes = await readBinaryFile(git.resolvePath(entry.path)).catch(() => [] as number[]);
      binary = bytes.slice(0, 8000).includes(0);
      modified = binary ? "" : new TextDecoder().decode(Uint8Array.from(bytes));
    }
    return {
      title: entry.path,
      caption: entry.staged ? "Staged" : "Working tree",
      path: entry.path,
      original,
      modified,
      binary,
    };
  }
  const file = request.files[request.index]!;
  const original =
    file.status === "A" ? "" : await git.getFileAtCommit(file.oldPath ?? file.path, `${request.commit.hash}^`);
  const modified = file.status === "D" ? "" : await git.getFileAtCommit(file.path, request.commit.hash);
  return {
    title: file.path,
    caption: request.commit.abbreviated_hash,
    path: file.path,
    original,
    modified,
    binary: file.additions === null,
  };
}
