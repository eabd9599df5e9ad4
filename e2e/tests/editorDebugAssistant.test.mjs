// End-to-end: the debug assistant on a failing command in the terminal. A
// JSON check fails on the open file; the error line, selected in the
// terminal, goes to the assistant through the DDA button of the terminal's selection toolbar; the
// JSON recipe proposes the repair, which opens as a review in the editor,
// and nothing is written until Accept all. The same repair through the
// editor's quick fix on the JSON error marker, and the status bar's button.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme, typeCommand, waitForTerminalText } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;
const BROKEN = '{\n  "name": "demo",\n  "private": true,\n}\n';
const REPAIRED = '{\n  "name": "demo",\n  "private": true\n}\n';

describe("the debug assistant", () => {
  const suite = frameSuite(setUp);
  let project;

  before(() => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-dda-")));
    writeFileSync(path.join(project, "package.json"), BROKEN);
    writeFileSync(path.join(project, "settings.json"), BROKEN);
  });
  after(() => project && rmSync(project, { recursive: true, force: true }));

  it("repairs the JSON a terminal command failed on, through a review", { skip, timeout: 120000 }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const target = path.join(project, "package.json");
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      const toasts = page.getByRole("button", { name: "Dismiss notification" });
      while ((await toasts.count()) > 0) await toasts.first().click();
      await page
        .getByRole("tree", { name: "Files" })
        .getByRole("treeitem", { name: "package.json", exact: true })
        .click();
      await page
        .locator(".monaco-host .view-lines")
        .filter({ hasText: '"private": true,' })
        .waitFor({ timeout: 60000 });

      await page.keyboard.press("Control+Backquote");
      await waitForTerminalText(page, /Working directory: /);
      await typeCommand(page, "clear; python3 -m json.tool package.json");
      // The wording differs between versions of the checker; the place does not.
      const FAILURE = /^(?:Illegal trailing comma|Expecting property name).*line 4 column 1/;
      await waitForTerminalText(page, new RegExp(FAILURE.source, "m"));

      const terminal = page.getByTestId("active-terminal");
      const output = terminal.locator(".xterm-rows > div").filter({ hasText: FAILURE });
      const box = await output.boundingBox();
      await page.mouse.click(box.x + 20, box.y + box.height / 2, { clickCount: 3 });
      // The selection's small toolbar offers the assistant.
      await page.getByRole("button", { name: "DDA", exact: true }).click();

      const dialog = page.getByRole("dialog", { name: "Deterministic Debug Assistant" });
      await dialog.waitFor();
      assert.match(await dialog.getByRole("textbox", { name: "Error text" }).inputValue(), FAILURE);
      await dialog.getByRole("button", { name: "Analyze with recipes" }).click();
      const card = dialog.getByRole("region", { name: "Proposal" });
      await card.waitFor({ timeout: 20000 });
      assert.match(
        await card.innerText(),
        /Repair JSON parse error[\s\S]*88% confidence[\s\S]*removed trailing commas/,
      );
      await page.screenshot({ path: path.join(screenshots, "debug-assistant-proposal.png") });
      await dialog.getByRole("button", { name: "Review in editor" }).click();

      const bar = page.getByRole("region", { name: "Review of package.json" });
      await bar.waitFor();
      assert.equal(readFileSync(target, "utf8"), BROKEN, "nothing written before the review is decided");
      await page.locator('[data-testid="review-bar"][data-ready="true"]').waitFor();
      await bar.getByRole("button", { name: "Accept all" }).click();
      await bar.waitFor({ state: "detached" });
      assert.equal(readFileSync(target, "utf8"), REPAIRED);
    } catch (failure) {
      await page.screenshot({ path: path.join(screenshots, "debug-assistant-failure.png") });
      throw failure;
    } finally {
      await page.close();
    }
  });

  it("repairs a file from the editor's quick fix on its error marker", { skip, timeout: 120000 }, async () => {
    const target = path.join(project, "settings.json");
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      const toasts = page.getByRole("button", { name: "Dismiss notification" });
      while ((await toasts.count()) > 0) await toasts.first().click();
      const dialog = page.getByRole("dialog", { name: "Deterministic Debug Assistant" });
      // The status bar's button opens the assistant too.
      await page
        .getByRole("contentinfo", { name: "Status" })
        .getByRole("button", { name: "Deterministic Debug Assistant" })
        .click();
      await dialog.waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      await page
        .getByRole("tree", { name: "Files" })
        .getByRole("treeitem", { name: "settings.json", exact: true })
        .click();
      const lines = page.locator(".monaco-host .view-lines");
      await lines.filter({ hasText: '"private": true,' }).waitFor({ timeout: 60000 });
      // The language service marks the trailing comma; the quick fix offers the assistant.
      await page.locator(".monaco-host .squiggly-error").first().waitFor({ timeout: 30000 });
      // On a busy machine the code actions may not be ready at the first ask: ask again.
      const fix = page.getByText(/^DDA: Try deterministic fix for "/).first();
      for (let attempt = 1; ; attempt += 1) {
        await lines.getByText('"private": true,').click();
        await page.keyboard.press("End");
        await page.keyboard.press("Control+.");
        try {
          await fix.waitFor({ timeout: 15000 });
          break;
        } catch (error) {
          if (attempt === 4) throw error;
          await page.keyboard.press("Escape");
        }
      }
      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        await page.screenshot({ path: path.join(screenshots, `debug-assistant-quick-fix-${theme}.png`) });
      }
      // The list takes the keys; its one entry is focused.
      await page.keyboard.press("Enter");

      await dialog.waitFor();
      assert.match(
        await dialog.getByRole("textbox", { name: "Error text" }).inputValue(),
        new RegExp(`^${target.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}:\\d+:\\d+ - [A-Z]+[^:]*: `),
      );
      await dialog.getByRole("button", { name: "Analyze with recipes" }).click();
      const card = dialog.getByRole("region", { name: "Proposal" });
      await card.waitFor({ timeout: 20000 });
      assert.match(await card.innerText(), /Repair JSON parse error[\s\S]*88% confidence/);
      await dialog.getByRole("button", { name: "Review in editor" }).click();

      const bar = page.getByRole("region", { name: "Review of settings.json" });
      await page.locator('[data-testid="review-bar"][data-ready="true"]').waitFor();
      assert.equal(readFileSync(target, "utf8"), BROKEN, "nothing written before the review is decided");
      await bar.getByRole("button", { name: "Accept all" }).click();
      await bar.waitFor({ state: "detached" });
      assert.equal(readFileSync(target, "utf8"), REPAIRED);
    } catch (failure) {
      await page.screenshot({ path: path.join(screenshots, "debug-assistant-quick-fix-failure.png") });
      throw failure;
    } finally {
      await page.close();
    }
  });
});
