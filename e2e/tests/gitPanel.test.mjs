// End-to-end: the Git panel of the real interface on temporary repositories,
// through the web front door: stage, commit, history, diffs, branches, push
// and pull against a local bare remote, and a merge conflict resolved in the
// panel. Git runs in the binary through its git command.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import { serveRepositories } from "../../ui/src/testing/testRepositories.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;
const folders = [];

const ENV = { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null", GIT_CONFIG_NOSYSTEM: "1", GIT_TERMINAL_PROMPT: "0" };
const git = (cwd, ...args) => execFileSync("git", args, { cwd, env: ENV, encoding: "utf8" });
// Monaco draws spaces as non-breaking ones.
const shownText = async (locator) => (await locator.innerText()).replaceAll("\u00a0", " ");

function folder(prefix) {
  const made = realpathSync(mkdtempSync(path.join(tmpdir(), prefix)));
  folders.push(made);
  return made;
}

/** A clone of a fresh bare remote holding one pushed commit; the binary's git reads the clone's own identity. */
function clonedProject() {
  const bare = folder("tovrane-e2e-git-bare-");
  git(bare, "init", "-q", "--bare", "-b", "main");
  const seed = folder("tovrane-e2e-git-seed-");
  git(seed, "init", "-q", "-b", "main");
  identify(seed, "Seed");
  writeFileSync(path.join(seed, "hello.txt"), "line one\nline two\nline three\n");
  writeFileSync(path.join(seed, "notes.md"), "# Notes\n");
  git(seed, "add", ".");
  git(seed, "commit", "-q", "-m", "Initial commit");
  git(seed, "remote", "add", "origin", bare);
  git(seed, "push", "-q", "-u", "origin", "main");
  const project = folder("tovrane-e2e-git-project-");
  git(project, "clone", "-q", bare, ".");
  identify(project, "Ada Panel");
  return { bare, seed, project };
}

function identify(repo, name) {
  git(repo, "config", "user.name", name);
  git(repo, "config", "user.email", "e2e@example.test");
}

async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe("git panel on temporary repositories", () => {
  const suite = frameSuite(setUp);
  after(() => folders.forEach((made) => rmSync(made, { recursive: true, force: true })));

  async function openPanel(project, size = { width: 1440, height: 900 }, arrange = async (_page) => {}) {
    const page = await suite.browser.context.newPage();
    await page.setViewportSize(size);
    await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(project)}`);
    await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
    if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
    await arrange(page);
    const panel = page.getByTestId("git-panel");
    if (!(await panel.isVisible())) await page.keyboard.press("Control+Shift+G");
    await panel.waitFor();
    await panel.getByTestId("git-current-branch").waitFor({ timeout: 15000 });
    return { page, panel };
  }

  const messageOf = (panel) => panel.getByTestId("git-message");
  async function expectMessage(panel, pattern) {
    await until(
      async () =>
        pattern.test(
          (await messageOf(panel)
            .textContent()
            .catch(() => "")) ?? "",
        ),
      `message ${pattern}`,
    );
  }

  it("stages, diffs, commits, pushes, pulls, switches branches and reads history", { skip }, async () => {
    const { bare, seed, project } = clonedProject();
    writeFileSync(path.join(project, "hello.txt"), "line one\nline two changed\nline three\n");
    writeFileSync(path.join(project, "new file ü.txt"), "fresh\n");
    const { page, panel } = await openPanel(project);
    try {
      assert.equal(await panel.getByTestId("git-current-branch").textContent(), "main");
      const changes = panel.getByRole("list", { name: "Changes", exact: true });
      const staged = panel.getByRole("list", { name: "Staged Changes" });
      await changes.getByText("new file ü.txt").waitFor();
      await changes.getByText("hello.txt").waitFor();

      await panel.getByRole("button", { name: "Stage hello.txt" }).click();
      await staged.getByText("hello.txt").waitFor();
      assert.match(git(project, "diff", "--cached", "--name-only"), /hello\.txt/);

      // The staged change in the diff editor: HEAD on the left, the index on the right.
      await staged.getByRole("button", { name: "modified hello.txt", exact: true }).click();
      const diff = page.getByTestId("git-diff-editor");
      await until(
        async () => (await diff.getAttribute("data-diff-ready").catch(() => null)) === "true",
        "the diff editor",
      );
      await until(async () => /line two changed/.test(await shownText(diff)), "the changed line in the diff");
      assert.equal(await diff.getAttribute("data-side-by-side"), "true");
      assert.equal(await diff.locator(".monaco-diff-editor.side-by-side").count(), 1);
      await until(async () => (await diff.locator(".line-insert, .char-insert").count()) > 0, "inserted text marked");
      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: path.join(screenshots, "git-diff-dark.png") });
      await page.keyboard.press("Escape");
      await diff.waitFor({ state: "detached" });

      await panel.getByRole("textbox", { name: "Commit message" }).fill("Change line two");
      await panel.getByRole("button", { name: "Commit", exact: true }).click();
      await expectMessage(panel, /Committed/);
      assert.equal(git(project, "log", "-1", "--format=%s%n%an").trim(), "Change line two\nAda Panel");
      const history = panel.getByRole("list", { name: "History" });
      await history.getByText("Change line two").waitFor();

      // Nothing is pushed while files are still uncommitted.
      await panel.getByRole("button", { name: "Push", exact: true }).click();
      await expectMessage(panel, /Uncommitted changes are not pushed/);
      await panel.getByRole("button", { name: "Stage All" }).click();
      await staged.getByText("new file ü.txt").waitFor();
      await panel.getByRole("textbox", { name: "Commit message" }).fill("Add a new file");
      await panel.getByRole("textbox", { name: "Commit message" }).press("Control+Enter");
      await expectMessage(panel, /Committed/);
      await until(async () => /↑2 ↓0/.test(await panel.getByLabel("Sync state").textContent()), "two commits ahead");
      await panel.getByRole("button", { name: "Push", exact: true }).click();
      await expectMessage(panel, /Pushed to origin\/main/);
      assert.equal(git(bare, "log", "-1", "--format=%s", "main").trim(), "Add a new file");
      await until(
        async () => /↑0 ↓0/.test(await panel.getByLabel("Sync state").textContent()),
        "in step after the push",
      );
      await panel.getByRole("button", { name: "Push", exact: true }).click();
      await expectMessage(panel, /Nothing to push/);

      // Someone else pushes; the panel pulls it in.
      git(seed, "pull", "-q", "--no-rebase", "origin", "main");
      writeFileSync(path.join(seed, "notes.md"), "# Notes\nfrom the seed\n");
      git(seed, "commit", "-q", "-am", "Seed notes");
      git(seed, "push", "-q", "origin", "main");
      await panel.getByRole("button", { name: "Pull" }).click();
      await expectMessage(panel, /Pulled/);
      assert.equal(readFileSync(path.join(project, "notes.md"), "utf8"), "# Notes\nfrom the seed\n");
      await history.getByText("Seed notes").waitFor();

      // A commit's files, each opening the diff of that commit.
      await history.getByRole("button", { name: /Change line two/ }).click();
      const files = panel.getByRole("list", { name: /^Files of / });
      await files.getByRole("button", { name: /hello\.txt/ }).click();
      await until(
        async () => (await diff.getAttribute("data-diff-ready").catch(() => null)) === "true",
        "the commit's diff",
      );
      await until(async () => /line two changed/.test(await shownText(diff)), "the commit's change");
      await page.keyboard.press("Escape");
      await diff.waitFor({ state: "detached" });

      // A new branch, then back to main.
      await panel.getByRole("textbox", { name: "New branch name" }).fill("feature/x");
      await panel.getByRole("button", { name: "Create" }).click();
      await until(
        async () => (await panel.getByTestId("git-current-branch").textContent()) === "feature/x",
        "feature/x",
      );
      assert.equal(git(project, "branch", "--show-current").trim(), "feature/x");
      await panel.getByRole("button", { name: "Switch to main" }).click();
      await until(async () => (await panel.getByTestId("git-current-branch").textContent()) === "main", "back on main");
      await expectMessage(panel, /Switched to main.*Tracking origin\/main\. Ahead 0, behind 0\./s);

      // A branch name that reads as an option never reaches git.
      await panel.getByRole("textbox", { name: "New branch name" }).fill("--orphan=evil");
      await panel.getByRole("button", { name: "Create" }).click();
      await expectMessage(panel, /Invalid branch name/);
      assert.doesNotMatch(git(project, "branch", "--list"), /evil/);

      await page.screenshot({ path: path.join(screenshots, "git-panel-dark.png") });
      await setTheme(page, "light");
      // Drawn in the new theme: the listeners ran, two frames went by.
      await framesDrawn(page);
      await page.screenshot({ path: path.join(screenshots, "git-panel-light.png") });
    } finally {
      await page.close();
    }
  });

  it("makes a merge conflict and resolves it in the panel", { skip }, async () => {
    const { project } = clonedProject();
    git(project, "checkout", "-q", "-b", "topic");
    writeFileSync(path.join(project, "hello.txt"), "line one\nline two from topic\nline three\n");
    git(project, "commit", "-q", "-am", "Topic edit");
    git(project, "checkout", "-q", "main");
    writeFileSync(path.join(project, "hello.txt"), "line one\nline two from main\nline three\n");
    git(project, "commit", "-q", "-am", "Main edit");
    const { page, panel } = await openPanel(project);
    try {
      await panel.getByRole("button", { name: "Merge topic" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Merge", exact: true }).click();
      await expectMessage(panel, /Merge of topic stopped/);
      const conflicts = panel.getByRole("region", { name: "Merge conflicts" });
      await conflicts.getByRole("button", { name: /hello\.txt/ }).click();
      const block = conflicts.getByRole("group", { name: "Conflict 1" });
      await block.getByText("line two from main").waitFor();
      await block.getByText("line two from topic").waitFor();
      assert.equal(await conflicts.getByRole("button", { name: "Continue Merge" }).isDisabled(), true);
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.screenshot({ path: path.join(screenshots, "git-conflict-dark.png") });

      await block.getByRole("button", { name: "Use incoming" }).click();
      await conflicts.getByRole("button", { name: "Apply Resolutions" }).click();
      await expectMessage(panel, /Resolved hello\.txt/);
      assert.equal(
        readFileSync(path.join(project, "hello.txt"), "utf8"),
        "line one\nline two from topic\nline three\n",
      );
      await until(
        async () => !(await conflicts.getByRole("button", { name: "Continue Merge" }).isDisabled()),
        "continue enabled",
      );
      await conflicts.getByRole("button", { name: "Continue Merge" }).click();
      await expectMessage(panel, /Merge committed/);
      await conflicts.waitFor({ state: "detached" });
      assert.equal(existsSync(path.join(project, ".git", "MERGE_HEAD")), false);
      assert.equal(git(project, "log", "-1", "--format=%p").trim().split(" ").length, 2);
    } finally {
      await page.close();
    }
  });

  it("shows the 20 newest commits of a long history", { skip }, async () => {
    const { project } = clonedProject();
    // 60 more commits, written at once with fast-import.
    let stream = "";
    for (let index = 1; index <= 60; index += 1) {
      const message = `Step ${index}`;
      stream +=
        `commit refs/heads/main\ncommitter E2E <e2e@example.test> ${1700000000 + index} +0000\n` +
        `data ${message.length}\n${message}\n${index === 1 ? "from refs/heads/main^0\n" : ""}` +
        `M 100644 inline step.txt\ndata ${String(index).length + 1}\n${index}\n\n`;
    }
    execFileSync("git", ["fast-import", "--quiet"], { cwd: project, env: ENV, input: stream });
    git(project, "reset", "-q", "--hard", "main");
    const { page, panel } = await openPanel(project, { width: 1440, height: 900 });
    try {
      const history = panel.getByRole("list", { name: "History" });
      await history.getByText("Step 60", { exact: true }).waitFor();
      await panel.locator(".git-body").evaluate((body) => (body.scrollTop = body.scrollHeight));
      await history.getByText("Step 41", { exact: true }).waitFor();
      const rows = history.locator(":scope > li");
      const shown = await rows.evaluateAll((items) =>
        items.map((item) => [Number(item.getAttribute("aria-posinset")), Number(item.getAttribute("aria-setsize"))]),
      );
      // The last row is the 20th of 20.
      assert.deepEqual(shown.at(-1), [20, 20]);
      assert.ok(shown.every(([, size]) => size === 20));
      assert.equal(await history.getByText("Step 40", { exact: true }).count(), 0);
      await page.screenshot({ path: path.join(screenshots, "git-history-end.png") });
      await history.getByRole("button", { name: "Step 41", exact: true }).click();
      await history
        .getByRole("list", { name: /^Files of / })
        .getByText("step.txt")
        .waitFor();
    } finally {
      await page.close();
    }
  });

  it("asks in the page's own dialog before the folder's own Git settings run", { skip }, async () => {
    const { project } = clonedProject();
    const mark = path.join(project, ".git", "filter-ran");
    git(project, "config", "filter.fmt.clean", `echo ran >> '${mark}'; cat`);
    writeFileSync(path.join(project, ".gitattributes"), "*.txt filter=fmt\n");
    writeFileSync(path.join(project, "hello.txt"), "line one\nline two changed\nline three\n");
    const page = await suite.browser.context.newPage();
    try {
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(project)}`);
      await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
      if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
      const panel = page.getByTestId("git-panel");
      if (!(await panel.isVisible())) await page.keyboard.press("Control+Shift+G");
      const question = page.getByRole("dialog", { name: "Trust this folder's Git settings?" });
      await question.waitFor({ timeout: 15000 });
      assert.match(await question.innerText(), /filter\.fmt\.clean = echo ran >>/);
      await question.getByRole("button", { name: "Trust and run Git here" }).waitFor();
      await page.screenshot({ path: path.join(screenshots, "git-trust-question.png") });
      await question.getByRole("button", { name: "Cancel" }).click();
      await question.waitFor({ state: "detached" });
      if (!(await panel.isVisible())) await page.keyboard.press("Control+Shift+G");
      await panel.getByRole("button", { name: "Stage hello.txt" }).click();
      await panel.getByRole("list", { name: "Staged Changes" }).getByText("hello.txt").waitFor();
      assert.equal(existsSync(mark), false);
    } finally {
      await page.close();
    }
  });

  it("keeps Git from writing outside the folder until its settings are trusted", { skip }, async () => {
    const served = folder("tovrane-e2e-git-served-");
    const server = await serveRepositories(served);
    /** A clone of a remote served over HTTP holding `file`, made through the remote's folder. */
    const cloneOverHttp = (name, file) => {
      const { bare, seed, project } = clonedProject();
      writeFileSync(path.join(seed, file), "echo ran\n");
      git(seed, "add", ".");
      git(seed, "commit", "-q", "-m", `Add ${file}`);
      git(seed, "push", "-q", "origin", "main");
      git(served, "clone", "-q", "--bare", bare, `${name}.git`);
      git(project, "remote", "set-url", "origin", `${server.url}/${name}.git`);
      return project;
    };
    const outside = folder("tovrane-e2e-git-home-");
    const bashrc = path.join(outside, ".bashrc");
    writeFileSync(bashrc, "MARK\n");
    const page = await suite.browser.context.newPage();
    const openGit = async (project) => {
      await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(project)}`);
      await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
      if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
      if (!(await page.getByTestId("git-panel").isVisible())) await page.keyboard.press("Control+Shift+G");
      return page.getByTestId("git-panel");
    };
    const question = page.getByRole("dialog", { name: "Trust this folder's Git settings?" });
    try {
      await page.setViewportSize({ width: 1440, height: 900 });
      // A cookie file the folder names: Cancel runs Git with no cookie file, and nothing is saved.
      const cookies = cloneOverHttp("cookies", "b.txt");
      git(cookies, "config", "http.cookieFile", bashrc);
      git(cookies, "config", "http.saveCookies", "true");
      let panel = await openGit(cookies);
      await question.waitFor({ timeout: 15000 });
      assert.match(await question.innerText(), /http\.cookiefile = .*\.bashrc/);
      await question.getByRole("button", { name: "Cancel" }).click();
      await panel.getByTestId("git-current-branch").waitFor({ timeout: 15000 });
      await panel.getByRole("button", { name: "Fetch", exact: true }).click();
      await expectMessage(panel, /^Fetched/);
      await panel.getByRole("button", { name: "Pull", exact: true }).click();
      await expectMessage(panel, /^Pulled/);
      assert.equal(readFileSync(path.join(cookies, "b.txt"), "utf8"), "echo ran\n");
      assert.equal(readFileSync(bashrc, "utf8"), "MARK\n");

      // A work tree outside the folder: Cancel leaves Git off, and the panel says why and how to be asked again.
      const aliases = cloneOverHttp("aliases", ".bash_aliases");
      git(aliases, "config", "core.worktree", outside);
      panel = await openGit(aliases);
      await question.waitFor({ timeout: 15000 });
      assert.match(await question.innerText(), /core\.worktree = .*tovrane-e2e-git-home-/);
      assert.match(await question.innerText(), /Cancel leaves Git off here\./);
      await question.getByRole("button", { name: "Cancel" }).click();
      const waiting = panel.getByTestId("git-trust-wait");
      await waiting.waitFor({ timeout: 15000 });
      assert.match(await waiting.innerText(), /Git waits for this folder's trust\.[\s\S]*work tree outside the folder/);
      assert.equal(await panel.getByText("This folder is not a Git repository.").count(), 0);
      await page.screenshot({ path: path.join(screenshots, "git-trust-wait.png") });
      assert.equal(existsSync(path.join(outside, ".bash_aliases")), false);
      await waiting.getByRole("button", { name: "Ask Again" }).click();
      await question.waitFor({ timeout: 15000 });
      await question.getByRole("button", { name: "Trust and run Git here" }).click();
      await panel.getByTestId("git-current-branch").waitFor({ timeout: 15000 });
    } finally {
      await page.close();
      await server.close();
    }
  });

  it("fits a 560x420 window at the smallest zoom, with the diff inline", { skip }, async () => {
    const { project } = clonedProject();
    writeFileSync(path.join(project, "hello.txt"), "line one\nline 2\nline three\n");
    // At full size the frame gives the editor the whole of so narrow a window.
    const smallest = async (page) => {
      await page.keyboard.press("Control+b");
      for (let step = 0; step < 3; step += 1) await page.keyboard.press("Control+-");
    };
    const { page, panel } = await openPanel(project, { width: 560, height: 420 }, smallest);
    try {
      await panel.getByRole("list", { name: "Changes", exact: true }).getByText("hello.txt").waitFor();
      await page.screenshot({ path: path.join(screenshots, "git-panel-560x420.png") });
      await panel
        .getByRole("list", { name: "Changes", exact: true })
        .getByRole("button", { name: "modified hello.txt", exact: true })
        .click();
      const diff = page.getByTestId("git-diff-editor");
      await until(
        async () => (await diff.getAttribute("data-diff-ready").catch(() => null)) === "true",
        "the diff editor",
      );
      assert.equal(await diff.getAttribute("data-side-by-side"), "false");
      await until(async () => /line 2/.test(await shownText(diff)), "the inline change");
      await until(async () => (await diff.locator(".line-insert, .char-insert").count()) > 0, "inserted text marked");
      assert.equal(await diff.locator(".monaco-diff-editor.side-by-side").count(), 0);
      await page.screenshot({ path: path.join(screenshots, "git-diff-560x420.png") });
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+0");
      await page.keyboard.press("Control+b");
    } finally {
      await page.close();
    }
  });
});
