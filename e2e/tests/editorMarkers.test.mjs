// End-to-end: the editor's realtime syntax markers and the Problems tab in the
// real binary. A Python file is checked by the user's interpreter while it is
// typed in, JSON/YAML/TOML by the page's own rules; every marker is listed in
// Problems with its counts, and a row opens its file at its line. A correct
// import between two project files is not marked by the editor's script checks.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

const FILES = {
  "src/app.py": "def greet(name):\n    return 'hi ' + name\n",
  "src/config.json": '{\n  "name": "demo",\n}\n',
  "src/deploy.yaml": "services: [web, db\n",
  "src/tool.toml": '[tool poetry]\nname = "demo"\n',
  "src/util.ts": "export function double(value: number): number {\n  return value * 2;\n}\n",
  "src/main.ts": 'import { double } from "./util";\n\nexport const four = double(2);\n',
};

/** The Problems tab of the bottom panel, opened. */
async function openProblems(page) {
  const panel = page.getByTestId("terminal-panel-dev");
  if (!(await panel.isVisible())) await page.keyboard.press("Control+Backquote");
  await panel.getByRole("button", { name: /^Problems/ }).click();
  return panel;
}

describe("realtime syntax markers and the Problems tab", () => {
  const suite = frameSuite(setUp);
  let project;

  before(() => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-markers-")));
    mkdirSync(path.join(project, "src"));
    for (const [name, text] of Object.entries(FILES)) writeFileSync(path.join(project, name), text);
  });
  after(() => {
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("marks Python syntax errors while typing and clears them when fixed", { skip, timeout: 120000 }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "src", exact: true }).click();
      await tree.getByRole("treeitem", { name: "app.py", exact: true }).click();
      const editor = page.getByTestId("monaco-host");
      await editor.locator(".view-lines").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("\nprint(2)\n  print(3)", { delay: 5 });
      const problems = await openProblems(page);
      // The interpreter's check (the project's Python server may add its own rows).
      const checked = (text) => problems.locator('.problems-entry.error[title="Python syntax"]', { hasText: text });
      await checked("unexpected indent").waitFor({ timeout: 30000 });
      assert.match(await checked("unexpected indent").innerText(), /Ln 5, Col \d+/);
      assert.match(await problems.locator(".problems-counts").innerText(), /^[1-9]\d* errors/);
      await page.getByTestId("monaco-host").locator(".squiggly-error").first().waitFor();
      await page.screenshot({ path: path.join(screenshots, "editor-markers-python.png") });

      // Remove the indent: the marker and the row go.
      await page.getByTestId("monaco-host").locator(".view-lines").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.press("Shift+Home");
      await page.keyboard.press("Shift+Home");
      await page.keyboard.type("print(3)", { delay: 5 });
      await problems.getByText("No problems detected").waitFor({ timeout: 30000 });
      assert.equal(await page.getByTestId("monaco-host").locator(".squiggly-error").count(), 0);

      // An unclosed parenthesis on the first line is marked on that line.
      await page.keyboard.press("Control+Home");
      await page.keyboard.type("x = (\n", { delay: 5 });
      await checked("never closed").waitFor({ timeout: 30000 });
      assert.match(await checked("never closed").innerText(), /Ln 1, Col 5/);
    } catch (failure) {
      await page.screenshot({ path: path.join(screenshots, "editor-markers-python-failure.png") });
      throw failure;
    } finally {
      await page.close();
    }
  });

  it("lists JSON, YAML and TOML errors and opens a row's file at its line", { skip, timeout: 120000 }, async () => {
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "src", exact: true }).click();
      for (const name of ["config.json", "deploy.yaml", "tool.toml"])
        await tree.getByRole("treeitem", { name, exact: true }).click();
      const problems = await openProblems(page);
      await problems.getByText('Unclosed "[".').waitFor({ timeout: 30000 });
      await problems.getByText("Invalid TOML table header.").waitFor();
      const files = problems.locator(".problems-file-name");
      await page.waitForFunction(() => document.querySelectorAll(".problems-file-name").length === 3);
      assert.deepEqual((await files.allInnerTexts()).map((file) => path.basename(file)).sort(), [
        "config.json",
        "deploy.yaml",
        "tool.toml",
      ]);
      await page.screenshot({ path: path.join(screenshots, "editor-problems.png") });

      // The YAML row opens its file with the cursor on the bracket.
      await problems.getByRole("button", { name: /Unclosed "\["/ }).click();
      const tabs = page.getByRole("tablist", { name: "Open files" });
      await page.waitForFunction(
        () => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent === "deploy.yaml",
      );
      assert.ok(await tabs.getByRole("tab", { name: "deploy.yaml", selected: true }).isVisible());
      await page.locator(".monaco-editor.focused").waitFor();

      // The filter keeps rows whose message or file holds its text.
      await problems.getByLabel("Filter problems").fill("toml");
      await page.waitForFunction(() => document.querySelectorAll(".problems-file-name").length === 1);
    } finally {
      await page.close();
    }
  });

  it("does not mark a correct import between two project files", { skip, timeout: 120000 }, async () => {
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "src", exact: true }).click();
      await tree.getByRole("treeitem", { name: "main.ts", exact: true }).click();
      await page.getByTestId("monaco-host").locator(".view-lines").click();
      // A real type error still is.
      await page.keyboard.press("Control+End");
      await page.keyboard.type('export const wrong: number = "x";\n', { delay: 2 });
      const problems = await openProblems(page);
      await problems.getByText(/Type 'string' is not assignable to type 'number'/).waitFor({ timeout: 60000 });
      const messages = await problems.locator(".problems-message").allInnerTexts();
      assert.deepEqual(
        messages.filter((message) => /Cannot find module/.test(message)),
        [],
        `no import is marked: ${messages.join(" | ")}`,
      );
    } finally {
      await page.close();
    }
  });
});
