import { describe, expect, it } from "vitest";
import { createRoomGitModel, type RoomGitDoors } from "./roomGitModel";
import { checkoutLock } from "./roomTaskRun";

function doors(folder: string | null, answers: Record<string, string> = {}) {
  const runs: string[] = [];
  const changed: string[] = [];
  const made: RoomGitDoors = {
    folder: () => folder,
    runner: () => async (args) => {
      const key = args.join(" ");
      runs.push(key);
      if (key in answers) return answers[key]!;
      throw new Error(`fatal: unscripted ${key}`);
    },
    changed: (where) => changed.push(where),
  };
  return { doors: made, runs, changed };
}

describe("the room panel's Git actions", () => {
  it("wait for an agent's task that holds the checkout, running nothing meanwhile", async () => {
    const fake = doors("/p", { "rev-parse --abbrev-ref HEAD": "main\n" });
    const model = createRoomGitModel(fake.doors, "main");
    const release = await checkoutLock.hold();
    try {
      model.ask({ kind: "pull" });
      await model.answer(true);
      expect(fake.runs).toEqual([]);
      expect(model.getState().notice?.text).toBe("An agent task is using this checkout. Try again when it ends.");
    } finally {
      release();
    }
    model.ask({ kind: "pull" });
    await model.answer(true);
    expect(fake.runs[0]).toBe("rev-parse --abbrev-ref HEAD");
  });

  it("run nothing until the member confirms, and nothing at all when they cancel", async () => {
    const fake = doors("/p", { "rev-parse --abbrev-ref HEAD": "main\n" });
    const model = createRoomGitModel(fake.doors, "main");
    model.ask({ kind: "pull" });
    expect(model.getState().confirm?.title).toBe("Pull teammates' pushes into main?");
    expect(model.getState().confirm?.detail).toContain("/p");
    expect(fake.runs).toEqual([]);
    await model.answer(false);
    expect(fake.runs).toEqual([]);

    model.ask({ kind: "pull" });
    await model.answer(true);
    expect(fake.runs.slice(0, 2)).toEqual(["rev-parse --abbrev-ref HEAD", "fetch origin main"]);
    expect(model.getState().notice?.text).toBe("main is up to date with origin.");
    expect(fake.changed).toEqual(["/p"]);
  });

  it.each([
    [null, "main", "Open the project folder of this room first."],
    ["/p", null, "This room has no shared branch to work on."],
    ["/p", "--exec=x", "This room has no shared branch to work on."],
  ])("without a project folder or a usable room branch nothing runs (%s, %s)", async (folder, branch, text) => {
    const fake = doors(folder);
    const model = createRoomGitModel(fake.doors, branch);
    model.ask({ kind: "push" });
    await model.answer(true);
    expect(fake.runs).toEqual([]);
    expect(model.getState().notice?.text).toBe(text);
  });

  it("a merge stays on this device when the room keeps agent work local", async () => {
    const fake = doors("/p");
    const model = createRoomGitModel({ ...fake.doors, keepLocal: () => true }, "main");
    model.ask({ kind: "merge", branch: "room/frontend/x" });
    expect(model.getState().confirm?.detail).toMatch(/The merge stays on this device\.$/);
  });
});

describe("keeping conflicts and committing chosen files", () => {
  // A pull whose merge stops at a conflict in app.ts.
  const conflicting = {
    "rev-parse --abbrev-ref HEAD": "main\n",
    "fetch origin main": "",
    "rev-parse --verify --quiet refs/remotes/origin/main^{commit}": "abc\n",
    "rev-list --left-right --count origin/main...HEAD": "1\t1\n",
    "diff --name-only --diff-filter=U": "app.ts\n",
    "merge --abort": "",
  };

  it.each([
    [false, "The merge was undone; nothing changed.", true],
    [true, "Resolve them in the Git panel, then commit.", false],
  ])("a conflicting pull with keep %s", async (keep, text, aborted) => {
    const fake = doors("/p", conflicting);
    const model = createRoomGitModel(fake.doors, "main");
    model.ask({ kind: "pull" });
    expect(model.getState().confirm?.keepConflicts).toBe(false);
    model.setKeepConflicts(keep);
    await model.answer(true);
    expect(model.getState().notice?.text).toBe(`Pulling main stopped at conflicts in app.ts. ${text}`);
    expect(fake.runs.includes("merge --abort")).toBe(aborted);
  });

  it("commits only the chosen changed files with the message, pushing when asked", async () => {
    const fake = doors("/p", {
      "status --porcelain=v1 -z --untracked-files=all": " M app.ts\0?? notes.md\0",
      "add -A -- app.ts": "",
      "commit -m Fix the header -- app.ts": "",
      "rev-parse --abbrev-ref HEAD": "main\n",
    });
    const model = createRoomGitModel(fake.doors, "main");
    await model.openCommit();
    expect(model.getState().commit?.paths.map((entry) => entry.path)).toEqual(["app.ts", "notes.md"]);
    expect(model.getState().commit?.push).toBe(true);
    model.choosePath("app.ts", true);
    model.setCommitMessage("  Fix the header ");
    model.setCommitPush(true);
    await model.commitChosen();
    expect(fake.runs).toContain("add -A -- app.ts");
    expect(fake.runs).toContain("commit -m Fix the header -- app.ts");
    // The push is not scripted: it fails, and the commit stays.
    expect(model.getState().notice).toEqual({
      text: "Committed 1 file on main (not pushed: unscripted push origin HEAD:main).",
      tone: "warning",
    });
    expect(model.getState().commit).toBeNull();
    expect(fake.changed).toEqual(["/p"]);
  });

  it("has nothing to offer in a clean checkout", async () => {
    const fake = doors("/p", { "status --porcelain=v1 -z --untracked-files=all": "" });
    const model = createRoomGitModel(fake.doors, "main");
    await model.openCommit();
    expect(model.getState().commit).toBeNull();
    expect(model.getState().notice?.text).toBe("Nothing to commit: this checkout has no changed files.");
  });
});

describe("role branches in the panel", () => {
  it("are read on refresh when the room's rules give roles their own branch", async () => {
    const fake = doors("/p", {
      "rev-parse --abbrev-ref HEAD": "main\n",
      "rev-list --left-right --count origin/main...HEAD": "0\t0\n",
      "status --porcelain=v1 -z --untracked-files=all": "",
      "rev-parse --verify --quiet refs/remotes/origin/main^{commit}": "a\n",
      "for-each-ref --sort=-committerdate --format=%(refname)%1f%(refname:short)%1f%(subject)%1f%(authorname)%1f%(committerdate:unix)%1e refs/heads refs/remotes/origin":
        "",
      "rev-parse --verify --quiet refs/remotes/origin/web^{commit}": "b\n",
      "rev-list --left-right --count origin/main...origin/web": "1\t2\n",
      "diff --name-only origin/main...origin/web": "web/a.ts\n",
    });
    const model = createRoomGitModel(fake.doors, "main", [{ role: "FRONTEND", branch: "web" }]);
    await model.refresh();
    expect(model.getState().sync).toEqual({ branch: "main", ahead: 0, behind: 0, changed: 0 });
    expect(model.getState().roles?.branches).toEqual([
      { role: "FRONTEND", branch: "web", exists: true, ahead: 2, behind: 1, paths: ["web/a.ts"] },
    ]);
    expect(fake.runs).not.toContain("fetch origin");
  });
});
