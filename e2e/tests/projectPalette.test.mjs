// End-to-end: the project's file list as the palette searches it, the project
// root row's context menu and the editor tab's search within its file, on a
// temporary project behind the real binary's web front door. Screenshots of
// the tab's menu in a dark and a light theme.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;

function makeProject(files) {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-palette-")));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), text);
  }
  return root;
}

describe("the project's files in the palette, the root row's menu and a tab's search", () => {
  const suite = frameSuite(setUp);
  const project = makeProject({
    "README.md": "# demo\n",
    "native/READ_ME_TOO.txt": "deep\n",
    "native/search/agent_commands.cpp": "int main() { return 0; }\n",
    "native/search/agent_commands.hpp": "#pragma once\n",
    "node_modules/pkg/agent_commands.js": "skipped\n",
    "src/main.ts": "export const greeting = 'hello';\n",
  });
  after(() => rmSync(project, { recursive: true, force: true }));

  it("finds files in folders never expanded, and files the watcher reports", { skip }, async () => {
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "native", exact: true }).waitFor();
      assert.equal(await tree.getByRole("treeitem", { name: "search", exact: true }).count(), 0);
      const input = page.getByRole("combobox", { name: "Search commands, files, or actions" });
      const fileRows = page.getByRole("option").filter({ has: page.locator(".palette-row-path") });
      const search = async (query) => {
        if (!(await input.isVisible())) await page.keyboard.press("Control+Shift+P");
        await input.fill(query);
      };
      const paths = () => fileRows.locator(".palette-row-path").allTextContents();

      // With no query: the whole command list, in its order, then the files.
      await search("");
      await page.getByRole("option", { name: /README\.md/ }).waitFor();
      const commandRows = page
        .getByRole("option")
        .filter({ has: page.locator(".palette-row-kind", { hasText: "command" }) });
      assert.deepEqual(await commandRows.locator(".palette-row-title").allTextContents(), [
        "Performance: Start responsiveness recording",
        "Performance: Stop and save responsiveness report",
        "File: Open Project...",
        "File: Save",
        "File: Save All",
        "View: Toggle Search Panel",
        "View: Toggle AI Chat Panel",
        "View: Toggle Terminal",
        "View: Toggle Git Panel",
        "View: Toggle Games",
        "View: Toggle File Explorer",
        "Mode: Switch to Vibe",
        "Mode: Switch to Dev",
        "Editor: Open Inline Code Assistant",
        "Editor: Toggle Inline Suggestions",
        "Tools: Deterministic Debug Assistant",
      ]);
      await search("project memory");
      await page.getByText('No matches found for "project memory"').waitFor();

      await search("agent_commands");
      await page.getByRole("option", { name: /agent_commands\.cpp/ }).waitFor();
      assert.equal(await fileRows.count(), 2, `only the project's own files: ${await paths()}`);
      await search("native/READ");
      await page.getByRole("option", { name: /READ_ME_TOO\.txt/ }).waitFor();
      await search("README");
      await page.getByRole("option", { name: /README\.md/ }).waitFor();
      await page.getByRole("option", { name: /READ_ME_TOO/ }).waitFor({ state: "detached" });
      await page.keyboard.press("Escape");

      // A file made on disk in a folder never expanded shows up once the watcher reports it.
      writeFileSync(path.join(project, "native", "search", "fresh_index.cpp"), "// new\n");
      await page.waitForFunction(() => document.hasFocus());
      const deadline = Date.now() + 15000;
      for (;;) {
        await search("fresh_index");
        if ((await fileRows.count()) === 1) break;
        assert.ok(Date.now() < deadline, "the new file never reached the palette");
        await page.keyboard.press("Escape");
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      await page.keyboard.press("Enter");
      await page.getByRole("tab", { name: "fresh_index.cpp" }).waitFor();
    } finally {
      await page.close();
    }
  });

  it("keeps the row chosen with the arrow keys in view", { skip }, async () => {
    const many = makeProject(
      Object.fromEntries(
        Array.from({ length: 40 }, (_, index) => [`list/f${String(index).padStart(2, "0")}.txt`, "x\n"]),
      ),
    );
    const page = await openProjectWindow(suite.browser, suite.door, many);
    try {
      await page.getByRole("tree", { name: "Files" }).getByRole("treeitem", { name: "list", exact: true }).waitFor();
      await page.keyboard.press("Control+Shift+P");
      await page.getByRole("combobox", { name: "Search commands, files, or actions" }).fill(".txt");
      await page.getByRole("option", { name: /f39\.txt/ }).waitFor();
      for (let step = 0; step < 30; step += 1) await page.keyboard.press("ArrowDown");
      const chosen = page.locator('.palette-row[aria-selected="true"]');
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll(".palette-row")].indexOf(
            document.querySelector('.palette-row[aria-selected="true"]'),
          ) === 30,
      );
      const inView = await chosen.evaluate((row) => {
        const shown = row.getBoundingClientRect();
        const list = /** @type {Element} */ (row.closest(".palette-rows")).getBoundingClientRect();
        return shown.top >= list.top - 1 && shown.bottom <= list.bottom + 1;
      });
      assert.ok(inView, "the chosen row lies outside the list's view");

      // The file chosen takes the keys that follow; a palette dismissed gives them back.
      const name = await chosen.locator(".palette-row-title").textContent();
      await page.keyboard.press("Enter");
      const lines = page.locator(`[data-testid=monaco-host][data-path$="/${name}"] .view-lines`);
      await lines.waitFor({ timeout: 20000 });
      await page.keyboard.type("typed at once ");
      await lines.filter({ hasText: "typed at once" }).waitFor();
      await page.keyboard.press("Control+Shift+P");
      await page.getByRole("combobox", { name: "Search commands, files, or actions" }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("combobox", { name: "Search commands, files, or actions" }).waitFor({ state: "detached" });
      // The focus goes back a moment after the palette has gone.
      await page.waitForFunction(() => document.activeElement?.closest("[data-testid=monaco-host]") != null);
      await page.keyboard.type("and after ");
      await lines.filter({ hasText: "typed at once and after" }).waitFor();
    } finally {
      await page.close();
      rmSync(many, { recursive: true, force: true });
    }
  });

  it("opens the project root row's menu, and searches within a tab's file", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      const rootRow = tree.getByRole("treeitem", { name: path.basename(project), exact: true });
      await rootRow.click({ button: "right" });
      const menu = page.getByRole("menu");
      assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), [
        "New Folder",
        "New File",
        "Refresh File Tree",
      ]);
      await menu.getByRole("menuitem", { name: "New Folder" }).click();
      await page.getByRole("textbox", { name: "Folder name" }).waitFor();
      await page.keyboard.press("Escape");

      await tree.getByRole("treeitem", { name: "src", exact: true }).click();
      await tree.getByRole("treeitem", { name: "main.ts", exact: true }).click();
      const tab = page.getByRole("tab", { name: "main.ts" });
      await tab.click({ button: "right" });
      const item = page.getByRole("menuitem", { name: "Search in File" });
      for (const theme of ["lavender", "lavender-light"]) {
        await setTheme(page, theme);
        await item.waitFor();
        await page.screenshot({ path: path.join(screenshots, `editor-tab-menu-${theme}.png`) });
      }
      await item.click();
      // The search panel opens scoped to the file, with the box focused.
      await page.getByText("Only src/main.ts").waitFor();
      const box = page.getByPlaceholder("Search files and text");
      await page.waitForFunction(() => document.activeElement?.getAttribute("placeholder") === "Search files and text");
      await box.fill("greeting");
      await page.getByText("1 match in 1 file", { exact: false }).waitFor();
    } finally {
      await page.close();
    }
  });
});
