// Tables: push-failure classification, the panel's error messages, ref-name
// checks, work-tree change announcements, conflict blocks and the folder walk.

import { afterEach, describe, expect, it, vi } from "vitest";
import { applyResolutions, findConflictBlocks } from "./conflicts";
import { findGitProjects } from "./folderChoice";
import { refNameProblem, revisionProblem } from "./gitRefs";
import { errorMessage, namedFiles } from "./panelMessages";
import { classifyPushFailure } from "./pushFailure";
import { announceWorktreeChange, changesWorktree, WORKTREE_CHANGED_EVENT } from "./worktreeChange";

describe("classifyPushFailure", () => {
  it.each([
    [
      "Git exited with code 128: remote: Permission to acme/site.git denied to octo.\nfatal: unable to access 'https://x/': The requested URL returned error: 403",
      "auth",
      true,
    ],
    ["fatal: could not read Username for 'https://x': terminal prompts disabled", "auth", true],
    ["remote: Support for password authentication was removed on August 13, 2021.", "auth", true],
    ["git@x: Permission denied (publickey).\nfatal: Could not read from remote repository.", "auth", undefined],
    [" ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs", "rejected", undefined],
    [
      "Updates were rejected because the tip of your current branch is behind (non-fast-forward)",
      "rejected",
      undefined,
    ],
    ["fatal: unable to access 'https://x/': Could not resolve host: x", "network", undefined],
    ["ssh: connect to host x port 22: Connection timed out", "network", undefined],
  ])("%s → %s", (text, kind, canSignIn) => {
    const failure = classifyPushFailure(new Error(text));
    expect(failure.kind).toBe(kind);
    expect(failure.canSignIn).toBe(canSignIn);
  });

  it("reports other failures by their first meaningful line, cut to 200 characters", () => {
    expect(
      classifyPushFailure("Git exited with code 1: \nfatal: the current branch has no upstream\nmore"),
    ).toMatchObject({
      kind: "other",
      reason: "the current branch has no upstream",
    });
    expect(classifyPushFailure(`error: ${"x".repeat(300)}`).reason).toHaveLength(200);
    expect(classifyPushFailure("").reason).toBe("git push failed");
  });
});

describe("panel error messages", () => {
  it.each([
    [
      "Git exited with code 128: fatal: Authentication failed for 'https://x/'",
      "Could not push: this computer is not signed in to GitHub",
      true,
      /Sign in to GitHub/,
    ],
    [
      "Git exited with code 128: Permission denied (publickey).",
      "Could not push: GitHub did not accept this computer's SSH key",
      undefined,
      /SSH keys/,
    ],
    [
      "Git exited with code 1: error: Your local changes to the following files would be overwritten by checkout:",
      "Could not push",
      undefined,
      /stash/,
    ],
    [
      "Git exited with code 1: error: The branch 'x' is not fully merged.",
      "Could not push",
      undefined,
      /delete it anyway/,
    ],
    ["Git exited with code 1: error: src refspec main does not match any", "Could not push", undefined, /first commit/],
    ["Git command failed: nothing to commit, working tree clean", "Could not push", undefined, /stage a file/],
  ])("%s", (text, title, signIn, hint) => {
    const message = errorMessage("Could not push", text);
    expect(message).toMatchObject({ type: "error", title });
    expect(message.signIn).toBe(signIn);
    expect(message.recommendation).toMatch(hint);
    expect(message.detail).not.toMatch(/^Git (exited|command)/);
  });

  it("keeps the action's own recommendation over git's words", () => {
    expect(errorMessage("Could not commit", "nothing to commit", "Stage first.").recommendation).toBe("Stage first.");
    expect(namedFiles(["a", "b", "c", "d", "e"])).toBe("a, b, c and 2 more");
    expect(namedFiles(["a", "b"])).toBe("a, b");
  });
});

describe("ref names", () => {
  it.each([
    ["main", null],
    ["feature/x-1", null],
    ["origin/release/2.0", null],
    ["-f", "begin"],
    ["--force", "begin"],
    ["a..b", "sequence"],
    ["a b", "character"],
    ["a~1", "character"],
    ["x.lock", "part"],
    [".hidden", "part"],
    ["a//b", "sequence"],
    ["end/", "end"],
    ["a@{1}", "sequence"],
    ["", "empty"],
  ])("%j", (name, problem) => {
    const found = refNameProblem(name);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toMatch(new RegExp(problem));
  });

  it("accepts parent steps on a revision but no option", () => {
    expect(revisionProblem("abc123^")).toBeNull();
    expect(revisionProblem("HEAD~2^")).toBeNull();
    expect(revisionProblem("-p")).not.toBeNull();
    expect(revisionProblem("^")).not.toBeNull();
  });
});

describe("work-tree change announcements", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [["-C", "sub", "checkout", "main"], true],
    [["-c", "core.fsmonitor=false", "restore", "--staged", "."], true],
    [["stash"], true],
    [["stash", "list"], false],
    [["stash", "show"], false],
    [["status", "--porcelain"], false],
    [["-c", "checkout", "log"], false],
    [["--literal-pathspecs", "clean", "-f", "--", "x"], true],
  ])("%j → %s", (args, expected) => expect(changesWorktree(args)).toBe(expected));

  it("announces once per folder, 250 ms after the last run", () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent<{ cwd: string }>).detail.cwd);
    window.addEventListener(WORKTREE_CHANGED_EVENT, listener);
    announceWorktreeChange(["checkout", "a"], "/r");
    vi.advanceTimersByTime(200);
    announceWorktreeChange(["pull"], "/r");
    announceWorktreeChange(["merge", "x"], "/other");
    vi.advanceTimersByTime(200);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(60);
    expect(seen.sort()).toEqual(["/other", "/r"]);
    window.removeEventListener(WORKTREE_CHANGED_EVENT, listener);
  });
});

describe("conflict blocks", () => {
  it("finds blocks with a base section and keeps CRLF endings when applied", () => {
    const text =
      "top\r\n<<<<<<< HEAD\r\nours\r\n||||||| base\r\nold\r\n=======\r\ntheirs\r\n>>>>>>> b\r\nmid\r\n<<<<<<< HEAD\r\n=======\r\nonly theirs\r\n>>>>>>> b\r\n";
    const blocks = findConflictBlocks(text);
    expect(blocks.map((block) => [block.current, block.incoming])).toEqual([
      ["ours\r\n", "theirs\r\n"],
      ["", "only theirs\r\n"],
    ]);
    expect(applyResolutions(text, ["custom", ""])).toBe("top\r\ncustom\r\nmid\r\n");
    expect(() => applyResolutions(text, ["x", null])).toThrow(/needs a resolution/);
    expect(findConflictBlocks("<<<<<<< HEAD\nno end\n=======\n")).toEqual([]);
  });
});

describe("git projects inside the project folder", () => {
  it("walks breadth first, skips build and hidden folders, stops at depth 4, sorts by relative path", async () => {
    const tree: Record<string, string[]> = {
      "/p": [".git", "b", "a", "node_modules", ".hidden", "Target", "target"],
      "/p/a": [".git", "inner"],
      "/p/a/inner": [".git"],
      "/p/b": ["c"],
      "/p/b/c": ["d"],
      "/p/b/c/d": ["e"],
      "/p/b/c/d/e": [".git", "f"],
      "/p/b/c/d/e/f": [".git"],
      "/p/node_modules": [".git"],
      "/p/.hidden": [".git"],
      "/p/target": [".git"],
      "/p/Target": [".git"],
    };
    const list = async (folder: string) =>
      (tree[folder] ?? []).map((name) => ({ name, path: `${folder}/${name}`, isDirectory: true }));
    expect(await findGitProjects("/p", list)).toEqual(["/p/a", "/p/a/inner", "/p/b/c/d/e", "/p/Target"]);
  });
});
