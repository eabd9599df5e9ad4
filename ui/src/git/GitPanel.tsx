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
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { openFileAt } from "../editor";
import { chooseFolder as choosePath } from "../frame/pathChooser";
import { relativePath } from "../base/paths";
import { onWindowEvent } from "../base/windowEvents";
import { ConflictResolver } from "./ConflictResolver";
import { DiffView, type DiffSides } from "./DiffView";
import { HistoryList } from "./HistoryList";
import { chooseFolder, findGitProjects, managedFolder } from "./folderChoice";
import {
  createGitPanelModel,
  loadSides,
  panelView,
  type DiffRequest,
  type GitPanelDoors,
  type GitPanelModel,
} from "./gitPanelModel";
import { GitService, type GitStatusEntry } from "./GitService";
import { GITHUB_SIGNED_IN_EVENT, openGitHubSignIn } from "./signin";
import type { PanelMessage } from "./panelMessages";
import "./git.css";

export const SIGN_IN_REASON = "Git could not push because this computer has no GitHub login saved for Git.";

const SHELL_DOORS: GitPanelDoors = {
  pickFolder: choosePath,
  findGitProjects: (projectPath) => findGitProjects(projectPath),
  chooseFolder,
  copyText: (text) => navigator.clipboard?.writeText(text),
};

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
  const onFolderChosen = useCallback(() => setFolderVersion((version) => version + 1), []);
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
      onFolderChosen={onFolderChosen}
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
  const model = useMemo(
    () =>
      createGitPanelModel({
        projectPath,
        folder,
        service: new GitService(folder),
        doors: SHELL_DOORS,
        onFolderChosen,
      }),
    [projectPath, folder, onFolderChosen],
  );
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const { repo, sync, conflicts, mergeInProgress, message, busy, commitText, newBranch, originUrl } = state;
  const { detached, staged, unstaged, localBranches, remoteOnly } = panelView(state);
  const git = model.service;
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!visible) return undefined;
    const timer = setTimeout(() => void model.refresh(), 0);
    return () => clearTimeout(timer);
  }, [visible, model]);

  useEffect(() => {
    return onWindowEvent(GITHUB_SIGNED_IN_EVENT, (detail) => model.signedIn(detail?.login));
  }, [model]);

  return (
    <section className="git-panel" aria-label="Git" data-testid="git-panel">
      <PanelHeader title="Git">
        <DropdownMenu.Root onOpenChange={(open) => open && model.loadProjects()}>
          <DropdownMenu.Trigger className="git-folder-button" aria-label="Folder managed with Git">
            <FolderGit2 size={14} aria-hidden />
            <span className="git-folder-name">{relativePath(folder, projectPath) || "Project folder"}</span>
            <ChevronDown size={12} aria-hidden />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu-list git-menu" align="end" sideOffset={4}>
              <DropdownMenu.Item className="menu-item" onSelect={() => model.chooseManaged(projectPath)}>
                Project folder
              </DropdownMenu.Item>
              {state.projects === null && (
                <DropdownMenu.Item className="menu-item" disabled>
                  Looking for Git projects…
                </DropdownMenu.Item>
              )}
              {state.projects?.map((path) => (
                <DropdownMenu.Item key={path} className="menu-item" onSelect={() => model.chooseManaged(path)}>
                  {relativePath(path, projectPath)}
                </DropdownMenu.Item>
              ))}
              <DropdownMenu.Separator className="menu-line" />
              <DropdownMenu.Item className="menu-item" onSelect={() => void model.chooseOther()}>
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
          onClick={() => void model.refresh()}
        >
          <RefreshCw size={14} aria-hidden />
        </button>
      </PanelHeader>

      {message && <MessageLine message={message} onDismiss={model.dismissMessage} />}

      {repo === null || !repo.isRepo ? (
        <FolderState model={model} />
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
              <button type="button" disabled={busy} onClick={() => void model.fetch()}>
                Fetch
              </button>
              <button type="button" disabled={busy} onClick={() => void model.pull()}>
                <CloudDownload size={13} aria-hidden /> Pull
              </button>
              {sync.upstream || detached ? (
                <button type="button" disabled={busy} onClick={model.push}>
                  <CloudUpload size={13} aria-hidden /> Push
                </button>
              ) : (
                <button type="button" disabled={busy} onClick={() => void model.publish()}>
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
              onChange={(event) => model.setOriginUrl(event.target.value)}
            />
          )}

          {(mergeInProgress || conflicts.length > 0) && (
            <ConflictResolver
              service={git}
              files={conflicts}
              busy={busy}
              onChanged={model.refresh}
              onMessage={model.show}
              run={(work) => model.act("Resolving…", work)}
            />
          )}

          <div className="git-commit-box">
            <textarea
              className="git-input"
              aria-label="Commit message"
              placeholder="Commit message (Ctrl+Enter to commit)"
              value={commitText}
              onChange={(event) => model.setCommitText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
                  event.preventDefault();
                  model.commit();
                }
              }}
            />
            <button
              type="button"
              className="primary"
              disabled={busy || commitText.trim() === ""}
              onClick={model.commit}
            >
              Commit
            </button>
          </div>

          <ChangeList
            title="Staged Changes"
            entries={staged}
            loaded={state.statusLoaded}
            busy={busy}
            bulk={{ label: "Unstage All", run: () => void model.unstageAll() }}
            onOpen={(entry) => model.openDiff({ kind: "change", entry })}
            onOpenFile={(entry) => openFileAt(git.resolvePath(entry.path))}
            actions={(entry) => (
              <button
                type="button"
                className="tool-button"
                aria-label={`Unstage ${entry.path}`}
                disabled={busy}
                onClick={() => void model.unstage(entry)}
              >
                <Minus size={14} aria-hidden />
              </button>
            )}
          />
          <ChangeList
            title="Changes"
            entries={unstaged}
            loaded={state.statusLoaded}
            busy={busy}
            bulk={{ label: "Stage All", run: () => void model.stageAll() }}
            onOpen={(entry) => model.openDiff({ kind: "change", entry })}
            onOpenFile={(entry) => openFileAt(git.resolvePath(entry.path))}
            actions={(entry) => (
              <>
                <button
                  type="button"
                  className="tool-button"
                  aria-label={`Discard ${entry.path}`}
                  disabled={busy}
                  onClick={() => void model.discard(entry)}
                >
                  {entry.status === "untracked" ? <Trash2 size={14} aria-hidden /> : <Undo2 size={14} aria-hidden />}
                </button>
                <button
                  type="button"
                  className="tool-button"
                  aria-label={`Stage ${entry.path}`}
                  disabled={busy}
                  onClick={() => void model.stage(entry)}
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
                onChange={(event) => model.setNewBranch(event.target.value)}
                onKeyDown={(event) => event.key === "Enter" && model.createBranch()}
              />
              <button type="button" disabled={busy || newBranch.trim() === ""} onClick={model.createBranch}>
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
                        onClick={() => void model.switchTo(summary)}
                        aria-label={`Switch to ${summary.name}`}
                      >
                        Switch
                      </button>
                      {summary.remote === undefined && (
                        <>
                          <button
                            type="button"
                            disabled={busy || detached}
                            onClick={() => void model.merge(summary)}
                            aria-label={`Merge ${summary.name}`}
                          >
                            Merge
                          </button>
                          <button
                            type="button"
                            className="tool-button"
                            disabled={busy}
                            onClick={() => void model.deleteBranch(summary)}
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
              history={model.history}
              expanded={state.expanded}
              scrollRoot={body}
              onToggle={model.toggleCommit}
              onCopyHash={model.copyHash}
              onOpenFile={model.openCommitFile}
            />
          </Collapsible>
        </div>
      )}

      {state.diff && <DiffHost git={git} request={state.diff} onChange={model.openDiff} />}
      <ChoiceDialog
        open={state.confirmation !== null}
        title={state.confirmation?.title ?? ""}
        choices={[
          { label: "Cancel", value: false },
          { label: state.confirmation?.confirm ?? "OK", value: true, primary: true },
        ]}
        dismissValue={false}
        onAnswer={model.answerConfirmation}
      >
        <p>{state.confirmation?.body}</p>
      </ChoiceDialog>
    </section>
  );
}

/** What stands in for the repository's view: Git waiting for trust, loading, or no repository here. */
function FolderState({ model }: { model: GitPanelModel }) {
  const { repo, trustWait, loadFailed, busy } = useSyncExternalStore(model.subscribe, model.getState);
  if (trustWait !== null)
    return (
      <div className="git-empty" data-testid="git-trust-wait">
        <p>
          <strong>Git waits for this folder's trust.</strong>
        </p>
        <p>{trustWait}</p>
        <p>Git does not run here until you trust these settings.</p>
        <button type="button" className="primary" disabled={busy} onClick={() => void model.askAgain()}>
          Ask Again
        </button>
      </div>
    );
  if (repo === null)
    return <p className="git-empty">{loadFailed ? "Git did not answer for this folder." : "Loading…"}</p>;
  return (
    <div className="git-empty">
      <p>This folder is not a Git repository.</p>
      <button type="button" className="primary" disabled={busy} onClick={() => void model.initialize()}>
        Initialize Repository
      </button>
    </div>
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
          <button type="button" className="primary" onClick={() => openGitHubSignIn(SIGN_IN_REASON)}>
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
  loaded,
  busy,
  bulk,
  onOpen,
  onOpenFile,
  actions,
}: {
  title: string;
  entries: GitStatusEntry[];
  /** Until a status answers, no count is shown: none is known. */
  loaded: boolean;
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
          {title}
          {loaded ? ` (${entries.length})` : ""}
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
