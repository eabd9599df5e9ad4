// End-to-end: "Clone from Git" on the home view through the real binary: a
// bare repository served over HTTP on loopback opens as the window's project and
// its parent folder is remembered; a missing repository is told in plain
// words and a folder name that leaves the parent is refused. Also the drop
// overlay, drawn while files are dragged over the window.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { serveRepositories } from "../../ui/src/testing/testRepositories.mjs";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";

const home = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-clone-")));
const sources = path.join(home, "sources");
const work = path.join(sources, "work");
const bare = path.join(sources, "tool.git");
mkdirSync(work, { recursive: true });
const git = (args, cwd) => execFileSync("git", args, { cwd, stdio: "pipe" });
git(["init", "-q", "-b", "main"], work);
writeFileSync(path.join(work, "README.md"), "# tool\n");
git(["add", "README.md"], work);
git(["-c", "user.name=e2e", "-c", "user.email=e2e@localhost", "commit", "-q", "-m", "first"], work);
git(["clone", "-q", "--bare", work, bare], sources);
const served = await serveRepositories(sources);

const { door, skip } = await startFrontDoorForBrowser({ args: [], home });
const settingsFile = path.join(home, "data", "com.tovrane.agent.app", "settings", "settings.json");
const shots = process.env.TOVRANE_E2E_SCREENSHOTS;

async function openHome(browser) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(door.address);
  await page.getByTestId("home-view").waitFor({ timeout: 15000 });
  return page;
}

describe("clone from Git on the home view", () => {
  let browser;
  before(async () => {
    if (!skip) browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await door.stop?.();
    await served.close();
    rmSync(home, { recursive: true, force: true });
  });

  it("draws the dialog and the drop overlay in the light and the dark theme", { skip }, async () => {
    const page = await openHome(browser);
    try {
      for (const theme of ["light", "dark"]) {
        await page.evaluate((value) => (document.documentElement.dataset.theme = value), theme);
        await page.evaluate(() => {
          const transfer = new DataTransfer();
          transfer.items.add(new File(["x"], "notes.txt"));
          window.dispatchEvent(new DragEvent("dragenter", { dataTransfer: transfer }));
        });
        const overlay = page.getByTestId("drop-overlay");
        await overlay.getByText("Drop to open this folder").waitFor();
        await overlay.getByText("Dropping a file opens the folder it’s in.").waitFor();
        // Drawn as a card over the view, the clone dialog's module loaded or not (the first round comes before it).
        assert.equal(await overlay.evaluate((element) => getComputedStyle(element).position), "fixed");
        if (shots) await page.screenshot({ path: path.join(shots, `drop-overlay-${theme}.png`) });
        await page.evaluate(() => {
          const transfer = new DataTransfer();
          transfer.items.add(new File(["x"], "notes.txt"));
          window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, cancelable: true }));
        });
        await overlay.waitFor({ state: "detached" });

        await page.keyboard.press("Control+G");
        const dialog = page.getByRole("dialog", { name: "Clone from Git" });
        await dialog.waitFor();
        await dialog.getByLabel("Repository address").fill("https://github.com/team/My Tool.git");
        await dialog.getByText("Paste an https:// or git@ address from GitHub, GitLab or Bitbucket.").waitFor();
        await dialog.getByLabel("Repository address").fill("https://github.com/team/my.tool.git/");
        assert.equal(await dialog.getByLabel("Folder name").inputValue(), "my.tool");
        if (shots) await page.screenshot({ path: path.join(shots, `clone-dialog-${theme}.png`) });
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
      }
    } finally {
      await page.close();
    }
  });

  it("clones a repository over HTTP and opens it; a local address is refused", { skip }, async () => {
    const page = await openHome(browser);
    try {
      await page.getByRole("button", { name: /Clone from Git/ }).click();
      const dialog = page.getByRole("dialog", { name: "Clone from Git" });
      await dialog.waitFor();
      const address = dialog.getByLabel("Repository address");
      assert.equal(await address.evaluate((element) => element === document.activeElement), true);
      const submit = dialog.getByRole("button", { name: "Clone and open" });

      // A repository that is not there: told in plain words, nothing created.
      await address.fill(`${served.url}/missing.git`);
      assert.equal(await dialog.getByLabel("Folder name").inputValue(), "missing");
      await submit.click();
      await dialog.getByRole("alert").filter({ hasText: "That repository wasn’t found." }).waitFor({ timeout: 20000 });
      assert.equal(existsSync(path.join(home, "missing")), false);

      // Only the network addresses are taken.
      for (const local of [`file://${bare}`, bare]) {
        await address.fill(local);
        await dialog.getByText("Paste an https:// or git@ address from GitHub, GitLab or Bitbucket.").waitFor();
        assert.equal(await submit.isDisabled(), true);
      }

      // A name that leaves the parent cannot be submitted.
      await address.fill(`${served.url}/tool.git`);
      const name = dialog.getByLabel("Folder name");
      assert.equal(await name.inputValue(), "tool");
      await name.fill("../outside");
      await dialog.getByText(/without slashes/).waitFor();
      assert.equal(await submit.isDisabled(), true);

      await name.fill("cloned-tool");
      await dialog
        .getByTestId("clone-target")
        .filter({ hasText: `${home}/cloned-tool` })
        .waitFor();
      await submit.click();
      await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 30000 });
      assert.equal(readFileSync(path.join(home, "cloned-tool", "README.md"), "utf8"), "# tool\n");
      let stored;
      for (let attempt = 0; attempt < 100 && stored === undefined; attempt += 1) {
        if (existsSync(settingsFile)) stored = JSON.parse(readFileSync(settingsFile, "utf8"))["tovrane-clone-parent"];
        if (stored === undefined) await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.equal(stored, home);
    } finally {
      await page.close();
    }
  });
});
