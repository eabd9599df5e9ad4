// One working folder's git client: each operation is one or a few runs of
// git through the back end, and each output becomes records. Names that reach
// git as refs are checked first; paths always follow "--".

import { errorText } from "../base/errorText";
import { guardedGitArguments, unattendedGitArguments } from "../base/gitArguments";
import { askInPage, gitSettingOverrides, GitNotRunError, type TrustAsker } from "../frame/gitSettingsTrust";
import { runGitCommand } from "../invoke";
import { checkRefName, checkRevision, InvalidGitNameError } from "./gitRefs";
import {
  BRANCH_SUMMARY_FORMAT,
  LOG_FORMAT,
  parseBlame,
  parseBranchList,
  parseBranchSummaries,
  parseCommitFiles,
  parseCommitLog,
  parseLeftRight,
  parsePorcelainStatus,
  parseRemotes,
  parseStatusRecords,
  type GitBlameLine,
  type GitBranch,
  type GitBranchSummary,
  type GitCommit,
  type GitCommitFile,
  type GitRemote,
  type GitStatusEntry,
  type GitStatusRecord,
  type GitSyncState,
} from "./gitParsers";
import { announceWorktreeChange } from "./worktreeChange";

export type {
  FileStatus,
  GitBlameLine,
  GitBranch,
  GitBranchSummary,
  GitCommit,
  GitCommitFile,
  GitRemote,
  GitStatusEntry,
  GitStatusRecord,
  GitSyncState,
} from "./gitParsers";
export { InvalidGitNameError } from "./gitRefs";

export interface GitRepositoryState {
  isRepo: boolean;
  workingDirectory: string;
  currentBranch?: string;
  remoteUrl?: string;
}

export type GitRunner = (args: string[], cwd: string) => Promise<string>;

/** How the user is asked whether to trust the folder's own Git settings. */
export type GitTrustQuestion = TrustAsker;

// Paths come from file names: "*" or ":(…)" in a name is a name, not a pattern.
const LITERAL = "--literal-pathspecs";
// A status refresh may otherwise take the index's lock to save what it learnt,
// and a stage or commit the user starts meanwhile fails on that lock.
const NO_LOCKS = "--no-optional-locks";

function checkUrl(url: string): string {
  if (url.trim() === "" || url.startsWith("-")) throw new InvalidGitNameError(`Invalid remote address: "${url}".`);
  return url;
}

export class GitService {
  readonly workingDirectory: string;
  private readonly runner: GitRunner;

  private readonly ask: GitTrustQuestion | null;

  /**
   * `ask` is how the user is asked whether to trust the folder's own Git settings; null for
   * runs nobody watches (the home view, the room's steps): they ask nothing, keep untrusted
   * programs off and turn off every helper that would prompt.
   */
  constructor(workingDirectory: string, runner: GitRunner = runGitCommand, ask: GitTrustQuestion | null = askInPage) {
    this.workingDirectory = workingDirectory.replaceAll("\\", "/");
    this.runner = runner;
    this.ask = ask;
  }

  /**
   * A path git gave, relative to the repository's top, made absolute; one
   * beginning with "/" is kept. Until the folder's place in its repository is
   * known (`checkIfRepository`), the working folder is taken for the top.
   */
  resolvePath(path: string): string {
    if (path.startsWith("/")) return path;
    const folder = this.workingDirectory.replace(/\/+$/, "");
    const below = (this.prefix ?? "").replace(/\/+$/, "");
    const top = below !== "" && folder.endsWith(`/${below}`) ? folder.slice(0, -below.length - 1) : folder;
    return `${top}/${path}`;
  }

  /** Where the working folder lies in its repository ("" at the top, "app/" below it); null until asked. */
  private prefix: string | null = null;

  private async askPrefix(): Promise<string> {
    try {
      this.prefix = (await this.run(["rev-parse", "--show-prefix"], { quiet: true })).replace(/\n$/, "");
    } catch {
      return "";
    }
    return this.prefix;
  }

  /**
   * A path git gave from the repository's top (status, conflicts) as a
   * pathspec, which git reads from the working folder: a project opened
   * below its repository's top names the same file.
   */
  private async pathspec(path: string): Promise<string> {
    const prefix = this.prefix ?? (await this.askPrefix());
    if (prefix === "") return path;
    if (path.startsWith(prefix)) return path.slice(prefix.length) || ".";
    return "../".repeat(prefix.split("/").filter((part) => part !== "").length) + path;
  }

  /**
   * Runs git in the working folder; the failure's text becomes the error's message, and a
   * `GitNotRunError` (settings unread, or waiting for trust) stays one. A run that may rewrite
   * files is announced, unless `announce` is false (the caller tells them).
   */
  async run(args: string[], options: { quiet?: boolean; announce?: boolean } = {}): Promise<string> {
    try {
      const ask = this.ask ?? undefined;
      const overrides = await gitSettingOverrides(this.workingDirectory, this.runner, ask);
      const guarded = ask ? guardedGitArguments(args, overrides) : unattendedGitArguments(args, overrides);
      return await this.runner(guarded, this.workingDirectory);
    } catch (failure) {
      const text = errorText(failure);
      if (!options.quiet) console.error(`[GitService] git ${args.join(" ")} failed:`, text);
      throw failure instanceof GitNotRunError ? failure : new Error(text);
    } finally {
      if (options.announce !== false) announceWorktreeChange(args, this.workingDirectory);
    }
  }

  private async succeeds(args: string[]): Promise<boolean> {
    try {
      await this.run(args, { quiet: true });
      return true;
    } catch {
      return false;
    }
  }

  private async orEmpty(args: string[]): Promise<string> {
    try {
      return await this.run(args, { quiet: true });
    } catch {
      return "";
    }
  }

  /** Fails with `GitNotRunError` where Git did not run: that says nothing of a repository. */
  async checkIfRepository(): Promise<GitRepositoryState> {
    const workingDirectory = this.workingDirectory;
    try {
      await this.run(["rev-parse", "--git-dir"], { quiet: true });
    } catch (failure) {
      if (failure instanceof GitNotRunError) throw failure;
      return { isRepo: false, workingDirectory };
    }
    const state: GitRepositoryState = { isRepo: true, workingDirectory };
    // Independent questions, asked together: each is a run of git.
    const [branch, url] = await Promise.all([
      this.orEmpty(["branch", "--show-current"]).then(async (name) => {
        if (name.trim() !== "") return name.trim();
        const hash = (await this.orEmpty(["rev-parse", "--short", "HEAD"])).trim();
        return hash !== "" ? `HEAD (${hash})` : "";
      }),
      this.orEmpty(["remote", "get-url", "origin"]),
      // Changes are listed from the repository's top; where this folder lies turns them into its pathspecs.
      this.askPrefix(),
    ]);
    if (branch !== "") state.currentBranch = branch;
    if (url.trim() !== "") state.remoteUrl = url.trim();
    return state;
  }

  async initializeRepository(branch = "main"): Promise<void> {
    checkRefName(branch, "branch name");
    await this.run(["init"]);
    await this.run(["branch", "-M", branch]);
  }

  async addOrUpdateRemote(name: string, url: string): Promise<void> {
    checkRefName(name, "remote name");
    checkUrl(url);
    const exists = (await this.getRemotes()).some((remote) => remote.name === name);
    await this.run(exists ? ["remote", "set-url", name, url] : ["remote", "add", name, url]);
  }

  /** The changes of the work tree and the index; [] on failure unless `strict`. */
  async getStatus(options: { strict?: boolean } = {}): Promise<GitStatusEntry[]> {
    try {
      return parsePorcelainStatus(await this.run([NO_LOCKS, "status", "--porcelain=v1", "-z"], { quiet: true }));
    } catch (failure) {
      if (options.strict) throw failure;
      return [];
    }
  }

  /** The changed paths, one record each: a file changed in the index and the work tree counts once. */
  async getChangedPaths(): Promise<GitStatusRecord[]> {
    return parseStatusRecords(await this.run([NO_LOCKS, "status", "--porcelain=v1", "-z"], { quiet: true }));
  }

  async getBranches(): Promise<GitBranch[]> {
    return parseBranchList(await this.run(["branch", "-a"]));
  }

  async getBranchSummaries(): Promise<GitBranchSummary[]> {
    return parseBranchSummaries(
      await this.run(["for-each-ref", `--format=${BRANCH_SUMMARY_FORMAT}`, "refs/heads", "refs/remotes"]),
    );
  }

  /** Commits of `b` not in `a` (ahead) and of `a` not in `b` (behind). */
  async compareBranches(a: string, b: string): Promise<{ ahead: number; behind: number }> {
    checkRevision(a);
    checkRevision(b);
    const counts = parseLeftRight(await this.run(["rev-list", "--left-right", "--count", `${a}...${b}`]));
    return { ahead: counts.right, behind: counts.left };
  }

  async checkoutRemoteBranch(remoteBranch: string, local: string): Promise<void> {
    checkRefName(remoteBranch, "branch name");
    checkRefName(local, "branch name");
    await this.run(["checkout", "--track", "-b", local, remoteBranch]);
  }

  async stageFile(path: string): Promise<void> {
    await this.run([LITERAL, "add", "--", await this.pathspec(path)]);
  }

  async stageAll(): Promise<void> {
    await this.run(["add", "."]);
  }

  /** Unstages the file; a staged rename gives its earlier path too, so both of its halves leave the index. */
  async unstageFile(path: string, originalPath?: string): Promise<void> {
    const paths = [path, ...(originalPath !== undefined ? [originalPath] : [])];
    await this.run([
      LITERAL,
      "restore",
      "--staged",
      "--",
      ...(await Promise.all(paths.map((entry) => this.pathspec(entry)))),
    ]);
  }

  async unstageAll(): Promise<void> {
    await this.run(["restore", "--staged", "."]);
  }

  async commit(message: string): Promise<string> {
    return this.run(["commit", "-m", message]);
  }

  async amendCommit(message?: string): Promise<string> {
    return this.run(message ? ["commit", "--amend", "-m", message] : ["commit", "--amend", "--no-edit"]);
  }

  async checkoutBranch(name: string): Promise<void> {
    checkRefName(name, "branch name");
    await this.run(["checkout", name, "--"]);
  }

  async createBranch(name: string, start?: string): Promise<void> {
    checkRefName(name, "branch name");
    if (start !== undefined) checkRevision(start);
    await this.run(["checkout", "-b", name, ...(start !== undefined ? [start] : []), "--"]);
  }

  async deleteBranch(name: string, force = false): Promise<void> {
    checkRefName(name, "branch name");
    await this.run(["branch", force ? "-D" : "-d", name]);
  }

  /** The newest commits (of `ref` when given); [] on failure unless `strict`. */
  async getCommitHistory(count = 20, ref?: string, options: { strict?: boolean } = {}): Promise<GitCommit[]> {
    if (ref !== undefined) checkRevision(ref);
    const limit = Math.max(1, Math.floor(count));
    try {
      const args = ["log", LOG_FORMAT, "--date=short", `-${limit}`, ...(ref !== undefined ? [ref, "--"] : [])];
      return parseCommitLog(await this.run(args, { quiet: true }));
    } catch (failure) {
      if (options.strict) throw failure;
      return [];
    }
  }

  async getDiff(from?: string, cached = false): Promise<string> {
    const path = from !== undefined ? await this.pathspec(from) : undefined;
    return this.orEmpty([
      ...(path !== undefined ? [LITERAL] : []),
      "diff",
      ...(cached ? ["--cached"] : []),
      ...(path !== undefined ? ["--", path] : []),
    ]);
  }

  /** Discards the file's changes; a staged rename gives its earlier path too, which comes back. */
  async discardChanges(
    from: string,
    state: { untracked?: boolean; staged?: boolean; originalPath?: string } = {},
  ): Promise<void> {
    const path = await this.pathspec(from);
    const original = state.originalPath !== undefined ? [await this.pathspec(state.originalPath)] : [];
    if (state.untracked) await this.run([LITERAL, "clean", "-f", "--", path]);
    else if (state.staged) await this.run([LITERAL, "restore", "--staged", "--worktree", "--", path, ...original]);
    else await this.run([LITERAL, "restore", "--worktree", "--", path]);
  }

  async pull(): Promise<string> {
    const rebase = (await this.orEmpty(["config", "--get", "pull.rebase"])).trim();
    return this.run(rebase !== "" ? ["pull"] : ["pull", "--no-rebase", "--no-edit"]);
  }

  async pullFastForwardOnly(): Promise<string> {
    return this.run(["pull", "--ff-only"]);
  }

  async push(): Promise<string> {
    return this.run(["push"]);
  }

  async fetch(): Promise<string> {
    return this.run(["fetch"]);
  }

  /** Pushes HEAD to the upstream's branch on its remote ("origin/feature/x" → origin HEAD:feature/x). */
  async pushToTrackedBranch(upstream: string): Promise<string> {
    const slash = upstream.indexOf("/");
    if (slash <= 0 || slash === upstream.length - 1) return this.push();
    const remote = checkRefName(upstream.slice(0, slash), "remote name");
    const branch = checkRefName(upstream.slice(slash + 1), "branch name");
    return this.run(["push", remote, `HEAD:${branch}`]);
  }

  async pushUpstream(branch: string): Promise<string> {
    checkRefName(branch, "branch name");
    return this.run(["push", "-u", "origin", branch]);
  }

  async pushBranch(branch: string): Promise<string> {
    checkRefName(branch, "branch name");
    return this.run(["push", "origin", branch]);
  }

  async setBranchUpstream(branch: string, upstream: string): Promise<void> {
    checkRefName(branch, "branch name");
    checkRefName(upstream, "upstream name");
    await this.run(["branch", `--set-upstream-to=${upstream}`, branch]);
  }

  async unsetBranchUpstream(branch: string): Promise<void> {
    checkRefName(branch, "branch name");
    await this.run(["branch", "--unset-upstream", branch]);
  }

  async hasCommits(): Promise<boolean> {
    return this.succeeds(["rev-parse", "--verify", "HEAD"]);
  }

  async getUpstreamBranch(branch?: string): Promise<string | null> {
    if (branch !== undefined) checkRefName(branch, "branch name");
    const name = (await this.orEmpty(["rev-parse", "--abbrev-ref", `${branch ?? ""}@{upstream}`])).trim();
    return name === "" ? null : name;
  }

  async getSyncState(branch?: string, options: { strict?: boolean } = {}): Promise<GitSyncState> {
    const upstream = await this.getUpstreamBranch(branch);
    if (upstream === null) return { upstream: null, ahead: 0, behind: 0 };
    try {
      const counts = parseLeftRight(
        await this.run(["rev-list", "--left-right", "--count", `${upstream}...${branch ?? "HEAD"}`]),
      );
      return { upstream, ahead: counts.right, behind: counts.left };
    } catch (failure) {
      if (options.strict) throw failure;
      return { upstream, ahead: 0, behind: 0 };
    }
  }

  async getCommitFiles(hash: string): Promise<GitCommitFile[]> {
    checkRevision(hash);
    const base = ["diff-tree", "--no-commit-id", "-r", "-M", "--root", "-m", "--first-parent"];
    const nameStatus = await this.run([...base, "--name-status", "-z", hash]);
    const numstat = await this.orEmpty([...base, "--numstat", "-z", hash]);
    return parseCommitFiles(nameStatus, numstat);
  }

  /** The file's text at `ref` ("" when it is not there); the path is relative to the repository's top. */
  async getFileAtCommit(path: string, ref = "HEAD"): Promise<string> {
    checkRevision(ref);
    return this.orEmpty(["show", `${ref}:${path}`]);
  }

  async getFileFromIndex(path: string): Promise<string> {
    return this.orEmpty(["show", `:${path}`]);
  }

  /** Whether git counts the staged change of the file as binary (its bytes cannot come back as text). */
  async isStagedBinary(path: string): Promise<boolean> {
    const counts = await this.orEmpty([
      LITERAL,
      "diff",
      "--cached",
      "--numstat",
      "-z",
      "--",
      await this.pathspec(path),
    ]);
    return counts.startsWith("-\t-\t");
  }

  async blame(path: string): Promise<GitBlameLine[]> {
    return parseBlame(await this.run(["blame", "--line-porcelain", "--", path]));
  }

  async getConflictedFiles(): Promise<string[]> {
    const output = await this.run(["diff", "--name-only", "--diff-filter=U", "-z"]);
    return [...new Set(output.split("\0").filter((path) => path !== ""))];
  }

  async resolveConflict(from: string, side: "ours" | "theirs"): Promise<void> {
    const path = await this.pathspec(from);
    await this.run([LITERAL, "checkout", side === "ours" ? "--ours" : "--theirs", "--", path]);
    await this.run([LITERAL, "add", "--", path]);
  }

  async isMergeInProgress(): Promise<boolean> {
    return this.succeeds(["rev-parse", "--verify", "MERGE_HEAD"]);
  }

  async abortMerge(): Promise<void> {
    await this.run(["merge", "--abort"]);
  }

  async continueMerge(): Promise<string> {
    // No editor can open here: the prepared merge message is taken as it is.
    return this.run(["-c", "core.editor=true", "merge", "--continue"]);
  }

  async getRemotes(): Promise<GitRemote[]> {
    return parseRemotes(await this.run(["remote", "-v"]));
  }

  async addRemote(name: string, url: string): Promise<void> {
    checkRefName(name, "remote name");
    await this.run(["remote", "add", name, checkUrl(url)]);
  }

  async removeRemote(name: string): Promise<void> {
    checkRefName(name, "remote name");
    await this.run(["remote", "remove", name]);
  }

  async mergeBranch(branch: string): Promise<string> {
    checkRefName(branch, "branch name");
    return this.run(["merge", "--no-edit", branch]);
  }

  async renameBranch(oldName: string, newName: string): Promise<void> {
    checkRefName(oldName, "branch name");
    checkRefName(newName, "branch name");
    await this.run(["branch", "-m", oldName, newName]);
  }
}
