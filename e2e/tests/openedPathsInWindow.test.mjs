// End-to-end: folders and files handed over by a second start of the real
// binary open in the running window's interface without a question, on the
// home view, in the dev workspace and in the vibe workspace; a file outside
// the project makes its folder the project, in the connected page, or in the
// next page to connect when none is.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { binaryPath, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";

const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-handed-")));
const project = path.join(root, "alpha");
const other = path.join(root, "beta");
mkdirSync(path.join(project, "src"), { recursive: true });
mkdirSync(other);
for (const name of ["first.ts", "second.ts", "third.ts"])
  writeFileSync(path.join(project, "src", name), `export const name = "${name}";\n`);
writeFileSync(path.join(other, "elsewhere.ts"), "export {};\n");

const { door, skip } = await startFrontDoorForBrowser({ args: [] });

function secondStart(file) {
  const run = spawnSync(binaryPath(), [file], { cwd: root, env: door.environment, timeout: 20000 });
  assert.equal(run.status, 0, `second start: ${run.stderr}`);
}

describe("paths handed over by a second start, in the running window", () => {
  let browser;
  before(async () => {
    if (!skip) browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await door.stop?.();
    rmSync(root, { recursive: true, force: true });
  });

  it("opens them from the home view, the dev and the vibe workspace", { skip }, async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 860 });
    // The page's channel to the back end: its answers show when a handed-over path was taken.
    const channel = page.waitForEvent("websocket");
    channel.catch(() => undefined);
    try {
      await page.goto(door.address);
      await page.getByTestId("home-view").waitFor({ timeout: 15000 });
      const shots = process.env.TOVRANE_E2E_SCREENSHOTS;

      // Home view: a handed-over folder becomes the project at once, nothing asked.
      secondStart(other);
      await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
      if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
      await page.getByRole("treeitem", { name: "elsewhere.ts" }).waitFor({ timeout: 15000 });
      assert.equal(await page.getByRole("dialog").count(), 0);

      // A file of another folder makes that folder the project and opens in it.
      secondStart(path.join(project, "src", "first.ts"));
      await page.getByRole("tab", { name: "first.ts" }).waitFor({ timeout: 15000 });
      await page.getByRole("treeitem", { name: "src" }).waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, "open-path-handed-over.png") });

      // Dev workspace: a file inside the project opens at once, nothing asked.
      secondStart(path.join(project, "src", "second.ts"));
      await page.getByRole("tab", { name: "second.ts" }).waitFor({ timeout: 15000 });
      assert.equal(await page.getByRole("dialog").count(), 0);

      // Vibe workspace: the page still takes what is handed over.
      await page.locator("body").click({ position: { x: 5, y: 500 } });
      await page.keyboard.press("Control+Shift+V");
      await page.getByTestId("vibe-workspace").waitFor();
      // Taken while the vibe workspace shows (the answer to the page's take carries the path);
      // the editor shows it once back in dev.
      // The second start blocks this process: frames that arrive meanwhile wait for the listener
      // added right after it, and its time counts from there.
      const third = path.join(project, "src", "third.ts");
      const socket = await channel;
      secondStart(third);
      await socket.waitForEvent("framereceived", {
        predicate: ({ payload }) => String(payload).includes(third),
        timeout: 15000,
      });
      await page.keyboard.press("Control+Shift+D");
      await page.getByRole("tab", { name: "third.ts" }).waitFor({ timeout: 15000 });

      // A file outside the project: a browser cannot be given a new window, so the page
      // that is connected opens it, its folder becoming the project.
      secondStart(path.join(other, "elsewhere.ts"));
      await page.getByRole("tab", { name: "elsewhere.ts" }).waitFor({ timeout: 15000 });
      assert.equal(await page.getByRole("tab", { name: "first.ts" }).count(), 0);
    } finally {
      await page.close();
    }
  });

  it("says so on the home view when the page names a project folder that is gone", { skip }, async () => {
    const gone = path.join(root, "gone-project");
    const page = await browser.context.newPage();
    try {
      await page.goto(`${door.address}&projectPath=${encodeURIComponent(gone)}`);
      const notice = page.getByTestId("home-view").getByRole("alert");
      await notice.waitFor({ timeout: 30000 });
      assert.match(await notice.innerText(), /gone-project is not available\./);
      await notice.getByRole("button", { name: "Dismiss" }).click();
      await notice.waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
  });

  it("keeps what is handed over while no page is connected for the next page", { skip }, async () => {
    secondStart(path.join(other, "elsewhere.ts"));
    const page = await browser.context.newPage();
    try {
      await page.goto(door.address);
      await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
      if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
      await page.getByRole("tab", { name: "elsewhere.ts" }).waitFor({ timeout: 15000 });
    } finally {
      await page.close();
    }
  });
});
