import { describe, expect, it, vi } from "vitest";
import {
  cloneErrorMessage,
  cloneFolderProblem,
  cloneRepository,
  FOLDER_TAKEN,
  folderNameFromAddress,
  isCloneAddress,
} from "./cloneRepository";

describe("clone addresses", () => {
  it.each([
    ["https://github.com/team/tool.git", true],
    ["  HTTP://host/x  ", true],
    ["ssh://git@host:22/team/tool", true],
    ["git://host/tool", true],
    ["git@github.com:team/tool.git", true],
    ["GIT@host:tool", true],
    ["file:///srv/repos/tool.git", false],
    ["/srv/repos/tool.git", false],
    ["https:// host/tool", false],
    ["https://host/my tool", false],
    ["ftp://host/tool", false],
    ["github.com/team/tool", false],
    ["git@:tool", false],
    ["--upload-pack=touch /tmp/x", false],
    ["ext::sh -c touch% /tmp/x", false],
    ["", false],
  ])("%j is valid: %s", (address, valid) => {
    expect(isCloneAddress(address)).toBe(valid);
  });
});

describe("clone folder names", () => {
  it.each([
    ["https://host/team/my.tool.git/", "my.tool"],
    ["git@host:team/tool.git", "tool"],
    ["git@host:tool", "tool"],
    ["https://host/team/My Repo", "My-Repo"],
    ["https://host/team/ünï", "-n-"],
    ["https://host/team/..", ".."],
  ])("%j proposes %j", (address, name) => {
    expect(folderNameFromAddress(address)).toBe(name);
  });

  it.each([
    ["tool", null],
    ["my.tool-2_x", null],
    ["", "Enter a folder name."],
    ["..", "bad"],
    [".", "bad"],
    ["../outside", "bad"],
    ["a/b", "bad"],
    ["a\\b", "bad"],
    ["C:x", "bad"],
    ["name.", "bad"],
    [" name", "bad"],
    ["tab\tname", "bad"],
  ])("%j: %s", (name, expected) => {
    const problem = cloneFolderProblem(name);
    if (expected === "bad") expect(problem).toMatch(/without slashes/);
    else expect(problem).toBe(expected);
  });
});

describe("clone errors", () => {
  it.each([
    ["Git exited with code 128: fatal: Authentication failed for 'https://x'", /couldn’t sign in/],
    ["fatal: could not read Username for 'https://github.com': terminal prompts disabled", /couldn’t sign in/],
    ["git@github.com: Permission denied (publickey).", /couldn’t sign in/],
    ["The requested URL returned error: 403", /couldn’t sign in/],
    ["remote: Repository not found.", /wasn’t found/],
    ["fatal: '/x' does not appear to be a git repository", /wasn’t found/],
    ["Could not resolve host: nowhere", /Couldn’t reach the server/],
    ["fatal: unable to access 'https://x/': Failed to connect", /Couldn’t reach the server/],
    ["fatal: destination path 'x' already exists and is not an empty directory.", /already exists here/],
    ["Git exited with code 128: fatal: something odd", /^fatal: something odd$/],
    ["Git exited with code 1:   ", /^Git couldn’t clone this repository\.$/],
  ])("%j", (text, message) => {
    expect(cloneErrorMessage(new Error(text))).toMatch(message);
  });
});

describe("cloning", () => {
  it("runs git in the parent with the guarded arguments and answers the new folder", async () => {
    const git = vi.fn(async () => "");
    const target = await cloneRepository(
      { address: " https://host/tool.git ", parent: "/home/u/code/", name: "tool" },
      { exists: async () => false, git },
    );
    expect(target).toBe("/home/u/code/tool");
    const [args, cwd] = git.mock.calls[0] as unknown as [string[], string];
    expect(cwd).toBe("/home/u/code/");
    expect(args.slice(-6)).toEqual([
      "-c",
      "credential.interactive=never",
      "clone",
      "--",
      "https://host/tool.git",
      "tool",
    ]);
    expect(args).toContain("core.hooksPath=/dev/null");
    expect(args.indexOf("core.hooksPath=/dev/null")).toBeLessThan(args.indexOf("clone"));
  });

  it("refuses an existing folder and a name that leaves the parent before git runs", async () => {
    const git = vi.fn();
    await expect(
      cloneRepository({ address: "https://h/t", parent: "/p", name: "t" }, { exists: async () => true, git }),
    ).rejects.toThrow(FOLDER_TAKEN);
    await expect(
      cloneRepository({ address: "https://h/t", parent: "/p", name: "../t" }, { exists: async () => false, git }),
    ).rejects.toThrow(/without slashes/);
    expect(git).not.toHaveBeenCalled();
  });

  it("tells a git failure in plain words", async () => {
    await expect(
      cloneRepository(
        { address: "https://h/t", parent: "/p", name: "t" },
        {
          exists: async () => false,
          git: async () => Promise.reject("Git exited with code 128: fatal: repository 'x' not found"),
        },
      ),
    ).rejects.toThrow(/wasn’t found/);
  });
});
