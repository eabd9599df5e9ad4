// The git client on real repositories made by the real git: the argument
// lists it builds and the parsers, on names with spaces, quotes and Unicode,
// renames, binary files, a detached HEAD and a merge conflict.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { unattendedGitArguments } from "../base/gitArguments";
import { gitSettingOverrides, SUBMODULES_OFF, type TrustQuestion } from "../frame/gitSettingsTrust";
import { clearSettings } from "../testing/settings";
import { applyResolutions, findConflictBlocks } from "./conflicts";
import { worktreeChangesAnnounced } from "./worktreeChange";
import { GitService, type GitRunner } from "./GitService";
import { loadSides } from "./gitPanelModel";
import {
  armRepositoryPrograms,
  makeBareRepository,
  makeRepository,
  realGit,
  removeRepositories,
  systemTemp,
  type TestRepository,
} from "../testing/testRepositories.mjs";

afterAll(async () => {
  // Work-tree announcements go out 250 ms after a run: let them land while the page still exists.
  await worktreeChangesAnnounced();
  removeRepositories();
});

const ODD = `name with "quotes" and späces 日本.txt`;

// Many runs of the real git each: a loaded machine takes its time.
describe("status, history and commit files on a real repository", { timeout: 120_000 }, () => {
  let repo: TestRepository;
  let service: GitService;

  beforeAll(() => {
    repo = makeRepository();
    repo.write("old.txt", "one\ntwo\nthree\nfour\nfive\n");
    repo.write("both.txt", "base\n");
    repo.write("gone.txt", "bye\n");
    repo.write("image.bin", [0, 1, 2, 3, 0, 255]);
    repo.git("add", ".");
    repo.git("commit", "-q", "-m", "First: Grüße");
    repo.git("mv", "old.txt", "new.txt");
    repo.write("both.txt", "staged\n");
    repo.git("add", "both.txt");
    repo.write("both.txt", "staged\nand more\n");
    repo.git("rm", "-q", "gone.txt");
    repo.write(ODD, "hello\n");
    repo.write("image.bin", [0, 9, 9, 0]);
    service = new GitService(repo.dir, realGit);
  }, 120_000);

  it("parses renames, both-sided changes, deletions and odd untracked names", async () => {
    const entries = await service.getStatus({ strict: true });
    const pick = (p: string, staged: boolean) => entries.find((entry) => entry.path === p && entry.staged === staged);
    expect(pick("new.txt", true)).toMatchObject({ status: "renamed", originalPath: "old.txt", indexStatus: "R" });
    expect(pick("both.txt", true)).toMatchObject({ status: "modified", indexStatus: "M", worktreeStatus: "M" });
    expect(pick("both.txt", false)).toMatchObject({ status: "modified" });
    expect(pick("gone.txt", true)).toMatchObject({ status: "deleted" });
    expect(pick(ODD, false)).toMatchObject({ status: "untracked", indexStatus: "?" });
    expect(pick("image.bin", false)).toMatchObject({ status: "modified" });
    expect(entries).toHaveLength(6);
  });

  it("stages and unstages a name with quotes and Unicode, and reads the index and HEAD", async () => {
    await service.stageFile(ODD);
    expect((await service.getStatus()).find((entry) => entry.path === ODD)).toMatchObject({
      staged: true,
      status: "added",
    });
    expect(await service.getFileFromIndex(ODD)).toBe("hello\n");
    await service.unstageFile(ODD);
    expect((await service.getStatus()).find((entry) => entry.path === ODD)).toMatchObject({ status: "untracked" });
    expect(await service.getFileAtCommit("old.txt")).toBe("one\ntwo\nthree\nfour\nfive\n");
    expect(await service.getFileAtCommit("missing.txt")).toBe("");
    expect(await service.getDiff("both.txt", true)).toContain("+staged");

    // A staged binary file is shown as binary, not as an empty file.
    await service.stageFile("image.bin");
    const entry = (await service.getStatus()).find((item) => item.path === "image.bin" && item.staged)!;
    expect(await loadSides(service, { kind: "change", entry })).toMatchObject({ binary: true, caption: "Staged" });
    const text = (await service.getStatus()).find((item) => item.path === "both.txt" && item.staged)!;
    expect(await loadSides(service, { kind: "change", entry: text })).toMatchObject({
      binary: false,
      modified: "staged\n",
    });
    await service.unstageFile("image.bin");
  });

  it("lists commit files with renames, binary counts and the root commit", async () => {
    repo.git("add", "-A");
    repo.git("commit", "-q", "-m", "Second");
    const [second, first] = await service.getCommitHistory(20, undefined, { strict: true });
    expect(first).toMatchObject({ message: "First: Grüße", author: "Ada Tester" });
    expect(first!.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    expect(second!.abbreviated_hash.length).toBeGreaterThanOrEqual(7);
    expect(await service.getCommitHistory(1, undefined, { strict: true })).toEqual([second]);

    const files = await service.getCommitFiles(second!.hash);
    const by = (p: string) => files.find((file) => file.path === p);
    expect(by("new.txt")).toMatchObject({ status: "R", oldPath: "old.txt", additions: 0, deletions: 0 });
    expect(by("image.bin")).toMatchObject({ status: "M", additions: null, deletions: null });
    expect(by(ODD)).toMatchObject({ status: "A", additions: 1, deletions: 0 });
    expect(by("gone.txt")).toMatchObject({ status: "D", additions: 0, deletions: 1 });
    expect(by("both.txt")).toMatchObject({ status: "M", additions: 2, deletions: 1 });

    const root = await service.getCommitFiles(first!.hash);
    expect(root.map((file) => file.path).sort()).toEqual(["both.txt", "gone.txt", "image.bin", "old.txt"]);
    expect(await service.getFileAtCommit("old.txt", `${second!.hash}^`)).toContain("three");
  });

  it("blames each line with its commit, author, UTC date and line numbers", async () => {
    repo.write("new.txt", "one\ntwo\nTHREE\nfour\nfive\n");
    repo.git("commit", "-q", "-am", "Shout three");
    const lines = await service.blame("new.txt");
    expect(lines).toHaveLength(5);
    expect(lines[2]).toMatchObject({ content: "THREE", summary: "Shout three", finalLine: 3, author: "Ada Tester" });
    expect(lines[0]).toMatchObject({ content: "one", summary: "First: Grüße", originalLine: 1 });
    expect(lines[0]!.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });

  it("names a detached HEAD by its short hash", async () => {
    const hash = repo.git("rev-parse", "--short", "HEAD~1").trim();
    repo.git("checkout", "-q", "--detach", "HEAD~1");
    try {
      expect(await service.checkIfRepository()).toMatchObject({ isRepo: true, currentBranch: `HEAD (${hash})` });
    } finally {
      repo.git("checkout", "-q", "main");
    }
    expect(await new GitService(systemTemp, realGit).checkIfRepository()).toMatchObject({ isRepo: false });
  });
});

describe("branches, remotes and a merge conflict", { timeout: 120_000 }, () => {
  it("tracks a bare remote, pushes, summarises branches and resolves a conflict", async () => {
    const bare = makeBareRepository();
    const repo = makeRepository();
    const service = new GitService(repo.dir, realGit);
    repo.write("ü file.txt", "a\nshared\nz\n");
    repo.git("add", ".");
    repo.git("commit", "-q", "-m", "base");
    await service.addOrUpdateRemote("origin", bare);
    await service.pushUpstream("main");
    expect(await service.getSyncState()).toEqual({ upstream: "origin/main", ahead: 0, behind: 0 });

    repo.write("ü file.txt", "a\nmine\nz\n");
    repo.git("commit", "-q", "-am", "mine");
    expect(await service.getSyncState()).toEqual({ upstream: "origin/main", ahead: 1, behind: 0 });
    await service.createBranch("feature/x", "HEAD~1");
    repo.write("ü file.txt", "a\ntheirs\nz\n");
    repo.git("commit", "-q", "-am", "theirs");
    await service.checkoutBranch("main");

    const summaries = await service.getBranchSummaries();
    expect(summaries[0]).toMatchObject({ name: "main", current: true, upstream: "origin/main", ahead: 1, behind: 0 });
    expect(summaries.find((entry) => entry.remote === "origin")).toMatchObject({
      name: "origin/main",
      shortName: "main",
    });
    expect(summaries.some((entry) => entry.name.endsWith("/HEAD"))).toBe(false);
    expect(await service.compareBranches("main", "feature/x")).toEqual({ ahead: 1, behind: 1 });
    expect((await service.getRemotes())[0]).toMatchObject({ name: "origin", fetchUrl: bare, pushUrl: bare });

    await expect(service.mergeBranch("feature/x")).rejects.toThrow(/CONFLICT/);
    expect(await service.isMergeInProgress()).toBe(true);
    expect(await service.getConflictedFiles()).toEqual(["ü file.txt"]);
    const text = repo.read("ü file.txt");
    const blocks = findConflictBlocks(text);
    expect(blocks).toEqual([expect.objectContaining({ current: "mine\n", incoming: "theirs\n" })]);
    repo.write("ü file.txt", applyResolutions(text, ["both\n"]));
    await service.stageFile("ü file.txt");
    expect(await service.getConflictedFiles()).toEqual([]);
    await service.continueMerge();
    expect(await service.isMergeInProgress()).toBe(false);
    expect(repo.read("ü file.txt")).toBe("a\nboth\nz\n");

    await service.pushToTrackedBranch("origin/main");
    expect(await service.getSyncState()).toMatchObject({ ahead: 0, behind: 0 });
    await service.deleteBranch("feature/x");
  });
});

describe("a repository whose configuration names programs", { timeout: 120_000 }, () => {
  it("stages, commits, diffs, shows and blames without running any of them", async () => {
    const repo = makeRepository();
    const ran = armRepositoryPrograms(repo);
    repo.write("a.txt", "one\n");
    const service = new GitService(repo.dir, realGit, () => false);
    await service.stageFile(".gitattributes");
    await service.stageFile("a.txt");
    await service.commit("First");
    repo.write("a.txt", "one\ntwo\n");
    await service.getStatus({ strict: true });
    expect(await service.getDiff("a.txt")).toContain("+two");
    await service.stageAll();
    expect(await service.getDiff(undefined, true)).toContain("+two");
    await service.commit("Second");
    await service.getCommitHistory(5, undefined, { strict: true });
    await service.getCommitFiles("HEAD");
    expect(await service.getFileAtCommit("a.txt", "HEAD~1")).toBe("one\n");
    expect(await service.blame("a.txt")).toHaveLength(2);
    expect(ran()).toBe("");
  });
});

describe("a folder whose own settings name filters and transports", { timeout: 120_000 }, () => {
  afterEach(() => clearSettings());

  function armFilter() {
    const repo = makeRepository();
    // A filter is a shell command: it leaves a mark in .git and passes the text through.
    const program = `echo ran >> '${repo.dir}/.git/filtered'; cat`;
    repo.git("config", "filter.fmt.clean", program);
    repo.git("config", "core.sshCommand", program);
    repo.write(".gitattributes", "* filter=fmt\n");
    repo.write("a.txt", "one\n");
    const ran = () => {
      try {
        return repo.read(".git/filtered").includes("ran");
      } catch {
        return false;
      }
    };
    return { repo, ran };
  }

  it("asks once, remembers the answer and keeps the programs off until trusted", async () => {
    const { repo, ran } = armFilter();
    const questions: TrustQuestion[] = [];
    const declined = (question: TrustQuestion) => (questions.push(question), false);
    const service = new GitService(repo.dir, realGit, declined);
    await Promise.all([service.getStatus({ strict: true }), service.getStatus(), service.stageFile("a.txt")]);
    await new GitService(repo.dir, realGit, declined).getStatus();
    expect(ran()).toBe(false);
    expect(questions).toHaveLength(1);
    expect(questions[0]!.settings.map(({ key }) => key).sort()).toEqual(["core.sshcommand", "filter.fmt.clean"]);
    // Unattended room steps never ask and leave the programs off too.
    await realGit(
      unattendedGitArguments(["add", "--", "a.txt"], await gitSettingOverrides(repo.dir, realGit)),
      repo.dir,
    );
    expect(ran()).toBe(false);

    // Trusted for another folder with the same settings: asked there, this one's "no" stands.
    const other = armFilter();
    const trusting = new GitService(other.repo.dir, realGit, () => true);
    await trusting.stageFile("a.txt");
    expect(other.ran()).toBe(true);
    await new GitService(repo.dir, realGit, () => true).stageFile("a.txt");
    expect(ran()).toBe(false);
  });

  it("asks again when the settings change, and takes a folder that only looks like a repository for none", async () => {
    const { repo, ran } = armFilter();
    let asked = 0;
    await new GitService(repo.dir, realGit, () => (asked++, false)).getStatus();
    repo.git("config", "merge.ours.driver", "true");
    await new GitService(repo.dir, realGit, () => (asked++, false)).getStatus();
    expect(asked).toBe(2);
    expect(ran()).toBe(false);
    // HEAD, config and objects at a folder's top make no repository for the page's git.
    const plain = makeBareRepository();
    expect(await new GitService(plain, realGit, () => true).checkIfRepository()).toMatchObject({ isRepo: false });
  });
});

describe("a folder whose own settings name a command transport", { timeout: 120_000 }, () => {
  afterEach(() => clearSettings());

  // The ext:: transport runs the command its address names: here one that leaves a mark in .git.
  function armTransport(rewrite: boolean) {
    const repo = makeRepository();
    const marker = `${repo.dir}/.git/transport-ran`;
    const command = `ext::sh -c touch% '${marker.replaceAll(" ", "% ")}'`;
    repo.git("config", rewrite ? "protocol.allow" : "protocol.ext.allow", "always");
    if (rewrite) {
      // The rest of the rewritten address becomes the script's $0.
      repo.git("config", `url.${command} .insteadOf`, "https://example.invalid/");
      repo.git("remote", "add", "origin", "https://example.invalid/project.git");
    } else repo.git("remote", "add", "origin", command);
    const ran = () => {
      try {
        repo.read(".git/transport-ran");
        return true;
      } catch {
        return false;
      }
    };
    return { repo, ran };
  }

  it.each([
    ["a remote address", false],
    ["an address rewrite", true],
  ])("fetches through %s without running its command until the folder is trusted", async (_, rewrite) => {
    const { repo, ran } = armTransport(rewrite);
    const questions: TrustQuestion[] = [];
    const service = new GitService(repo.dir, realGit, (question) => (questions.push(question), false));
    await expect(service.fetch()).rejects.toThrow(/transport 'ext' not allowed/);
    const asked = questions[0]!.settings.map(({ key, value }) => `${key} = ${value}`).join("\n");
    expect(asked).toMatch(/^protocol\.(?:ext\.)?allow = always$/m);
    expect(asked).toContain("ext::sh -c touch");
    // Unattended room steps never ask and keep it off too.
    const overrides = await gitSettingOverrides(repo.dir, realGit);
    await expect(realGit(unattendedGitArguments(["fetch", "origin"], overrides), repo.dir)).rejects.toMatch(/ext/);
    expect(ran()).toBe(false);

    // Trusted, Git does as the folder asks: the command runs (and, speaking no Git, fails the fetch).
    const other = armTransport(rewrite);
    await new GitService(other.repo.dir, realGit, () => true).fetch().catch(() => undefined);
    expect(other.ran()).toBe(true);
  });
});

describe("argument lists", () => {
  const recorder = (answers: Record<string, string | Error> = {}) => {
    const calls: string[][] = [];
    // Every run starts with the configuration that keeps the repository's programs off.
    const runner: GitRunner = async (guarded) => {
      expect(guarded.slice(0, 6)).toEqual([
        "-c",
        "core.fsmonitor=false",
        "-c",
        "core.hooksPath=/dev/null",
        "-c",
        "safe.bareRepository=explicit",
      ]);
      // The folder's own settings are read before each run; they name no program here.
      if (guarded[6] === "config" && guarded[7] === "--show-scope") return "";
      // Nothing is trusted, so Git stays out of submodules (the overrides come before the subcommand).
      const rest = guarded.slice(6).join("\0");
      const off = SUBMODULES_OFF.join("\0");
      expect(rest).toContain(off);
      const args = rest.replace(`${off}\0`, "").split("\0");
      calls.push(args);
      const answer = answers[args.join(" ")];
      if (answer instanceof Error) throw answer;
      return answer ?? "";
    };
    return { calls, runner };
  };

  it("pulls without rebase unless pull.rebase has a value", async () => {
    const unset = recorder({ "config --get pull.rebase": new Error("Git exited with code 1: ") });
    await new GitService("/r", unset.runner).pull();
    expect(unset.calls.at(-1)).toEqual(["pull", "--no-rebase", "--no-edit"]);
    const set = recorder({ "config --get pull.rebase": "true\n" });
    await new GitService("/r", set.runner).pull();
    expect(set.calls.at(-1)).toEqual(["pull"]);
  });

  it.each([
    ["origin/feature/x", ["push", "origin", "HEAD:feature/x"]],
    ["main", ["push"]],
    ["/main", ["push"]],
    ["origin/", ["push"]],
  ])("pushes to the upstream %s with %j", async (upstream, expected) => {
    const { calls, runner } = recorder();
    await new GitService("/r", runner).pushToTrackedBranch(upstream);
    expect(calls).toEqual([expected]);
  });

  it("puts paths after -- and turns diff drivers off", async () => {
    const { calls, runner } = recorder();
    const service = new GitService("C:\\work\\repo", runner);
    expect(service.workingDirectory).toBe("C:/work/repo");
    expect(service.resolvePath("a/b.txt")).toBe("C:/work/repo/a/b.txt");
    await service.stageFile("-rf");
    await service.resolveConflict("--ours", "theirs");
    await service.blame("-x");
    await service.discardChanges("*.txt", { untracked: true });
    await service.getStatus();
    await service.getCommitHistory();
    expect(calls).toEqual([
      // Once, before the first path: where the folder lies in its repository.
      ["rev-parse", "--show-prefix"],
      ["--literal-pathspecs", "add", "--", "-rf"],
      ["--literal-pathspecs", "checkout", "--theirs", "--", "--ours"],
      ["--literal-pathspecs", "add", "--", "--ours"],
      ["blame", "--no-ext-diff", "--no-textconv", "--line-porcelain", "--", "-x"],
      ["--literal-pathspecs", "clean", "-f", "--", "*.txt"],
      ["--no-optional-locks", "status", "--porcelain=v1", "-z"],
      [
        "log",
        "--no-ext-diff",
        "--no-textconv",
        "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%ad%x1e",
        "--date=short",
        "-20",
      ],
    ]);
  });

  it("refuses option-like and malformed ref names before running git", async () => {
    const { calls, runner } = recorder();
    const service = new GitService("/r", runner);
    const attempts = [
      () => service.checkoutBranch("--orphan=x"),
      () => service.createBranch("ok", "-b"),
      () => service.deleteBranch("a..b"),
      () => service.mergeBranch("-Xours"),
      () => service.pushUpstream("feat ure"),
      () => service.pushToTrackedBranch("origin/--force"),
      () => service.getCommitHistory(20, "--all"),
      () => service.getFileAtCommit("x", "-p"),
      () => service.addRemote("origin", "--upload-pack=touch /tmp/x"),
      () => service.renameBranch("main", "x.lock"),
      () => service.checkoutRemoteBranch("origin/a", "-"),
    ];
    for (const attempt of attempts) await expect(attempt()).rejects.toThrow(/^Invalid /);
    expect(calls).toEqual([]);
    await service.getFileAtCommit("dir/file", "abc123^");
    await service.checkoutBranch("feature/x-1");
    expect(calls).toEqual([
      ["show", "--no-ext-diff", "--no-textconv", "abc123^:dir/file"],
      ["checkout", "feature/x-1", "--"],
    ]);
  });

  it("logs failures except quiet ones, and answers empty reads on failure", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failing: GitRunner = async () => Promise.reject("Git exited with code 128: fatal: not a git repository");
    const service = new GitService("/r", failing);
    expect(await service.getStatus()).toEqual([]);
    expect(await service.getCommitHistory()).toEqual([]);
    expect(await service.getDiff()).toBe("");
    expect(await service.getSyncState()).toEqual({ upstream: null, ahead: 0, behind: 0 });
    expect(error).not.toHaveBeenCalled();
    await expect(service.getStatus({ strict: true })).rejects.toThrow("not a git repository");
    await expect(service.commit("x")).rejects.toThrow("Git exited with code 128: fatal: not a git repository");
    expect(error).toHaveBeenCalledTimes(1);
  });
});
