// End-to-end: the debug assistant on a failing command in the terminal. A
// JSON check fails on the open file; the error line, selected in the
// terminal, goes to the assistant through the DDA button of the terminal's selection toolbar; the
// JSON recipe proposes the repair, which opens as a review in the editor,
// and nothing is written until Accept all. The same repair through the
// editor's quick fix on the JSON error marker, and the status bar's button.
// From the Problems tab with another file open, the file's own draft goes
// (its unsaved text saved first); an edited error drops the stale proposal
// and a relative name resolves. The brace recipe's trial texts never reach
// the Problems tab, which lists a problem several checks report once. The
// focused review moves the cursor to the next block and hands its place back
// to the editor, which takes the keys.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme, typeCommand, waitForTerminalText } from "../lib/panelsPage.mjs";
import { until } from "../lib/until.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;
const BROKEN = '{\n  "name": "demo",\n  "private": true,\n}\n';
const REPAIRED = '{\n  "name": "demo",\n  "private": true\n}\n';
// Two trailing commas far apart: two blocks.
const TWO_BLOCKS = [
  "{",
  '  "a": [',
  "    1,",
  "    2,",
  "  ],",
  '  "b": 1,',
  '  "c": 2,',
  '  "d": 3,',
  '  "e": 4,',
  '  "f": 5,',
  '  "g": {',
  '    "h": true,',
  "  }",
  "}",
  "",
].join("\n");
// A block closed too late: the parser reports the "else" and the missing brace at the end.
const BRACE_MISSING = [
  "export const label: string = 1;",
  "",
  "export function check(value: number) {",
  "  if (value > 1) {",
  '    return "big";',
  "  else {",
  '    return "small";',
  "  }",
  "}",
  "",
].join("\n");
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

describe("the debug assistant", () => {
  const suite = frameSuite(setUp);
  let project;

  before(() => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-dda-")));
    writeFileSync(path.join(project, "package.json"), BROKEN);
    writeFileSync(path.join(project, "settings.json"), BROKEN);
    writeFileSync(path.join(project, "config.json"), BROKEN);
    writeFileSync(path.join(project, "notes.md"), "# Notes\n");
    writeFileSync(path.join(project, "list.json"), TWO_BLOCKS);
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

  it(
    "takes a file's problems from the Problems tab while another file is open",
    { skip, timeout: 120000 },
    async () => {
      const target = path.join(project, "config.json");
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        const toasts = page.getByRole("button", { name: "Dismiss notification" });
        while ((await toasts.count()) > 0) await toasts.first().click();
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "config.json", exact: true }).click();
        const lines = page.locator(".monaco-host .view-lines");
        await lines.filter({ hasText: '"private": true,' }).waitFor({ timeout: 60000 });
        await page.locator(".monaco-host .squiggly-error").first().waitFor({ timeout: 30000 });
        // Unsaved text: the assistant saves it before reading the file.
        await lines.getByText('"name": "demo",').click();
        await page.keyboard.press("End");
        await page.keyboard.type(" ");
        await page.getByTestId("dirty-marker").waitFor();
        await tree.getByRole("treeitem", { name: "notes.md", exact: true }).click();
        await page.getByRole("tab", { name: "notes.md", selected: true }).waitFor();

        await page.keyboard.press("Control+Backquote");
        const panel = page.getByTestId("terminal-panel-dev");
        await panel.getByRole("button", { name: /^Problems/ }).click();
        const row = panel.locator(".problems-file", { hasText: "config.json" });
        await row.getByRole("button", { name: "DDA", exact: true }).click();

        const dialog = page.getByRole("dialog", { name: "Deterministic Debug Assistant" });
        await dialog.waitFor();
        const errorText = dialog.getByRole("textbox", { name: "Error text" });
        // One line per problem of the file, the first error's place leading.
        const sent = await errorText.inputValue();
        const lead = new RegExp(`^${escaped(target)}:(\\d+):\\d+ - [A-Z]+[^:]*: `).exec(sent);
        assert.ok(lead, sent);
        assert.match(sent, new RegExp(`(?:^|\\n)${escaped(target)}:3:\\d+ - JSON[^:]*: Trailing comma`));
        assert.equal(await dialog.getByRole("textbox", { name: "File" }).inputValue(), target);
        assert.equal(await dialog.getByRole("textbox", { name: "Line" }).inputValue(), lead[1]);
        await dialog.getByRole("button", { name: "Analyze with recipes" }).click();
        const card = dialog.getByRole("region", { name: "Proposal" });
        await card.waitFor({ timeout: 20000 });
        assert.match(await card.innerText(), /Repair JSON parse error[\s\S]*88% confidence/);
        // Saved before the analysis: the proposal starts from the text typed.
        assert.equal(readFileSync(target, "utf8"), BROKEN.replace('"demo",', '"demo", '));
        assert.equal(await page.getByTestId("dirty-marker").count(), 0);

        // An edited error drops the proposal; a name as a compiler prints it resolves in the project.
        await errorText.fill("config.json:3:17 - error: Trailing comma");
        await card.waitFor({ state: "detached" });
        await until(
          async () => (await dialog.getByRole("textbox", { name: "File" }).inputValue()) === target,
          "the resolved file",
        );
        await dialog.getByRole("button", { name: "Analyze with recipes" }).click();
        await card.waitFor({ timeout: 20000 });
        await page.screenshot({ path: path.join(screenshots, "debug-assistant-problems-tab.png") });
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "debug-assistant-problems-failure.png") });
        throw failure;
      } finally {
        await page.close();
      }
    },
  );

  it(
    "keeps its trial texts out of the Problems tab, where a problem several checks report is listed once",
    { skip, timeout: 180000 },
    async () => {
      const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-dda-trials-")));
      mkdirSync(path.join(root, "src"));
      // The project's server checks the types too: its problems come with the editor's own.
      writeFileSync(
        path.join(root, "tsconfig.json"),
        JSON.stringify({ compilerOptions: { strict: true, target: "ES2020", module: "ESNext" } }),
      );
      const target = path.join(root, "src", "broken.ts");
      writeFileSync(target, BRACE_MISSING);
      const page = await openProjectWindow(suite.browser, suite.door, root);
      try {
        const toasts = page.getByRole("button", { name: "Dismiss notification" });
        while ((await toasts.count()) > 0) await toasts.first().click();
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "src", exact: true }).click();
        await tree.getByRole("treeitem", { name: "broken.ts", exact: true }).click();
        await page.keyboard.press("Control+Backquote");
        const panel = page.getByTestId("terminal-panel-dev");
        await panel.getByRole("button", { name: /^Problems/ }).click();
        // The type error is the server's alone: once it is listed, the server has reported the file.
        await panel
          .locator(".problems-entry", { hasText: "Type 'number' is not assignable to type 'string'" })
          .waitFor({ timeout: 90000 });
        const counts = panel.locator(".problems-counts");
        const listed = async () => ({
          files: await panel.locator(".problems-file-name").allInnerTexts(),
          rows: await panel.locator(".problems-entry").allInnerTexts(),
          counts: (await counts.innerText()).replace(/ · \d+ language servers active.*$/, ""),
        });
        // The server, the editor's worker and the realtime check all see the missing brace.
        const before = await listed();
        assert.deepEqual(before.files, ["src/broken.ts"]);
        assert.equal(new Set(before.rows).size, before.rows.length, before.rows.join(" | "));
        assert.equal(before.rows.filter((row) => row.includes("'}' expected.")).length, 1, before.rows.join(" | "));
        assert.match(before.counts, /^3 errors · 0 warnings$/);
        // The editor's offer counts them as the list does.
        await page.getByRole("button", { name: "3 errors - fix with AI" }).waitFor();

        await page
          .getByRole("contentinfo", { name: "Status" })
          .getByRole("button", { name: "Deterministic Debug Assistant" })
          .click();
        const dialog = page.getByRole("dialog", { name: "Deterministic Debug Assistant" });
        await dialog.getByRole("textbox", { name: "Error text" }).fill(`${target}:10:1 - error TS1005: '}' expected.`);
        await dialog.getByRole("button", { name: "Analyze with recipes" }).click();
        const card = dialog.getByRole("region", { name: "Proposal" });
        await card.waitFor({ timeout: 30000 });
        assert.match(await card.innerText(), /Insert missing closing brace[\s\S]*Insert \} at line 6/);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        // The list follows marker changes once per frame: two frames on, every trial's would be drawn.
        await page.evaluate(
          () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(undefined)))),
        );
        assert.deepEqual(await listed(), before);
        await page.screenshot({ path: path.join(screenshots, "debug-assistant-trials-problems.png") });

        // "Send all to DDA" sends the file's problems, each once.
        await panel.getByRole("button", { name: "Send all to DDA" }).click();
        const sent = (await dialog.getByRole("textbox", { name: "Error text" }).inputValue()).split("\n");
        assert.equal(sent.length, before.rows.length, sent.join("\n"));
        assert.equal(new Set(sent).size, sent.length, sent.join("\n"));
        assert.ok(
          sent.every((line) => line.startsWith(`${target}:`)),
          sent.join("\n"),
        );
        await page.keyboard.press("Escape");
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "debug-assistant-trials-failure.png") });
        throw failure;
      } finally {
        await page.close();
        rmSync(root, { recursive: true, force: true });
      }
    },
  );

  // Last: the focused form stays set for the door.
  it(
    "moves the focused review's cursor block by block and hands its place to the editor",
    { skip, timeout: 120000 },
    async () => {
      const target = path.join(project, "list.json");
      await setUp.writeSettingOnDisk("tovrane-editor-appearance", JSON.stringify({ diffReviewMode: "focused" }));
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        const toasts = page.getByRole("button", { name: "Dismiss notification" });
        while ((await toasts.count()) > 0) await toasts.first().click();
        await page
          .getByRole("tree", { name: "Files" })
          .getByRole("treeitem", { name: "list.json", exact: true })
          .click();
        await page.locator(".monaco-host .view-lines").filter({ hasText: '"h": true,' }).waitFor({ timeout: 60000 });
        await page
          .getByRole("contentinfo", { name: "Status" })
          .getByRole("button", { name: "Deterministic Debug Assistant" })
          .click();
        const dialog = page.getByRole("dialog", { name: "Deterministic Debug Assistant" });
        await dialog.getByRole("button", { name: "Analyze with recipes" }).click();
        await dialog.getByRole("region", { name: "Proposal" }).waitFor({ timeout: 20000 });
        await dialog.getByRole("button", { name: "Review in editor" }).click();

        const review = page.locator(".review-diff");
        await page.locator('[data-testid="review-bar"][data-ready="true"]').waitFor();
        const zones = review.locator(".review-zone");
        await until(async () => (await zones.count()) === 2, "two block zones");
        // The cursor's line number: the margin row drawn at the cursor's height.
        const activeLine = (host) =>
          page.evaluate((selector) => {
            const root = document.querySelector(selector);
            const cursor = root?.querySelector(".cursors-layer .cursor");
            if (!root || !(cursor instanceof HTMLElement)) return null;
            const rows = [...root.querySelectorAll(".margin-view-overlays > div")];
            const row = rows.find((entry) => entry instanceof HTMLElement && entry.style.top === cursor.style.top);
            return row?.querySelector(".line-numbers")?.textContent?.trim() ?? null;
          }, host);
        await zones.nth(0).locator("button", { hasText: "Accept block" }).click();
        // The cursor goes to the next undecided block's first line (its context starts three lines above the change).
        await until(async () => (await activeLine(".review-diff")) === "9", "the cursor on the second block");
        await page.screenshot({ path: path.join(screenshots, "focused-review-next-block.png") });
        await review
          .locator(".review-zone", { hasText: "Block 2" })
          .locator("button", { hasText: "Accept block" })
          .click();
        await review.waitFor({ state: "detached" });
        await until(
          () => readFileSync(target, "utf8") === TWO_BLOCKS.replace("2,\n  ]", "2\n  ]").replace("true,", "true"),
          "the repair on disk",
        );
        // The editor takes over where the review was, and the keys.
        await until(
          async () => (await activeLine(".monaco-host")) === "9",
          "the editor's cursor where the review left it",
        );
        await page.waitForFunction(() => document.activeElement?.closest(".monaco-host") !== null);
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "focused-review-failure.png") });
        throw failure;
      } finally {
        await page.close();
      }
    },
  );
});
