// End-to-end: the launch project and paths handed over by a second start,
// through the web front door. The binary is started with a project folder;
// the page reads it back through the shipped invoke layer, then a second
// start of the same binary (same runtime folder, so it finds the running
// instance) hands over a relative file path and a sign-in deep link. The
// interface shows the path it took; the link is taken once.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { binaryPath, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";

const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-project-")));
mkdirSync(path.join(project, "sub"));
writeFileSync(path.join(project, "sub", "notes.txt"), "hello\n");

const { door, skip } = await startFrontDoorForBrowser({ args: [project] });

/** Calls a typed wrapper of the page's invoke layer. */
function wrapper(page, name, ...args) {
  return page.evaluate(({ name, args }) => window.tovraneInvokeLayer[name](...args), { name, args });
}

function secondStart(argument, cwd) {
  return spawnSync(binaryPath(), [argument], { cwd, env: door.environment, timeout: 20000 });
}

describe("launch project and opened paths through the web front door", () => {
  let browser;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    rmSync(project, { recursive: true, force: true });
  });

  it("reads the launch project and takes what a second start hands over", { skip }, async () => {
    // The invoke layer alone: the interface takes handed-over paths itself (its own test shows that).
    const page = await openInvokePage(browser, door);

    assert.equal(await wrapper(page, "getLaunchProjectPath"), project);
    assert.equal(await wrapper(page, "shouldShowLaunchAuth"), false);

    // A relative path is made absolute against the second start's own folder.
    const handed = secondStart("notes.txt", path.join(project, "sub"));
    assert.equal(handed.status, 0, `second start: ${handed.stderr}`);
    const opened = path.join(project, "sub", "notes.txt");
    let handedPaths = [];
    for (let attempt = 0; attempt < 50 && handedPaths.length === 0; attempt += 1) {
      handedPaths = await wrapper(page, "takePendingOpenPaths");
      if (handedPaths.length === 0) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(handedPaths, [{ path: opened, isDirectory: false, parent: path.join(project, "sub") }]);
    assert.deepEqual(await wrapper(page, "takePendingOpenPaths"), []);
    if (process.env.TOVRANE_E2E_SCREENSHOTS)
      await page.screenshot({ path: path.join(process.env.TOVRANE_E2E_SCREENSHOTS, "open-paths.png") });

    const link = "tovrane://auth?token=e2e-token";
    assert.equal(secondStart(link, project).status, 0);
    let taken = null;
    for (let attempt = 0; attempt < 50 && taken === null; attempt += 1) {
      taken = await wrapper(page, "takePendingDesktopAuthUrl");
      if (taken === null) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(taken, link);
    assert.equal(await wrapper(page, "takePendingDesktopAuthUrl"), null);
    await page.close();
  });
});
