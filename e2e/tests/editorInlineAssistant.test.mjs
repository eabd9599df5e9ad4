// End-to-end: the inline assistant in the real binary. Primary+K in the
// editor opens the prompt box at the cursor; the scripted model's answer
// streams into the editor, piece by piece, under the writer's bar; a follow-up
// rewrites it; Primary+Enter applies it as one undo step, so one Ctrl+Z puts
// the file back; Esc rejects a proposal. The menu item opens the box too.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow, useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import { sse, STREAM_END, startScriptedModel, textStream } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const refusalSetUp = await startFrameDoor();
const { skip } = setUp;

const MODEL = "e2e-inline-model";
const LINES = Array.from({ length: 20 }, (_, index) => `  total += ${index + 1};`);
const ORIGINAL = ["let total = 0;", "function add() {", ...LINES, "}", ""];
const SCALE_FILE = "x = 0\nSCALE = 1\ny = 2\n";
// Four lines and a final line break: the request numbers a fifth, empty line.
const LAST_LINE_FILES = {
  "four.js": "const a = 1;\nconst b = 2;\nconst c = 3;\nconst d = 4;\n",
  "four-crlf.js": "const a = 1;\r\nconst b = 2;\r\nconst c = 3;\r\nconst d = 4;\r\n",
};
const NO_MODEL = "No model is set up. Choose one in AI Settings, then ask again.";

/** The answer in pieces, each its own stream event, with a pause between them. */
const pieces = (parts) => [...parts.map((part) => sse({ choices: [{ delta: { content: part } }] })), STREAM_END];

/** The editor's lines in the order they are drawn (the editor reuses their elements out of order). */
const shownLines = (page) =>
  page.$$eval(".monaco-host .view-line", (nodes) =>
    nodes
      .map((node) => [parseFloat(node.style.top), node.textContent.replace(/\u00a0/g, " ")])
      .sort((a, b) => a[0] - b[0])
      .map((entry) => entry[1]),
  );

async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("the inline assistant", () => {
  const suite = frameSuite(setUp);
  let model;
  let project;

  before(async () => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-inline-")));
    writeFileSync(path.join(project, "add.js"), ORIGINAL.join("\r\n"));
    writeFileSync(path.join(project, "scale.py"), SCALE_FILE);
    for (const [name, text] of Object.entries(LAST_LINE_FILES)) writeFileSync(path.join(project, name), text);
    model = await startScriptedModel(
      (last) => {
        if (last.includes("Now change it: use six hundred"))
          return { body: textStream("  total += 600;\n  total += 601;\n") };
        if (last.includes("Request: bump the fifth"))
          return {
            body: pieces(["<<REPLACE_LI", "NES 7-7>>\n", "  total += 500;\n", "  total += 501;\n"]),
            pauseMs: 900,
          };
        if (last.includes("Request: scale it"))
          return { body: pieces(["<<REPLACE_LINES 2-2>>\n", "SCALE", " = 3"]), pauseMs: 300 };
        const numbered = /Request: land on line (\d+)/.exec(last);
        if (numbered)
          return {
            body: pieces([`<<REPLACE_LINES ${numbered[1]}-`, `${numbered[1]}>>\n`, "added", "() {}\n", "function "]),
            pauseMs: 60,
          };
        if (last.includes("Request: zero the first"))
          return { body: textStream("<<REPLACE_LINES 3-3>>\n  total += 0;\n") };
        return undefined;
      },
      { models: [MODEL] },
    );
  });
  after(async () => {
    await model?.server.close();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  // The model chosen once stays chosen in the settings.
  let modelChosen = false;
  async function chooseModel(page) {
    if (!modelChosen) await useLocalModel(page, model.server.base, MODEL);
    modelChosen = true;
  }

  it(
    "streams the answer into the editor, revises it on a follow-up, and accepts it as one undo step",
    { skip, timeout: 120000 },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const target = path.join(project, "add.js");
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        await chooseModel(page);
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "add.js", exact: true }).click();
        const lines = page.locator(".monaco-host .view-lines");
        await lines.filter({ hasText: "total += 5;" }).waitFor({ timeout: 60000 });
        const box = page.getByRole("dialog", { name: "Inline Code Assistant" });
        const text = () => shownLines(page).then((lines) => lines.join("\n"));

        // The menu item opens the box, and Escape closes it.
        await page.getByRole("menuitem", { name: "Tools", exact: true }).click();
        await page
          .getByRole("menu")
          .getByRole("menuitem", { name: /Inline Code Assistant/ })
          .click();
        await box.waitFor();
        await box.getByRole("textbox", { name: "Request" }).press("Escape");
        await box.waitFor({ state: "detached" });

        await lines.getByText("total += 5;").click();
        await page.keyboard.press("Control+K");
        await box.waitFor();
        assert.equal(
          await box.getByRole("textbox", { name: "Request" }).getAttribute("placeholder"),
          "Generate or refactor code...",
        );
        await box.getByRole("combobox", { name: "Assistant model" }).waitFor();
        await box.getByRole("textbox", { name: "Request" }).fill("bump the fifth");
        await page.screenshot({ path: path.join(screenshots, "inline-assistant-prompt.png") });
        await box.getByRole("textbox", { name: "Request" }).press("Enter");

        // The answer streams in: the first line shows, under "Writing…", before the second arrives.
        const bar = page.getByTestId("inline-writer-bar");
        await until(
          async () =>
            (await bar.isVisible()) &&
            /Writing…/.test(await bar.innerText()) &&
            /total \+= 500;/.test(await text()) &&
            !/total \+= 501;/.test(await text()),
          "the first streamed line under Writing…",
        );
        assert.doesNotMatch(await text(), /total \+= 5;/, "the header moved the region over line 7");
        await page.screenshot({ path: path.join(screenshots, "inline-assistant-writing.png") });
        await until(async () => /Review/.test(await bar.innerText()), "the review");
        await until(
          async () => /total \+= 500;\s+total \+= 501;\s+total \+= 6;/.test(await text()),
          "the whole answer",
        );
        assert.equal(readFileSync(target, "utf8"), ORIGINAL.join("\r\n"), "nothing written");
        assert.equal(await page.getByTestId("dirty-marker").count(), 0, "a proposal leaves the tab clean");
        for (const theme of ["light", "dark"]) {
          await setTheme(page, theme);
          await page.screenshot({ path: path.join(screenshots, `inline-assistant-review-${theme}.png`) });
        }

        // A follow-up rewrites the region, with what was asked and written before.
        const followUp = bar.getByPlaceholder("Ask for changes…");
        await followUp.fill("use six hundred");
        await followUp.press("Enter");
        await until(
          async () => /total \+= 601;/.test(await text()) && /Review/.test(await bar.innerText()),
          "the revision",
        );
        const asked = model.played.find((played) => played.includes("Now change it: use six hundred"));
        assert.match(
          asked,
          /For the request "bump the fifth" you wrote this code:\n```\ntotal \+= 500;\n {2}total \+= 501;\n```\n\nNow change it: use six hundred/,
        );
        assert.match(asked, /6\|   total \+= 4;\n7\|   to<<CURSOR>>tal \+= 5;/);
        assert.doesNotMatch(await text(), /total \+= 500;/);

        // Primary+Enter applies it as one step; one undo restores the file as it was.
        await page.keyboard.press("Control+Enter");
        await bar.waitFor({ state: "detached" });
        await until(
          async () => /total \+= 4;\s+total \+= 600;\s+total \+= 601;\s+total \+= 6;/.test(await text()),
          "the accepted revision",
        );
        await page.getByTestId("dirty-marker").waitFor();
        await page.keyboard.press("Control+Z");
        await until(async () => /total \+= 4;\s+total \+= 5;\s+total \+= 6;/.test(await text()), "the undone edit");
        assert.doesNotMatch(await text(), /total \+= 60[01];/);
        await page.getByTestId("dirty-marker").waitFor({ state: "detached" });

        // Esc rejects a proposal and leaves the editor writable.
        await lines.getByText("total += 1;").click();
        await page.keyboard.press("Control+K");
        await box.getByRole("textbox", { name: "Request" }).fill("zero the first");
        await box.getByRole("textbox", { name: "Request" }).press("Enter");
        await until(
          async () => /total \+= 0;/.test(await text()) && /Review/.test(await bar.innerText()),
          "a second proposal",
        );
        await page.keyboard.press("Escape");
        await bar.waitFor({ state: "detached" });
        await until(async () => /function add\(\) \{\s+total \+= 1;/.test(await text()), "the rejected proposal gone");
        await page.keyboard.press("End");
        await page.keyboard.type(" // mine");
        await lines.filter({ hasText: "total += 1; // mine" }).waitFor();
        assert.equal(readFileSync(target, "utf8"), ORIGINAL.join("\r\n"));

        // A streamed line replacement lands in place of the line, even as the file's own save reloads it.
        await tree.getByRole("treeitem", { name: "scale.py", exact: true }).click();
        await lines.filter({ hasText: "SCALE = 1" }).waitFor();
        await lines.getByText("SCALE = 1").click();
        await page.keyboard.press("Control+K");
        await box.getByRole("textbox", { name: "Request" }).fill("scale it");
        await box.getByRole("textbox", { name: "Request" }).press("Enter");
        await until(async () => /Review/.test(await bar.innerText()), "the scaled review");
        await page.keyboard.press("Control+Enter");
        await bar.waitFor({ state: "detached" });
        await until(async () => (await text()) === "x = 0\nSCALE = 3\ny = 2\n", "the line replaced").catch(
          async (failure) => assert.fail(`${failure.message}: ${JSON.stringify(await text())}`),
        );
        await page.keyboard.press("Control+Z");
        await until(async () => (await text()) === SCALE_FILE, "one undo gives the original").catch(async (failure) =>
          assert.fail(`${failure.message}: ${JSON.stringify(await text())}`),
        );
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "inline-assistant-failure.png") });
        throw failure;
      } finally {
        await page.close();
      }
    },
  );
  it(
    "lands a line range on every numbered line, the empty last one and past it, and a reject gives back the exact bytes",
    { skip, timeout: 240000 },
    async () => {
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        await chooseModel(page);
        const tree = page.getByRole("tree", { name: "Files" });
        const lines = page.locator(".monaco-host .view-lines");
        const box = page.getByRole("dialog", { name: "Inline Code Assistant" });
        const bar = page.getByTestId("inline-writer-bar");
        const text = () => shownLines(page);
        for (const [name, original] of Object.entries(LAST_LINE_FILES)) {
          await tree.getByRole("treeitem", { name, exact: true }).click();
          await lines.filter({ hasText: "const d = 4;" }).waitFor({ timeout: 60000 });
          const shown = original.split(/\r?\n/);
          for (const line of [1, 2, 3, 4, 5, 7]) {
            await lines.getByText("const a = 1;").click();
            await page.keyboard.press("Control+K");
            await box.getByRole("textbox", { name: "Request" }).fill(`land on line ${line}`);
            await box.getByRole("textbox", { name: "Request" }).press("Enter");
            await until(async () => /Review/.test(await bar.innerText().catch(() => "")), `the review of line ${line}`);
            // The code stands in place of its line (past the end: on the empty last line), in the order it came.
            const landed = shown.slice();
            landed.splice(Math.min(line, shown.length) - 1, 1, "added() {}", "function ");
            // Code on the empty line after the final line break keeps that break.
            if (line >= shown.length && shown.at(-1) === "") landed.push("");
            await until(
              async () => JSON.stringify(await text()) === JSON.stringify(landed),
              `line ${line} of ${name} replaced`,
            ).catch(async (failure) => assert.fail(`${failure.message}: ${JSON.stringify(await text())}`));
            await page.keyboard.press("Escape");
            await bar.waitFor({ state: "detached" });
            await until(
              async () => JSON.stringify(await text()) === JSON.stringify(shown),
              `the reject of line ${line} of ${name}`,
            ).catch(async (failure) => assert.fail(`${failure.message}: ${JSON.stringify(await text())}`));
            assert.equal(await page.getByTestId("dirty-marker").count(), 0, "a rejected proposal leaves the tab clean");
          }
          // The buffer holds the exact bytes: one typed letter and a save write the original behind it.
          await page.keyboard.press("Control+Home");
          await page.keyboard.type("X");
          await page.getByTestId("dirty-marker").waitFor();
          await page.keyboard.press("Control+S");
          await page.getByTestId("dirty-marker").waitFor({ state: "detached" });
          assert.equal(readFileSync(path.join(project, name), "utf8"), `X${original}`);
        }
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "inline-assistant-last-line-failure.png") });
        throw failure;
      } finally {
        await page.close();
      }
    },
  );
});

describe("the inline assistant without a model", () => {
  const suite = frameSuite(refusalSetUp);
  let project;
  before(() => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-inline-none-")));
    writeFileSync(path.join(project, "sum.js"), "// sums\n\n");
  });
  after(() => {
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("refuses with what to set up, and writes nothing", { skip, timeout: 120000 }, async () => {
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      await page.getByRole("tree", { name: "Files" }).getByRole("treeitem", { name: "sum.js", exact: true }).click();
      const lines = page.locator(".monaco-host .view-lines");
      await lines.filter({ hasText: "// sums" }).waitFor({ timeout: 60000 });
      // With suggestions on, a blank line under the file's comment offers the draft.
      await page.evaluate(() => window.dispatchEvent(new Event("toggleInlineSuggestions")));
      await lines.getByText("// sums").click();
      await page.keyboard.press("End");
      await page.keyboard.press("ArrowDown");
      const hint = page.locator(".quillet-draft-hint");
      await hint.waitFor();
      assert.equal((await hint.innerText()).replace(/\u00a0/g, " "), "Ctrl+K to write: sums");
      for (const theme of ["light", "dark"]) {
        await setTheme(page, theme);
        await page.screenshot({ path: path.join(screenshots, `inline-draft-hint-${theme}.png`) });
      }
      await page.keyboard.press("Control+K");
      const box = page.getByRole("dialog", { name: "Inline Code Assistant" });
      assert.equal(
        await box.getByRole("textbox", { name: "Request" }).inputValue(),
        "Write a complete, working sums here",
      );
      await box.getByRole("textbox", { name: "Request" }).fill("add a function that sums two numbers");
      await box.getByRole("textbox", { name: "Request" }).press("Enter");
      await box.getByRole("alert").waitFor();
      assert.equal(await box.getByRole("alert").innerText(), NO_MODEL);
      assert.equal(await page.getByTestId("inline-writer-bar").count(), 0, "no proposal was written");
      assert.equal(readFileSync(path.join(project, "sum.js"), "utf8"), "// sums\n\n");
    } finally {
      await page.close();
    }
  });
});
