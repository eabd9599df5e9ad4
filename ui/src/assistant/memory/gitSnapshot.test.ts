import { describe, expect, it } from "vitest";

import { type MemoryGitClient, takeGitSnapshot, withoutCredentials } from "./gitSnapshot";

const at = () => "2026-02-03T04:05:06.000Z";

function client(overrides: Partial<MemoryGitClient>): MemoryGitClient {
  return {
    checkIfRepository: async () => ({ isRepo: true, workingDirectory: "/project", currentBranch: "feature/x" }),
    getStatus: async () => [],
    getCommitHistory: async () => [],
    getUpstreamBranch: async () => null,
    ...overrides,
  };
}

describe("git snapshots", () => {
  it("counts staged, unstaged and untracked files, a file changed in both places once", async () => {
    const snapshot = await takeGitSnapshot(
      client({
        getStatus: async () => [
          { path: "a.ts", status: "modified", staged: true, indexStatus: "M", worktreeStatus: "M" },
          { path: "a.ts", status: "modified", staged: false, indexStatus: "M", worktreeStatus: "M" },
          { path: "b.ts", status: "added", staged: true, indexStatus: "A", worktreeStatus: " " },
          { path: "new.txt", status: "untracked", staged: false, indexStatus: "?", worktreeStatus: "?" },
        ],
        getCommitHistory: async () => [
          { hash: "f".repeat(40), abbreviated_hash: "fffffff", message: "Fix", author: "Ann", date: "2026-02-01" },
        ],
        getUpstreamBranch: async (branch) => (branch === "feature/x" ? "origin/feature/x" : null),
      }),
      at,
    );
    expect(snapshot).toEqual({
      isRepo: true,
      branch: "feature/x",
      upstream: "origin/feature/x",
      remoteUrl: null,
      lastCommitHash: "f".repeat(40),
      lastCommitShortHash: "fffffff",
      lastCommitAuthor: "Ann",
      lastCommitDate: "2026-02-01",
      lastCommitMessage: "Fix",
      changedFiles: 3,
      stagedFiles: 2,
      unstagedFiles: 1,
      untrackedFiles: 1,
      statusSummary: "3 changed files (2 staged, 1 unstaged, 1 untracked).",
      capturedAt: at(),
    });
  });

  it.each([
    [
      "one file",
      client({
        getStatus: async () => [
          { path: "a", status: "untracked", staged: false, indexStatus: "?", worktreeStatus: "?" },
        ],
      }),
      "1 changed file (0 staged, 0 unstaged, 1 untracked).",
    ],
    [
      "outside a repository",
      client({ checkIfRepository: async () => ({ isRepo: false, workingDirectory: "/project" }) }),
      "Git is not initialized for this project.",
    ],
    [
      "a git failure",
      client({ getStatus: async () => Promise.reject("git exited with code 128") }),
      "Git status unavailable: git exited with code 128",
    ],
  ])("%s", async (_name, git, summary) => {
    const snapshot = await takeGitSnapshot(git, at);
    expect(snapshot.statusSummary).toBe(summary);
    if (!snapshot.isRepo) expect([snapshot.changedFiles, snapshot.stagedFiles, snapshot.branch]).toEqual([0, 0, null]);
  });

  it.each([
    ["https://user:token@github.example/a.git", "https://github.example/a.git"],
    ["https://ghp_token@github.example/a.git", "https://github.example/a.git"],
    ["ssh://git:pw@host/a.git", "ssh://git@host/a.git"],
    ["git@github.example:a/b.git", "git@github.example:a/b.git"],
  ])("keeps no sign-in part of %s", (address, kept) => {
    expect(withoutCredentials(address)).toBe(kept);
  });
});
