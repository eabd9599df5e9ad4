// The agent's task branch on real repositories made by the real git, through
// the room's own runner: what goes into the commit, what reaches the shared
// branch when a teammate pushed first, and that the checkout's own programs
// (hooks, file-system monitor, diff drivers) never run.

import { afterAll, describe, expect, it } from "vitest";
import {
  armRepositoryPrograms,
  makeBareRepository,
  makeRepository,
  realGit,
  removeRepositories,
} from "../testing/testRepositories.mjs";
import { changeSummary, prepareTaskBranch, saveResultText, saveTaskWork } from "./roomGit";
import { projectGitRunner } from "./roomGitModel";

afterAll(removeRepositories);

describe("an agent's task on real repositories", { timeout: 120_000 }, () => {
  it("commits only the agent's files, merges after a teammate's push and pushes, with no program of the checkout run", async () => {
    const bare = makeBareRepository();
    const member = makeRepository();
    member.write("notes.md", "mine\n");
    member.write("api/old.ts", "old\n");
    member.git("add", ".");
    member.git("commit", "-q", "-m", "Start");
    member.git("remote", "add", "origin", bare);
    member.git("push", "-q", "-u", "origin", "main");
    const ran = armRepositoryPrograms(member);
    // The test's own runs keep the armed programs off too, so that any record is the room's.
    const quiet = (...args: string[]) =>
      member.git("-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", ...args);
    quiet("add", ".gitattributes");
    quiet("commit", "-q", "-m", "Attributes");
    quiet("push", "-q");

    // A teammate pushes first.
    const teammate = makeRepository();
    teammate.git("remote", "add", "origin", bare);
    teammate.git("pull", "-q", "origin", "main");
    teammate.write("web/page.txt", "page\n");
    teammate.git("add", ".");
    teammate.git("commit", "-q", "-m", "Page");
    teammate.git("push", "-q", "origin", "HEAD:main");

    const git = projectGitRunner(member.dir, realGit);
    member.write("notes.md", "mine, not yet committed\n");
    const checkout = await prepareTaskBranch(git, { roomBranch: "main", role: "BACKEND", taskId: "task-42" });
    expect(checkout.taskBranch).toBe("room/backend/task-42");
    expect(checkout.before).toEqual(["notes.md"]);

    // The agent's turn.
    member.write("api/server.ts", "export {};\n");
    member.write("api/old.txt", "renamed text\n");
    quiet("rm", "-q", "api/old.ts");
    member.write("node_modules/x/index.js", "x\n");
    member.write(".env", "TOKEN=1\n");
    member.write(".env.example", "TOKEN=\n");

    const outcome = await saveTaskWork(git, checkout, {
      agentPaths: ["api/server.ts", "api/old.txt", "api/old.ts", ".env", ".env.example"],
      message: changeSummary,
      push: true,
      merge: true,
    });
    expect(saveResultText(outcome, checkout.taskBranch, "main")).toBe(
      "Merged 1 commit(s) from room/backend/task-42 into main and pushed. Left out of the commit: .env, node_modules/ (add them to .gitignore)",
    );
    const shared = (await realGit(["ls-tree", "-r", "--name-only", "main"], bare)).trim().split("\n");
    expect(shared.sort()).toEqual([
      ".env.example",
      ".gitattributes",
      "api/old.txt",
      "api/server.ts",
      "notes.md",
      "web/page.txt",
    ]);
    expect(await realGit(["show", "main:notes.md"], bare)).toBe("mine\n");
    // The member's change stays in the work tree, uncommitted; the task branch is gone here and there.
    expect(member.read("notes.md")).toBe("mine, not yet committed\n");
    expect(quiet("rev-parse", "--abbrev-ref", "HEAD").trim()).toBe("main");
    expect(quiet("branch", "--list", "room/*").trim()).toBe("");
    expect((await realGit(["branch", "--list", "room/*"], bare)).trim()).toBe("");
    expect(ran()).toBe("");
  });
});
