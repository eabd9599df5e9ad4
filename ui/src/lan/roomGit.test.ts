import { describe, expect, it } from "vitest";
import {
  agentCommitMessage,
  branchesNotInRoomBranch,
  roleBranchReport,
  changeSummary,
  createPushProblem,
  mergeRoleBranch,
  mergeRoleResultText,
  prepareTaskBranch,
  pullResultText,
  pullRoomBranch,
  pushReason,
  pushResultText,
  pushRoomBranch,
  saveResultText,
  saveTaskWork,
  standingRow,
  switchToBranch,
  taskBranchName,
  taskStartLine,
  type RoomGitRunner,
  type SaveOutcome,
  type TaskCheckout,
} from "./roomGit";
import { projectGitRunner } from "./roomGitModel";

type Answer = string | { fail: string };

/** A git that answers each command line from a script (a list is answered in turn, its last entry repeating). */
function fakeGit(script: Record<string, Answer | Answer[]>) {
  const calls: string[] = [];
  const queues = new Map(
    Object.entries(script).map(([key, value]) => [key, Array.isArray(value) ? [...value] : [value]]),
  );
  const git: RoomGitRunner = async (args) => {
    const key = args.join(" ");
    calls.push(key);
    const queue = queues.get(key);
    if (!queue) throw new Error(`fatal: unscripted ${key}`);
    const answer = queue.length > 1 ? queue.shift()! : queue[0]!;
    if (typeof answer === "string") return answer;
    throw new Error(answer.fail);
  };
  return { git, calls };
}

const ON = (branch: string) => ({ "rev-parse --abbrev-ref HEAD": `${branch}\n` });
const HAS = (ref: string) => ({ [`rev-parse --verify --quiet ${ref}^{commit}`]: "abc\n" });
const REJECTED = { fail: " ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs" };

describe("pulling the room branch", () => {
  it.each([
    {
      name: "no remote room branch: up to date",
      script: { ...ON("main") },
      calls: [
        "rev-parse --abbrev-ref HEAD",
        "fetch origin main",
        "rev-parse --verify --quiet refs/remotes/origin/main^{commit}",
      ],
      text: "main is up to date with origin.",
    },
    {
      name: "behind only: a fast-forward merge",
      script: {
        ...ON("main"),
        "fetch origin main": "",
        ...HAS("refs/remotes/origin/main"),
        "rev-list --left-right --count origin/main...HEAD": "2\t0\n",
        "merge --no-edit -m Merge origin/main into main origin/main": "",
      },
      calls: [
        "rev-parse --abbrev-ref HEAD",
        "fetch origin main",
        "rev-parse --verify --quiet refs/remotes/origin/main^{commit}",
        "rev-list --left-right --count origin/main...HEAD",
        "merge --no-edit -m Merge origin/main into main origin/main",
      ],
      text: "Merged 2 commits from origin/main (fast-forward).",
    },
    {
      name: "a conflict is aborted and named",
      script: {
        ...ON("main"),
        ...HAS("refs/remotes/origin/main"),
        "rev-list --left-right --count origin/main...HEAD": "1\t1\n",
        "merge --no-edit -m Merge origin/main into main origin/main": { fail: "CONFLICT (content)" },
        "diff --name-only --diff-filter=U": "src/a.ts\nsrc/b.ts\n",
        "merge --abort": "",
      },
      calls: [
        "rev-parse --abbrev-ref HEAD",
        "fetch origin main",
        "rev-parse --verify --quiet refs/remotes/origin/main^{commit}",
        "rev-list --left-right --count origin/main...HEAD",
        "merge --no-edit -m Merge origin/main into main origin/main",
        "diff --name-only --diff-filter=U",
        "merge --abort",
      ],
      text: "Pulling main stopped at conflicts in src/a.ts, src/b.ts. The merge was undone; nothing changed.",
    },
  ])("$name", async ({ script, calls, text }) => {
    const fake = fakeGit(script);
    expect(pullResultText(await pullRoomBranch(fake.git, "main"), "main")).toBe(text);
    expect(fake.calls).toEqual(calls);
  });

  it("refuses another branch, and passes on a failure that is not a conflict", async () => {
    await expect(pullRoomBranch(fakeGit(ON("feature")).git, "main")).rejects.toThrow(
      "Switch to main first (this checkout is on feature).",
    );
    const fake = fakeGit({
      ...ON("main"),
      ...HAS("refs/remotes/origin/main"),
      "rev-list --left-right --count origin/main...HEAD": "1\t0\n",
      "merge --no-edit -m Merge origin/main into main origin/main": {
        fail: "error: Your local changes to the following files would be overwritten by merge",
      },
      "diff --name-only --diff-filter=U": "",
    });
    await expect(pullRoomBranch(fake.git, "main")).rejects.toThrow(/would be overwritten/);
    expect(fake.calls).not.toContain("merge --abort");
  });

  it("refuses a room branch that could act as an option", async () => {
    const fake = fakeGit(ON("main"));
    await expect(pullRoomBranch(fake.git, "--upload-pack=touch x")).rejects.toThrow(/not a branch name/);
    expect(fake.calls).toEqual([]);
  });
});

describe("pushing the room branch", () => {
  const base = {
    "fetch origin main": "",
    ...HAS("refs/heads/main"),
    ...HAS("refs/remotes/origin/main"),
    "rev-list --count origin/main..main": "2\n",
  };
  it.each([
    {
      name: "nothing unpushed",
      script: { ...base, "rev-list --count origin/main..main": "0\n" },
      text: "Nothing to push: main has no commits that origin lacks.",
      last: "rev-list --count origin/main..main",
    },
    {
      name: "pushed",
      script: { ...base, "push origin main:main": "" },
      text: "Pushed 2 commits to origin/main.",
      last: "push origin main:main",
    },
    {
      name: "rejected: pulls the teammate's push and pushes again",
      script: {
        ...base,
        ...ON("main"),
        "push origin main:main": [REJECTED, ""],
        "rev-list --left-right --count origin/main...HEAD": "1\t2\n",
        "merge --no-edit -m Merge origin/main into main origin/main": "",
      },
      text: "Pushed 2 commits to origin/main, with a teammate's newer commits merged first.",
      last: "push origin main:main",
    },
    {
      name: "rejected with a conflicting teammate push",
      script: {
        ...base,
        ...ON("main"),
        "push origin main:main": REJECTED,
        "rev-list --left-right --count origin/main...HEAD": "1\t2\n",
        "merge --no-edit -m Merge origin/main into main origin/main": { fail: "CONFLICT" },
        "diff --name-only --diff-filter=U": "a.txt\n",
        "merge --abort": "",
      },
      text: "A teammate pushed to main first and their work conflicts in a.txt. The merge was undone; nothing was pushed.",
      last: "merge --abort",
    },
    {
      name: "no remote to push to",
      script: {
        ...base,
        "push origin main:main": {
          fail: "fatal: 'origin' does not appear to be a git repository\nfatal: Could not read from remote repository.",
        },
      },
      text: "Could not push main: 'origin' does not appear to be a git repository",
      last: "push origin main:main",
    },
  ])("$name", async ({ script, text, last }) => {
    const fake = fakeGit(script);
    expect(pushResultText(await pushRoomBranch(fake.git, "main"), "main")).toBe(text);
    expect(fake.calls.at(-1)).toBe(last);
  });

  it("a rejected push from another branch asks to switch first", async () => {
    const fake = fakeGit({ ...base, ...ON("feature"), "push origin main:main": REJECTED });
    await expect(pushRoomBranch(fake.git, "main")).rejects.toThrow(
      "a teammate pushed to main first; switch to it to merge their work",
    );
  });

  it("without a remote copy every commit of the room branch counts", async () => {
    const fake = fakeGit({ ...HAS("refs/heads/main"), "rev-list --count main": "3\n", "push origin main:main": "" });
    expect(pushResultText(await pushRoomBranch(fake.git, "main"), "main")).toBe("Pushed 3 commits to origin/main.");
  });
});

describe("switching branches", () => {
  it("never switches over uncommitted files", async () => {
    const fake = fakeGit({
      ...ON("main"),
      "status --porcelain=v1 -z --untracked-files=all": " M a.txt\0?? b.txt\0",
    });
    await expect(switchToBranch(fake.git, "dev")).rejects.toThrow(
      "This checkout is on main with 2 uncommitted files, so Tovrane will not switch it to dev. Commit or set them aside, then switch.",
    );
    expect(fake.calls.some((call) => call.startsWith("switch"))).toBe(false);
  });

  it.each([
    [{ ...HAS("refs/heads/dev") }, undefined, "switch dev"],
    [{ ...HAS("refs/remotes/origin/dev") }, undefined, "switch -c dev --track origin/dev"],
    [{ ...HAS("refs/heads/main") }, "main", "switch -c dev main"],
  ])("a local, remote or new branch: %#", async (refs, from, last) => {
    const fake = fakeGit({ ...ON("main"), "status --porcelain=v1 -z --untracked-files=all": "", ...refs, [last]: "" });
    await switchToBranch(fake.git, "dev", from ? { from } : {});
    expect(fake.calls.at(-1)).toBe(last);
  });

  it("names what is missing", async () => {
    const fake = fakeGit({ ...ON("main"), "status --porcelain=v1 -z --untracked-files=all": "" });
    await expect(switchToBranch(fake.git, "dev")).rejects.toThrow("dev does not exist on this device or on origin.");
    await expect(switchToBranch(fake.git, "dev", { from: "base" })).rejects.toThrow(
      "Cannot create dev: base does not exist on this device or on origin.",
    );
  });
});

describe("an agent's task branch", () => {
  it("is named from the role and the end of the task id", () => {
    expect(taskBranchName("FULL_STACK", "task-1700000000000-Ab3x9Q")).toBe("room/full-stack/ask-1700000000000-ab3x9q");
    expect(taskBranchName("BACKEND", "--")).toBe("room/backend/task");
  });

  it("starts from the latest room branch and notes the member's own changes", async () => {
    const fake = fakeGit({
      "rev-parse --abbrev-ref HEAD": "main\n",
      ...HAS("refs/remotes/origin/main"),
      "rev-list --left-right --count origin/main...HEAD": "1\t0\n",
      "merge --ff-only origin/main": "",
      "status --porcelain=v1 -z --untracked-files=all": " M notes.md\0",
      "rev-parse HEAD": "c0ffee\n",
      "switch -C room/backend/t1": "",
    });
    const checkout = await prepareTaskBranch(fake.git, { roomBranch: "main", role: "BACKEND", taskId: "t1" });
    expect(checkout).toEqual({
      roomBranch: "main",
      taskBranch: "room/backend/t1",
      base: "c0ffee",
      before: ["notes.md"],
      resumed: false,
      adopted: false,
    });
    expect(fake.calls.at(-1)).toBe("switch -C room/backend/t1");
  });

  it("refuses to start when the room branch moved on and has local commits", async () => {
    const fake = fakeGit({
      ...ON("main"),
      ...HAS("refs/remotes/origin/main"),
      "rev-list --left-right --count origin/main...HEAD": "1\t1\n",
      "merge --ff-only origin/main": { fail: "fatal: Not possible to fast-forward, aborting." },
    });
    await expect(prepareTaskBranch(fake.git, { roomBranch: "main", role: "BACKEND", taskId: "t1" })).rejects.toThrow(
      "main has local commits that are not on origin, and the remote moved on. Pull and push from the Git panel first.",
    );
  });

  const checkout: TaskCheckout = {
    roomBranch: "main",
    taskBranch: "room/backend/t1",
    base: "c0ffee",
    before: ["notes.md"],
    resumed: false,
    adopted: false,
  };
  const message = (nameStatus: string) => changeSummary(nameStatus);

  it("saving a turn that changed nothing removes the task branch", async () => {
    const fake = fakeGit({
      ...ON("room/backend/t1"),
      "status --porcelain=v1 -z --untracked-files=all": " M notes.md\0",
      "rev-list --count c0ffee..HEAD": "0\n",
      "switch main": "",
      "branch -D room/backend/t1": "",
    });
    const outcome = await saveTaskWork(fake.git, checkout, { agentPaths: [], message, push: true, merge: true });
    expect(saveResultText(outcome, "room/backend/t1", "main")).toBe(
      "No code changes; removed task branch room/backend/t1",
    );
    expect(fake.calls.some((call) => call.startsWith("add") || call.startsWith("commit"))).toBe(false);
  });

  const commitLine = "commit -m Add new.ts, .env.example; update server.ts -- api/server.ts api/new.ts .env.example";
  const dirty = {
    [commitLine]: "",
    ...ON("room/backend/t1"),
    "status --porcelain=v1 -z --untracked-files=all": [
      " M notes.md",
      " M api/server.ts",
      "?? api/new.ts",
      "?? node_modules/x/index.js",
      "?? .env",
      "?? .env.example",
      "M  staged-by-member.txt",
      "",
    ].join("\0"),
    "-c core.quotePath=false check-ignore -- api/server.ts api/new.ts .env.example": { fail: "" },
    "add -A -- api/server.ts api/new.ts .env.example": "",
    "diff --cached --name-status -- api/server.ts api/new.ts .env.example":
      "M\tapi/server.ts\nA\tapi/new.ts\nA\t.env.example\n",
    "rev-list --count c0ffee..HEAD": "1\n",
    "diff --name-only c0ffee HEAD": "api/server.ts\napi/new.ts\n.env.example\n",
    "switch main": "",
    "fetch origin main": "",
    ...HAS("refs/remotes/origin/main"),
    "merge --ff-only origin/main": "",
    "rev-parse HEAD": "c0ffee\n",
    "merge --no-edit room/backend/t1": "",
    "diff --name-only --diff-filter=D c0ffee HEAD": "",
    "branch -D room/backend/t1": "",
    "push origin --delete room/backend/t1": "",
  };

  it.each([
    {
      name: "merged and pushed, leaving out dependencies and secrets",
      script: { ...dirty, "push origin HEAD:main": "" },
      push: true,
      text: "Merged 1 commit(s) from room/backend/t1 into main and pushed. Left out of the commit: node_modules/, .env (add them to .gitignore)",
    },
    {
      name: "kept on this device when the room keeps work local",
      script: dirty,
      push: false,
      text: "Merged 1 commit(s) from room/backend/t1 into main (not pushed yet). Left out of the commit: node_modules/, .env (add them to .gitignore)",
    },
    {
      name: "a rejected push pulls and pushes again",
      script: {
        ...dirty,
        "push origin HEAD:main": [REJECTED, ""],
        "pull --no-rebase --no-edit origin main": "",
      },
      push: true,
      text: "Merged 1 commit(s) from room/backend/t1 into main and pushed. Left out of the commit: node_modules/, .env (add them to .gitignore)",
    },
    {
      name: "a push that fails for good names its reason",
      script: {
        ...dirty,
        "push origin HEAD:main": { fail: "fatal: unable to access 'https://h/x.git/': Could not resolve host: h" },
      },
      push: true,
      text: "Merged 1 commit(s) from room/backend/t1 into main (not pushed: unable to access 'https://h/x.git/': Could not resolve host: h). Left out of the commit: node_modules/, .env (add them to .gitignore)",
    },
  ])("$name", async ({ script, push, text }) => {
    const fake = fakeGit(script);
    const outcome = await saveTaskWork(fake.git, checkout, { agentPaths: [], message, push, merge: true });
    expect(saveResultText(outcome, "room/backend/t1", "main")).toBe(text);
    // The member's own change and what they staged stay out of the agent's commit.
    expect(fake.calls).toContain(commitLine);
    expect(fake.calls.includes("push origin HEAD:main")).toBe(push);
  });

  it("a file the member changed before the turn goes in when the agent touched it too", async () => {
    const fake = fakeGit({
      ...dirty,
      "status --porcelain=v1 -z --untracked-files=all": " M notes.md\0",
      "-c core.quotePath=false check-ignore -- notes.md": { fail: "" },
      "add -A -- notes.md": "",
      "diff --cached --name-status -- notes.md": "M\tnotes.md\n",
      "commit -m Update notes.md -- notes.md": "",
      "push origin HEAD:main": "",
    });
    await saveTaskWork(fake.git, checkout, { agentPaths: ["./notes.md"], message, push: true, merge: true });
    expect(fake.calls).toContain("commit -m Update notes.md -- notes.md");
  });

  it("a conflicting merge is aborted and the task branch pushed for the lead", async () => {
    const fake = fakeGit({
      ...dirty,
      "merge --no-edit room/backend/t1": { fail: "CONFLICT (content): Merge conflict in api/server.ts" },
      "diff --name-only --diff-filter=U": "api/server.ts\n",
      "merge --abort": "",
      "push -u origin room/backend/t1": "",
    });
    const outcome = await saveTaskWork(fake.git, checkout, { agentPaths: [], message, push: true, merge: true });
    expect(saveResultText(outcome, "room/backend/t1", "main")).toBe(
      "Could not merge room/backend/t1 into main: conflicts in api/server.ts. The task branch is pushed for the lead to merge.",
    );
    expect(fake.calls).toContain("merge --abort");
    expect(fake.calls).not.toContain("branch -D room/backend/t1");
  });

  it("a stopped turn keeps its commits on the task branch", async () => {
    const fake = fakeGit({ ...dirty, "push -u origin room/backend/t1": "" });
    const outcome = await saveTaskWork(fake.git, checkout, { agentPaths: [], message, push: true, merge: false });
    expect(saveResultText(outcome, "room/backend/t1", "main")).toBe(
      "Kept 1 commit(s) on room/backend/t1 because the run did not finish (pushed)",
    );
    expect(fake.calls.at(-1)).toBe("switch main");
  });

  it("does nothing when the agent left the task branch", async () => {
    const fake = fakeGit(ON("main"));
    const outcome = await saveTaskWork(fake.git, checkout, { agentPaths: [], message, push: true, merge: true });
    expect(saveResultText(outcome, "room/backend/t1", "main")).toBe(
      "Left the task branch as is because the agent left the checkout on main",
    );
  });
});

describe("merging a role branch", () => {
  it("a conflict is aborted and the checkout returns to where it was", async () => {
    const fake = fakeGit({
      "rev-parse --abbrev-ref HEAD": ["feature\n", "feature\n", "main\n"],
      "status --porcelain=v1 -z --untracked-files=all": "",
      ...HAS("refs/heads/main"),
      "switch main": "",
      ...HAS("refs/remotes/origin/main"),
      "merge --ff-only origin/main": "",
      ...HAS("refs/remotes/origin/room/frontend/x"),
      "rev-list --count HEAD..origin/room/frontend/x": "3\n",
      "merge --no-edit -m Merge room/frontend/x (frontend) into main origin/room/frontend/x": { fail: "CONFLICT" },
      "diff --name-only --diff-filter=U": "web/app.tsx\n",
      "merge --abort": "",
      "switch feature": "",
    });
    const outcome = await mergeRoleBranch(fake.git, "main", "room/frontend/x", { role: "FRONTEND", push: true });
    expect(mergeRoleResultText(outcome, "room/frontend/x", "main")).toBe(
      "Could not merge room/frontend/x into main: conflicts in web/app.tsx. The merge was undone.",
    );
    expect(fake.calls.slice(-2)).toEqual(["merge --abort", "switch feature"]);
  });
});

describe("commit messages", () => {
  it("30 renames under src keep the folder and the verb within 72 characters", () => {
    const renames = Array.from({ length: 30 }, (_, i) => `R100\tsrc/old${i}.ts\tsrc/component-number-${i}.ts`).join(
      "\n",
    );
    const summary = changeSummary(renames);
    expect(summary.startsWith("src: rename ")).toBe(true);
    expect(summary.length).toBeLessThanOrEqual(72);
    expect(summary).toMatch(/ and \d+ more$/);
  });

  it.each([
    ["", "Update files"],
    ["M\ta.ts\nA\tb/c.ts", "Add c.ts; update a.ts"],
    ["D\tdocs/x.md", "docs: remove x.md"],
  ])("%j reads %j", (nameStatus, summary) => expect(changeSummary(nameStatus)).toBe(summary));

  it("names the agent, the asker, the reply and the task", () => {
    expect(
      agentCommitMessage({
        nameStatus: "M\tapi/a.ts",
        unfinished: false,
        agent: "backend-agent",
        asker: "Ana",
        request: "Add **paging** to\n\n```ts\ncode\n```\n the list",
        reply: "Paging is in.\n\nDetails follow.",
        taskId: "task-1",
      }),
    ).toBe(
      "api: update a.ts\n\nBy @backend-agent, asked by Ana: Add paging to the list\n\nPaging is in.\n\nRoom task: task-1",
    );
    expect(
      agentCommitMessage({
        nameStatus: "",
        unfinished: true,
        agent: "a",
        asker: "@b",
        request: "x".repeat(300),
        taskId: "t",
      }).split("\n\n")[0],
    ).toBe("WIP: Update files");
  });
});

describe("team standing", () => {
  const presence = {
    name: "Ana",
    deviceId: "d",
    roomBranch: "main",
    branch: "main",
    ahead: 0,
    behind: 0,
    dirty: 0,
    working: null,
    updatedAtMs: 1_000_000,
  };
  it.each([
    [{}, "In sync with main", false],
    [{ behind: 2 }, "2 commits behind main", true],
    [{ ahead: 1 }, "1 commit on main not pushed yet", true],
    [{ ahead: 2, behind: 3 }, "2 commits not pushed, and 3 behind main", true],
    [{ branch: "dev" }, "On dev — the room uses main", true],
    [{ branch: "room/x/y", working: { agent: "x-agent" } }, "@x-agent is working on a task", false],
  ])("%j: %s", (change, sentence, attention) => {
    const row = standingRow({ ...presence, ...change }, { viewer: false, nowMs: 1_000_000 });
    expect([row.sentence, row.attention]).toEqual([sentence, attention]);
  });
  it("says when a member was last seen", () => {
    expect(standingRow(presence, { viewer: false, nowMs: 1_000_000 + 7 * 60_000 }).stale).toBe(
      "Last seen 7m ago. They may be offline.",
    );
    expect(standingRow(null, { viewer: true, nowMs: 0 }).sentence).toBe("Checking your branch…");
  });
});

describe("the room's git runner", () => {
  it("runs only in the project folder, with hooks and prompting helpers off, and drops the exit-code lead", async () => {
    const runs: { args: string[]; cwd: string }[] = [];
    const git = projectGitRunner("/work/project", async (args, cwd) => {
      runs.push({ args, cwd });
      if (args.includes("push")) throw "Git exited with code 1: error: failed to push some refs";
      return "ok";
    });
    expect(await git(["merge", "--no-edit", "dev"])).toBe("ok");
    await expect(git(["push", "origin", "main:main"])).rejects.toThrow(/^error: failed to push some refs$/);
    // Each step first reads the folder's own settings (which run nothing).
    const steps = runs.filter((run) => !run.args.includes("--show-scope"));
    expect(runs.length - steps.length).toBe(2);
    for (const run of runs) expect(run.cwd).toBe("/work/project");
    for (const run of steps) {
      const joined = run.args.join(" ");
      for (const option of [
        "-c core.hooksPath=/dev/null",
        "-c core.fsmonitor=false",
        "-c credential.interactive=never",
        "-c core.askPass=",
        "-c commit.gpgSign=false",
      ])
        expect(joined).toContain(option);
    }
    expect(steps[0]!.args.slice(-3)).toEqual(["merge", "--no-edit", "dev"]);
  });
});

describe("branches against the room branch", () => {
  it("reports each role's branch, what it changed and where two roles overlap", async () => {
    const fake = fakeGit({
      "fetch origin": "",
      ...HAS("refs/remotes/origin/main"),
      ...HAS("refs/remotes/origin/room/frontend/a"),
      ...HAS("refs/heads/backend-work"),
      "rev-list --left-right --count origin/main...origin/room/frontend/a": "0\t2\n",
      "rev-list --left-right --count origin/main...backend-work": "3\t1\n",
      "diff --name-only origin/main...origin/room/frontend/a": "web/app.tsx\nshared/types.ts\n",
      "diff --name-only origin/main...backend-work": "shared/types.ts\n",
    });
    const report = await roleBranchReport(fake.git, "main", [
      { role: "FRONTEND", branch: "room/frontend/a" },
      { role: "BACKEND", branch: "backend-work" },
      { role: "DESIGNER", branch: "design" },
    ]);
    expect(report.branches.map(({ role, exists, ahead, behind }) => [role, exists, ahead, behind])).toEqual([
      ["FRONTEND", true, 2, 0],
      ["BACKEND", true, 1, 3],
      ["DESIGNER", false, 0, 0],
    ]);
    expect(report.overlaps).toEqual([{ path: "shared/types.ts", roles: ["FRONTEND", "BACKEND"] }]);
  });

  it("lists branches with commits the room branch lacks, newest first, by the copy with more", async () => {
    const refs = [
      ["refs/heads/room/backend/t1", "room/backend/t1", "Local work", "Bo", "300"],
      ["refs/remotes/origin/room/backend/t1", "origin/room/backend/t1", "Pushed work", "Bo", "200"],
      ["refs/remotes/origin/main", "origin/main", "Base", "Al", "150"],
      ["refs/heads/old", "old", "Merged long ago", "Al", "100"],
      ["refs/remotes/origin/HEAD", "origin/HEAD", "Base", "Al", "150"],
    ]
      .map((fields) => fields.join("\x1f"))
      .join("\x1e\n");
    const fake = fakeGit({
      ...HAS("refs/remotes/origin/main"),
      "for-each-ref --sort=-committerdate --format=%(refname)%1f%(refname:short)%1f%(subject)%1f%(authorname)%1f%(committerdate:unix)%1e refs/heads refs/remotes/origin": `${refs}\x1e\n`,
      "rev-list --count origin/main..room/backend/t1": "1\n",
      "rev-list --count origin/main..origin/room/backend/t1": "2\n",
      "rev-list --count origin/main..old": "0\n",
    });
    expect(await branchesNotInRoomBranch(fake.git, "main")).toEqual([
      {
        name: "room/backend/t1",
        ref: "origin/room/backend/t1",
        commits: 2,
        subject: "Pushed work",
        author: "Bo",
        time: 200,
        task: true,
        where: "both",
      },
    ]);
  });
});

describe("work log texts", () => {
  const checkout = {
    roomBranch: "main",
    taskBranch: "room/backend/t1",
    base: "b",
    before: [],
    resumed: false,
    adopted: false,
  };
  it.each([
    [{}, undefined, "Started task branch room/backend/t1 from the latest main"],
    [{}, "api", "Started task branch room/backend/t1 from the latest main in api"],
    [{ resumed: true }, undefined, "Back on task branch room/backend/t1 with the work saved so far"],
    [
      { resumed: true, adopted: true },
      undefined,
      "Carrying on from room/backend/t1, which an earlier run left with unfinished work",
    ],
  ])("a task starts: %j %s", (change, repository, text) =>
    expect(taskStartLine({ ...checkout, ...change }, repository)).toBe(text),
  );

  it.each([
    [
      { kind: "conflict", files: [], pushed: false, pushError: "fatal: could not read Username\nmore" },
      "Could not merge room/backend/t1 into main: conflicts in some files. The task branch is kept on this device (could not read Username).",
    ],
    [
      { kind: "conflict", files: ["a", "b", "c", "d", "e", "f", "g"], pushed: false },
      "Could not merge room/backend/t1 into main: conflicts in a, b, c, d, e, f. The task branch is kept on this device.",
    ],
    [
      { kind: "merged", commits: 2, pushed: false, paths: [], leftOut: ["a", "b", "c", "d", "e", "f"] },
      "Merged 2 commit(s) from room/backend/t1 into main (not pushed yet). Left out of the commit: a, b, c, d and 2 more (add them to .gitignore)",
    ],
    [
      { kind: "saved", reason: "the run did not finish", commits: 3, pushed: false, pushError: "error: denied" },
      "Kept 3 commit(s) on room/backend/t1 because the run did not finish (denied)",
    ],
  ] as const)("%j", (outcome, text) =>
    expect(saveResultText({ ...outcome } as SaveOutcome, "room/backend/t1", "main")).toBe(text),
  );
});

describe("why a push failed", () => {
  const rejected = [
    "To file:///srv/team.git",
    " ! [rejected]        main -> main (fetch first)",
    "error: failed to push some refs to 'file:///srv/team.git'",
    "hint: Updates were rejected because the remote contains work that you do",
  ].join("\n");
  it.each([
    [rejected, "rejected (fetch first)"],
    [`Git exited with code 1: ${rejected.replace("fetch first", "non-fast-forward")}`, "rejected (non-fast-forward)"],
    [
      "To file:///srv/team.git\n ! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push",
      "remote rejected (pre-receive hook declined)",
    ],
    ["To file:///srv/team.git\nerror: src refspec main does not match any", "src refspec main does not match any"],
    [
      "\nfatal: 'origin' does not appear to be a git repository\nfatal: Could not read",
      "'origin' does not appear to be a git repository",
    ],
    ["To file:///srv/team.git", "To file:///srv/team.git"],
  ])("%j", (error, reason) => expect(pushReason(error)).toBe(reason));

  it("is what the commit notice names", () =>
    expect(
      saveResultText(
        { kind: "merged", commits: 1, pushed: false, paths: [], leftOut: [], pushError: rejected } as SaveOutcome,
        "room/backend/t1",
        "main",
      ),
    ).toBe("Merged 1 commit(s) from room/backend/t1 into main (not pushed: rejected (fetch first))"));
});

describe("the latest push problem the presence tells", () => {
  it("is the last failed push's reason, cut as git's first line, until a push succeeds", () => {
    const problem = createPushProblem();
    let heard = 0;
    problem.subscribe(() => (heard += 1));
    const steps: [{ pushed: boolean; pushError?: string }, string | null][] = [
      [{ pushed: false }, null],
      [
        { pushed: false, pushError: "fatal: unable to access 'x': Could not resolve host\nmore" },
        "unable to access 'x': Could not resolve host",
      ],
      // A step that pushed nothing (work kept on this device) leaves it as it was.
      [{ pushed: false }, "unable to access 'x': Could not resolve host"],
      [{ pushed: false, pushError: `error: ${"n".repeat(300)}` }, "n".repeat(160)],
      [{ pushed: true }, null],
    ];
    for (const [result, expected] of steps) {
      problem.note(result);
      expect(problem.current()).toBe(expected);
    }
    expect(heard).toBe(3);
  });
});
