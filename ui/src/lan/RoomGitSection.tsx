// "Team and branches" in a room: this checkout against the room branch, the
// branches that hold work not yet in it, and the actions that bring it level.
// Each action asks first; a commit of chosen files is its own small form.

import { GitBranch, GitCommitHorizontal, GitMerge, Download, RefreshCw, Upload } from "lucide-react";
import { type ReactNode, useEffect, useMemo, useSyncExternalStore } from "react";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { roleLabel } from "./roomBodies";
import type { RoleBranch } from "./roomGit";
import {
  createRoomGitModel,
  shellRoomGitDoors,
  syncText,
  type RoomGitCommit,
  type RoomGitDoors,
  type RoomGitModel,
} from "./roomGitModel";
import { peerText } from "./shareText";

/** The checkout's changed files to choose from, the commit message, and whether the commit is pushed. */
function CommitChosen({ model, commit, busy }: { model: RoomGitModel; commit: RoomGitCommit; busy: boolean }) {
  const ready = commit.chosen.length > 0 && commit.message.trim() !== "";
  return (
    <form
      className="room-git-commit"
      aria-label="Commit chosen files"
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) void model.commitChosen();
      }}
    >
      <ul className="room-git-branches" aria-label="Changed files">
        {commit.paths.map((entry) => (
          <li key={entry.path}>
            <label className="room-choice">
              <input
                type="checkbox"
                checked={commit.chosen.includes(entry.path)}
                onChange={(event) => model.choosePath(entry.path, event.target.checked)}
              />
              <code>{peerText(entry.path, 200)}</code>
              <span className="room-meta"> {`${entry.index}${entry.worktree}`.trim()}</span>
            </label>
          </li>
        ))}
      </ul>
      <input
        aria-label="Commit message"
        placeholder="Commit message"
        value={commit.message}
        onChange={(event) => model.setCommitMessage(event.target.value)}
      />
      <label className="room-choice">
        <input type="checkbox" checked={commit.push} onChange={(event) => model.setCommitPush(event.target.checked)} />
        <span>Push the branch after committing</span>
      </label>
      <div className="room-actions">
        <button type="button" onClick={model.cancelCommit}>
          Cancel
        </button>
        <button type="submit" className="primary" disabled={busy || !ready}>
          Commit {commit.chosen.length} file{commit.chosen.length === 1 ? "" : "s"}
        </button>
      </div>
    </form>
  );
}

export function RoomGitSection({
  roomBranch,
  roleBranches,
  keepLocal = false,
  team,
  doors,
}: {
  roomBranch: string | null;
  /** The roles that work on a branch of their own (the room's rules). */
  roleBranches?: readonly RoleBranch[];
  /** The room's rules keep merges on this device (no push). */
  keepLocal?: boolean;
  /** Each member's standing, as their devices told it. */
  team?: ReactNode;
  doors?: RoomGitDoors;
}) {
  // A new list with the same pairs keeps the model (and what it has read).
  const pairs = JSON.stringify(roleBranches ?? []);
  const model = useMemo(
    () =>
      createRoomGitModel(
        { keepLocal: () => keepLocal, ...(doors ?? shellRoomGitDoors()) },
        roomBranch,
        JSON.parse(pairs) as RoleBranch[],
      ),
    [doors, roomBranch, pairs, keepLocal],
  );
  const state = useSyncExternalStore(model.subscribe, model.getState);
  useEffect(() => void model.refresh(), [model]);
  const room = state.roomBranch;

  return (
    <section className="room-git" aria-labelledby="room-git-heading" data-testid="room-git">
      <h3 id="room-git-heading">
        <GitBranch size={13} aria-hidden /> Team and branches
      </h3>
      {room === null ? (
        <p className="room-meta">
          {roomBranch === null
            ? "This room has no shared branch."
            : `The room's branch "${peerText(roomBranch, 60)}" is not a name Tovrane uses with Git.`}
        </p>
      ) : (
        <>
          <div className="room-git-line">
            <span className="room-meta">Room branch</span> <code>{room}</code>
          </div>
          {team}
          <div className="room-git-line" data-testid="room-git-sync">
            <span className="room-meta">This checkout</span>{" "}
            {state.sync ? syncText(state.sync, room) : state.busy ? "Checking your branch…" : "Not read yet"}
          </div>
          <div className="room-actions room-git-actions">
            <button
              type="button"
              disabled={state.busy}
              onClick={() => void model.refresh({ fetch: true })}
              aria-label="Refresh branches"
            >
              <RefreshCw size={13} aria-hidden />
            </button>
            <button type="button" disabled={state.busy} onClick={() => model.ask({ kind: "pull" })}>
              <Download size={13} aria-hidden /> Pull
            </button>
            <button type="button" disabled={state.busy} onClick={() => model.ask({ kind: "push" })}>
              <Upload size={13} aria-hidden /> Push
            </button>
            <button
              type="button"
              disabled={state.busy || state.commit !== null}
              onClick={() => void model.openCommit()}
            >
              <GitCommitHorizontal size={13} aria-hidden /> Commit…
            </button>
          </div>
          {state.commit && <CommitChosen model={model} commit={state.commit} busy={state.busy} />}
          {state.notice && (
            <p
              className={`room-notice ${state.notice.tone}`}
              role={state.notice.tone === "error" ? "alert" : "status"}
              data-testid="room-git-notice"
            >
              {state.notice.text}
            </p>
          )}
          {state.roles && state.roles.branches.length > 0 && (
            <ul className="room-git-branches" aria-label="Role branches">
              {state.roles.branches.map((entry) => (
                <li key={entry.role}>
                  <div>
                    {roleLabel(entry.role)} · <code>{peerText(entry.branch, 120)}</code>
                  </div>
                  <div className="room-meta">
                    {!entry.exists
                      ? "Does not exist yet"
                      : entry.ahead === 0 && entry.behind === 0
                        ? `Level with ${room}`
                        : `${entry.ahead} ahead, ${entry.behind} behind ${room}`}
                  </div>
                </li>
              ))}
              {state.roles.overlaps.map((overlap) => (
                <li key={overlap.path} className="room-git-overlap">
                  <div className="room-meta">
                    {overlap.roles.map(roleLabel).join(" and ")} both changed <code>{peerText(overlap.path, 200)}</code>
                  </div>
                </li>
              ))}
            </ul>
          )}
          {state.branches && state.branches.length > 0 && (
            <ul className="room-git-branches" aria-label="Branches not yet in the room branch">
              {state.branches.map((branch) => (
                <li key={branch.name}>
                  <div>
                    <code>{peerText(branch.name, 120)}</code>
                    <span className="room-meta">
                      {" "}
                      · {branch.commits} commit{branch.commits === 1 ? "" : "s"} ·{" "}
                      {branch.where === "both"
                        ? "here and on the remote"
                        : branch.where === "local"
                          ? "on this device"
                          : "on the remote"}
                    </span>
                  </div>
                  <div className="room-meta">
                    {peerText(branch.subject, 120)} — {peerText(branch.author, 60)}
                  </div>
                  <button
                    type="button"
                    disabled={state.busy}
                    onClick={() => model.ask({ kind: "merge", branch: branch.name })}
                    aria-label={`Merge ${branch.name}`}
                  >
                    <GitMerge size={13} aria-hidden /> Merge
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <ChoiceDialog
        open={state.confirm !== null}
        title={state.confirm?.title ?? ""}
        choices={[
          { label: "Cancel", value: false },
          { label: state.confirm?.verb ?? "Run", value: true, primary: true },
        ]}
        dismissValue={false}
        onAnswer={(yes) => void model.answer(yes)}
      >
        <p>{state.confirm?.detail}</p>
        <label className="room-choice">
          <input
            type="checkbox"
            checked={state.confirm?.keepConflicts ?? false}
            onChange={(event) => model.setKeepConflicts(event.target.checked)}
          />
          <span>If the merge conflicts, keep the conflicts open to resolve them here instead of undoing it</span>
        </label>
      </ChoiceDialog>
    </section>
  );
}
