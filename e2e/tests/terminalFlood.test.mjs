// End-to-end: a flood of terminal output through the terminal panel of the
// interface, behind the real binary's web front door; the page keeps
// answering while the scheduler draws it frame by frame. In a file of its own:
// its run time is set by how fast the panel draws.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInterface, terminalText, typeCommand, waitForTerminalText } from "../lib/panelsPage.mjs";

const { door, skip } = await startFrontDoorForBrowser();
const screenshots = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "screenshots");

describe("terminal panel under a flood of output", () => {
  let browser;

  before(async () => {
    if (!skip) browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
  });

  it("streams a flood of output through without stalling the page", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      await page.keyboard.press("Control+Backquote");
      await waitForTerminalText(page, /Working directory: /);
      await page.evaluate(() => {
        window.__longestTask = 0;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) window.__longestTask = Math.max(window.__longestTask, entry.duration);
        }).observe({ type: "longtask", buffered: false });
      });
      // 2 MB: small enough for a loaded machine; bench/ui measures the speed.
      await typeCommand(page, "yes | head -c 2000000; echo FLOOD$((6*7))DONE");
      const started = Date.now();
      let slowestTimer = 0;
      while (!(await terminalText(page)).includes("FLOOD42DONE")) {
        const late = await page.evaluate(
          () =>
            new Promise((resolve) => {
              const at = performance.now();
              setTimeout(() => resolve(performance.now() - at), 0);
            }),
        );
        slowestTimer = Math.max(slowestTimer, late);
        assert.ok(Date.now() - started < 90000, "the flood never finished");
        await new Promise((r) => setTimeout(r, 250));
      }
      const longest = await page.evaluate(() => window.__longestTask);
      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: path.join(screenshots, "terminal-after-flood.png") });
      // A stall, not a speed figure (bench/ui measures that): the page keeps answering.
      assert.ok(slowestTimer < 1000, `a timer waited ${slowestTimer} ms during the flood`);
      assert.ok(longest < 1000, `a main-thread task took ${longest} ms`);
    } finally {
      await page.close();
    }
  });
});
