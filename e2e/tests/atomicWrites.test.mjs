// End-to-end: the page's atomic writes through the real binary's file
// service. The first write into a folder removes the temporary files an
// earlier run left there (a crash or a kill between write and rename), and
// keeps a write in flight and files that only look alike.

import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

describe("atomic writes through the web front door", () => {
  let browser;
  let base;
  let page;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    base = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-atomic-")));
    page = await openInvokePage(browser, door);
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it("removes what an earlier run left beside its files and keeps the rest", { skip }, async () => {
    const hourAgo = Date.now() - 3600_000;
    const name = (target, time) => `${target}.${time.toString(36)}abc123.tmp`;
    const files = {
      "settings.json": "{}",
      [name("settings.json", hourAgo)]: "left by a killed run",
      [name("settings.json", hourAgo + 1)]: "left by another",
      "session.json": "{}",
      [name("session.json", hourAgo)]: "left beside another file of the folder",
      // Started before this page but still being written (by another window).
      [name("settings.json", hourAgo + 2)]: "in flight",
      // A user's file that only looks like one: its time decodes to long ago.
      backup: "mine",
      "backup.2024010112.tmp": "mine too",
    };
    for (const [file, text] of Object.entries(files)) writeFileSync(path.join(base, file), text);
    const old = new Date(hourAgo);
    for (const file of Object.keys(files))
      if (file !== name("settings.json", hourAgo + 2)) utimesSync(path.join(base, file), old, old);

    const written = await page.evaluate(
      (target) => window.tovraneInvokeLayer.writeTextFileAtomically(target, '{"theme":"dark"}').then(() => "ok"),
      path.join(base, "settings.json"),
    );
    assert.equal(written, "ok");
    assert.equal(readFileSync(path.join(base, "settings.json"), "utf8"), '{"theme":"dark"}');
    assert.deepEqual(
      readdirSync(base).sort(),
      ["backup", "backup.2024010112.tmp", "session.json", "settings.json", name("settings.json", hourAgo + 2)].sort(),
    );
  });
});
