// End-to-end: the launch project and paths handed over by a second start,
// through the web front door. The binary is started with a project folder;
// a page reads it back, then a second start of the same binary (same
// runtime folder, so it finds the running instance) hands over a relative
// file path and a sign-in deep link; the page shows the path it took and
// takes the link.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { callFromPage, openBrowser } from "../lib/browser.mjs";
import { binaryPath, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";

const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-project-")));
mkdirSync(path.join(project, "sub"));
writeFileSync(path.join(project, "sub", "notes.txt"), "hello\n");

const { door, skip } = await startFrontDoorForBrowser({ args: [project] });

async function callOk(page, message) {
  const answer = await callFromPage(page, message);
  assert.equal(answer.ok, true, `${message.cmd} failed: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** Polls a taking command until it answers something other than empty. */
async function takeUntil(page, message, empty) {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    const value = await callOk(page, message);
    if (JSON.stringify(value) !== JSON.stringify(empty)) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return empty;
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
    const page = await browser.context.newPage();
    await page.goto(door.address);
    await page.getByTestId("status-line").filter({ hasText: /^Connected\.$/ }).waitFor({ timeout: 15000 });

    assert.equal(await callOk(page, { cmd: "get_launch_project_path" }), project);
    assert.equal(await callOk(page, { cmd: "should_show_launch_auth" }), false);

    // A relative path is made absolute against the second start's own folder.
    const handed = secondStart("notes.txt", path.join(project, "sub"));
    assert.equal(handed.status, 0, `second start: ${handed.stderr}`);
    // The page's own listener hears "tovrane-open-paths" and takes the queue.
    const opened = path.join(project, "sub", "notes.txt");
    await page.getByTestId("opened-paths").filter({ hasText: opened }).waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId("open-path-notices").textContent(), "1");
    assert.deepEqual(await callOk(page, { cmd: "take_pending_open_paths" }), []);
    if (process.env.TOVRANE_E2E_SCREENSHOTS)
      await page.screenshot({ path: path.join(process.env.TOVRANE_E2E_SCREENSHOTS, "open-paths.png") });

    const link = "tovrane://auth?token=e2e-token";
    assert.equal(secondStart(link, project).status, 0);
    assert.equal(await takeUntil(page, { cmd: "take_pending_desktop_auth_url" }, null), link);
    assert.equal(await callOk(page, { cmd: "take_pending_desktop_auth_url" }), null);
    await page.close();
  });
});
