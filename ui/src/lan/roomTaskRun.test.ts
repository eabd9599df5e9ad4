import { describe, expect, it } from "vitest";
import type { RoomGitRunner } from "./roomGit";
import { defaultRules, reposSection, roleTarget, type RoomRules } from "./roomRules";
import { checkBeforeRun, createCheckoutLock, createOnceSender, planBeforeRun, taskAsker } from "./roomTaskRun";

const room = { remoteUrl: "git@github.com:team/web.git", branchName: "main" };
const withRepos = (change: Partial<RoomRules> = {}): RoomRules => ({
  ...defaultRules(),
  repos: [
    { id: "web", name: "web", remoteUrl: "https://github.com/team/web", branch: "main" },
    { id: "api", name: "api", remoteUrl: "https://github.com/team/api.git", branch: "develop" },
  ],
  roleGit: { BACKEND: { repoId: "api" }, FRONTEND: { branch: "frontend-work" } },
  updatedAtMs: 5,
  ...change,
});

describe("before a room task runs", () => {
  const plain = roleTarget(null, "BACKEND", room);
  const api = roleTarget(withRepos(), "BACKEND", room);
  const front = roleTarget(withRepos(), "FRONTEND", room);
  it.each([
    // target, workspace remote, current branch, role, plan
    ["no room branch", null, null, "main", "BACKEND", { kind: "run", target: null }],
    ["on the room branch", plain, null, "main", "BACKEND", { kind: "run" }],
    ["on its own task branch", plain, null, "room/backend/t1", "BACKEND", { kind: "run" }],
    ["on another role's task branch", plain, null, "room/frontend/t1", "BACKEND", { kind: "switch", branch: "main" }],
    ["on a feature branch", plain, null, "feature", "BACKEND", { kind: "switch", branch: "main" }],
    ["branch unreadable", plain, null, null, "BACKEND", { kind: "switch", branch: "main" }],
    ["its repository open", api, "ssh://git@github.com:22/team/api", "develop", "BACKEND", { kind: "run" }],
    [
      "another repository open",
      api,
      "https://github.com/team/web.git",
      "develop",
      "BACKEND",
      {
        kind: "paused",
        warning: "@backend-agent paused: open api, or a folder that contains it, before this agent can work.",
        system: "@backend-agent is waiting: Ben's device does not have api open.",
      },
    ],
    ["no repository open", api, null, null, "BACKEND", { kind: "paused" }],
    // A role branch is created from the room branch when it is missing.
    [
      "role branch",
      front,
      room.remoteUrl,
      "main",
      "FRONTEND",
      { kind: "switch", branch: "frontend-work", from: "main" },
    ],
    ["on the role branch", front, room.remoteUrl, "frontend-work", "FRONTEND", { kind: "run" }],
  ] as const)("%s", (_name, target, workspaceRemote, current, role, plan) => {
    expect(planBeforeRun({ target, workspaceRemote, current, role, owner: "Ben" })).toMatchObject(plan);
  });

  /** A checkout on `branch` whose commands answer from `answers` (a function of the joined arguments). */
  function checkout(branch: string, answers: (command: string) => string | Error = () => "") {
    const log: string[] = [];
    let current = branch;
    const git: RoomGitRunner = async (args) => {
      const command = args.join(" ");
      log.push(command);
      if (command === "rev-parse --abbrev-ref HEAD") return `${current}\n`;
      const answer = answers(command);
      if (answer instanceof Error) throw answer;
      const switched = /^switch (?:-c )?(\S+)/.exec(command);
      if (switched) current = switched[1]!;
      return answer;
    };
    return { git, log, current: () => current };
  }

  it("switches the checkout to the role's branch, creating it from the room branch, and says so", async () => {
    const missing = (command: string) => (command.startsWith("rev-parse --verify") ? new Error("") : "");
    const { git, log, current } = checkout("main", (command) =>
      command === "remote get-url origin"
        ? `${room.remoteUrl}\n`
        : command.includes("refs/heads/main")
          ? "abc"
          : missing(command),
    );
    const ready = await checkBeforeRun(git, { rules: withRepos(), role: "FRONTEND", owner: "Ben", room });
    expect(ready).toMatchObject({
      ready: true,
      notice: "Switched this checkout to frontend-work (new, from main) for @frontend-agent.",
    });
    expect(current()).toBe("frontend-work");
    expect(log).toContain("switch -c frontend-work main");
  });

  it("a switch that fails pauses the agent and tells the room where the checkout stands", async () => {
    const { git, current } = checkout("feature", (command) => (command.startsWith("status") ? " M a.ts\0" : ""));
    const ready = await checkBeforeRun(git, { rules: null, role: "BACKEND", owner: "Ben", room });
    expect(ready).toEqual({
      ready: false,
      warning:
        "@backend-agent paused: This checkout is on feature with 1 uncommitted file, so Tovrane will not switch it to main. Commit or set them aside, then switch.",
      system: "@backend-agent is waiting: Ben's checkout is on feature, not main.",
    });
    expect(current()).toBe("feature");
  });

  it("the room hears each waiting text once per task", async () => {
    const said: string[] = [];
    const once = createOnceSender(async (text) => void said.push(text));
    await once("t1", "waiting");
    await once("t1", "waiting");
    await once("t2", "waiting");
    expect(said).toEqual(["waiting", "waiting"]);
  });

  it("one holder of the checkout at a time, in turn", async () => {
    const lock = createCheckoutLock();
    const order: string[] = [];
    const first = await lock.hold();
    const second = lock.hold().then((release) => {
      order.push("second");
      release();
    });
    await Promise.resolve();
    expect(lock.held()).toBe(true);
    order.push("first");
    first();
    first();
    await second;
    expect(order).toEqual(["first", "second"]);
    expect(lock.held()).toBe(false);
  });

  it.each([
    [{ routedBy: "agent", senderRole: "FRONTEND", senderName: "Ana" }, "@frontend-agent"],
    [{ routedBy: "mention", senderRole: "FRONTEND", senderName: "Ana" }, "Ana"],
    [{ senderRole: "FRONTEND", senderName: " " }, "Frontend"],
  ])("the asker of %o is %s", (task, asker) => {
    expect(taskAsker(task)).toBe(asker);
  });
});

describe("the repositories section of a task's prompt", () => {
  it("is left out when the room names neither repositories nor role branches", () => {
    expect(reposSection(null, "BACKEND", room)).toBe("");
    expect(reposSection({ ...defaultRules(), lanes: { BACKEND: ["api"] } }, "BACKEND", room)).toBe("");
  });

  it("lists each repository with its roles, other roles' own branches, and this agent's place", () => {
    const text = reposSection(withRepos({ lanes: { DESIGNER: ["docs"] } }), "BACKEND", room, "/home/ben/api");
    expect(text.split("\n")).toEqual([
      "Repositories and branches in this room:",
      "- web: github.com/team/web, branch main; @frontend-agent, @designer-agent work here",
      "- api: github.com/team/api, branch develop; @backend-agent works here",
      "- @frontend-agent works on its own branch frontend-work, which is merged into main.",
      "You (@backend-agent) work in api (on this device: /home/ben/api) on develop.",
      "When a change crosses repositories, describe it completely in your handoff (method, path, request and response fields, examples) instead of pointing at files the other agent cannot see.",
    ]);
  });

  it("names the shared branch to an agent on a branch of its own", () => {
    const rules = { ...defaultRules(), roleGit: { FRONTEND: { branch: "frontend-work" } }, updatedAtMs: 1 };
    expect(reposSection(rules, "FRONTEND", room)).toBe(
      "Repositories and branches in this room:\nYou (@frontend-agent) work on frontend-work, your own branch; the room's shared branch is main.",
    );
  });
});
