// End-to-end: the title bar's Edit "Undo"/"Redo" act in the editor that had
// the focus, "Copy", "Cut" and "Paste" in the explorer's tree, and the "Auto Save"
// and "Word Wrap" items name their setting; the editor's context menu shows
// keys that reach their action, through the real binary.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { until } from "../lib/until.mjs";

const setUp = await startFrameDoor();
const { skip } = setUp;
if (!skip) {
  writeFileSync(path.join(setUp.home, "project", "notes.txt"), "alpha\n");
  writeFileSync(path.join(setUp.home, "project", "data.json"), '{"first":1,"second":[2,3]}\n');
  writeFileSync(path.join(setUp.home, "project", "carried.txt"), "carried\n");
  writeFileSync(path.join(setUp.home, "project", "moved.txt"), "moved\n");
  mkdirSync(path.join(setUp.home, "project", "shelf"));
}

describe("Edit and setting items of the title bar", () => {
  const { openFrame } = frameSuite(setUp);

  it("undoes and redoes in the editor, and the labels follow their settings", { skip }, async () => {
    const page = await openFrame();
    try {
      const bar = page.getByTestId("title-bar");
      const menu = async (title, item) => {
        await bar.getByRole("menuitem", { name: title, exact: true }).click();
        const entry = page.getByRole("menu").getByRole("menuitem", { name: item, exact: true });
        await entry.waitFor();
        return entry;
      };
      const editorText = () => page.locator(".monaco-editor .view-lines").innerText();

      await page.getByRole("treeitem", { name: /notes\.txt/ }).click();
      await page.locator(".monaco-editor[data-uri], .monaco-editor").first().waitFor();
      await page.locator(".monaco-editor .view-lines").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("beta");
      await page.waitForFunction(() =>
        document.querySelector(".monaco-editor .view-lines")?.textContent?.includes("beta"),
      );

      await (await menu("Edit", "Undo")).click();
      await page.waitForFunction(
        () => !document.querySelector(".monaco-editor .view-lines")?.textContent?.includes("beta"),
      );
      assert.match(await editorText(), /alpha/);
      await (await menu("Edit", "Redo")).click();
      await page.waitForFunction(() =>
        document.querySelector(".monaco-editor .view-lines")?.textContent?.includes("beta"),
      );

      await (await menu("View", "Word Wrap: Off")).click();
      await (await menu("View", "Word Wrap: On")).click();
      await (await menu("View", "Word Wrap: Off")).waitFor();
      await page.keyboard.press("Escape");
      await (await menu("File", "Auto Save")).click();
      await (await menu("File", "✓ Auto Save")).click();
      await (await menu("File", "Auto Save")).waitFor();
      await page.keyboard.press("Escape");
    } finally {
      await page.close();
    }
  });

  it("copies, cuts and pastes the explorer's rows when the tree has the focus", { skip }, async () => {
    const page = await openFrame();
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      const editItem = async (item) => {
        await page.getByTestId("title-bar").getByRole("menuitem", { name: "Edit", exact: true }).click();
        await page.getByRole("menu").getByRole("menuitem", { name: item, exact: true }).click();
      };
      // A modified click selects a row without opening it: the tree keeps the focus.
      await tree.getByRole("treeitem", { name: "carried.txt", exact: true }).click({ modifiers: ["Control"] });
      await editItem("Copy");
      await tree.getByRole("treeitem", { name: "shelf", exact: true }).click({ modifiers: ["Control"] });
      await editItem("Paste");
      const pasted = path.join(setUp.home, "project", "shelf", "carried.txt");
      await until(() => existsSync(pasted), "Edit > Paste to put the copied file into the folder", 15000);
      await tree.getByRole("treeitem", { name: "shelf", exact: true }).waitFor();
      assert.equal(readFileSync(pasted, "utf8"), "carried\n");
      assert.equal(readFileSync(path.join(setUp.home, "project", "carried.txt"), "utf8"), "carried\n");

      // Cut with no text selected: the tree holds the row, and Paste moves it. A plain click
      // selects that row alone (and shows the file without taking the focus).
      await tree.getByRole("treeitem", { name: "moved.txt", exact: true }).click();
      await editItem("Cut");
      await page.getByText("moved.txt ready to move").waitFor();
      await tree.getByRole("treeitem", { name: "shelf", exact: true }).click({ modifiers: ["Control"] });
      await editItem("Paste");
      const moved = path.join(setUp.home, "project", "shelf", "moved.txt");
      await until(() => existsSync(moved), "Edit > Paste to move the cut file into the folder", 15000);
      assert.equal(readFileSync(moved, "utf8"), "moved\n");
      assert.ok(!existsSync(path.join(setUp.home, "project", "moved.txt")));
    } finally {
      await page.close();
    }
  });

  it("shows keys for Go to Symbol and Format Document that do the action", { skip }, async () => {
    const page = await openFrame();
    try {
      const lines = page.locator(".monaco-editor .view-lines");
      await page.getByRole("treeitem", { name: /data\.json/ }).click();
      await lines.filter({ hasText: "second" }).waitFor();
      const keysOf = async (label) => {
        await lines.click({ button: "right" });
        const item = page.locator(".monaco-menu .action-item").filter({ hasText: label });
        await item.waitFor();
        const keys = await item.locator(".keybinding").innerText();
        await page.keyboard.press("Escape");
        await item.waitFor({ state: "detached" });
        return keys;
      };
      assert.equal(await keysOf("Go to Symbol"), "Shift+Alt+O");
      assert.equal(await keysOf("Format Document"), "Shift+Alt+F");

      await lines.click();
      await page.keyboard.press("Shift+Alt+O");
      const symbols = page.locator(".quick-input-widget");
      await symbols.locator(".quick-input-list").getByText("second", { exact: true }).waitFor();
      assert.equal(await symbols.getByRole("combobox").inputValue(), "@");
      await page.keyboard.press("Escape");
      await symbols.waitFor({ state: "hidden" });

      await page.keyboard.press("Shift+Alt+F");
      await page.waitForFunction(() => document.querySelectorAll(".monaco-editor .view-line").length > 3);
      assert.match(await lines.innerText(), /"first":\s1,/);
    } finally {
      await page.close();
    }
  });
});
