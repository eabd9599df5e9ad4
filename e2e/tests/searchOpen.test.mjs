// End-to-end: a search hit opens in the editor with Monaco's cursor at the
// hit's line and UTF-16 column, and the result grid passes the accessibility
// scan with the replace ticks shown.

import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokeFromPage } from "../lib/invokePage.mjs";
import { openInterface } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "screenshots");
const { door, skip } = await startFrontDoorForBrowser();

// Line 3 holds the hit after an emoji (two UTF-16 units) and an accented letter.
const LINES = ["first line", "second line", "😀 é, the marker word", "fourth line"];

describe("search hits in the editor", () => {
  let browser;
  let project;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    mkdirSync(screenshots, { recursive: true });
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-search-open-")));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "notes.txt"), `${LINES.join("\n")}\n`);
    writeFileSync(path.join(project, "src", "other.txt"), "nothing here\n");
    const long = Array.from({ length: 400 }, (_, index) =>
      index === 249 ? "the far needle sits here" : `filler ${index + 1}`,
    );
    writeFileSync(path.join(project, "src", "long.txt"), `${long.join("\n")}\n`);
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("opens a clicked hit with its match selected", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      const root = await invokeFromPage(page, "set_workspace_root", { path: project });
      assert.equal(root.ok, true, JSON.stringify(root));
      await page.keyboard.press("Control+Shift+F");
      const panel = page.getByTestId("search-panel");
      await panel.getByRole("textbox", { name: "Search" }).fill("marker");
      await panel.getByText("1 match in 1 file", { exact: false }).waitFor({ timeout: 15000 });
      const grid = panel.getByRole("treegrid", { name: "Search results" });
      const hit = grid.getByRole("row", { name: /the marker word/ });
      await hit.click();

      const file = path.join(project, "src", "notes.txt");
      const editor = page.locator(`[data-testid=monaco-host][data-path="${file}"]`);
      await editor.locator(".view-line").first().waitFor({ timeout: 15000 });
      await page.screenshot({ path: path.join(screenshots, "search-open-hit.png") });
      // The cursor's line is the hit's line...
      await page.waitForFunction(
        (host) => host.querySelector(".line-numbers.active-line-number")?.textContent === "3",
        await editor.elementHandle(),
      );
      // ...and the match is selected from the hit's column: after "😀 é, the " (10 UTF-16 units),
      // column 11, so typing replaces it.
      await editor.locator("textarea").focus();
      await page.keyboard.type("#");
      const marked = LINES[2].slice(0, 10) + "#" + LINES[2].slice(10 + "marker".length);
      await editor.locator(".view-line").filter({ hasText: marked }).waitFor({ timeout: 5000 });
    } finally {
      await page.close();
    }
  });

  it("opens a hit far down a file with its line in the middle of the editor", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      await invokeFromPage(page, "set_workspace_root", { path: project });
      await page.keyboard.press("Control+Shift+F");
      const panel = page.getByTestId("search-panel");
      await panel.getByRole("textbox", { name: "Search" }).fill("far needle");
      await panel.getByText("1 match in 1 file", { exact: false }).waitFor({ timeout: 15000 });
      await panel
        .getByRole("treegrid", { name: "Search results" })
        .getByRole("row", { name: /sits here/ })
        .click();
      const editor = page.locator(`[data-testid=monaco-host][data-path="${path.join(project, "src", "long.txt")}"]`);
      const line = editor.locator(".view-line").filter({ hasText: "the far needle sits here" });
      await line.waitFor({ timeout: 15000 });
      const host = await editor.boundingBox();
      const box = await line.boundingBox();
      const middle = host.y + host.height / 2;
      assert.ok(
        Math.abs(box.y + box.height / 2 - middle) < host.height / 6,
        `line at ${box.y} in an editor from ${host.y} to ${host.y + host.height}`,
      );
      await editor.locator(".selected-text").first().waitFor({ state: "attached" });
      await page.screenshot({ path: path.join(screenshots, "search-open-middle.png") });
      await editor.locator("textarea").focus();
      await page.keyboard.type("#");
      await editor.locator(".view-line").filter({ hasText: "the # sits here" }).waitFor({ timeout: 5000 });
    } finally {
      await page.close();
    }
  });

  it("keeps every result row valid for assistive technology with the replace ticks shown", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      await invokeFromPage(page, "set_workspace_root", { path: project });
      await page.keyboard.press("Control+Shift+F");
      const panel = page.getByTestId("search-panel");
      await panel.getByRole("textbox", { name: "Search" }).fill("line");
      await panel.getByText("3 matches in 1 file", { exact: false }).waitFor({ timeout: 15000 });
      await panel.getByRole("button", { name: "Replace text across files" }).click();
      await panel.getByRole("checkbox", { name: "Replace on line 1" }).waitFor();
      await panel.getByRole("textbox", { name: "Search" }).press("ArrowDown");
      const result = await new AxeBuilder({ page }).include("[data-testid=search-panel]").analyze();
      assert.deepEqual(
        result.violations.map(
          (violation) => `${violation.id} ${violation.nodes.map((node) => node.target).join(" | ")}`,
        ),
        [],
      );
    } finally {
      await page.close();
    }
  });
});
