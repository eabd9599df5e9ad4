// The source-control panel: the managed folder's changes, commit box,
// branches, history, diffs and merge conflicts, each action one run of the
// git client at a time with its outcome in the message line.

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import {
  ChevronDown,
  ChevronRight,
  CloudDownload,
  CloudUpload,
  FileText,
  FolderGit2,
  GitBranch,
  Minus,
  Plus,
  RefreshCw,
  Trash2,
  Undo2,
  X,
} from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { openFileAt } from "../editor";
import { errorText, pickFolder, readBinaryFile } from "../invoke";
import { isSameOrInside, relativePath } from "../base/paths";
import { ConflictResolver } from "./ConflictResolver";
import { DiffView, type DiffSides } from "./DiffView";
import { HistoryList } from "./HistoryList";
import { HistoryPages } from "./historyPages";
import { chooseFolder, findGitProjects, managedFolder } from "./folderChoice";
import {
  GitService,
  type GitBranchSummary,
  type GitCommit,
  type GitCommitFile,
  type GitRepositoryState,
  type GitStatusEntry,
  type GitSyncState,
} from "./GitService";
import { cleanGitError, errorMessage, namedFiles, syncSentence, type PanelMessage } from "./panelMessages";
import "./git.css";

export const OPEN_SIGN_IN_EVENT = "tovrane-open-github-sign-in";
export const SIGNED_IN_EVENT = "tovrane-github-signed-in";
export const SIGN_IN_REASON = "Git could not push because this computer has no GitHub login saved for Git.";
const HISTORY_COUNT = 20;
// Further commits come a page at a time as the history is scrolled: small
// pages, so that each one costs its frame little.
const HISTORY_PAGE = 200;

interface Confirmation {
  title: string;
  body: string;
  confirm: string;
  resolve: (yes: boolean) => void;
}

type DiffRequest =
  | { kind: "change"; entry: GitStatusEntry }
  | { kind: "commit"; commit: GitCommit; files: GitCommitFile[]; index: number };

const STATUS_LETTER: Record<string, string> = {
  modified: "M",
  added: "A",
  deleted: "D",
  renamed: "R",
  copied: "C",
  untracked: "U",
  ignored: "I",
};

export function GitPanel({ projectPath, visible = true }: { projectPath: string | null; visible?: boolean }) {
  const [folderVersion, setFolderVersion] = useState(0);
  const folder = useMemo(
    () => (projectPath ? managedFolder(projectPath) : null),
    // The stored choice is read again when the user picks another folder.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [projectPath, folderVersion],
  );
  if (!projectPath || !folder) {
    return (
      <section className="git-panel" aria-label="Git" data-testid="git-panel">
        <PanelHeader title="Git" />
        <p className="git-empty">Open a project folder to use Git.</p>
      </section>
    );
  }
  // Everything shown belongs to one folder: a new folder starts a fresh view.
  return (
    <FolderPanel
      key={folder}
      projectPath={projectPath}
      folder={folder}
      visible={visible}
      onFolderChosen={() => setFolderVersion((version) => version + 1)}
    />
  );
}

function FolderPanel({
  projectPath,
  folder,
  visible,
  onFolderChosen,
}: {
  projectPath: string;
  folder: string;
  visible: boolean;
  onFolderChosen: () => void;
}) {
  const service = useMemo(() => new GitService(folder), [folder]);

  const [repo, setRepo] = useState<GitRepositoryState | null>(null);
  const [status, setStatus] = useState<GitStatusEntry[]>([]);
  const [branches, setBranches] = useState<GitBranchSummary[]>([]);
  const [sync, setSync] = useState<GitSyncState>({ upstream: null, ahead: 0, behind: 0 });
  const [conflicts, setConflicts] = useState<string[]>([]);
  const [mergeInProgress, setMergeInProgress] = useState(false);
  const [message, setMessage] = useState<PanelMessage | null>(null);
  const [busy, setBusy] = useState(false);
  const [commitText, setCommitText] = useState("");
  const [newBranch, setNewBranch] = useState("");
  const [originUrl, setOriginUrl] = useState("");
  const [expanded, setExpanded] = useState<Record<string, GitCommitFile[] | "loading">>({});
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [diff, setDiff] = useState<DiffRequest | null>(null);
  const [projects, setProjects] = useState<string[] | null>(null);
  const generation = useRef(0);
  const busyRef = useRef(false);
  const body = useRef<HTMLDivElement>(null);

  const show = useCallback((next: PanelMessage) => setMessage(next), []);
  const history = useMemo(
    () =>
      new HistoryPages(
        (count, skip) => service.getCommitHistory(count, undefined, { strict: true, skip }),
        HISTORY_PAGE,
        (failure) => show(errorMessage("Could not load commit history", failure)),
      ),
    [service, show],
  );

  const ask = (title: string, body: string, confirm: string) =>
    new Promise<boolean>((resolve) => setConfirmation({ title, body, confirm, resolve }));

  const loadStatus = useCallback(
    async (git: GitService, stamp: number) => {
      const [entries, state] = await Promise.all([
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
      if (stamp !== generation.current) return;
      if (entries) setStatus(entries);
      if (state) setSync(state);
    },
    [show],
  );

  const loadBranches = useCallback(
    async (git: GitService, stamp: number) => {
      try {
        const found = await git.getBranchSummaries();
        if (stamp === generation.current) setBranches(found);
      } catch (failure) {
        show(errorMessage("Could not load Git branches", failure));
      }
    },
    [show],
  );

  const refresh = useCallback(async () => {
    const stamp = ++generation.current;
    let state: GitRepositoryState;
    try {
      state = await service.checkIfRepository();
    } catch (failure) {
      show(errorMessage("Could not load repository", failure));
      return;
    }
    if (stamp !== generation.current) return;
    setRepo(state);
    if (!state.isRepo) return;
    // The status of a large work tree takes longest: it starts at once, the
    // history and conflicts after their one quick check each.
    await Promise.all([
      loadStatus(service, stamp),
      loadBranches(service, stamp),
      service
        .hasCommits()
        .then((hasCommits) => (hasCommits ? service.getCommitHistory(HISTORY_COUNT, undefined, { strict: true }) : []))
        .then(
          (commits) => {
            if (stamp === generation.current) history.reset(commits, commits.length < HISTORY_COUNT);
          },
          (failure: unknown) => show(errorMessage("Could not load commit history", failure)),
        ),
      service.isMergeInProgress().then(async (merging) => {
        const files = await (merging ? service.getConflictedFiles() : Promise.resolve([])).catch((failure: unknown) => {
          show(errorMessage("Could not load Git changes", failure));
          return null;
        });
        if (files === null || stamp !== generation.current) return;
        setConflicts(files);
        setMergeInProgress(merging);
      }),
    ]);
  }, [service, show, loadStatus, loadBranches, history]);

  useEffect(() => {
    if (!visible) return undefined;
    const timer = setTimeout(() => void refresh(), 0);
    return () => clearTimeout(timer);
  }, [visible, refresh]);

  useEffect(() => {
    const onSignedIn = (event: Event) => {
      const login = (event as CustomEvent<{ login?: string }>).detail?.login;
      setMessage((current) =>
        current?.signIn
          ? {
              type: "success",
              title: login ? `Signed in to GitHub as @${login}` : "Signed in to GitHub",
              recommendation: "Push again.",
            }
          : current,
      );
    };
    window.addEventListener(SIGNED_IN_EVENT, onSignedIn);
    return () => window.removeEventListener(SIGNED_IN_EVENT, onSignedIn);
  }, []);

  /** Runs one action at a time, with an info message while it runs. */
  const act = useCallback(async (running: string, work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setMessage({ type: "info", title: running });
    try {
      await work();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  const git = service;
  const stamp = () => generation.current;
  const reloadStatus = () => loadStatus(git, stamp());
  const detached = repo?.currentBranch?.startsWith("HEAD (") ?? false;
  const branch = detached ? undefined : repo?.currentBranch;
  const staged = status.filter((entry) => entry.staged);
  const unstaged = status.filter((entry) => !entry.staged && entry.status !== "ignored");

  const stage = (entry: GitStatusEntry) =>
    act(`Staging ${entry.path}…`, async () => {
      try {
        await git.stageFile(entry.path);
        show({ type: "success", title: `Staged ${entry.path}` });
      } catch (failure) {
        show(errorMessage(`Could not stage ${entry.path}`, failure));
      }
      await reloadStatus();
    });
  const unstage = (entry: GitStatusEntry) =>
    act(`Unstaging ${entry.path}…`, async () => {
      try {
        await git.unstageFile(entry.path);
        show({ type: "success", title: `Unstaged ${entry.path}` });
      } catch (failure) {
        show(errorMessage(`Could not unstage ${entry.path}`, failure));
      }
      await reloadStatus();
    });
  const stageAll = () =>
    act("Staging all changes…", async () => {
      try {
        await git.stageAll();
        show({ type: "success", title: "Staged all changes" });
      } catch (failure) {
        show(errorMessage("Could not stage all changes", failure));
      }
      await reloadStatus();
    });
  const unstageAll = () =>
    act("Unstaging all changes…", async () => {
      try {
        await git.unstageAll();
        show({ type: "success", title: "Unstaged all changes" });
      } catch (failure) {
        show(errorMessage("Could not unstage all changes", failure));
      }
      await reloadStatus();
    });

  const commit = () => {
    const text = commitText.trim();
    if (text === "") return;
    void act("Committing…", async () => {
      try {
        await git.commit(text);
        setCommitText("");
        show({ type: "success", title: "Committed", detail: text.split("\n")[0] });
      } catch (failure) {
        show(
          errorMessage(
            "Could not commit",
            failure,
            "Make sure at least one file is staged and the commit message is valid.",
          ),
        );
      }
      await refresh();
    });
  };

  const discard = async (entry: GitStatusEntry) => {
    const untracked = entry.status === "untracked";
    const yes = await ask(
      untracked ? `Delete ${entry.path}?` : `Discard changes to ${entry.path}?`,
      untracked ? "The file is not tracked by Git. This cannot be undone." : "This cannot be undone.",
      untracked ? "Delete file" : "Discard changes",
    );
    if (!yes) return;
    await act(`Discarding ${entry.path}…`, async () => {
      try {
        await git.discardChanges(entry.path, { untracked, staged: entry.staged });
        show({ type: "success", title: untracked ? `Deleted ${entry.path}` : `Discarded changes to ${entry.path}` });
      } catch (failure) {
        show(errorMessage(`Could not discard ${entry.path}`, failure));
      }
      await reloadStatus();
    });
  };

  const switchTo = (summary: GitBranchSummary) =>
    act(`Switching to ${summary.shortName}…`, async () => {
      try {
        if (summary.remote !== undefined) {
          const local = branches.find((entry) => entry.remote === undefined && entry.name === summary.shortName);
          if (local) await git.checkoutBranch(local.name);
          else await git.checkoutRemoteBranch(summary.name, summary.shortName);
        } else await git.checkoutBranch(summary.name);
        await refresh();
        const state = await git.getSyncState();
        show({ type: "success", title: `Switched to ${summary.shortName}`, detail: syncSentence(state) });
      } catch (failure) {
        show(errorMessage(`Could not switch to ${summary.shortName}`, failure));
        await refresh();
      }
    });

  const createBranch = () => {
    const name = newBranch.trim();
    if (name === "") return;
    void act(`Creating ${name}…`, async () => {
      try {
        await git.createBranch(name);
        setNewBranch("");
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

  const merge = async (summary: GitBranchSummary) => {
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
  };

  const deleteBranch = async (summary: GitBranchSummary) => {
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
      await loadBranches(git, stamp());
    });
    if (!unmerged) return;
    const force = await ask(
      `${summary.name} is not fully merged`,
      "Its commits that are on no other branch will be lost. Delete it anyway?",
      "Delete anyway",
    );
    if (!force) {
      setMessage(null);
      return;
    }
    await act(`Deleting ${summary.name}…`, async () => {
      try {
        await git.deleteBranch(summary.name, true);
        show({ type: "success", title: `Deleted ${summary.name}` });
      } catch (failure) {
        show(errorMessage(`Could not delete ${summary.name}`, failure));
      }
      await loadBranches(git, stamp());
    });
  };

  const fetch = () =>
    act("Fetching…", async () => {
      try {
        await git.fetch();
        show({ type: "success", title: "Fetched" });
      } catch (failure) {
        show(errorMessage("Could not fetch", failure));
      }
      await Promise.all([loadBranches(git, stamp()), reloadStatus()]);
    });

  const pull = () =>
    act("Pulling…", async () => {
      const before = sync;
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

  const push = () => {
    if (status.length > 0) {
      show({
        type: "warning",
        title: "Uncommitted changes are not pushed",
        recommendation: "Commit or discard the changes first, then push.",
      });
      return;
    }
    void act("Pushing…", async () => {
      try {
        const state = await git.getSyncState();
        setSync(state);
        if (state.upstream === null) {
          show({
            type: "error",
            title: "This branch has no upstream branch.",
            recommendation: "Publish the branch first.",
          });
          return;
        }
        if (state.ahead === 0) {
          show({ type: "info", title: "Nothing to push", detail: `${state.upstream} already has every local commit.` });
          return;
        }
        if (state.behind > 0) {
          show({
            type: "error",
            title: "The remote branch has commits that are not in the local branch.",
            detail: `${state.upstream} is ${state.behind} commit(s) ahead of you.`,
            recommendation: "Pull first, then push again.",
          });
          return;
        }
        await git.pushToTrackedBranch(state.upstream);
        const after = await git.getSyncState();
        setSync(after);
        show({
          type: "success",
          title: `Pushed to ${state.upstream}`,
          detail: `Ahead ${after.ahead}, behind ${after.behind}.`,
        });
      } catch (failure) {
        show(errorMessage("Could not push", failure));
      }
      await loadBranches(git, stamp());
    });
  };

  const publish = () =>
    act("Publishing…", async () => {
      try {
        if (!branch) {
          show({
            type: "error",
            title: "A detached HEAD cannot be published.",
            recommendation: "Switch to or create a branch first.",
          });
          return;
        }
        const typed = originUrl.trim();
        if (!repo?.remoteUrl) {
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
        setOriginUrl("");
        show({ type: "success", title: `Published ${branch}`, detail: syncSentence(await git.getSyncState()) });
      } catch (failure) {
        show(errorMessage("Could not publish", failure));
      }
      await refresh();
    });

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

  // The history's handlers keep their identity, so that the panel's own
  // renders leave the history's rows alone.
  const expandedNow = useRef(expanded);
  useLayoutEffect(() => {
    expandedNow.current = expanded;
  }, [expanded]);
  const toggleCommit = useCallback(
    async (commit: GitCommit) => {
      if (expandedNow.current[commit.hash] !== undefined) {
        setExpanded(({ [commit.hash]: _dropped, ...rest }) => rest);
        return;
      }
      setExpanded((earlier) => ({ ...earlier, [commit.hash]: "loading" }));
      try {
        const files = await service.getCommitFiles(commit.hash);
        setExpanded((earlier) => ({ ...earlier, [commit.hash]: files }));
      } catch (failure) {
        setExpanded(({ [commit.hash]: _dropped, ...rest }) => rest);
        show(errorMessage(`Could not load the files of ${commit.abbreviated_hash}`, failure));
      }
    },
    [service, show],
  );
  const onToggleCommit = useCallback((commit: GitCommit) => void toggleCommit(commit), [toggleCommit]);

  const copyHash = useCallback(
    (commit: GitCommit) => {
      void navigator.clipboard?.writeText(commit.hash).then(
        () => show({ type: "success", title: `Copied ${commit.hash}` }),
        () => show({ type: "warning", title: "Could not copy the hash", detail: commit.hash }),
      );
    },
    [show],
  );
  const openCommitFile = useCallback(
    (commit: GitCommit, files: GitCommitFile[], index: number) => setDiff({ kind: "commit", commit, files, index }),
    [],
  );

  const chooseManaged = (next: string) => {
    chooseFolder(projectPath, next);
    onFolderChosen();
  };
  const chooseOther = async () => {
    try {
      const chosen = await pickFolder("Choose a folder to manage with Git", projectPath);
      if (!chosen) return;
      if (!isSameOrInside(chosen, projectPath)) {
        show({ type: "warning", title: "Choose a folder inside the project", detail: chosen });
        return;
      }
      chooseManaged(chosen);
    } catch (failure) {
      show({ type: "error", title: "Could not open the folder picker", detail: errorText(failure) });
    }
  };

  const localBranches = branches.filter((entry) => entry.remote === undefined);
  const remoteOnly = branches.filter(
    (entry) => entry.remote !== undefined && !localBranches.some((local) => local.name === entry.shortName),
  );

  return (
    <section className="git-panel" aria-label="Git" data-testid="git-panel">
      <PanelHeader title="Git">
        <DropdownMenu.Root
          onOpenChange={(open) =>
            open && projects === null && void findGitProjects(projectPath).then(setProjects, () => setProjects([]))
          }
        >
          <DropdownMenu.Trigger className="git-folder-button" aria-label="Folder managed with Git">
            <FolderGit2 size={14} aria-hidden />
            <span className="git-folder-name">{relativePath(folder, projectPath) || "Project folder"}</span>
            <ChevronDown size={12} aria-hidden />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu-list git-menu" align="end" sideOffset={4}>
              <DropdownMenu.Item className="menu-item" onSelect={() => chooseManaged(projectPath)}>
                Project folder
              </DropdownMenu.Item>
              {projects === null && (
                <DropdownMenu.Item className="menu-item" disabled>
                  Looking for Git projects…
                </DropdownMenu.Item>
              )}
              {projects?.map((path) => (
                <DropdownMenu.Item key={path} className="menu-item" onSelect={() => chooseManaged(path)}>
                  {relativePath(path, projectPath)}
                </DropdownMenu.Item>
              ))}
              <DropdownMenu.Separator className="menu-line" />
              <DropdownMenu.Item className="menu-item" onSelect={() => void chooseOther()}>
                Choose another folder…
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
        <button
          type="button"
          className="tool-button"
          aria-label="Refresh Git"
          disabled={busy}
          onClick={() => void refresh()}
        >
          <RefreshCw size={14} aria-hidden />
        </button>
      </PanelHeader>

      {message && <MessageLine message={message} onDismiss={() => setMessage(null)} />}

      {repo === null ? (
        <p className="git-empty">Loading…</p>
      ) : !repo.isRepo ? (
        <div className="git-empty">
          <p>This folder is not a Git repository.</p>
          <button type="button" className="primary" disabled={busy} onClick={() => void initialize()}>
            Initialize Repository
          </button>
        </div>
      ) : (
        <div className="git-body" ref={body}>
          <div className="git-branch-bar">
            <span className="git-current" title={repo.currentBranch}>
              <GitBranch size={14} aria-hidden />
              <span data-testid="git-current-branch">{repo.currentBranch ?? "No branch"}</span>
            </span>
            <span className="git-sync" aria-label="Sync state">
              {sync.upstream ? `↑${sync.ahead} ↓${sync.behind}` : "no upstream"}
            </span>
            <span className="git-bar-actions">
              <button type="button" disabled={busy} onClick={() => void fetch()}>
                Fetch
              </button>
              <button type="button" disabled={busy} onClick={() => void pull()}>
                <CloudDownload size={13} aria-hidden /> Pull
              </button>
              {sync.upstream || detached ? (
                <button type="button" disabled={busy} onClick={push}>
                  <CloudUpload size={13} aria-hidden /> Push
                </button>
              ) : (
                <button type="button" disabled={busy} onClick={() => void publish()}>
                  <CloudUpload size={13} aria-hidden /> Publish
                </button>
              )}
            </span>
          </div>
          {!sync.upstream && !detached && !repo.remoteUrl && (
            <input
              className="git-input"
              aria-label="Origin address"
              placeholder="Remote address for origin (to publish)"
              value={originUrl}
              onChange={(event) => setOriginUrl(event.target.value)}
            />
          )}

          {(mergeInProgress || conflicts.length > 0) && (
            <ConflictResolver
              service={git}
              files={conflicts}
              busy={busy}
              onChanged={refresh}
              onMessage={show}
              run={(work) => act("Resolving…", work)}
            />
          )}

          <div className="git-commit-box">
            <textarea
              className="git-input"
              aria-label="Commit message"
              placeholder="Commit message (Ctrl+Enter to commit)"
              value={commitText}
              onChange={(event) => setCommitText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
                  event.preventDefault();
                  commit();
                }
              }}
            />
            <button type="button" className="primary" disabled={busy || commitText.trim() === ""} onClick={commit}>
              Commit
            </button>
          </div>

          <ChangeList
            title="Staged Changes"
            entries={staged}
            busy={busy}
            bulk={{ label: "Unstage All", run: () => void unstageAll() }}
            onOpen={(entry) => setDiff({ kind: "change", entry })}
            onOpenFile={(entry) => openFileAt(git.resolvePath(entry.path))}
            actions={(entry) => (
              <button
                type="button"
                className="tool-button"
                aria-label={`Unstage ${entry.path}`}
                disabled={busy}
                onClick={() => void unstage(entry)}
              >
                <Minus size={14} aria-hidden />
              </button>
            )}
          />
          <ChangeList
            title="Changes"
            entries={unstaged}
            busy={busy}
            bulk={{ label: "Stage All", run: () => void stageAll() }}
            onOpen={(entry) => setDiff({ kind: "change", entry })}
            onOpenFile={(entry) => openFileAt(git.resolvePath(entry.path))}
            actions={(entry) => (
              <>
                <button
                  type="button"
                  className="tool-button"
                  aria-label={`Discard ${entry.path}`}
                  disabled={busy}
                  onClick={() => void discard(entry)}
                >
                  {entry.status === "untracked" ? <Trash2 size={14} aria-hidden /> : <Undo2 size={14} aria-hidden />}
                </button>
                <button
                  type="button"
                  className="tool-button"
                  aria-label={`Stage ${entry.path}`}
                  disabled={busy}
                  onClick={() => void stage(entry)}
                >
                  <Plus size={14} aria-hidden />
                </button>
              </>
            )}
          />

          <Collapsible title={`Branches (${localBranches.length})`}>
            <div className="git-new-branch">
              <input
                className="git-input"
                aria-label="New branch name"
                placeholder="New branch name"
                value={newBranch}
                onChange={(event) => setNewBranch(event.target.value)}
                onKeyDown={(event) => event.key === "Enter" && createBranch()}
              />
              <button type="button" disabled={busy || newBranch.trim() === ""} onClick={createBranch}>
                Create
              </button>
            </div>
            <ul className="git-list" aria-label="Branches">
              {[...localBranches, ...remoteOnly].map((summary) => (
                <li key={summary.name} className={`git-row${summary.current ? " selected" : ""}`}>
                  <span className="git-row-main static">
                    <GitBranch size={13} aria-hidden />
                    <span className="git-path">{summary.name}</span>
                    {summary.upstreamGone && <span className="git-muted">upstream gone</span>}
                    {(summary.ahead > 0 || summary.behind > 0) && (
                      <span className="git-muted">
                        ↑{summary.ahead} ↓{summary.behind}
                      </span>
                    )}
                  </span>
                  {!summary.current && (
                    <span className="git-row-actions">
                      <button
                        type="button"
                        disabled={busy}
                        onClick={() => void switchTo(summary)}
                        aria-label={`Switch to ${summary.name}`}
                      >
                        Switch
                      </button>
                      {summary.remote === undefined && (
                        <>
                          <button
                            type="button"
                            disabled={busy || detached}
                            onClick={() => void merge(summary)}
                            aria-label={`Merge ${summary.name}`}
                          >
                            Merge
                          </button>
                          <button
                            type="button"
                            className="tool-button"
                            disabled={busy}
                            onClick={() => void deleteBranch(summary)}
                            aria-label={`Delete ${summary.name}`}
                          >
                            <Trash2 size={13} aria-hidden />
                          </button>
                        </>
                      )}
                    </span>
                  )}
                </li>
              ))}
            </ul>
          </Collapsible>

          <Collapsible title="History">
            <HistoryList
              pages={history}
              expanded={expanded}
              scrollRoot={body}
              onToggle={onToggleCommit}
              onCopyHash={copyHash}
              onOpenFile={openCommitFile}
            />
          </Collapsible>
        </div>
      )}

      {diff && <DiffHost git={git} request={diff} onChange={setDiff} />}
      <ChoiceDialog
        open={confirmation !== null}
        title={confirmation?.title ?? ""}
        choices={[
          { label: "Cancel", value: false },
          { label: confirmation?.confirm ?? "OK", value: true, primary: true },
        ]}
        dismissValue={false}
        onAnswer={(yes) => {
          confirmation?.resolve(yes);
          setConfirmation(null);
        }}
      >
        <p>{confirmation?.body}</p>
      </ChoiceDialog>
    </section>
  );
}

function PanelHeader({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <header className="git-header">
      <h2 className="git-title">{title}</h2>
      <div className="git-header-tools">{children}</div>
    </header>
  );
}

function MessageLine({ message, onDismiss }: { message: PanelMessage; onDismiss: () => void }) {
  return (
    <div
      className={`git-message ${message.type}`}
      role={message.type === "error" ? "alert" : "status"}
      data-testid="git-message"
    >
      <div className="git-message-text">
        <strong>{message.title}</strong>
        {message.detail && <span className="git-message-detail">{message.detail}</span>}
        {message.recommendation && <span className="git-message-hint">{message.recommendation}</span>}
        {message.signIn && (
          <button
            type="button"
            className="primary"
            onClick={() =>
              window.dispatchEvent(new CustomEvent(OPEN_SIGN_IN_EVENT, { detail: { reason: SIGN_IN_REASON } }))
            }
          >
            Sign in to GitHub
          </button>
        )}
      </div>
      <button type="button" className="tool-button" aria-label="Dismiss message" onClick={onDismiss}>
        <X size={13} aria-hidden />
      </button>
    </div>
  );
}

function Collapsible({ title, children }: { title: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="git-section" aria-label={title}>
      <button type="button" className="git-section-title" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
        {title}
      </button>
      {open && children}
    </section>
  );
}

function ChangeList({
  title,
  entries,
  busy,
  bulk,
  onOpen,
  onOpenFile,
  actions,
}: {
  title: string;
  entries: GitStatusEntry[];
  busy: boolean;
  bulk: { label: string; run: () => void };
  onOpen: (entry: GitStatusEntry) => void;
  onOpenFile: (entry: GitStatusEntry) => void;
  actions: (entry: GitStatusEntry) => ReactNode;
}) {
  return (
    <section className="git-section" aria-label={title}>
      <div className="git-section-head">
        <h3 className="git-section-title">
          {title} ({entries.length})
        </h3>
        {entries.length > 0 && (
          <button type="button" className="git-small" disabled={busy} onClick={bulk.run}>
            {bulk.label}
          </button>
        )}
      </div>
      <ul className="git-list" aria-label={title}>
        {entries.map((entry) => (
          <li key={`${entry.path}-${entry.staged}`} className="git-row">
            <button
              type="button"
              className="git-row-main"
              onClick={() => onOpen(entry)}
              title={entry.originalPath ? `${entry.originalPath} → ${entry.path}` : entry.path}
            >
              <span className={`git-badge s-${STATUS_LETTER[entry.status]}`} aria-label={entry.status}>
                {STATUS_LETTER[entry.status]}
              </span>
              <span className="git-path">{entry.path}</span>
            </button>
            <span className="git-row-actions">
              {entry.status !== "deleted" && (
                <button
                  type="button"
                  className="tool-button"
                  aria-label={`Open ${entry.path}`}
                  onClick={() => onOpenFile(entry)}
                >
                  <FileText size={14} aria-hidden />
                </button>
              )}
              {actions(entry)}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** Loads the two sides of the requested comparison and shows them. */
function DiffHost({
  git,
  request,
  onChange,
}: {
  git: GitService;
  request: DiffRequest;
  onChange: (next: DiffRequest | null) => void;
}) {
  const [loaded, setLoaded] = useState<{ request: DiffRequest; sides: DiffSides } | null>(null);
  const sides = loaded?.request === request ? loaded.sides : null;
  useEffect(() => {
    let current = true;
    void loadSides(git, request).then((next) => current && setLoaded({ request, sides: next }));
    return () => {
      current = false;
    };
  }, [git, request]);
  const step =
    request.kind === "commit"
      ? (direction: 1 | -1) => {
          const index = (request.index + direction + request.files.length) % request.files.length;
          onChange({ ...request, index });
        }
      : undefined;
  return (
    <DiffView
      sides={sides}
      loading={sides === null}
      onClose={() => onChange(null)}
      onStep={step}
      stepLabel={request.kind === "commit" ? `${request.index + 1} of ${request.files.length}` : undefined}
    />
  );
}

async function loadSides(git: GitService, request: DiffRequest): Promise<DiffSides> {
  if (request.kind === "change") {
    const { entry } = request;
    const original =
      entry.status === "untracked" || entry.status === "added"
        ? ""
        : await git.getFileAtCommit(entry.originalPath ?? entry.path);
    let modified = "";
    let binary = false;
    if (entry.staged) modified = entry.status === "deleted" ? "" : await git.getFileFromIndex(entry.path);
    else if (entry.status !== "deleted") {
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
