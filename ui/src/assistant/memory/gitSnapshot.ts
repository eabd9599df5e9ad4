// The repository state stored with new memory entries and in exports, read
// through the git panel's client; the caller supplies a client per folder.

import { errorText } from "../../base/errorText";
import type { GitService } from "../../git";

/** The four operations of the git client a snapshot needs. */
export type MemoryGitClient = Pick<
  GitService,
  "checkIfRepository" | "getStatus" | "getCommitHistory" | "getUpstreamBranch"
>;

/** A client for one working folder, such as `(folder) => new GitService(folder)`. */
export type MemoryGitClientFactory = (folder: string) => MemoryGitClient;

export interface GitSnapshot {
  isRepo: boolean;
  branch: string | null;
  upstream: string | null;
  remoteUrl: string | null;
  lastCommitHash: string | null;
  lastCommitShortHash: string | null;
  lastCommitAuthor: string | null;
  lastCommitDate: string | null;
  lastCommitMessage: string | null;
  changedFiles: number;
  stagedFiles: number;
  unstagedFiles: number;
  untrackedFiles: number;
  statusSummary: string;
  capturedAt: string;
}

/**
 * The address without sign-in parts: a token written into a remote address
 * would otherwise travel in every entry and export.
 */
export function withoutCredentials(address: string): string {
  return address.replace(/^([a-z][a-z0-9+.-]*:\/\/)([^@/]*)@/i, (_whole, scheme: string, userInfo: string) => {
    if (/^https?:\/\//i.test(scheme)) return scheme;
    const user = userInfo.split(":")[0] ?? "";
    return user.length > 0 ? `${scheme}${user}@` : scheme;
  });
}

function emptySnapshot(statusSummary: string, capturedAt: string): GitSnapshot {
  return {
    isRepo: false,
    branch: null,
    upstream: null,
    remoteUrl: null,
    lastCommitHash: null,
    lastCommitShortHash: null,
    lastCommitAuthor: null,
    lastCommitDate: null,
    lastCommitMessage: null,
    changedFiles: 0,
    stagedFiles: 0,
    unstagedFiles: 0,
    untrackedFiles: 0,
    statusSummary,
    capturedAt,
  };
}

export function statusSummaryText(changed: number, staged: number, unstaged: number, untracked: number): string {
  if (changed === 0) return "Working tree clean.";
  const noun = changed === 1 ? "file" : "files";
  return `${changed} changed ${noun} (${staged} staged, ${unstaged} unstaged, ${untracked} untracked).`;
}

export async function takeGitSnapshot(
  client: MemoryGitClient,
  now: () => string = () => new Date().toISOString(),
): Promise<GitSnapshot> {
  try {
    const repository = await client.checkIfRepository();
    if (!repository.isRepo) return emptySnapshot("Git is not initialized for this project.", now());
    const branch = repository.currentBranch ?? null;
    const detached = branch === null || branch.startsWith("HEAD (");
    const [status, history, upstream] = await Promise.all([
      client.getStatus(),
      client.getCommitHistory(1),
      detached ? Promise.resolve(null) : client.getUpstreamBranch(branch),
    ]);
    const entries = status.filter((entry) => entry.status !== "ignored");
    const untracked = entries.filter((entry) => entry.status === "untracked").length;
    const staged = entries.filter((entry) => entry.staged).length;
    const unstaged = entries.filter((entry) => !entry.staged && entry.status !== "untracked").length;
    const changed = new Set(entries.map((entry) => entry.path)).size;
    const last = history[0];
    return {
      isRepo: true,
      branch,
      upstream: upstream ?? null,
      remoteUrl: repository.remoteUrl ? withoutCredentials(repository.remoteUrl) : null,
      lastCommitHash: last?.hash ?? null,
      lastCommitShortHash: last?.abbreviated_hash ?? null,
      lastCommitAuthor: last?.author ?? null,
      lastCommitDate: last?.date ?? null,
      lastCommitMessage: last?.message ?? null,
      changedFiles: changed,
      stagedFiles: staged,
      unstagedFiles: unstaged,
      untrackedFiles: untracked,
      statusSummary: statusSummaryText(changed, staged, unstaged, untracked),
      capturedAt: now(),
    };
  } catch (failure) {
    const reason = errorText(failure);
    return emptySnapshot(`Git status unavailable: ${reason}`, now());
  }
}
