// End-to-end: File > Exit in one window while another holds unsaved text.
// The other window asks its own question before anything ends, and the
// window where Exit was chosen says which window asks (a browser tab cannot
// be brought forward): Cancel there keeps the program and both windows.
// Text typed into the first window after its own answer, while the other
// still asks, is asked about again before the end, and the tab in view names
// it; Save there writes the file, then the program ends. A tab that does not
// answer is named too, and closing it lets the exit go on. Each test has its
// own door: each ends the program.

import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { until } from "../lib/until.mjs";

const setUp = await startFrameDoor();
const silentSetUp = await startFrameDoor();
const { skip } = setUp;

const running = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function fileMenu(page, item) {
  await page.getByTestId("title-bar").getByRole("menuitem", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

/** The project's window and a second one opened from it (a tab of its own), both in the dev workspace. */
async function twoWindows(suite, root) {
  const first = await suite.browser.context.newPage();
  await first.goto(`${suite.door.address}&projectPath=${encodeURIComponent(root)}`);
  await first.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
  if (await first.getByTestId("vibe-workspace").isVisible()) await first.keyboard.press("Control+Shift+D");
  const opened = first.context().waitForEvent("page");
  await fileMenu(first, "Open Project in New Window");
  const second = await opened;
  await second.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
  if (await second.getByTestId("vibe-workspace").isVisible()) await second.keyboard.press("Control+Shift+D");
  return { first, second };
}

// The silent case waits for the time a page has to answer first.
const waitingNotice = (page, text) => page.getByText(text).first().waitFor({ timeout: 30000 });

describe("Exit across windows", () => {
  const suite = frameSuite(setUp);
  let root;
  after(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it(
    "asks the other window about its unsaved file, asks again about text typed meanwhile, and ends on Save",
    { skip },
    async () => {
      root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-exit-")));
      writeFileSync(path.join(root, "a.txt"), "alpha\n");
      writeFileSync(path.join(root, "b.txt"), "beta\n");
      const { first, second } = await twoWindows(suite, root);
      const tree = second.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "b.txt", exact: true }).click();
      await second.locator(".view-lines").getByText("beta").waitFor({ timeout: 20000 });
      await second.locator(".view-lines").click();
      await second.keyboard.press("Control+End");
      await second.keyboard.type("unsaved");
      await second.getByTestId("dirty-marker").waitFor();

      // The first window has nothing unsaved; its Exit still waits for the second's answer.
      await first.bringToFront();
      await fileMenu(first, "Exit");
      const question = second.getByRole("dialog", { name: "Save changes before closing?" });
      await question.waitFor();
      assert.ok(running(suite.door.pid), "the program waits for the answer");
      await first
        .getByText(`The window "${await second.title()}" asks about its unsaved changes.`)
        .first()
        .waitFor({ timeout: 10000 });
      await first.screenshot({ path: path.join(import.meta.dirname, "..", "screenshots", "exit-waiting-notice.png") });
      await question.getByRole("button", { name: "Cancel" }).click();
      await question.waitFor({ state: "detached" });
      await second.getByTestId("dirty-marker").waitFor();
      assert.equal(readFileSync(path.join(root, "b.txt"), "utf8"), "beta\n");

      // Nothing ended after the Cancel. Now the first window holds text too: it answers first,
      // and what is typed there while the second asks is asked about before the end.
      await first.bringToFront();
      await first.getByRole("tree", { name: "Files" }).getByRole("treeitem", { name: "a.txt", exact: true }).click();
      await first.locator(".view-lines").getByText("alpha").waitFor({ timeout: 20000 });
      await first.locator(".view-lines").click();
      await first.keyboard.press("Control+End");
      await first.keyboard.type("first");
      await first.getByTestId("dirty-marker").waitFor();
      await fileMenu(first, "Exit");
      const firstQuestion = first.getByRole("dialog", { name: "Save changes before closing?" });
      await firstQuestion.getByRole("button", { name: "Discard" }).click();
      await question.waitFor();
      await first.locator(".view-lines").click();
      await first.keyboard.press("Control+End");
      await first.keyboard.type(" later");
      await first.locator(".view-lines").getByText("first later").waitFor();
      await question.getByRole("button", { name: "Save", exact: true }).click();
      await firstQuestion.waitFor();
      assert.ok(running(suite.door.pid), "the program waits for the first window's second answer");
      // The second tab, where the last answer was given, says where the question is now.
      await waitingNotice(second, `The window "${await first.title()}" asks about its unsaved changes.`);
      await second.screenshot({
        path: path.join(import.meta.dirname, "..", "screenshots", "exit-asked-again-notice.png"),
      });
      await firstQuestion.getByRole("button", { name: "Save", exact: true }).click();
      await until(() => !running(suite.door.pid), "the program to end", 15000);
      assert.equal(readFileSync(path.join(root, "b.txt"), "utf8"), "beta\nunsaved");
      assert.equal(readFileSync(path.join(root, "a.txt"), "utf8"), "alpha\nfirst later");
    },
  );
});

describe("Exit waiting on a window that does not answer", () => {
  const suite = frameSuite(silentSetUp);
  let root;
  after(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("names the silent tab, and goes on once that tab is closed", { skip }, async () => {
    root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-exit-silent-")));
    writeFileSync(path.join(root, "a.txt"), "alpha\n");
    const { first, second } = await twoWindows(suite, root);
    const silentTitle = await second.title();
    // A page that hears nothing: busy or hung, as far as the exit can tell
    // (the page's own dispatch, installed on its first listen, is kept out too).
    await second.evaluate(() => {
      Object.defineProperty(window.__TOVRANE_EVENTS__, "dispatch", {
        get: () => () => undefined,
        set: () => undefined,
      });
    });

    await first.bringToFront();
    await fileMenu(first, "Exit");
    await waitingNotice(
      first,
      `The window "${silentTitle}" does not answer. Exit goes on once it answers or is closed.`,
    );
    assert.ok(running(suite.door.pid), "the program waits for the silent window");
    await first.screenshot({ path: path.join(import.meta.dirname, "..", "screenshots", "exit-silent-notice.png") });

    await second.close();
    await until(() => !running(suite.door.pid), "the program to end once the silent tab is closed", 30000);
  });
});
