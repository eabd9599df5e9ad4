// The room's Git workflow: one shared room branch, a task branch per agent
// task, and the steps that pull teammates' pushes, push the room branch,
// compare and merge role branches, and commit, merge and push an agent's
// work. Every step is a run of git through one runner (the git client's,
// see projectGitRunner), one after another; the runner's failures arrive as
// git's own text. Git's outputs are read by the git client's parsers.

import { errorText } from "../base/errorText";
import { stripGitExitPrefix } from "../base/gitArguments";
import { parseLeftRight, parseStatusRecords } from "../git";
import { createEmitter } from "../base/store";

/** Runs git with `args` in the room's checkout; rejects with git's error text. */
export type RoomGitRunner = (args: string[]) => Promise<string>;

export interface RoomGitOptions {
  remote?: string;
}

const DEFAULT_REMOTE = "origin";
const remoteOf = (options: RoomGitOptions) => options.remote ?? DEFAULT_REMOTE;

// Names that reach git come from peers (the room's announcement, its rules):
// they must be plain branch names so that none can act as an option.
const BRANCH_NAME = /^[A-Za-z0-9._/-]{1,120}$/;

export function isRoomBranchName(name: string): boolean {
  return (
    BRANCH_NAME.test(name) &&
    !name.startsWith("-") &&
    !name.startsWith("/") &&
    !name.endsWith("/") &&
    !name.endsWith(".lock") &&
    !name.endsWith(".") &&
    !name.includes("..") &&
    !name.includes("//") &&
    !name.split("/").some((part) => part.startsWith("."))
  );
}

function checked(name: string): string {
  if (!isRoomBranchName(name)) throw new Error(`"${name}" is not a branch name Tovrane can use.`);
  return name;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

// ---------------------------------------------------------------------------
// Names and paths

const slug = (text: string) => text.toLowerCase().replace(/[^a-z0-9]+/g, "-");

export const roleSlug = (role: string) => slug(role);

export function taskSlug(taskId: string): string {
  const trimmed = slug(taskId).replace(/^-+|-+$/g, "");
  return trimmed === "" ? "task" : trimmed.slice(-24);
}

export const taskBranchName = (role: string, taskId: string) => `room/${roleSlug(role)}/${taskSlug(taskId)}`;
export const isTaskBranch = (branch: string) => branch.startsWith("room/");
export const isRoleTaskBranch = (branch: string, role: string) => branch.startsWith(`room/${roleSlug(role)}/`);

export const pathForm = (path: string) => path.replace(/\\/g, "/").replace(/^\.\//, "");

const NEVER_COMMITTED_FOLDERS = new Set([
  "node_modules",
  "dist",
  ".next",
  ".nuxt",
  ".svelte-kit",
  ".turbo",
  ".parcel-cache",
  ".vite",
  "__pycache__",
  ".venv",
  "venv",
  ".pytest_cache",
  "coverage",
]);

/** The never-committed folder a path lies in ("web/node_modules/"), or null. */
export function neverCommittedFolder(path: string): string | null {
  const parts = pathForm(path).split("/");
  const index = parts.slice(0, -1).findIndex((part) => NEVER_COMMITTED_FOLDERS.has(part));
  return index < 0 ? null : `${parts.slice(0, index + 1).join("/")}/`;
}

export function isNeverCommittedFile(path: string): boolean {
  const name = pathForm(path).split("/").pop() ?? "";
  if (name === ".DS_Store" || name === "Thumbs.db") return true;
  if (name !== ".env" && !name.startsWith(".env.")) return false;
  return !/\.(example|sample|template)$/.test(name);
}

// ---------------------------------------------------------------------------
// Reading the checkout

export interface ChangedPath {
  /** The two status letters. */
  index: string;
  worktree: string;
  path: string;
}

export function parseChangedPaths(output: string): ChangedPath[] {
  return parseStatusRecords(output).map((record) => ({
    index: record.indexStatus,
    worktree: record.worktreeStatus,
    path: pathForm(record.path),
  }));
}

export async function changedPaths(git: RoomGitRunner): Promise<ChangedPath[]> {
  return parseChangedPaths(await git(["status", "--porcelain=v1", "-z", "--untracked-files=all"]));
}

export async function ignoredSet(git: RoomGitRunner, paths: readonly string[]): Promise<Set<string>> {
  if (paths.length === 0) return new Set();
  try {
    const output = await git(["-c", "core.quotePath=false", "check-ignore", "--", ...paths]);
    return new Set(
      output
        .split("\n")
        .map((line) => pathForm(line.trim()))
        .filter(Boolean),
    );
  } catch {
    return new Set();
  }
}

export const currentBranch = async (git: RoomGitRunner) => (await git(["rev-parse", "--abbrev-ref", "HEAD"])).trim();

const currentOrNull = (git: RoomGitRunner) => currentBranch(git).catch(() => null);

async function succeeds(git: RoomGitRunner, args: string[]): Promise<boolean> {
  try {
    await git(args);
    return true;
  } catch {
    return false;
  }
}

export const refExists = (git: RoomGitRunner, ref: string) =>
  succeeds(git, ["rev-parse", "--verify", "--quiet", `${ref}^{commit}`]);

const localBranch = (git: RoomGitRunner, branch: string) => refExists(git, `refs/heads/${branch}`);
const remoteBranch = (git: RoomGitRunner, remote: string, branch: string) =>
  refExists(git, `refs/remotes/${remote}/${branch}`);

export async function resolveBranch(git: RoomGitRunner, branch: string, options: RoomGitOptions = {}) {
  const remote = remoteOf(options);
  if (await remoteBranch(git, remote, branch)) return `${remote}/${branch}`;
  if (await localBranch(git, branch)) return branch;
  return null;
}

/** Fetches one branch, or the whole remote; working offline leaves the remote view as it was. */
async function fetchQuietly(git: RoomGitRunner, remote: string, branch?: string) {
  await git(branch === undefined ? ["fetch", remote] : ["fetch", remote, branch]).catch(() => undefined);
}

/** left and right of `git rev-list --left-right --count {range}`; zeros when the count fails. */
async function leftRight(git: RoomGitRunner, range: string): Promise<[number, number]> {
  try {
    const { left, right } = parseLeftRight(await git(["rev-list", "--left-right", "--count", range]));
    return [left, right];
  } catch {
    return [0, 0];
  }
}

async function countCommits(git: RoomGitRunner, range: string): Promise<number> {
  try {
    return Number((await git(["rev-list", "--count", range])).trim()) || 0;
  } catch {
    return 0;
  }
}

const lines = (output: string) =>
  output
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean);

const conflictedFiles = async (git: RoomGitRunner) =>
  lines(await git(["diff", "--name-only", "--diff-filter=U"]).catch(() => "")).map(pathForm);

const abortMerge = (git: RoomGitRunner) => git(["merge", "--abort"]).catch(() => "");

export interface SyncState {
  branch: string | null;
  ahead: number;
  behind: number;
  changed: number;
}

/** How this checkout stands against the remote's room branch. */
export async function syncState(
  git: RoomGitRunner,
  roomBranch: string,
  options: RoomGitOptions = {},
): Promise<SyncState> {
  const remote = remoteOf(options);
  const branch = await currentOrNull(git);
  const [behind, ahead] = await leftRight(git, `${remote}/${checked(roomBranch)}...HEAD`);
  const changed = (await changedPaths(git).catch(() => [])).length;
  return { branch, ahead, behind, changed };
}

// ---------------------------------------------------------------------------
// Switching

export interface SwitchOutcome {
  switched: boolean;
  created: boolean;
}

export async function switchToBranch(
  git: RoomGitRunner,
  branch: string,
  options: RoomGitOptions & { from?: string } = {},
): Promise<SwitchOutcome> {
  const remote = remoteOf(options);
  checked(branch);
  const current = await currentOrNull(git);
  if (current === branch) return { switched: false, created: false };
  const changed = (await changedPaths(git)).length;
  if (changed > 0)
    throw new Error(
      `This checkout is on ${current ?? "another branch"} with ${plural(changed, "uncommitted file")}, so Tovrane will not switch it to ${branch}. Commit or set them aside, then switch.`,
    );
  await fetchQuietly(git, remote, branch);
  if (await localBranch(git, branch)) {
    await git(["switch", branch]);
    return { switched: true, created: false };
  }
  if (await remoteBranch(git, remote, branch)) {
    await git(["switch", "-c", branch, "--track", `${remote}/${branch}`]);
    return { switched: true, created: true };
  }
  if (options.from === undefined) throw new Error(`${branch} does not exist on this device or on ${remote}.`);
  const from = checked(options.from);
  await fetchQuietly(git, remote, from);
  const start = await resolveBranch(git, from, options);
  if (!start) throw new Error(`Cannot create ${branch}: ${from} does not exist on this device or on ${remote}.`);
  await git(["switch", "-c", branch, start]);
  return { switched: true, created: true };
}

// ---------------------------------------------------------------------------
// Pulling and pushing the room branch

export type PullOutcome =
  | { kind: "up-to-date" }
  | { kind: "merged"; commits: number; fastForward: boolean }
  | { kind: "conflict"; files: string[]; kept: boolean };

export async function pullRoomBranch(
  git: RoomGitRunner,
  roomBranch: string,
  options: RoomGitOptions & { keepConflicts?: boolean } = {},
): Promise<PullOutcome> {
  const remote = remoteOf(options);
  const room = checked(roomBranch);
  const current = await currentOrNull(git);
  if (current !== room)
    throw new Error(`Switch to ${room} first (this checkout is on ${current ?? "another branch"}).`);
  await fetchQuietly(git, remote, room);
  if (!(await remoteBranch(git, remote, room))) return { kind: "up-to-date" };
  const [behind, ahead] = await leftRight(git, `${remote}/${room}...HEAD`);
  if (behind === 0) return { kind: "up-to-date" };
  try {
    await git(["merge", "--no-edit", "-m", `Merge ${remote}/${room} into ${room}`, `${remote}/${room}`]);
    return { kind: "merged", commits: behind, fastForward: ahead === 0 };
  } catch (failure) {
    const files = await conflictedFiles(git);
    if (files.length === 0) throw failure;
    if (!options.keepConflicts) await abortMerge(git);
    return { kind: "conflict", files, kept: options.keepConflicts === true };
  }
}

export type PushOutcome =
  | { kind: "nothing" }
  | { kind: "pushed"; commits: number; mergedRemote: boolean }
  | { kind: "conflict"; files: string[]; kept: boolean }
  | { kind: "failed"; error: string };

export const isRejectedPush = (text: string) =>
  /non-fast-forward|fetch first|\[rejected\]|updates were rejected/i.test(text);

export async function pushRoomBranch(
  git: RoomGitRunner,
  roomBranch: string,
  options: RoomGitOptions & { keepConflicts?: boolean } = {},
): Promise<PushOutcome> {
  const remote = remoteOf(options);
  const room = checked(roomBranch);
  await fetchQuietly(git, remote, room);
  let commits = 0;
  if (await localBranch(git, room))
    commits = (await remoteBranch(git, remote, room))
      ? await countCommits(git, `${remote}/${room}..${room}`)
      : await countCommits(git, room);
  if (commits === 0) return { kind: "nothing" };
  try {
    await git(["push", remote, `${room}:${room}`]);
    return { kind: "pushed", commits, mergedRemote: false };
  } catch (failure) {
    const text = errorText(failure);
    if (!isRejectedPush(text)) return { kind: "failed", error: text };
  }
  if ((await currentOrNull(git)) !== room)
    throw new Error(`a teammate pushed to ${room} first; switch to it to merge their work`);
  const pulled = await pullRoomBranch(git, room, options);
  if (pulled.kind === "conflict") return pulled;
  try {
    await git(["push", remote, `${room}:${room}`]);
    return { kind: "pushed", commits, mergedRemote: true };
  } catch (failure) {
    return { kind: "failed", error: errorText(failure) };
  }
}

// ---------------------------------------------------------------------------
// Role branches

export interface RoleBranch {
  role: string;
  branch: string;
}

export interface RoleBranchStanding extends RoleBranch {
  exists: boolean;
  ahead: number;
  behind: number;
  paths: string[];
}

export interface RoleBranchReport {
  branches: RoleBranchStanding[];
  overlaps: { path: string; roles: string[] }[];
}

export async function roleBranchReport(
  git: RoomGitRunner,
  roomBranch: string,
  pairs: readonly RoleBranch[],
  options: RoomGitOptions & { fetch?: boolean } = {},
): Promise<RoleBranchReport> {
  const remote = remoteOf(options);
  if (options.fetch !== false) await fetchQuietly(git, remote);
  const room = (await resolveBranch(git, checked(roomBranch), options)) ?? roomBranch;
  const branches: RoleBranchStanding[] = [];
  for (const pair of pairs) {
    const resolved = isRoomBranchName(pair.branch) ? await resolveBranch(git, pair.branch, options) : null;
    if (!resolved) {
      branches.push({ ...pair, exists: false, ahead: 0, behind: 0, paths: [] });
      continue;
    }
    const [behind, ahead] = await leftRight(git, `${room}...${resolved}`);
    const paths =
      ahead > 0 ? lines(await git(["diff", "--name-only", `${room}...${resolved}`]).catch(() => "")).map(pathForm) : [];
    branches.push({ ...pair, exists: true, ahead, behind, paths });
  }
  const byPath = new Map<string, string[]>();
  for (const entry of branches)
    for (const path of entry.paths) byPath.set(path, [...(byPath.get(path) ?? []), entry.role]);
  const overlaps = [...byPath].filter(([, roles]) => roles.length > 1).map(([path, roles]) => ({ path, roles }));
  return { branches, overlaps };
}

export interface UnmergedBranch {
  name: string;
  ref: string;
  commits: number;
  subject: string;
  author: string;
  /** Committer time, Unix seconds. */
  time: number;
  task: boolean;
  where: "local" | "remote" | "both";
}

const REF_FORMAT = "%(refname)%1f%(refname:short)%1f%(subject)%1f%(authorname)%1f%(committerdate:unix)%1e";

export async function branchesNotInRoomBranch(
  git: RoomGitRunner,
  roomBranch: string,
  options: RoomGitOptions & { exclude?: readonly string[]; limit?: number } = {},
): Promise<UnmergedBranch[]> {
  const remote = remoteOf(options);
  const room = checked(roomBranch);
  const roomRef = (await resolveBranch(git, room, options)) ?? room;
  const output = await git([
    "for-each-ref",
    "--sort=-committerdate",
    `--format=${REF_FORMAT}`,
    "refs/heads",
    `refs/remotes/${remote}`,
  ]);
  type Copy = { ref: string; subject: string; author: string; time: number };
  const names = new Map<string, { local?: Copy; remote?: Copy }>();
  const excluded = new Set([room, "HEAD", ...(options.exclude ?? [])]);
  for (const record of output.split("\x1e")) {
    const [refname, , subject = "", author = "", time = "0"] = record.replace(/^\s+/, "").split("\x1f");
    if (!refname) continue;
    const local = refname.startsWith("refs/heads/");
    const name = local ? refname.slice("refs/heads/".length) : refname.slice(`refs/remotes/${remote}/`.length);
    if (excluded.has(name) || !isRoomBranchName(name)) continue;
    const copy = { ref: local ? name : `${remote}/${name}`, subject, author, time: Number(time) || 0 };
    const entry = names.get(name) ?? {};
    entry[local ? "local" : "remote"] = copy;
    names.set(name, entry);
  }
  const found: UnmergedBranch[] = [];
  for (const [name, copies] of [...names].slice(0, 60)) {
    const { local, remote: away } = copies;
    const localCount = local ? await countCommits(git, `${roomRef}..${local.ref}`) : 0;
    const remoteCount = away ? await countCommits(git, `${roomRef}..${away.ref}`) : 0;
    const counted =
      away && remoteCount > localCount
        ? { copy: away, commits: remoteCount }
        : { copy: (local ?? away)!, commits: localCount };
    if (counted.commits === 0) continue;
    found.push({
      name,
      ref: counted.copy.ref,
      commits: counted.commits,
      subject: counted.copy.subject,
      author: counted.copy.author,
      time: counted.copy.time,
      task: isTaskBranch(name),
      where: copies.local && copies.remote ? "both" : copies.local ? "local" : "remote",
    });
    if (found.length >= (options.limit ?? 25)) break;
  }
  return found;
}

export type MergeRoleOutcome =
  | { kind: "nothing" }
  | { kind: "merged"; pushed: boolean; pushError?: string; roleBranchPushError?: string }
  | { kind: "conflict"; files: string[]; kept: boolean };

export async function mergeRoleBranch(
  git: RoomGitRunner,
  roomBranch: string,
  branch: string,
  options: RoomGitOptions & {
    role?: string;
    push?: boolean;
    pushRoleBranch?: boolean;
    keepConflicts?: boolean;
  } = {},
): Promise<MergeRoleOutcome> {
  const remote = remoteOf(options);
  const room = checked(roomBranch);
  const source = checked(branch);
  const before = await currentOrNull(git);
  await switchToBranch(git, room, options);
  let keptOpen = false;
  try {
    await fetchQuietly(git, remote, room);
    if (await remoteBranch(git, remote, room)) {
      try {
        await git(["merge", "--ff-only", `${remote}/${room}`]);
      } catch {
        throw new Error(
          `${room} on this device has commits that are not on ${remote}, and ${remote} moved on. Pull and push it first.`,
        );
      }
    }
    const resolved = await resolveBranch(git, source, options);
    if (!resolved) throw new Error(`${source} does not exist yet.`);
    if ((await countCommits(git, `HEAD..${resolved}`)) === 0) return { kind: "nothing" };
    const role = options.role ? ` (${options.role.toLowerCase()})` : "";
    try {
      await git(["merge", "--no-edit", "-m", `Merge ${source}${role} into ${room}`, resolved]);
    } catch (failure) {
      const files = await conflictedFiles(git);
      if (files.length === 0) throw failure;
      if (options.keepConflicts) keptOpen = true;
      else await abortMerge(git);
      return { kind: "conflict", files, kept: keptOpen };
    }
    if (!options.push) return { kind: "merged", pushed: false };
    try {
      await git(["push", remote, `HEAD:${room}`]);
    } catch (failure) {
      return { kind: "merged", pushed: false, pushError: errorText(failure) };
    }
    let roleBranchPushError: string | undefined;
    if (options.pushRoleBranch !== false)
      await git(["push", remote, `HEAD:${source}`]).catch((failure: unknown) => {
        roleBranchPushError = errorText(failure);
      });
    return { kind: "merged", pushed: true, ...(roleBranchPushError ? { roleBranchPushError } : {}) };
  } finally {
    if (!keptOpen && before && before !== room && before !== "HEAD")
      await git(["switch", before]).catch(() => undefined);
  }
}

// ---------------------------------------------------------------------------
// Task branches

export interface TaskCheckout {
  roomBranch: string;
  taskBranch: string;
  /** The commit the task started from. */
  base: string;
  /** Paths already changed before the run: the member's, not the agent's. */
  before: string[];
  resumed: boolean;
  adopted: boolean;
}

export async function prepareTaskBranch(
  git: RoomGitRunner,
  task: { roomBranch: string; role: string; taskId: string; createFrom?: string; resume?: boolean },
  options: RoomGitOptions = {},
): Promise<TaskCheckout> {
  const remote = remoteOf(options);
  const room = checked(task.roomBranch);
  const taskBranch = taskBranchName(task.role, task.taskId);
  const current = await currentOrNull(git);
  if (current && isRoleTaskBranch(current, task.role)) {
    await fetchQuietly(git, remote, room);
    const base = (await git(["merge-base", (await resolveBranch(git, room, options)) ?? room, "HEAD"])).trim();
    return { roomBranch: room, taskBranch: current, base, before: [], resumed: true, adopted: true };
  }
  // Another role's task branch holds that agent's work; it is not taken over.
  if (current && isTaskBranch(current)) throw new Error(`This checkout is on ${current}, not an agent task branch.`);
  await switchToBranch(git, room, { ...options, ...(task.createFrom ? { from: task.createFrom } : {}) });
  const now = await currentOrNull(git);
  if (now !== room) throw new Error(`This checkout is on ${now ?? "another branch"}, not the room branch ${room}.`);
  await fetchQuietly(git, remote, room);
  if (await remoteBranch(git, remote, room)) {
    const [behind] = await leftRight(git, `${remote}/${room}...HEAD`);
    if (behind > 0) {
      try {
        await git(["merge", "--ff-only", `${remote}/${room}`]);
      } catch {
        throw new Error(
          `${room} has local commits that are not on ${remote}, and the remote moved on. Pull and push from the Git panel first.`,
        );
      }
    }
  }
  const before = (await changedPaths(git)).map((entry) => entry.path);
  const head = (await git(["rev-parse", "HEAD"])).trim();
  if (task.resume) {
    let reused = false;
    if (await localBranch(git, taskBranch)) {
      await git(["switch", taskBranch]);
      reused = true;
    } else {
      await fetchQuietly(git, remote, taskBranch);
      if (await remoteBranch(git, remote, taskBranch)) {
        await git(["switch", "-C", taskBranch, `${remote}/${taskBranch}`]);
        reused = true;
      }
    }
    if (reused) {
      const base = (await git(["merge-base", head, "HEAD"])).trim();
      return { roomBranch: room, taskBranch, base, before, resumed: true, adopted: false };
    }
  }
  await git(["switch", "-C", taskBranch]);
  return { roomBranch: room, taskBranch, base: head, before, resumed: false, adopted: false };
}

/** The work log's line when a task starts. */
export function taskStartLine(checkout: TaskCheckout, repositoryName?: string): string {
  if (checkout.adopted)
    return `Carrying on from ${checkout.taskBranch}, which an earlier run left with unfinished work`;
  if (checkout.resumed) return `Back on task branch ${checkout.taskBranch} with the work saved so far`;
  const where = repositoryName ? ` in ${repositoryName}` : "";
  return `Started task branch ${checkout.taskBranch} from the latest ${checkout.roomBranch}${where}`;
}

export type SaveOutcome =
  | { kind: "no-changes" }
  | {
      kind: "merged";
      commits: number;
      pushed: boolean;
      paths: string[];
      leftOut: string[];
      pushError?: string;
    }
  | { kind: "conflict"; files: string[]; pushed: boolean; pushError?: string }
  | { kind: "saved"; reason: string; commits: number; pushed: boolean; pushError?: string };

export interface SaveOptions extends RoomGitOptions {
  /** Paths the agent's tools changed during the turn. */
  agentPaths: readonly string[];
  /** The commit message for the staged changes (`git diff --cached --name-status` output). */
  message: (nameStatus: string) => string;
  /** False when the room's rules keep agent work on this device ("local"). */
  push: boolean;
  /** False for a stopped or failed turn. */
  merge: boolean;
}

const STAGE_GROUP = 200;

async function stage(git: RoomGitRunner, paths: readonly string[]) {
  for (let start = 0; start < paths.length; start += STAGE_GROUP) {
    try {
      await git(["add", "-A", "--", ...paths.slice(start, start + STAGE_GROUP)]);
    } catch (failure) {
      // git names ignored paths and still stages the rest.
      if (!/ignored by one of your \.gitignore files|paths are ignored/i.test(errorText(failure))) throw failure;
    }
  }
}

/** The agent's paths to commit, and those left out by the never-commit rules. */
export function agentCandidates(
  entries: readonly ChangedPath[],
  before: readonly string[],
  agentPaths: readonly string[],
): { paths: string[]; leftOut: string[] } {
  const earlier = new Set(before.map(pathForm));
  const touched = new Set(agentPaths.map(pathForm));
  const paths: string[] = [];
  const leftOut: string[] = [];
  for (const entry of entries) {
    if (earlier.has(entry.path) && !touched.has(entry.path)) continue;
    // Staged and untouched since: the member's, unless the agent itself changed it.
    if (entry.worktree === " " && !touched.has(entry.path)) continue;
    if (entry.index === "?") {
      const folder = neverCommittedFolder(entry.path);
      if (folder) {
        if (!leftOut.includes(folder)) leftOut.push(folder);
        continue;
      }
      if (isNeverCommittedFile(entry.path)) {
        leftOut.push(entry.path);
        continue;
      }
    }
    paths.push(entry.path);
  }
  return { paths, leftOut };
}

async function pushTaskBranch(git: RoomGitRunner, remote: string, taskBranch: string) {
  try {
    await git(["push", "-u", remote, taskBranch]);
    return { pushed: true };
  } catch (failure) {
    return { pushed: false, pushError: errorText(failure) };
  }
}

/** Puts back on disk the ignored files that the merge removed from the index and the work tree. */
async function restoreIgnoredDeletions(git: RoomGitRunner, head: string) {
  const deleted = lines(await git(["diff", "--name-only", "--diff-filter=D", head, "HEAD"]).catch(() => "")).map(
    pathForm,
  );
  if (deleted.length === 0) return;
  const level = (path: string, depth: number) => {
    const parts = path.split("/");
    return parts.length > depth ? `${parts.slice(0, depth).join("/")}/` : null;
  };
  const folders = [1, 2].map((depth) => [...new Set(deleted.map((path) => level(path, depth)).filter(Boolean))]);
  const ignoredFolders = new Set<string>();
  for (const group of folders)
    for (const folder of await ignoredSet(git, group as string[])) ignoredFolders.add(folder.replace(/\/?$/, "/"));
  const inFolder = (path: string) => [...ignoredFolders].some((folder) => path.startsWith(folder));
  const rest = deleted.filter((path) => !inFolder(path));
  const ignoredFiles = await ignoredSet(git, rest);
  const restore = deleted.filter((path) => inFolder(path) || ignoredFiles.has(path));
  if (restore.length > 0) await git(["restore", `--source=${head}`, "--worktree", "--", ...restore]).catch(() => "");
}

export async function saveTaskWork(
  git: RoomGitRunner,
  checkout: TaskCheckout,
  options: SaveOptions,
): Promise<SaveOutcome> {
  const remote = remoteOf(options);
  const { roomBranch: room, taskBranch } = checkout;
  const current = await currentOrNull(git);
  if (current !== taskBranch)
    return {
      kind: "saved",
      reason: `the agent left the checkout on ${current ?? "another branch"}`,
      commits: 0,
      pushed: false,
    };

  const entries = await changedPaths(git);
  const { paths: candidates, leftOut } = agentCandidates(entries, checkout.before, options.agentPaths);
  const ignored = await ignoredSet(git, candidates);
  const chosen = candidates.filter((path) => !ignored.has(path));
  if (chosen.length > 0) {
    // A path already staged in full (a "git rm") has nothing left to add, and naming it would fail.
    const staged = new Set(entries.filter((entry) => entry.worktree === " ").map((entry) => entry.path));
    await stage(
      git,
      chosen.filter((path) => !staged.has(path)),
    );
    const nameStatus = await git(["diff", "--cached", "--name-status", "--", ...chosen]);
    // Only the agent's paths go in: anything the member staged stays staged.
    if (nameStatus.trim() !== "") await git(["commit", "-m", options.message(nameStatus), "--", ...chosen]);
  }

  const commits = await countCommits(git, `${checkout.base}..HEAD`);
  const paths =
    commits > 0 ? lines(await git(["diff", "--name-only", checkout.base, "HEAD"]).catch(() => "")).map(pathForm) : [];

  if (!options.merge) {
    const pushed = commits > 0 && options.push ? await pushTaskBranch(git, remote, taskBranch) : { pushed: false };
    await git(["switch", room]);
    return { kind: "saved", reason: "the run did not finish", commits, ...pushed };
  }

  await git(["switch", room]);
  if (commits === 0) {
    await git(["branch", "-D", taskBranch]);
    return { kind: "no-changes" };
  }
  if (options.push) {
    await fetchQuietly(git, remote, room);
    if (await remoteBranch(git, remote, room))
      await git(["merge", "--ff-only", `${remote}/${room}`]).catch(() => undefined);
  }
  const head = (await git(["rev-parse", "HEAD"])).trim();
  try {
    await git(["merge", "--no-edit", taskBranch]);
  } catch (failure) {
    const files = await conflictedFiles(git);
    await abortMerge(git);
    if (files.length === 0) throw failure;
    const pushed = options.push ? await pushTaskBranch(git, remote, taskBranch) : { pushed: false };
    return { kind: "conflict", files, ...pushed };
  }
  await restoreIgnoredDeletions(git, head);

  let pushed = false;
  let pushError: string | undefined;
  if (options.push) {
    try {
      await git(["push", remote, `HEAD:${room}`]);
      pushed = true;
    } catch (failure) {
      pushError = errorText(failure);
      if (isRejectedPush(pushError)) {
        try {
          await git(["pull", "--no-rebase", "--no-edit", remote, room]);
          await git(["push", remote, `HEAD:${room}`]);
          pushed = true;
          pushError = undefined;
        } catch (again) {
          await abortMerge(git);
          pushError = errorText(again);
        }
      }
    }
  }
  await git(["branch", "-D", taskBranch]).catch(() => "");
  if (pushed) await git(["push", remote, "--delete", taskBranch]).catch(() => "");
  return { kind: "merged", commits, pushed, paths, leftOut, ...(pushError ? { pushError } : {}) };
}

export type CommitChosenOutcome = { committed: false } | { committed: true; pushed: boolean; pushError?: string };

export async function commitChosenPaths(
  git: RoomGitRunner,
  paths: readonly string[],
  message: string,
  options: RoomGitOptions & { push?: boolean } = {},
): Promise<CommitChosenOutcome> {
  const changed = new Set((await changedPaths(git)).map((entry) => entry.path));
  const chosen = [...new Set(paths.map(pathForm))].filter((path) => changed.has(path));
  if (chosen.length === 0) return { committed: false };
  await git(["add", "-A", "--", ...chosen]);
  await git(["commit", "-m", message, "--", ...chosen]);
  if (!options.push) return { committed: true, pushed: false };
  try {
    const branch = checked(await currentBranch(git));
    await git(["push", remoteOf(options), `HEAD:${branch}`]);
    return { committed: true, pushed: true };
  } catch (failure) {
    return { committed: true, pushed: false, pushError: errorText(failure) };
  }
}

// ---------------------------------------------------------------------------
// Commit messages

export function summarize(text: string, limit: number): string {
  const plain = text
    .replace(/```[\s\S]*?(```|$)/g, " ")
    .replace(/[`*_>#]/g, "")
    .replace(/\s+/g, " ")
    .trim();
  return [...plain].length > limit ? `${[...plain].slice(0, limit - 1).join("")}…` : plain;
}

const SUMMARY_LIMIT = 72;
const VERBS = [
  ["add", (status: string) => status.startsWith("A")],
  ["remove", (status: string) => status.startsWith("D")],
  ["rename", (status: string) => status.startsWith("R")],
  ["update", () => true],
] as const;

const capitalize = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** A commit's first line from `git diff --cached --name-status` output. */
export function changeSummary(nameStatus: string): string {
  const entries = lines(nameStatus).map((line) => {
    const fields = line.split("\t");
    return { status: fields[0] ?? "M", path: pathForm(fields[fields.length - 1] ?? "") };
  });
  if (entries.length === 0) return "Update files";
  const groups = VERBS.map(([verb]) => ({ verb, names: [] as string[] }));
  for (const entry of entries) {
    const at = VERBS.findIndex(([, matches]) => matches(entry.status));
    groups[at]!.names.push(entry.path.split("/").pop() ?? entry.path);
  }
  const filled = groups.filter((group) => group.names.length > 0);
  const tops = new Set(entries.map((entry) => (entry.path.includes("/") ? entry.path.split("/")[0] : null)));
  const top = tops.size === 1 ? [...tops][0] : null;
  const prefix = top ? `${top}: ` : "";
  const finish = (text: string) => (prefix ? prefix + text : capitalize(text));
  const largest = Math.max(...filled.map((group) => group.names.length));
  for (let size = largest; size >= 1; size--) {
    const text = filled
      .map((group) => {
        const shown = group.names.slice(0, size).join(", ");
        const more = group.names.length - size;
        return `${group.verb} ${shown}${more > 0 ? ` and ${more} more` : ""}`;
      })
      .join("; ");
    if (finish(text).length <= SUMMARY_LIMIT) return finish(text);
  }
  return finish(filled.map((group) => `${group.verb} ${plural(group.names.length, "file")}`).join(", "));
}

export interface AgentCommitInput {
  nameStatus: string;
  /** A stopped or failed turn. */
  unfinished: boolean;
  agent: string;
  /** "@" and the agent that handed the task over, else the sender's name, else the sender's role label. */
  asker: string;
  request: string;
  reply?: string;
  taskId: string;
}

export function agentCommitMessage(input: AgentCommitInput): string {
  const first = `${input.unfinished ? "WIP: " : ""}${changeSummary(input.nameStatus)}`;
  const parts = [first, `By @${input.agent}, asked by ${input.asker}: ${summarize(input.request, 240)}`];
  if (!input.unfinished && input.reply) {
    const paragraph = input.reply.split(/\n\s*\n/).find((part) => part.trim() !== "") ?? "";
    const summary = summarize(paragraph, 400);
    if (summary) parts.push(summary);
  }
  parts.push(`Room task: ${input.taskId}`);
  return parts.join("\n\n");
}

// ---------------------------------------------------------------------------
// Result texts

/**
 * Why a push failed, from git's answer: a refused branch's own reason ("rejected (fetch first)"),
 * else the first line that says something, without git's "fatal: " or "error: ". The "To {url}"
 * line git starts with and its hints name no reason.
 */
export function pushReason(error: string): string {
  const lines = stripGitExitPrefix(error)
    .split("\n")
    .map((entry) => entry.trim())
    .filter((entry) => entry !== "");
  const refused = lines
    .map((entry) => /^!\s*\[(rejected|remote rejected)\]\s.*\(([^()]+)\)$/.exec(entry))
    .find((match) => match !== null);
  const line = refused
    ? `${refused[1]} (${refused[2]})`
    : (lines.find((entry) => !/^(To\s|hint:)/.test(entry)) ?? lines[0] ?? "").replace(/^(fatal|error):\s*/, "");
  return [...line].slice(0, 160).join("");
}

/** The latest push failure of the room's Git steps on this device, kept until a later push succeeds. */
export function createPushProblem() {
  let problem: string | null = null;
  const changed = createEmitter();
  return {
    current: () => problem,
    subscribe: changed.subscribe,
    /** Notes a push's result: a failure replaces the problem, a success clears it, no push leaves it. */
    note(result: { pushed: boolean; pushError?: string }) {
      const next = result.pushed ? null : result.pushError ? pushReason(result.pushError) || problem : problem;
      if (next === problem) return;
      problem = next;
      changed.emit();
    },
  };
}

export type PushProblem = ReturnType<typeof createPushProblem>;

export const roomPushProblem = createPushProblem();

const commitCount = (count: number) => plural(count, "commit");

export function saveResultText(outcome: SaveOutcome, taskBranch: string, roomBranch: string): string {
  switch (outcome.kind) {
    case "no-changes":
      return `No code changes; removed task branch ${taskBranch}`;
    case "merged": {
      let text = `Merged ${outcome.commits} commit(s) from ${taskBranch} into ${roomBranch}`;
      if (outcome.pushed) text += " and pushed";
      else if (outcome.pushError) text += ` (not pushed: ${pushReason(outcome.pushError)})`;
      else text += " (not pushed yet)";
      if (outcome.leftOut.length > 0) {
        const more = outcome.leftOut.length - 4;
        text += `. Left out of the commit: ${outcome.leftOut.slice(0, 4).join(", ")}${more > 0 ? ` and ${more} more` : ""} (add them to .gitignore)`;
      }
      return text;
    }
    case "conflict": {
      const files = outcome.files.length > 0 ? outcome.files.slice(0, 6).join(", ") : "some files";
      const kept = outcome.pushed
        ? "The task branch is pushed for the lead to merge."
        : `The task branch is kept on this device${outcome.pushError ? ` (${pushReason(outcome.pushError)})` : ""}.`;
      return `Could not merge ${taskBranch} into ${roomBranch}: conflicts in ${files}. ${kept}`;
    }
    case "saved":
      if (outcome.commits === 0) return `Left the task branch as is because ${outcome.reason}`;
      return `Kept ${outcome.commits} commit(s) on ${taskBranch} because ${outcome.reason}${
        outcome.pushed ? " (pushed)" : outcome.pushError ? ` (${pushReason(outcome.pushError)})` : ""
      }`;
  }
}

export function pullResultText(outcome: PullOutcome, roomBranch: string, remote = DEFAULT_REMOTE): string {
  switch (outcome.kind) {
    case "up-to-date":
      return `${roomBranch} is up to date with ${remote}.`;
    case "merged":
      return `Merged ${commitCount(outcome.commits)} from ${remote}/${roomBranch}${outcome.fastForward ? " (fast-forward)" : ""}.`;
    case "conflict":
      return `Pulling ${roomBranch} stopped at conflicts in ${outcome.files.slice(0, 6).join(", ")}. ${
        outcome.kept ? "Resolve them in the Git panel, then commit." : "The merge was undone; nothing changed."
      }`;
  }
}

export function pushResultText(outcome: PushOutcome, roomBranch: string, remote = DEFAULT_REMOTE): string {
  switch (outcome.kind) {
    case "nothing":
      return `Nothing to push: ${roomBranch} has no commits that ${remote} lacks.`;
    case "pushed":
      return `Pushed ${commitCount(outcome.commits)} to ${remote}/${roomBranch}${
        outcome.mergedRemote ? ", with a teammate's newer commits merged first" : ""
      }.`;
    case "conflict":
      return `A teammate pushed to ${roomBranch} first and their work conflicts in ${outcome.files
        .slice(0, 6)
        .join(", ")}. ${
        outcome.kept
          ? "The conflicts are left open on this checkout: resolve them in the Git panel, commit, then push."
          : "The merge was undone; nothing was pushed."
      }`;
    case "failed":
      return `Could not push ${roomBranch}: ${pushReason(outcome.error)}`;
  }
}

export function mergeRoleResultText(outcome: MergeRoleOutcome, branch: string, roomBranch: string): string {
  switch (outcome.kind) {
    case "nothing":
      return `${branch} has nothing that ${roomBranch} lacks.`;
    case "merged":
      if (!outcome.pushed)
        return `Merged ${branch} into ${roomBranch}${outcome.pushError ? ` (not pushed: ${pushReason(outcome.pushError)})` : " (not pushed yet)"}.`;
      return `Merged ${branch} into ${roomBranch} and pushed${
        outcome.roleBranchPushError
          ? `; ${branch} was not brought level (${pushReason(outcome.roleBranchPushError)})`
          : ""
      }.`;
    case "conflict":
      return `Could not merge ${branch} into ${roomBranch}: conflicts in ${outcome.files.slice(0, 6).join(", ")}. ${
        outcome.kept ? "They are left open on this checkout." : "The merge was undone."
      }`;
  }
}

// ---------------------------------------------------------------------------
// Team standing

export interface PresenceStanding {
  name: string;
  deviceId: string;
  roomBranch: string;
  branch: string | null;
  ahead: number;
  behind: number;
  dirty: number;
  working: { agent: string } | null;
  updatedAtMs: number;
}

export type Standing = "diverged" | "behind" | "ahead" | "in-sync" | "off-branch";

export interface StandingRow {
  stale: string | null;
  standing: Standing | null;
  sentence: string;
  note: string | null;
  attention: boolean;
}

const STALE_MS = 6 * 60_000;

export function standingRow(
  presence: PresenceStanding | null,
  options: { viewer: boolean; nowMs: number },
): StandingRow {
  if (!presence)
    return options.viewer
      ? { stale: null, standing: null, sentence: "Checking your branch…", note: null, attention: false }
      : {
          stale: null,
          standing: null,
          sentence: "No status yet",
          note: "They need the latest Tovrane with this room open.",
          attention: false,
        };
  const age = options.nowMs - presence.updatedAtMs;
  const stale = age > STALE_MS ? `Last seen ${Math.max(1, Math.floor(age / 60_000))}m ago. They may be offline.` : null;
  const room = presence.roomBranch;
  const onRoom =
    presence.branch === room ||
    (presence.working !== null && presence.branch !== null && isTaskBranch(presence.branch));
  const standing: Standing = !onRoom
    ? "off-branch"
    : presence.ahead > 0 && presence.behind > 0
      ? "diverged"
      : presence.behind > 0
        ? "behind"
        : presence.ahead > 0
          ? "ahead"
          : "in-sync";
  const sentence = presence.working
    ? `@${presence.working.agent} is working on a task`
    : standing === "off-branch"
      ? `On ${presence.branch ?? "another branch"} — the room uses ${room}`
      : standing === "behind"
        ? `${commitCount(presence.behind)} behind ${room}`
        : standing === "ahead"
          ? `${commitCount(presence.ahead)} on ${room} not pushed yet`
          : standing === "diverged"
            ? `${commitCount(presence.ahead)} not pushed, and ${presence.behind} behind ${room}`
            : `In sync with ${room}`;
  const note = presence.dirty > 0 ? `${plural(presence.dirty, "file")} changed, not committed` : null;
  return { stale, standing, sentence, note, attention: standing !== "in-sync" };
}

export const attentionSummary = (count: number) =>
  count === 1 ? "1 thing needs attention" : `${count} things need attention`;
