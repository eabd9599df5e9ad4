// End-to-end: what the explorer hands on, through the web front door. An
// explorer row dragged into the chat and a file picked with "@" become
// mentions the model reads; "Paste here" on a folder row and on the root
// row, with the clash question's box starting unticked for each transfer;
// Refresh re-reading the text index; New File while the
// explorer is hidden and New Folder while the search panel is shown; a file
// dropped where nothing takes it.

import assert from "node:assert/strict";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  realpathSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow, useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startScriptedModel, toolCallStream } from "../lib/scriptedModel.mjs";
import { until } from "../lib/until.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;
const MODEL = "handoff-model";
const folders = [];

function project(files) {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-handoffs-")));
  folders.push(root);
  for (const [name, text] of Object.entries(files)) {
    const full = path.join(root, name);
    if (name.endsWith("/")) mkdirSync(full, { recursive: true });
    else {
      mkdirSync(path.dirname(full), { recursive: true });
      writeFileSync(full, text);
    }
  }
  return root;
}

describe("what the explorer hands on", () => {
  const suite = frameSuite(setUp);
  let model;

  before(async () => {
    if (skip) return;
    model = await startScriptedModel(
      (last) =>
        !last.startsWith("Write a title") && last.includes("Explain these")
          ? { body: toolCallStream("final_answer", { content: "Read them." }) }
          : undefined,
      { models: [MODEL] },
    );
  });
  after(async () => {
    await model?.server.close();
    folders.forEach((folder) => rmSync(folder, { recursive: true, force: true }));
  });

  const tree = (page) => page.getByRole("tree", { name: "Files" });
  const row = (page, name) => tree(page).getByRole("treeitem", { name, exact: true });

  it("makes mentions of a row dragged into the chat and of a file picked with @", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const root = project({ "src/app.ts": "export {};\n", "docs/guide.md": "# Guide\n" });
    const page = await openProjectWindow(suite.browser, suite.door, root);
    try {
      await useLocalModel(page, model.server.base, MODEL);
      await page.getByRole("button", { name: /^Toggle AI Chat/ }).click();
      const chat = page;
      const message = chat.getByRole("textbox", { name: "Message" });
      await message.waitFor();
      await row(page, "src").click();
      await row(page, "app.ts").waitFor();

      // The row is dragged across the editor onto the message box, which lights up under it.
      const from = await row(page, "app.ts").boundingBox();
      const to = await message.boundingBox();
      await page.mouse.move(from.x + 40, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 50, from.y + from.height / 2 + 3, { steps: 3 });
      await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 12 });
      await chat.locator(".chat-composer.chat-composer-dropping").waitFor();
      await page.screenshot({ path: path.join(screenshots, "chat-explorer-drop.png") });
      await page.mouse.up();
      await chat.locator(".chat-composer-dropping").waitFor({ state: "detached" });
      assert.equal(await message.inputValue(), "@src/app.ts ");
      // The drop was the chat's: the file stayed where it was.
      assert.equal(readFileSync(path.join(root, "src", "app.ts"), "utf8"), "export {};\n");

      // "@" offers the project's items, narrowed as the word grows; Enter picks the highlighted one.
      await message.press("End");
      await message.pressSequentially("and @gui");
      const picker = chat.getByRole("listbox", { name: "Mention a file or folder" });
      await picker.getByRole("option", { name: /guide\.md/ }).waitFor();
      await page.screenshot({ path: path.join(screenshots, "chat-mention-picker.png") });
      assert.equal(await picker.getByRole("option").first().getAttribute("aria-selected"), "true");
      await message.press("Enter");
      await picker.waitFor({ state: "detached" });
      assert.equal(await message.inputValue(), "@src/app.ts and @docs/guide.md ");
      // In the fresh chat every option the bare "@" offers is in view and takes the pointer's click.
      await message.pressSequentially("@");
      const options = picker.getByRole("option");
      await options.first().waitFor();
      const count = await options.count();
      assert.ok(count >= 4, `the project's items are offered: ${count}`);
      await options.nth(count - 1).click();
      await picker.waitFor({ state: "detached" });
      assert.match(await message.inputValue(), /^@src\/app\.ts and @docs\/guide\.md @\S+ $/);
      // Back to the two mentions the model is asked about.
      await message.fill("@src/app.ts and @docs/guide.md ");

      await message.pressSequentially("Explain these");
      await message.press("Enter");
      await chat.getByText("Read them.").waitFor({ timeout: 30000 });
      assert.ok(
        model.played.some((text) => text.includes("@src/app.ts and @docs/guide.md Explain these")),
        `the model read the mentions: ${JSON.stringify(model.played)}`,
      );

      // The Vibe layout draws the picker over its messages too, after a turn; a click picks.
      await page.getByTestId("title-bar").getByRole("button", { name: "Vibe", exact: true }).click();
      const vibe = page.getByTestId("vibe-workspace");
      await vibe.waitFor();
      const vibeMessage = vibe.getByRole("textbox", { name: "Message" });
      await vibeMessage.click();
      await vibeMessage.pressSequentially("@gui");
      const vibePicker = vibe.getByRole("listbox", { name: "Mention a file or folder" });
      await vibePicker.getByRole("option", { name: /guide\.md/ }).click();
      await vibePicker.waitFor({ state: "detached" });
      assert.equal(await vibeMessage.inputValue(), "@docs/guide.md ");
      await vibeMessage.pressSequentially("@app");
      await vibePicker.getByRole("option", { name: /app\.ts/ }).waitFor();
      await page.screenshot({ path: path.join(screenshots, "chat-mention-picker-vibe.png") });
      await vibePicker.getByRole("option", { name: /app\.ts/ }).click();
      assert.equal(await vibeMessage.inputValue(), "@docs/guide.md @src/app.ts ");
      await vibeMessage.fill("");
      await vibe.getByRole("button", { name: "Dev", exact: true }).click();
      await page.getByTestId("title-bar").waitFor();
    } finally {
      await page.close();
    }
  });

  it(
    "pastes with a folder's and the root's Paste here; the clash box starts unticked for each transfer",
    { skip },
    async () => {
      const root = project({
        "a.txt": "new a\n",
        "b.txt": "new b\n",
        "c.txt": "new c\n",
        "dest/a.txt": "old a\n",
        "dest/b.txt": "old b\n",
        "dest/c.txt": "old c\n",
      });
      const page = await openProjectWindow(suite.browser, suite.door, root);
      const reindexed = [];
      page.on("console", (line) => {
        if (line.text().startsWith("[ProjectIndexer] Re-indexed")) reindexed.push(line.text());
      });
      const inDest = () => readdirSync(path.join(root, "dest")).sort();
      const read = (name) => readFileSync(path.join(root, "dest", name), "utf8");
      try {
        await row(page, "a.txt").click();
        await row(page, "c.txt").click({ modifiers: ["Shift"] });
        await tree(page).press("Control+c");
        const held = page.getByRole("list", { name: "Held items" });
        assert.deepEqual(await held.getByRole("listitem").allInnerTexts(), ["a.txt", "b.txt", "c.txt"]);
        const pasteOn = (name) => row(page, name).getByRole("button", { name: "Paste here" });
        await page.screenshot({ path: path.join(screenshots, "explorer-paste-here.png") });

        // First transfer: the box ticked carries "Keep both" to the other two clashes.
        await pasteOn("dest").click();
        const dialog = page.getByRole("dialog");
        await dialog.getByText("“a.txt” is already there").waitFor();
        const box = dialog.getByRole("checkbox", { name: "Do the same for the other 2 clashes" });
        assert.equal(await box.isChecked(), false);
        await box.check();
        await dialog.getByRole("button", { name: "Keep both" }).click();
        await until(() => inDest().length === 6, "three kept copies");
        assert.deepEqual(inDest(), ["a copy.txt", "a.txt", "b copy.txt", "b.txt", "c copy.txt", "c.txt"]);
        await until(
          async () => (await page.evaluate(() => document.activeElement?.getAttribute("role"))) === "tree",
          "the focus back on the tree",
        );

        // Second transfer: the box starts unticked, so Replace settles a.txt alone; a click
        // outside skips b.txt alone; Escape on the last one skips it.
        await pasteOn("dest").click();
        await dialog.getByText("“a.txt” is already there").waitFor();
        assert.equal(
          await dialog.getByRole("checkbox", { name: "Do the same for the other 2 clashes" }).isChecked(),
          false,
        );
        await dialog.getByRole("button", { name: "Replace" }).click();
        await dialog.getByText("“b.txt” is already there").waitFor();
        await page.mouse.click(5, 5);
        await dialog.getByText("“c.txt” is already there").waitFor();
        await dialog.getByText("Esc skips this one").waitFor();
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        await page.getByText("2 skipped").waitFor();
        assert.deepEqual([read("a.txt"), read("b.txt"), read("c.txt")], ["new a\n", "old b\n", "old c\n"]);

        // Third transfer: Escape with the box ticked skips the rest too.
        await pasteOn("dest").click();
        await dialog.getByText("“a.txt” is already there").waitFor();
        await dialog.getByRole("checkbox", { name: "Do the same for the other 2 clashes" }).check();
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        await page.getByText("Nothing was copied").waitFor();
        assert.equal(inDest().length, 6);

        // The root row's Paste here takes a cut file out of its folder.
        await row(page, "a copy.txt").click();
        await tree(page).press("Control+x");
        await tree(page)
          .getByRole("treeitem", { name: /^tovrane-e2e-handoffs-/ })
          .getByRole("button", { name: "Paste here" })
          .click();
        await until(() => !inDest().includes("a copy.txt"), "the cut file moved out");
        assert.equal(readFileSync(path.join(root, "a copy.txt"), "utf8"), "new a\n");

        // Every change made here, and Refresh, has the text index read the project again.
        await until(() => reindexed.length > 0, "the text index read again after the move");
        reindexed.length = 0;
        await page.getByRole("button", { name: "Refresh", exact: true }).click();
        await until(() => reindexed.length > 0, "the text index read again after Refresh");
      } finally {
        await page.close();
      }
    },
  );

  it("starts New File with the explorer hidden and New Folder with the search shown", { skip }, async () => {
    const root = project({ "keep.txt": "k\n" });
    const page = await openProjectWindow(suite.browser, suite.door, root);
    try {
      await row(page, "keep.txt").waitFor();
      await page.keyboard.press("Control+b");
      await tree(page).waitFor({ state: "detached" });
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "File", exact: true }).click();
      await page.getByRole("menuitem", { name: "New File", exact: true }).click();
      const name = page.getByRole("textbox", { name: "File name" });
      await name.fill("made.txt");
      await name.press("Enter");
      await until(() => readdirSync(root).includes("made.txt"), "the new file");

      // New Folder with the search panel in the explorer's place, typed at once after New File:
      // the keys go to the name box, not to the new file still opening.
      await page.keyboard.press("Control+Shift+F");
      await page.getByRole("textbox", { name: "Search" }).waitFor();
      await tree(page).waitFor({ state: "detached" });
      await page.keyboard.press("Control+Shift+N");
      const folderName = page.getByRole("textbox", { name: "Folder name" });
      await folderName.fill("made");
      await folderName.press("Enter");
      await row(page, "made").waitFor();
      assert.ok(statSync(path.join(root, "made")).isDirectory());
      await page.screenshot({ path: path.join(screenshots, "explorer-new-folder-from-search.png") });
      assert.equal(await page.getByText("No project folder is open.").count(), 0);
    } finally {
      await page.close();
    }
  });

  it("stays on the page when a file is dropped where nothing takes it", { skip }, async () => {
    const root = project({ "keep.txt": "k\n" });
    const page = await openProjectWindow(suite.browser, suite.door, root);
    try {
      await row(page, "keep.txt").waitFor();
      // The browser opens a dropped file unless the page cancels the drag and the drop.
      const cancelled = await page.evaluate(() => {
        const target = document.querySelector('[data-testid="title-bar"]');
        const transfer = new DataTransfer();
        transfer.items.add(new File(["x"], "dropped.txt", { type: "text/plain" }));
        return ["dragover", "drop"].map(
          (type) =>
            !target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer })),
        );
      });
      assert.deepEqual(cancelled, [true, true]);
    } finally {
      await page.close();
    }
  });
});
