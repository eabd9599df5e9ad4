// End-to-end: two running instances in one nearby room, each on its own clone
// of one shared bare repository reached over file://. B's commit is pushed to
// the room branch from B's room panel and pulled into A's checkout from A's,
// each only after the person confirms, and with the clones' own hooks left
// unrun.
//
// The instances meet on a private network link of this run (lanNetns.mjs).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { openFrame } from "../lib/framePage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import {
  admitMember,
  createRoom,
  joinRoom,
  nameDevice,
  openRoomPanel,
  startPair,
  stopPair,
  useIdleModel,
  useScriptedModel,
} from "../lib/room.mjs";
import { toolCallStream } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-git-"));
const bare = path.join(work, "team.git");
const clones = { alpha: path.join(work, "alpha"), beta: path.join(work, "beta") };

const git = (cwd, ...args) =>
  execFileSync("git", args, {
    cwd,
    encoding: "utf8",
    stdio: "pipe",
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_TERMINAL_PROMPT: "0" },
  });

function setUpRepositories() {
  git(work, "init", "--bare", "--initial-branch=main", bare);
  const seed = path.join(work, "seed");
  git(work, "clone", "--quiet", `file://${bare}`, seed);
  for (const folder of [seed]) {
    git(folder, "config", "user.name", "Seed");
    git(folder, "config", "user.email", "seed@example.com");
  }
  git(seed, "symbolic-ref", "HEAD", "refs/heads/main");
  writeFileSync(path.join(seed, "README.md"), "# Team project\n");
  git(seed, "add", "README.md");
  git(seed, "commit", "--quiet", "-m", "Start");
  git(seed, "push", "--quiet", "origin", "main");
  for (const [name, folder] of Object.entries(clones)) {
    git(work, "clone", "--quiet", `file://${bare}`, folder);
    git(folder, "config", "user.name", name);
    git(folder, "config", "user.email", `${name}@example.com`);
    // Hooks a teammate's checkout may hold: the room's own runs must not start them.
    const hooks = path.join(folder, ".git", "hooks");
    mkdirSync(hooks, { recursive: true });
    for (const hook of ["post-merge", "pre-push", "pre-commit"]) {
      writeFileSync(path.join(hooks, hook), `#!/bin/sh\ntouch "${path.join(work, `${name}-${hook}-ran`)}"\nexit 1\n`);
      chmodSync(path.join(hooks, hook), 0o755);
    }
  }
}

setUpRepositories();
const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-git-home-")));
const { first, second, skip } = await startPair(network, [
  { home: homes[0], args: [clones.alpha] },
  { home: homes[1], args: [clones.beta] },
]);

/** Answers the room panel's question with `choice` once it is asked. */
async function confirm(page, title, choice, shot) {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  if (shot) {
    mkdirSync(screenshots, { recursive: true });
    await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
    await page.screenshot({ path: path.join(screenshots, `${shot}.png`) });
  }
  await dialog.getByRole("button", { name: choice, exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

/** Screenshots of the page in the dark and the light theme. */
async function shootBothThemes(page, section, name) {
  mkdirSync(screenshots, { recursive: true });
  for (const theme of ["dark", "light"]) {
    await page.evaluate((id) => {
      document.documentElement.dataset.theme = id;
      document.documentElement.dataset.tone = id;
    }, theme);
    await section.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(screenshots, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => {
    document.documentElement.dataset.theme = "dark";
    document.documentElement.dataset.tone = "dark";
  });
}

describe("the room's Git flow between two devices on one shared repository", () => {
  let browser;
  let alpha;
  let beta;
  const models = [];

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    alpha = await openFrame(browser, first.door);
    beta = await openFrame(browser, second.door);
    await nameDevice(alpha, "Alpha");
    await nameDevice(beta, "Beta");
    // B's model writes the status file its task asks for (the second test).
    models.push(
      await useIdleModel(network, 0, alpha),
      await useScriptedModel(
        network,
        1,
        beta,
        (last) =>
          last.includes("Write the status file")
            ? { body: toolCallStream("write_file", { path: "shared/status.txt", content: "ready\n" }) }
            : undefined,
        "e2e-room-git-model",
      ),
    );
  });

  after(async () => {
    await stopPair({ browser, first, second, models, network, folders: [...homes, work] });
  });

  it(
    "B pushes its commit to the room branch and A pulls it, byte for byte, after each confirms",
    { skip },
    async () => {
      const alphaRoom = await openRoomPanel(alpha, { via: "title-bar" });
      const betaRoom = await openRoomPanel(beta);
      await createRoom(alphaRoom, "Sprint");
      const alphaGit = alphaRoom.getByTestId("room-git");
      // The room shares the host's current branch.
      await alphaGit.getByText("main", { exact: true }).waitFor();

      await joinRoom(betaRoom, "Sprint");
      await admitMember(alphaRoom, "Beta");
      // B's join notice waited at A's door and reached A's room once A admitted B.
      await alphaRoom
        .getByTestId("room-message")
        .filter({ hasText: "Joined the local agent room." })
        .filter({ hasText: "Beta" })
        .waitFor();
      const betaGit = betaRoom.getByTestId("room-git");
      await betaGit.getByText("main", { exact: true }).waitFor();

      // B's change, with bytes that survive only an exact copy.
      const bytes = Buffer.from([...Buffer.from("naïve → 😀\r\n"), 0x00, 0xff, 0x80, 0x0a]);
      mkdirSync(path.join(clones.beta, "shared"));
      writeFileSync(path.join(clones.beta, "shared", "notes.bin"), bytes);
      git(clones.beta, "add", "shared/notes.bin");
      git(clones.beta, "-c", "core.hooksPath=/dev/null", "commit", "--quiet", "-m", "Add notes");

      await betaGit.getByRole("button", { name: "Refresh branches" }).click();
      await betaGit
        .getByTestId("room-git-sync")
        .getByText(/1 not pushed/)
        .waitFor();
      await betaGit.getByRole("button", { name: "Push" }).click();
      await confirm(beta, "Push main to the room?", "Push");
      await betaGit.getByTestId("room-git-notice").getByText("Pushed 1 commit to origin/main.").waitFor();
      assert.equal(git(bare, "rev-parse", "main"), git(clones.beta, "rev-parse", "HEAD"));

      // Nothing runs on A until A confirms.
      const before = git(clones.alpha, "rev-parse", "HEAD");
      await alphaGit.getByRole("button", { name: "Pull" }).click();
      await confirm(alpha, "Pull teammates' pushes into main?", "Cancel");
      assert.equal(git(clones.alpha, "rev-parse", "HEAD"), before);
      assert.equal(existsSync(path.join(clones.alpha, "shared", "notes.bin")), false);

      await alphaGit.getByRole("button", { name: "Pull" }).click();
      await confirm(alpha, "Pull teammates' pushes into main?", "Pull");
      await alphaGit
        .getByTestId("room-git-notice")
        .getByText("Merged 1 commit from origin/main (fast-forward).")
        .waitFor();
      assert.deepEqual(readFileSync(path.join(clones.alpha, "shared", "notes.bin")), bytes);
      assert.equal(git(clones.alpha, "rev-parse", "HEAD"), git(clones.beta, "rev-parse", "HEAD"));
      await alphaGit
        .getByTestId("room-git-sync")
        .getByText(/in sync with main/)
        .waitFor();

      // A role branch B pushed by hand shows on A's list and is merged into the room branch after A confirms.
      git(clones.beta, "switch", "--quiet", "-c", "room/frontend/card");
      writeFileSync(path.join(clones.beta, "card.txt"), "card\n");
      git(clones.beta, "add", "card.txt");
      git(clones.beta, "-c", "core.hooksPath=/dev/null", "commit", "--quiet", "-m", "Add the card");
      git(clones.beta, "-c", "core.hooksPath=/dev/null", "push", "--quiet", "origin", "room/frontend/card");
      await alphaGit.getByRole("button", { name: "Refresh branches" }).click();
      const waiting = alphaGit.getByRole("list", { name: "Branches not yet in the room branch" });
      await waiting.getByText("room/frontend/card").waitFor();
      await shootBothThemes(alpha, alphaGit, "room-git");
      await waiting.getByRole("button", { name: "Merge room/frontend/card" }).click();
      await confirm(alpha, "Merge room/frontend/card into main?", "Merge", "room-git-confirm");
      await alphaGit
        .getByTestId("room-git-notice")
        .getByText("Merged room/frontend/card into main and pushed.")
        .waitFor();
      assert.equal(git(bare, "show", "main:card.txt"), "card\n");
      assert.equal(git(clones.alpha, "rev-parse", "--abbrev-ref", "HEAD").trim(), "main");
      await waiting.waitFor({ state: "detached" });

      // The clones' hooks would have failed these runs; none was started.
      for (const name of Object.keys(clones))
        for (const hook of ["post-merge", "pre-push", "pre-commit"])
          assert.equal(existsSync(path.join(work, `${name}-${hook}-ran`)), false, `${name} ${hook}`);
      await shootBothThemes(alpha, alphaGit, "room-git-merged");
      await beta.screenshot({ path: path.join(screenshots, "room-git-beta.png") });
    },
  );

  it(
    "B's agent works a confirmed task on a task branch that is merged into the room branch and pushed",
    { skip, timeout: 120000 },
    async () => {
      // Follows the room of the test above; B's checkout was left on another role's branch.
      // B lets its agent edit files without asking each time.
      await beta.getByRole("button", { name: "AI Settings" }).click();
      const preferences = beta.getByTestId("preferences");
      await preferences
        .getByRole("navigation", { name: "Sections" })
        .getByRole("button", { name: "Permissions" })
        .click();
      await preferences.getByRole("radio", { name: /^Auto/ }).check();
      await preferences.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
      await preferences.waitFor({ state: "detached" });
      const betaRoom = beta.getByTestId("room-panel");
      if (!(await betaRoom.isVisible())) await beta.keyboard.press("Control+Shift+E");
      await betaRoom.getByLabel("Your role").selectOption("BACKEND");

      const alphaRoom = alpha.getByTestId("room-panel");
      await alphaRoom.getByLabel("Send as").selectOption("task");
      await alphaRoom.getByRole("textbox", { name: "Message" }).fill("@backend-agent Write the status file");
      await alphaRoom.getByRole("button", { name: "Send" }).click();
      const card = betaRoom.getByRole("group", { name: /Task for @backend-agent from Alpha/ });
      await card.waitFor({ timeout: 20000 });
      await card.getByRole("button", { name: "Run on this device" }).click();

      const merged = /^Merged 1 commit\(s\) from room\/backend\/\S+ into main and pushed$/;
      const alphaLog = alphaRoom.getByTestId("room-task-git");
      await alphaLog.getByText(merged).waitFor({ timeout: 60000 });
      await alphaLog.getByText(/^Started task branch room\/backend\/\S+ from the latest main$/).waitFor();
      await betaRoom.getByTestId("room-task-git").getByText(merged).waitFor();
      // The room committed the agent's edit, so B's editor holds no review of it.
      await beta.getByRole("button", { name: "Accept all" }).waitFor({ state: "detached", timeout: 10000 });

      // The work reached the shared repository as the agent's commit, and no task branch is left.
      assert.equal(git(bare, "show", "main:shared/status.txt"), "ready\n");
      assert.match(
        git(bare, "log", "-1", "--format=%B", "main"),
        /^shared: add status\.txt\n\nBy @backend-agent, asked by Alpha: @backend-agent Write the status file\n/,
      );
      assert.equal(git(clones.beta, "rev-parse", "--abbrev-ref", "HEAD").trim(), "main");
      assert.equal(git(clones.beta, "branch", "--list", "room/backend/*").trim(), "");
      assert.equal(git(bare, "branch", "--list", "room/backend/*").trim(), "");
      for (const hook of ["post-merge", "pre-push", "pre-commit"])
        assert.equal(existsSync(path.join(work, `beta-${hook}-ran`)), false, hook);
      await shootBothThemes(alpha, alphaLog, "room-task-git-alpha");
      await shootBothThemes(beta, betaRoom.getByTestId("room-task-git"), "room-task-git-beta");
    },
  );

  it("A commits only the files it picks, and keeps a conflicting pull open to resolve", { skip }, async () => {
    // Follows the room above. B pushes a README line; A writes another there, and a note it keeps out.
    writeFileSync(path.join(clones.beta, "README.md"), "# Team project\nBeta's line\n");
    git(clones.beta, "-c", "core.hooksPath=/dev/null", "commit", "--quiet", "-am", "Beta's README");
    git(clones.beta, "-c", "core.hooksPath=/dev/null", "push", "--quiet", "origin", "main");
    writeFileSync(path.join(clones.alpha, "README.md"), "# Team project\nAlpha's line\n");
    writeFileSync(path.join(clones.alpha, "notes.txt"), "not for the room\n");

    const alphaGit = alpha.getByTestId("room-panel").getByTestId("room-git");
    await alphaGit.getByRole("button", { name: "Commit…" }).click();
    const form = alphaGit.getByRole("form", { name: "Commit chosen files" });
    await form.getByRole("checkbox", { name: /README\.md/ }).check();
    await form.getByRole("textbox", { name: "Commit message" }).fill("Alpha's README");
    await form.getByRole("checkbox", { name: "Push the branch after committing" }).uncheck();
    await form.scrollIntoViewIfNeeded();
    await alpha.screenshot({ path: path.join(screenshots, "room-git-commit-chosen.png") });
    await form.getByRole("button", { name: "Commit 1 file" }).click();
    await alphaGit.getByTestId("room-git-notice").getByText("Committed 1 file on main.").waitFor();
    assert.equal(git(clones.alpha, "log", "-1", "--format=%s", "--name-only").trim(), "Alpha's README\n\nREADME.md");
    assert.equal(git(clones.alpha, "status", "--porcelain").trim(), "?? notes.txt");

    await alphaGit.getByRole("button", { name: "Pull" }).click();
    const dialog = alpha.getByRole("dialog", { name: "Pull teammates' pushes into main?" });
    await dialog.getByRole("checkbox", { name: /keep the conflicts open/ }).check();
    await confirm(alpha, "Pull teammates' pushes into main?", "Pull", "room-git-keep-conflicts");
    await alphaGit
      .getByTestId("room-git-notice")
      .getByText("Pulling main stopped at conflicts in README.md. Resolve them in the Git panel, then commit.")
      .waitFor();
    assert.equal(git(clones.alpha, "diff", "--name-only", "--diff-filter=U").trim(), "README.md");
    assert.match(readFileSync(path.join(clones.alpha, "README.md"), "utf8"), /<<<<<<< HEAD\nAlpha's line/);
    for (const hook of ["post-merge", "pre-commit"])
      assert.equal(existsSync(path.join(work, `alpha-${hook}-ran`)), false, hook);
    git(clones.alpha, "merge", "--abort");
  });
});
