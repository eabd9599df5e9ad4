// The git panel's model on real repositories made by the real git: what a
// refresh loads, one action at a time, the questions an action asks, and the
// refusals that run no git at all.

import { afterAll, describe, expect, it } from "vitest";
import { createGitPanelModel, panelView, type GitPanelDoors } from "./gitPanelModel";
import { worktreeChangesAnnounced } from "./worktreeChange";
import { GitService } from "./GitService";
import type { TrustAsker, TrustQuestion } from "../frame/gitSettingsTrust";
import {
  gitWithoutIdentity,
  makeRepository,
  realGit,
  removeRepositories,
  type TestRepository,
} from "../testing/testRepositories.mjs";

afterAll(async () => {
  // Work-tree announcements go out 250 ms after a run: let them land while the page still exists.
  await worktreeChangesAnnounced();
  removeRepositories();
});

function setUp(
  repo: TestRepository,
  doors: Partial<GitPanelDoors> = {},
  runner = realGit,
  folder = repo.dir,
  ask?: TrustAsker,
) {
  const chosen: string[] = [];
  const model = createGitPanelModel({
    projectPath: folder,
    folder,
    service: ask ? new GitService(folder, runner, ask) : new GitService(folder, runner),
    doors: {
      pickFolder: () => Promise.resolve(null),
      findGitProjects: () => Promise.resolve([]),
      chooseFolder: (_project, folder) => chosen.push(folder),
      copyText: () => Promise.resolve(),
      ...doors,
    },
    onFolderChosen: () => chosen.push("(chosen)"),
  });
  return { model, chosen };
}

/** Answers the next question the model asks. */
async function answer(model: ReturnType<typeof createGitPanelModel>, yes: boolean) {
  for (let tries = 0; tries < 200 && model.getState().confirmation === null; tries += 1)
    await new Promise((resolve) => setTimeout(resolve, 5));
  const asked = model.getState().confirmation;
  model.answerConfirmation(yes);
  return asked;
}

describe("the git panel's model", { timeout: 120_000 }, () => {
  it("shows the 20 newest commits of a longer history", async () => {
    const repo = makeRepository();
    for (let index = 1; index <= 23; index += 1) repo.git("commit", "-q", "--allow-empty", "-m", `Step ${index}`);
    const { model } = setUp(repo);
    await model.refresh();
    const shown = model.history.getSnapshot().commits.map((commit) => commit.message);
    expect(shown).toEqual(Array.from({ length: 20 }, (_, at) => `Step ${23 - at}`));
  });

  it("loads the repository, stages and commits, one action at a time", async () => {
    const repo = makeRepository();
    repo.write("a.txt", "one\n");
    repo.git("add", ".");
    repo.git("commit", "-q", "-m", "First");
    repo.write("a.txt", "two\n");
    repo.write("new.txt", "new\n");
    const { model } = setUp(repo);

    await model.refresh();
    let view = panelView(model.getState());
    expect(model.getState().repo).toMatchObject({ isRepo: true });
    expect(view.unstaged.map((entry) => entry.path).sort()).toEqual(["a.txt", "new.txt"]);
    expect(view.staged).toEqual([]);
    expect(model.getState().statusLoaded).toBe(true);
    expect(model.history.getSnapshot().commits.map((commit) => commit.message)).toEqual(["First"]);

    // A second action while one runs is dropped.
    const first = model.stageAll();
    const second = model.stage(view.unstaged[0]!);
    expect(model.getState()).toMatchObject({ busy: true, message: { type: "info", title: "Staging all changes…" } });
    await Promise.all([first, second]);
    view = panelView(model.getState());
    expect(model.getState()).toMatchObject({ busy: false, message: { type: "success", title: "Staged all changes" } });
    expect(view.staged.map((entry) => entry.path).sort()).toEqual(["a.txt", "new.txt"]);

    model.setCommitText("  \n ");
    model.commit();
    expect(model.getState().busy).toBe(false);
    model.setCommitText("Second\n\nbody");
    model.commit();
    for (let tries = 0; tries < 400 && model.getState().busy; tries += 1)
      await new Promise((resolve) => setTimeout(resolve, 10));
    expect(model.getState()).toMatchObject({
      commitText: "",
      status: [],
      message: { type: "success", title: "Committed", detail: "Second" },
    });
    expect(repo.git("log", "--format=%s").trim()).toBe("Second\nFirst");
  });

  it("loads a commit's files once, however often it is opened", async () => {
    const repo = makeRepository();
    repo.write("a.txt", "one\n");
    repo.git("add", ".");
    repo.git("commit", "-q", "-m", "First");
    const ran: string[][] = [];
    const counting = (args: string[], cwd: string) => (ran.push(args), realGit(args, cwd));
    const { model } = setUp(repo, {}, counting);
    await model.refresh();
    const commit = model.history.getSnapshot().commits[0]!;
    const opened = async () => {
      model.toggleCommit(commit);
      for (let tries = 0; tries < 400 && model.getState().expanded[commit.hash] === "loading"; tries += 1)
        await new Promise((resolve) => setTimeout(resolve, 10));
      return model.getState().expanded[commit.hash];
    };
    expect(await opened()).toEqual([{ status: "A", path: "a.txt", additions: 1, deletions: 0 }]);
    model.toggleCommit(commit);
    expect(model.getState().expanded[commit.hash]).toBeUndefined();
    expect(await opened()).toEqual([{ status: "A", path: "a.txt", additions: 1, deletions: 0 }]);
    expect(ran.filter((args) => args.includes("diff-tree")).length).toBe(2); // its names, then its counts
  });

  it("says Git waits for the folder's trust, not that there is no repository, and asks again on request", async () => {
    const repo = makeRepository();
    repo.git("config", "core.gitProxy", "./proxy");
    const answers = [false, true];
    const asked: TrustQuestion[] = [];
    const ask = (question: TrustQuestion) => (asked.push(question), answers.shift() ?? false);
    const { model } = setUp(repo, {}, realGit, repo.dir, ask);

    await model.refresh();
    expect(model.getState()).toMatchObject({ repo: null, trustWait: expect.stringContaining('"core.gitproxy"') });
    // A refresh does not ask again by itself.
    await model.refresh();
    expect(asked.length).toBe(1);
    expect(model.getState().trustWait).not.toBeNull();

    await model.askAgain();
    expect(asked.length).toBe(2);
    expect(model.getState()).toMatchObject({ trustWait: null, repo: { isRepo: true } });
  });

  it("shows the reason where the folder's settings cannot be read", async () => {
    const repo = makeRepository();
    // Output that is no UTF-8 is a failure, as the back end's.
    repo.append(".git/config", [...new TextEncoder().encode('[filter "x"]\n\tclean = a '), 0xff, 10]);
    const { model } = setUp(repo);
    await model.refresh();
    expect(model.getState()).toMatchObject({
      repo: null,
      loadFailed: true,
      message: {
        type: "error",
        title: "Could not load repository",
        detail: expect.stringContaining("could not be read"),
      },
    });
  });

  it("shows git's own words when it does not know who commits, with no hint about staging", async () => {
    const repo = makeRepository();
    repo.write("a.txt", "one\n");
    repo.git("add", ".");
    const { model } = setUp(repo, {}, gitWithoutIdentity);
    await model.refresh();
    model.setCommitText("First");
    model.commit();
    for (let tries = 0; tries < 400 && model.getState().busy; tries += 1)
      await new Promise((resolve) => setTimeout(resolve, 10));
    const message = model.getState().message!;
    expect(message).toMatchObject({ type: "error", title: "Could not commit" });
    expect(message.detail).toMatch(/Please tell me who you are/);
    expect(message.recommendation).toMatch(/user\.name.*user\.email/);
    expect(message.recommendation).not.toMatch(/staged/);
  });

  it("asks before discarding and before deleting an unmerged branch, and refuses to push uncommitted work", async () => {
    const repo = makeRepository();
    repo.write("a.txt", "one\n");
    repo.git("add", ".");
    repo.git("commit", "-q", "-m", "First");
    repo.git("checkout", "-q", "-b", "side");
    repo.write("b.txt", "side\n");
    repo.git("add", ".");
    repo.git("commit", "-q", "-m", "Side");
    repo.git("checkout", "-q", "main");
    repo.write("a.txt", "changed\n");
    const { model } = setUp(repo);
    await model.refresh();

    model.push();
    expect(model.getState().message).toMatchObject({ type: "warning", title: "Uncommitted changes are not pushed" });

    const entry = panelView(model.getState()).unstaged[0]!;
    const kept = model.discard(entry);
    expect(await answer(model, false)).toMatchObject({ title: "Discard changes to a.txt?" });
    await kept;
    expect(repo.read("a.txt")).toBe("changed\n");
    const dropped = model.discard(entry);
    await answer(model, true);
    await dropped;
    expect(repo.read("a.txt")).toBe("one\n");
    expect(model.getState().status).toEqual([]);

    const side = model.getState().branches.find((summary) => summary.name === "side")!;
    const deletion = model.deleteBranch(side);
    expect(await answer(model, true)).toMatchObject({ title: "Delete the branch side?" });
    expect(await answer(model, false)).toMatchObject({ title: "side is not fully merged" });
    await deletion;
    expect(model.getState().message).toBeNull();
    expect(repo.git("branch", "--list", "side")).toContain("side");

    const forced = model.deleteBranch(side);
    await answer(model, true);
    await answer(model, true);
    await forced;
    expect(model.getState().message).toMatchObject({ type: "success", title: "Deleted side" });
    expect(repo.git("branch", "--list", "side").trim()).toBe("");
  });

  it("stages, unstages and discards from a folder below the repository's top, and unstages a whole rename", async () => {
    const repo = makeRepository();
    repo.write("app/main.txt", "one\n");
    repo.write("top.txt", "top\n");
    repo.write("old.txt", "old\n");
    repo.git("add", ".");
    repo.git("commit", "-q", "-m", "First");
    repo.write("app/main.txt", "two\n");
    repo.write("top.txt", "changed\n");
    repo.git("mv", "old.txt", "app/moved.txt");
    const { model } = setUp(repo, {}, realGit, `${repo.dir}/app`);
    await model.refresh();
    // git lists the changes from the repository's top.
    const row = (path: string, staged: boolean) =>
      panelView(model.getState())[staged ? "staged" : "unstaged"].find((entry) => entry.path === path)!;
    expect(model.service.resolvePath("app/main.txt")).toBe(`${repo.dir}/app/main.txt`);
    expect(model.service.resolvePath("top.txt")).toBe(`${repo.dir}/top.txt`);

    await model.stage(row("app/main.txt", false));
    expect(model.getState().message).toMatchObject({ type: "success", title: "Staged app/main.txt" });
    expect(await model.service.getDiff("app/main.txt", true)).toContain("+two");
    await model.unstage(row("app/main.txt", true));
    expect(row("app/main.txt", true)).toBeUndefined();
    // Neither half of the rename stays staged.
    expect(row("app/moved.txt", true)).toMatchObject({ status: "renamed", originalPath: "old.txt" });
    await model.unstage(row("app/moved.txt", true));
    expect(panelView(model.getState()).staged).toEqual([]);

    const discarding = model.discard(row("top.txt", false));
    await answer(model, true);
    await discarding;
    expect(repo.read("top.txt")).toBe("top\n");

    // Discarding a staged rename brings the file back under its old name.
    repo.git("add", "-A");
    await model.refresh();
    const renamed = model.discard(row("app/moved.txt", true));
    await answer(model, true);
    await renamed;
    expect(repo.read("old.txt")).toBe("old\n");
    // Nothing of the rename is left, staged or in the work tree.
    expect(panelView(model.getState()).staged.map((entry) => entry.path)).toEqual(["app/main.txt"]);
    expect(panelView(model.getState()).unstaged).toEqual([]);
  });

  it("keeps a chosen folder inside the project and reports a sign-in only to a message that asked for it", async () => {
    const repo = makeRepository();
    const outside = makeRepository();
    let picked = outside.dir;
    const { model, chosen } = setUp(repo, { pickFolder: () => Promise.resolve(picked) });

    await model.chooseOther();
    expect(model.getState().message).toMatchObject({
      title: "Choose a folder inside the project",
      detail: outside.dir,
    });
    picked = `${repo.dir}/sub`;
    await model.chooseOther();
    expect(chosen).toEqual([`${repo.dir}/sub`, "(chosen)"]);

    model.signedIn("octo");
    expect(model.getState().message?.title).toBe("Choose a folder inside the project");
    model.show({ type: "error", title: "Could not push", signIn: true });
    model.signedIn("octo");
    expect(model.getState().message).toMatchObject({ type: "success", title: "Signed in to GitHub as @octo" });
  });
});
