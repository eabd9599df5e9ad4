// The lead's room setup editor, without the page: which project folders the
// tree offers, choosing a folder for a role (a folder belongs to one role per
// repository), moving a role to another repository, the room's repository
// list, and lanes read from a CODEOWNERS file.

import type { ProjectCheckout } from "./roomCheckouts";
import { joinSegments } from "../base/paths";
import { roleLabel, ROLES } from "./roomBodies";
import {
  cleanLanePath,
  isValidBranch,
  normaliseLanePath,
  repoDefaultName,
  repoIdFor,
  sameRepository,
  type RoomRepo,
  type RoomRules,
} from "./roomRules";

export const LANE_FOLDERS = 24;
export const ROOM_REPOS = 8;

// Build output, caches and tool folders nobody gives a role.
const SKIPPED_FOLDERS = new Set([
  ".git",
  "node_modules",
  "dist",
  "build",
  "target",
  "out",
  "coverage",
  ".next",
  ".turbo",
  ".cache",
  ".venv",
  "venv",
  "__pycache__",
  ".idea",
  ".vscode",
  "Pods",
  "DerivedData",
]);

/** Whether the tree offers a folder of this name: no hidden folders but ".github", none of the skipped names. */
export const isOfferedFolder = (name: string) =>
  !SKIPPED_FOLDERS.has(name) && (name === ".github" || !name.startsWith("."));

export interface FolderEntry {
  name: string;
  /** The folder relative to the project, with "/". */
  path: string;
}

type ListingEntry = { name: string; path: string; is_dir: boolean } | null;

const byName = (left: FolderEntry, right: FolderEntry) => {
  const lower = left.name.toLowerCase().localeCompare(right.name.toLowerCase());
  return lower !== 0 ? lower : left.name < right.name ? -1 : left.name > right.name ? 1 : 0;
};

/** The folders of one listing that the tree shows, sorted by name, with paths relative to the project. */
export function offeredFolders(listing: readonly ListingEntry[], root: string): FolderEntry[] {
  return listing
    .filter(
      (entry): entry is NonNullable<ListingEntry> => entry !== null && entry.is_dir && isOfferedFolder(entry.name),
    )
    .map((entry) => ({ name: entry.name, path: normaliseLanePath(entry.path, root) }))
    .sort(byName);
}

export interface SetupDoors {
  listFolder(path: string): Promise<readonly ListingEntry[]>;
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  /** The Git checkouts in and below the project folder, offered as the room's repositories. */
  checkouts?(root: string): Promise<ProjectCheckout[]>;
}

/** One level of the project's folders: the root for "", else the folder below it. */
export async function folderLevel(doors: SetupDoors, root: string, folder: string): Promise<FolderEntry[]> {
  return offeredFolders(await doors.listFolder(folder === "" ? root : joinSegments(root, folder)), root);
}

// ---------------------------------------------------------------- roles, folders and repositories

/** The id of the repository a role works in, "" for the room's own when none is listed for it. */
export function repoOfRole(rules: RoomRules, role: string, roomRemote?: string | null): string {
  const repos = rules.repos ?? [];
  const chosen = rules.roleGit?.[role]?.repoId;
  if (chosen && repos.some((repo) => repo.id === chosen)) return chosen;
  return repos.find((repo) => roomRemote && sameRepository(repo.remoteUrl, roomRemote))?.id ?? "";
}

export type SetupChange = { rules: RoomRules; notice?: string };

/**
 * Chooses a folder for a role: it joins that role's lane and leaves the lane
 * of every other role in the same repository; chosen again, it leaves the role's lane.
 */
export function chooseFolder(rules: RoomRules, role: string, path: string, roomRemote?: string | null): SetupChange {
  const lane = rules.lanes[role] ?? [];
  if (lane.includes(path))
    return { rules: { ...rules, lanes: { ...rules.lanes, [role]: lane.filter((entry) => entry !== path) } } };
  if (lane.length >= LANE_FOLDERS)
    return { rules, notice: `${roleLabel(role)} already has ${LANE_FOLDERS} folders. Remove one first.` };
  const repo = repoOfRole(rules, role, roomRemote);
  const lanes: Record<string, string[]> = {};
  for (const [other, paths] of Object.entries(rules.lanes))
    lanes[other] =
      other !== role && repoOfRole(rules, other, roomRemote) === repo ? paths.filter((entry) => entry !== path) : paths;
  lanes[role] = [...lane, path];
  return { rules: { ...rules, lanes } };
}

/** The lane typed as text: folders separated by commas, cleaned as every device reads them. */
export function readLaneText(value: string): string[] {
  const kept: string[] = [];
  for (const part of value.split(",")) {
    const path = cleanLanePath(part);
    if (path && !kept.includes(path)) kept.push(path);
  }
  return kept.slice(0, LANE_FOLDERS);
}

const repoName = (rules: RoomRules, id: string, roomRemote?: string | null) =>
  rules.repos?.find((repo) => repo.id === id)?.name ??
  (roomRemote ? repoDefaultName(roomRemote) : "the room's repository");

function withRoleGit(
  rules: RoomRules,
  role: string,
  repoId: string | undefined,
  branch: string | undefined,
): RoomRules {
  const roleGit = { ...(rules.roleGit ?? {}) };
  const target = { ...(repoId ? { repoId } : {}), ...(branch ? { branch } : {}) };
  if (target.repoId || target.branch) roleGit[role] = target;
  else delete roleGit[role];
  const { roleGit: _dropped, ...rest } = rules;
  return Object.keys(roleGit).length > 0 ? { ...rest, roleGit } : rest;
}

/** Moves a role to a repository ("" for the room's own); its folders in the previous one are cleared. */
export function moveRole(rules: RoomRules, role: string, repoId: string, roomRemote?: string | null): SetupChange {
  const before = repoOfRole(rules, role, roomRemote);
  const moved = withRoleGit(rules, role, repoId || undefined, rules.roleGit?.[role]?.branch);
  const after = repoOfRole(moved, role, roomRemote);
  if (before === after || (rules.lanes[role] ?? []).length === 0) return { rules: moved };
  return {
    rules: { ...moved, lanes: { ...moved.lanes, [role]: [] } },
    notice: `${roleLabel(role)} now works in ${repoName(moved, after, roomRemote)}. Its folders in the other one were cleared.`,
  };
}

/** Sets a role's own branch ("" for none); the caller checks it with `isValidBranch`. */
export const setRoleBranch = (rules: RoomRules, role: string, branch: string): RoomRules =>
  withRoleGit(rules, role, rules.roleGit?.[role]?.repoId, branch.trim() || undefined);

export interface RepoDraft {
  name: string;
  remoteUrl: string;
  branch: string;
}

/** What is wrong with a repository entry, or null. */
export function repoProblem(draft: RepoDraft): string | null {
  const address = draft.remoteUrl.trim();
  if (address === "") return "Give the repository's address.";
  if (address.length > 300 || /\s/.test(address) || address.startsWith("-"))
    return "Use an address without spaces that does not begin with -.";
  if (draft.name.trim().length > 60) return "Use a name of at most 60 characters.";
  if (draft.branch.trim() !== "" && !isValidBranch(draft.branch.trim()))
    return "Use a branch name of letters, digits, . _ / - (no .., no // and no leading - or /).";
  return null;
}

/** Adds a repository with a fresh id; the name defaults to the address's last segment. */
export function addRepo(rules: RoomRules, draft: RepoDraft): SetupChange {
  const repos = rules.repos ?? [];
  if (repos.length >= ROOM_REPOS) return { rules, notice: `A room lists at most ${ROOM_REPOS} repositories.` };
  const problem = repoProblem(draft);
  if (problem) return { rules, notice: problem };
  const remoteUrl = draft.remoteUrl.trim();
  const name = draft.name.trim() || repoDefaultName(remoteUrl);
  const repo: RoomRepo = {
    id: repoIdFor(
      name,
      repos.map((entry) => entry.id),
    ),
    name,
    remoteUrl,
  };
  if (draft.branch.trim() !== "") repo.branch = draft.branch.trim();
  return { rules: { ...rules, repos: [...repos, repo] } };
}

/** Removes a repository; the roles that worked in it go back to the room's own, without their folders. */
export function removeRepo(rules: RoomRules, id: string, roomRemote?: string | null): SetupChange {
  let next = rules;
  const notices: string[] = [];
  for (const role of Object.keys(rules.roleGit ?? {}))
    if (rules.roleGit?.[role]?.repoId === id) {
      const change = moveRole(next, role, "", roomRemote);
      next = change.rules;
      if (change.notice) notices.push(change.notice);
    }
  const { repos: listed = [], ...rest } = next;
  const repos = listed.filter((repo) => repo.id !== id);
  const result: RoomRules = repos.length > 0 ? { ...rest, repos } : rest;
  return { rules: result, ...(notices.length > 0 ? { notice: notices.join(" ") } : {}) };
}

// ---------------------------------------------------------------- CODEOWNERS

export const CODEOWNERS_PLACES = [".github/CODEOWNERS", "CODEOWNERS", "docs/CODEOWNERS"];

const ownerKeys = new Map<string, string>(
  ROLES.flatMap((role) => [
    [role.toLowerCase(), role],
    [roleLabel(role).toLowerCase(), role],
  ]),
);

/** The lanes a CODEOWNERS text gives: each folder pattern goes to the roles its owners name. */
export function parseCodeowners(text: string): Record<string, string[]> {
  const lanes: Record<string, string[]> = {};
  for (const line of text.split(/\r?\n/)) {
    const fields = line.replace(/#.*$/, "").trim().split(/\s+/).filter(Boolean);
    if (fields.length < 2) continue;
    const [pattern, ...owners] = fields as [string, ...string[]];
    const path = cleanLanePath(pattern.replace(/\*+$/, ""));
    if (!path || path.includes("*")) continue;
    for (const owner of owners) {
      const role = ownerKeys.get(
        owner
          .slice(owner.lastIndexOf("/") + 1)
          .replace(/@/g, "")
          .toLowerCase(),
      );
      if (!role) continue;
      const lane = (lanes[role] ??= []);
      if (!lane.includes(path) && lane.length < LANE_FOLDERS) lane.push(path);
    }
  }
  return lanes;
}

export type CodeownersRead = { lanes: Record<string, string[]> | null; message: string; tone: "info" | "warning" };

/** Reads the project's CODEOWNERS: the first of its three usual places that exists. */
export async function readCodeowners(doors: SetupDoors, root: string): Promise<CodeownersRead> {
  if (root.trim() === "")
    return {
      lanes: null,
      message: "Open the project folder on this computer to read its CODEOWNERS.",
      tone: "warning",
    };
  let text: string | null = null;
  for (const place of CODEOWNERS_PLACES) {
    const path = joinSegments(root, place);
    if (await doors.exists(path)) {
      text = await doors.readText(path);
      break;
    }
  }
  if (text === null)
    return { lanes: null, message: "No CODEOWNERS file found in .github/, the top folder, or docs/.", tone: "warning" };
  const lanes = parseCodeowners(text);
  const folders = new Set(Object.values(lanes).flat()).size;
  if (folders === 0)
    return { lanes: null, message: "Found CODEOWNERS, but no owner matched a role name here.", tone: "warning" };
  return { lanes, message: `Read ${folders} folder(s) from CODEOWNERS.`, tone: "info" };
}
