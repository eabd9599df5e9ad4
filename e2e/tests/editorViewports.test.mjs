// End-to-end: the editor puts a file back where the user left it: scrolled
// and with the cursor where it was, after the tab was closed and reopened
// and after the window was loaded again.

import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";

const { door, skip } = await startFrontDoorForBrowser();
const LINES = 400;

/** The first line number the editor shows (partly shown lines count). */
const firstShownLine = (page) =>
  page.evaluate(() => {
    const host = document.querySelector('[data-testid="monaco-host"]');
    const top = host?.getBoundingClientRect().top ?? 0;
    const numbers = [...(host?.querySelectorAll(".line-numbers") ?? [])]
      .filter((element) => element.getBoundingClientRect().bottom > top + 1)
      .map((element) => Number(element.textContent));
    return numbers.length === 0 ? 0 : Math.min(...numbers);
  });

describe("Editor viewports", () => {
  let browser;
  let project;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-viewports-")));
    const text = Array.from({ length: LINES }, (_, index) => `export const line_${index + 1} = ${index + 1};`);
    writeFileSync(path.join(project, "long.ts"), `${text.join("\n")}\n`);
    writeFileSync(path.join(project, "other.ts"), "export const other = 1;\n");
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("reopens a file at its scroll position and cursor, also after a reload", { skip }, async () => {
    const page = await openProjectWindow(browser, door, project);
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      const openFromTree = async (name, text) => {
        await tree.getByRole("treeitem", { name, exact: true }).click();
        await page.getByTestId("monaco-host").locator(".view-lines", { hasText: text }).waitFor({ timeout: 20000 });
      };
      await openFromTree("long.ts", "line_1 =");
      const host = page.getByTestId("monaco-host");
      await host.hover();
      // Wheel turns until the top of the file is well out of view.
      for (let turn = 0; turn < 60 && (await firstShownLine(page)) <= 120; turn += 1) {
        await page.mouse.wheel(0, 400);
        await framesDrawn(page);
      }
      // The cursor goes on a line in view, in the middle of its name.
      const target = host.locator(".view-line", { hasText: /line_\d+\s=/ }).nth(6);
      const targetLine = Number(/line_(\d+)/.exec(await target.innerText())[1]);
      await target.getByText(`line_${targetLine}`).click();
      const shown = await firstShownLine(page);
      assert.ok(shown > 100, `scrolled down: line ${shown}`);

      // Closed and opened again, after another file: the same place.
      await page.getByRole("button", { name: "Close long.ts", exact: true }).click();
      await openFromTree("other.ts", "other = 1");
      await openFromTree("long.ts", `line_${targetLine} =`);
      assert.equal(await firstShownLine(page), shown);

      // Written to the settings, so a new load of the window finds it.
      await page.waitForFunction(
        () => (localStorage.getItem("tovrane-editor-viewports-v2") ?? "").includes("long.ts"),
        null,
        { timeout: 10000 },
      );
      await page.reload();
      await tree.waitFor({ timeout: 15000 });
      await openFromTree("long.ts", `line_${targetLine} =`);
      assert.equal(await firstShownLine(page), shown);

      // The cursor came back too: it stands on that line (the editor may
      // still be redrawing its lines, so both are read in one go until they meet).
      await page.waitForFunction(
        (label) => {
          const host = document.querySelector('[data-testid="monaco-host"]');
          const line = [...(host?.querySelectorAll(".view-line") ?? [])].find((element) =>
            (element.textContent ?? "").replace(/\u00a0/g, " ").includes(label),
          );
          const cursor = host?.querySelector(".cursors-layer .cursor");
          if (!line || !cursor) return false;
          return Math.abs(cursor.getBoundingClientRect().top - line.getBoundingClientRect().top) < 2;
        },
        `line_${targetLine} =`,
        { timeout: 20000 },
      );
    } finally {
      await page.close();
    }
  });
});
