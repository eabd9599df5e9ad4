// The room's setup as a member sees it: the lead gives roles their folders
// (from the project's folder tree, typed, or read from CODEOWNERS), lists the
// room's repositories and each role's repository and branch, and chooses
// what happens outside a lane, to finished work, and the house rules;
// everyone else reads them.

import { useEffect, useState } from "react";
import { getFolderContents, pathExists, readEditorTextFile } from "../invoke";
import { errorText } from "../base/errorText";
import { useWindowProject } from "../frame/project";
import { roleLabel, ROLES } from "./roomBodies";
import { RoomFolderTree } from "./RoomFolderTree";
import { projectCheckouts, unlistedCheckouts, type ProjectCheckout } from "./roomCheckouts";
import { shellCheckoutDoors } from "./roomGitModel";
import "./roomSetup.css";
import { isValidBranch, type AgentGit, type CrossLane, type RoomRules } from "./roomRules";
import {
  addRepo,
  chooseFolder,
  moveRole,
  readCodeowners,
  readLaneText,
  removeRepo,
  repoOfRole,
  repoProblem,
  ROOM_REPOS,
  setRoleBranch,
  type SetupChange,
  type SetupDoors,
} from "./roomSetup";

const CROSS_LANE: { value: CrossLane; label: string; hint: (lead: string) => string }[] = [
  {
    value: "ask-lead",
    label: "Ask first",
    hint: (lead) => `The agent pauses and asks ${lead} in the room chat. Approve once, or for good.`,
  },
  {
    value: "block",
    label: "Never",
    hint: () => "The agent leaves the file alone and says which teammate’s agent should do it.",
  },
  { value: "allow", label: "Allow it", hint: () => "The agent makes the change and lists the file in its summary." },
];

const AGENT_GIT: { value: AgentGit; label: string; hint: string }[] = [
  {
    value: "push",
    label: "Send it to GitHub",
    hint: "The work is added to the shared branch and pushed, so everyone gets it.",
  },
  {
    value: "local",
    label: "Keep it on that computer",
    hint: "The work is added to the shared branch there. That person checks it and pushes it.",
  },
];

export const shellSetupDoors: SetupDoors = {
  listFolder: (path) => getFolderContents(path),
  exists: (path) => pathExists(path),
  readText: (path) => readEditorTextFile(path) as Promise<string>,
  checkouts: (root) => projectCheckouts(root, shellCheckoutDoors),
};

type Notice = { text: string; tone: "info" | "warning" | "error" };
const EMPTY_REPO = { name: "", remoteUrl: "", branch: "" };

/** The project's checkouts of repositories the room does not list yet, read when the lead opens the setup. */
function CheckoutOffers({
  root,
  doors,
  repos,
  onAdd,
}: {
  root: string;
  doors: SetupDoors;
  repos: readonly { remoteUrl: string }[];
  onAdd(repo: { name: string; remoteUrl: string; branch: string }): void;
}) {
  const [checkouts, setCheckouts] = useState<ProjectCheckout[]>([]);
  const find = doors.checkouts;
  useEffect(() => {
    if (!find || root === "") return;
    let current = true;
    void find(root)
      .then((found) => current && setCheckouts(found))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [find, root]);
  const offered = unlistedCheckouts(checkouts, repos);
  if (offered.length === 0) return null;
  return (
    <ul className="room-setup-repos" aria-label="Checkouts in this project">
      {offered.map((found) => (
        <li key={found.folder}>
          <span>
            <strong>{found.relative || "This project"}</strong> <span className="room-meta">{found.remoteUrl}</span>
            {found.branch && <span className="room-meta"> · {found.branch}</span>}
          </span>
          <button
            type="button"
            aria-label={`Add ${found.relative || "this project"}`}
            onClick={() => onAdd({ name: "", remoteUrl: found.remoteUrl ?? "", branch: found.branch ?? "" })}
          >
            Add
          </button>
        </li>
      ))}
    </ul>
  );
}

/** Adding a repository to the room: one of the project's checkouts offered, or one typed. */
function AddRepository({
  offer,
  repos,
  onAdd,
  onProblem,
}: {
  /** Where to look for checkouts to offer; null offers none. */
  offer: { root: string; doors: SetupDoors } | null;
  repos: readonly { remoteUrl: string }[];
  onAdd(draft: typeof EMPTY_REPO): void;
  onProblem(text: string): void;
}) {
  const [newRepo, setNewRepo] = useState(EMPTY_REPO);
  return (
    <>
      {offer && <CheckoutOffers root={offer.root} doors={offer.doors} repos={repos} onAdd={onAdd} />}
      <div className="room-setup-new-repo" role="group" aria-label="Add a repository">
        <input
          aria-label="Repository address"
          placeholder="Address, e.g. git@host:team/api.git"
          maxLength={300}
          value={newRepo.remoteUrl}
          onChange={(event) => setNewRepo({ ...newRepo, remoteUrl: event.target.value })}
        />
        <input
          aria-label="Repository name"
          placeholder="Name"
          maxLength={60}
          value={newRepo.name}
          onChange={(event) => setNewRepo({ ...newRepo, name: event.target.value })}
        />
        <input
          aria-label="Repository branch"
          placeholder="Branch"
          maxLength={120}
          value={newRepo.branch}
          onChange={(event) => setNewRepo({ ...newRepo, branch: event.target.value })}
        />
        <button
          type="button"
          disabled={newRepo.remoteUrl.trim() === ""}
          onClick={() => {
            const problem = repoProblem(newRepo);
            if (problem) {
              onProblem(problem);
              return;
            }
            onAdd(newRepo);
            setNewRepo(EMPTY_REPO);
          }}
        >
          Add repository
        </button>
      </div>
    </>
  );
}

export function RoomRulesView({
  rules,
  lead,
  canEdit,
  busy,
  onSave,
  roomRemote = null,
  roomBranch = null,
  doors = shellSetupDoors,
}: {
  rules: RoomRules;
  lead: string;
  canEdit: boolean;
  busy: boolean;
  onSave(rules: RoomRules): void;
  /** The room's own repository address and branch, for roles given no other. */
  roomRemote?: string | null;
  roomBranch?: string | null;
  doors?: SetupDoors;
}) {
  const root = useWindowProject().path ?? "";
  const [opened, setOpened] = useState(false);
  const [draft, setDraft] = useState<RoomRules | null>(null);
  // Lanes and branches typed as text are read when left or saved, so "web/" can grow into "web/src".
  const [laneTexts, setLaneTexts] = useState<Record<string, string>>({});
  const [branchTexts, setBranchTexts] = useState<Record<string, string>>({});
  const [role, setRole] = useState<string>(ROLES[0]);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [reading, setReading] = useState(false);

  const shown = draft ?? rules;
  const withTypedLanes = (base: RoomRules): RoomRules => {
    if (Object.keys(laneTexts).length === 0) return base;
    const lanes = { ...base.lanes };
    for (const [owner, text] of Object.entries(laneTexts)) lanes[owner] = readLaneText(text);
    return { ...base, lanes };
  };
  /** Applies one edit on top of what is typed, and shows its notice. */
  const change = (edit: (base: RoomRules) => SetupChange | RoomRules) => {
    const result = edit(withTypedLanes(shown));
    const next = "rules" in result ? result : { rules: result };
    setDraft(next.rules);
    setLaneTexts({});
    setNotice(next.notice ? { text: next.notice, tone: "info" } : null);
  };

  const lanes = withTypedLanes(shown).lanes;
  const anyLane = Object.values(lanes).some((paths) => paths.length > 0);
  const branchText = (owner: string) => branchTexts[owner] ?? shown.roleGit?.[owner]?.branch ?? "";
  const branchProblem = Object.values(branchTexts).some((text) => text.trim() !== "" && !isValidBranch(text.trim()));
  const dirty = draft !== null || Object.keys(laneTexts).length > 0 || Object.keys(branchTexts).length > 0;
  const repos = shown.repos ?? [];
  const roleRepo = repoOfRole(shown, role, roomRemote);
  const roomRepo = repoOfRole(shown, "", roomRemote);

  const save = () => {
    let next = withTypedLanes(shown);
    for (const [owner, text] of Object.entries(branchTexts)) next = setRoleBranch(next, owner, text);
    onSave(next);
    setDraft(null);
    setLaneTexts({});
    setBranchTexts({});
    setNotice(null);
  };

  const readOwners = async () => {
    setReading(true);
    try {
      const read = await readCodeowners(doors, root);
      if (read.lanes) change((base) => ({ ...base, lanes: read.lanes ?? {} }));
      setNotice({ text: read.message, tone: read.tone });
    } catch (failure) {
      setNotice({ text: `CODEOWNERS could not be read: ${errorText(failure)}`, tone: "error" });
    } finally {
      setReading(false);
    }
  };

  const locked = !canEdit || busy;

  return (
    <details
      className="room-rules room-setup"
      data-testid="room-rules"
      onToggle={(event) => setOpened((event.target as HTMLDetailsElement).open)}
    >
      <summary>Room setup</summary>
      <p className="room-meta">
        {canEdit
          ? "Give each role its folders. Agents follow this from their next task."
          : `Set by ${lead}, the room lead. You can look; only the lead can change it.`}
      </p>
      {!anyLane && <p className="room-meta">Not set up yet: agents may change the whole project.</p>}
      {notice && (
        <p className={`room-notice ${notice.tone}`} role={notice.tone === "error" ? "alert" : "status"}>
          {notice.text}
        </p>
      )}

      <div className="room-setup-roles" role="group" aria-label="Role">
        {ROLES.map((owner) => (
          <button
            key={owner}
            type="button"
            className={`room-role-choice room-role-${owner}`}
            aria-pressed={owner === role}
            onClick={() => setRole(owner)}
          >
            {roleLabel(owner)}
            {(lanes[owner] ?? []).length > 0 && (
              <span className="room-role-count" aria-label={`${(lanes[owner] ?? []).length} folders`}>
                {(lanes[owner] ?? []).length}
              </span>
            )}
          </button>
        ))}
      </div>
      <fieldset disabled={locked} className="room-setup-role">
        {repos.length > 0 && (
          <label className="room-rule-row">
            Repository
            <select
              aria-label={`${roleLabel(role)} repository`}
              value={roleRepo}
              onChange={(event) => change((base) => moveRole(base, role, event.target.value, roomRemote))}
            >
              {roomRepo === "" && <option value="">The room’s repository</option>}
              {repos.map((repo) => (
                <option key={repo.id} value={repo.id}>
                  {repo.name}
                  {repo.id === roomRepo ? " (the room’s)" : ""}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="room-rule-row">
          {roleLabel(role)} branch
          <input
            value={branchText(role)}
            maxLength={120}
            placeholder={repos.find((repo) => repo.id === roleRepo)?.branch ?? roomBranch ?? "the room’s branch"}
            onChange={(event) => setBranchTexts({ ...branchTexts, [role]: event.target.value })}
          />
        </label>
        {branchTexts[role] !== undefined &&
          branchTexts[role].trim() !== "" &&
          !isValidBranch(branchTexts[role].trim()) && (
            <p className="room-meta room-problem">
              Use a branch name of letters, digits, . _ / - (no .., no // and no leading - or /).
            </p>
          )}
      </fieldset>

      {opened && (
        <RoomFolderTree
          key={root}
          doors={doors}
          root={root}
          lanes={lanes}
          role={role}
          canChoose={!locked}
          onChoose={(path) => change((base) => chooseFolder(base, role, path, roomRemote))}
        />
      )}
      {canEdit && (
        <div className="room-actions room-setup-tools">
          <button type="button" disabled={locked || reading} onClick={() => void readOwners()}>
            Read CODEOWNERS
          </button>
        </div>
      )}

      <fieldset disabled={locked}>
        {ROLES.map((owner) => (
          <label key={owner} className="room-rule-row">
            <span>
              <span className={`room-role-dot room-role-${owner}`} aria-hidden />
              {roleLabel(owner)} folders
            </span>
            <input
              value={laneTexts[owner] ?? (lanes[owner] ?? []).join(", ")}
              placeholder="whole project"
              onChange={(event) => setLaneTexts({ ...laneTexts, [owner]: event.target.value })}
              onBlur={() => laneTexts[owner] !== undefined && change((base) => base)}
            />
          </label>
        ))}

        <h4 className="room-setup-heading">Repositories</h4>
        {repos.length === 0 && <p className="room-meta">One repository: the one this room was made from.</p>}
        <ul className="room-setup-repos" aria-label="Repositories">
          {repos.map((repo) => (
            <li key={repo.id}>
              <span>
                <strong>{repo.name}</strong> <span className="room-meta">{repo.remoteUrl}</span>
                {repo.branch && <span className="room-meta"> · {repo.branch}</span>}
              </span>
              <button
                type="button"
                aria-label={`Remove ${repo.name}`}
                onClick={() => change((base) => removeRepo(base, repo.id, roomRemote))}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
        {canEdit && repos.length < ROOM_REPOS && (
          <AddRepository
            offer={opened ? { root, doors } : null}
            repos={repos}
            onAdd={(draft) => change((base) => addRepo(base, draft))}
            onProblem={(text) => setNotice({ text, tone: "warning" })}
          />
        )}

        <div className="room-setup-choices" role="radiogroup" aria-label="Outside its lane">
          <h4 className="room-setup-heading">When an agent wants to change a file outside its lane</h4>
          {CROSS_LANE.map((choice) => (
            <label key={choice.value} className="room-choice">
              <input
                type="radio"
                name="room-cross-lane"
                checked={shown.crossLane === choice.value}
                onChange={() => change((base) => ({ ...base, crossLane: choice.value }))}
              />
              <span>
                <strong>{choice.label}</strong>
                {choice.value === "ask-lead" && <span className="room-meta"> (recommended)</span>}
                <span className="room-meta room-choice-hint">{choice.hint(lead)}</span>
              </span>
            </label>
          ))}
        </div>
        <div className="room-setup-choices" role="radiogroup" aria-label="Finished work">
          <h4 className="room-setup-heading">When an agent finishes its work</h4>
          {AGENT_GIT.map((choice) => (
            <label key={choice.value} className="room-choice">
              <input
                type="radio"
                name="room-agent-git"
                checked={shown.agentGit === choice.value}
                onChange={() => change((base) => ({ ...base, agentGit: choice.value }))}
              />
              <span>
                <strong>{choice.label}</strong>
                <span className="room-meta room-choice-hint">{choice.hint}</span>
              </span>
            </label>
          ))}
        </div>
        <label className="room-rule-row">
          House rules
          <textarea
            value={shown.notes}
            maxLength={4000}
            onChange={(event) => {
              const notes = event.target.value;
              setDraft({ ...shown, notes });
            }}
          />
        </label>
      </fieldset>
      {canEdit && (
        <div className="room-actions">
          <span className="room-meta">Nothing changes for agents until you save.</span>
          <button type="button" className="primary" disabled={busy || !dirty || branchProblem} onClick={save}>
            Save setup
          </button>
        </div>
      )}
    </details>
  );
}
