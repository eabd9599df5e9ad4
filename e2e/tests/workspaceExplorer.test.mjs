// End-to-end: the explorer and the editor area of the real interface on a
// temporary project, through the web front door. Each test opens its own
// project folder in a page of its own (the address's projectPath).

import assert from "node:assert/strict";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  unlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { animationsSettled, framesDrawn } from "../lib/pageSettled.mjs";
import { dropFromOutside } from "../lib/outsideDrop.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;
const folders = [];

function project(files) {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-explorer-")));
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

async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("explorer and editor on a project", () => {
  const suite = frameSuite(setUp);

  async function openProject(root, size, routeSocket) {
    const page = await suite.browser.context.newPage();
    if (routeSocket) await page.routeWebSocket(/.*/, routeSocket);
    await page.setViewportSize(size ?? { width: 1280, height: 800 });
    await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(root)}`);
    const tree = page.getByRole("tree", { name: "Files" });
    await tree.waitFor({ timeout: 15000 });
    if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
    return { page, tree, row: (name) => tree.getByRole("treeitem", { name, exact: true }) };
  }

  after(() => folders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

  it("creates, renames, deletes and undoes from the explorer", { skip }, async () => {
    const root = project({ "src/main.ts": "export {};\n", "README.md": "# hi\n" });
    const { page, row } = await openProject(root);
    try {
      await row("src").click();
      await row("main.ts").waitFor();

      await page.getByRole("button", { name: "New File" }).click();
      const input = page.getByRole("textbox", { name: "File name" });
      await input.fill("a/b");
      await input.press("Enter");
      await page.getByRole("alert").filter({ hasText: "Use a file or folder name, not a path." }).waitFor();
      await input.fill("notes.txt");
      await input.press("Enter");
      await row("notes.txt").waitFor();
      await until(() => existsSync(path.join(root, "src", "notes.txt")), "the new file");

      await row("notes.txt").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Rename" }).click();
      const rename = page.getByRole("textbox", { name: "New name" });
      await rename.fill("Notes.txt");
      await rename.press("Enter");
      await row("Notes.txt").waitFor();
      // The focus comes back to the renamed row, so the keys go on working in the tree.
      await until(
        () => row("Notes.txt").evaluate((element) => element === document.activeElement),
        "focus on the renamed row",
      );
      await until(() => existsSync(path.join(root, "src", "Notes.txt")), "the renamed file");

      await row("README.md").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      await page.getByRole("status").filter({ hasText: "Deleted README.md" }).waitFor();
      assert.equal(existsSync(path.join(root, "README.md")), false);
      await page.getByRole("button", { name: "Undo" }).click();
      await row("README.md").waitFor();
      assert.equal(readFileSync(path.join(root, "README.md"), "utf8"), "# hi\n");

      // The keyboard alone: Home focuses the first row, Enter folds it, F2 renames the next.
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.focus();
      await page.keyboard.press("Home");
      await page.keyboard.press("Enter");
      await until(async () => (await row("src").getAttribute("aria-expanded")) === "false", "src folded");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("F2");
      await page.getByRole("textbox", { name: "New name" }).press("Escape");
    } finally {
      await page.close();
    }
  });

  it(
    "puts the focus in the name box of a menu's New File, New Folder and Rename, and in a new file's editor",
    { skip },
    async () => {
      const root = project({ "src/main.ts": "export {};\n" });
      const { page, row } = await openProject(root);
      // The button goes up away from the menu, which opens under the pointer as it goes down.
      const openMenu = async (target) => {
        await target.hover();
        await page.mouse.down({ button: "right" });
        await page.mouse.move(700, 400);
        await page.mouse.up({ button: "right" });
      };
      const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);
      try {
        await row("src").click();
        await row("main.ts").waitFor();
        for (const [entry, box] of [
          ["New Folder", "Folder name"],
          ["Rename", "New name"],
          ["New File", "File name"],
        ]) {
          await openMenu(row("src"));
          await page.getByRole("menuitem", { name: entry, exact: true }).click();
          await page.getByRole("textbox", { name: box }).waitFor();
          // Typing goes straight into the box, which keeps the focus once the menu has gone.
          await page.getByRole("menu").waitFor({ state: "detached" });
          await framesDrawn(page);
          assert.equal(await focusedLabel(), box, `focus after "${entry}"`);
          if (entry !== "New File") await page.keyboard.press("Escape");
        }
        await page.keyboard.type("fresh.ts");
        await page.keyboard.press("Enter");
        await until(() => existsSync(path.join(root, "src", "fresh.ts")), "the new file");
        await page.getByRole("tab", { name: "fresh.ts" }).waitFor();
        // The first keys after creating the file go into it.
        const editor = page.locator(`[data-testid=monaco-host][data-path="${path.join(root, "src", "fresh.ts")}"]`);
        await until(
          () => editor.evaluate((host) => host.contains(document.activeElement)),
          "focus in the new file's editor",
        );
        await page.keyboard.type("typed at once");
        await editor.locator(".view-line").filter({ hasText: "typed at once" }).waitFor();
        if (process.env.TOVRANE_E2E_SCREENSHOTS) {
          await openMenu(row("src"));
          await page.getByRole("menuitem", { name: "New File", exact: true }).click();
          await page.getByRole("textbox", { name: "File name" }).waitFor();
          await page.getByRole("menu").waitFor({ state: "detached" });
          await framesDrawn(page);
          await page.screenshot({ path: path.join(process.env.TOVRANE_E2E_SCREENSHOTS, "explorer-name-box.png") });
        }
      } finally {
        await page.close();
      }
    },
  );

  it("leaves the focus in a rename box when the new file's editor opens after it", { skip }, async () => {
    const root = project({ "src/main.ts": "export {};\n" });
    const notes = path.join(root, "src", "notes.txt");
    // The new file's read is held back until the user has gone on to rename it.
    let held = null;
    let answered = false;
    /** @type {(value?: unknown) => void} */
    let release = () => {};
    const reading = new Promise((resolve) => {
      release = resolve;
    });
    const { page, row } = await openProject(root, undefined, (socket) => {
      const server = socket.connectToServer();
      const call = (line) => {
        try {
          return JSON.parse(line);
        } catch {
          return null;
        }
      };
      socket.onMessage((frame) => {
        const passed = [];
        for (const line of String(frame).split("\n")) {
          const message = call(line);
          if (message?.cmd === "read_editor_text_file" && message.path === notes && !held) {
            held = message;
            void reading.then(() => server.send(line));
          } else passed.push(line);
        }
        if (passed.length > 0) server.send(passed.join("\n"));
      });
      server.onMessage((frame) => {
        for (const line of String(frame).split("\n")) {
          if (held && call(line)?.id === held.callback) answered = true;
        }
        socket.send(frame);
      });
    });
    try {
      await row("src").click();
      await row("main.ts").waitFor();
      await page.getByRole("button", { name: "New File" }).click();
      await page.getByRole("textbox", { name: "File name" }).fill("notes.txt");
      await page.keyboard.press("Enter");
      await until(() => held !== null, "the new file's read");
      await row("notes.txt").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Rename" }).click();
      const rename = page.getByRole("textbox", { name: "New name" });
      await rename.waitFor();
      await page.getByRole("menu").waitFor({ state: "detached" });

      release();
      await until(() => answered, "the read's answer");
      await page.locator(`[data-testid=monaco-host][data-path="${notes}"] .view-lines`).waitFor();
      await framesDrawn(page, 3);
      assert.equal(await rename.evaluate((element) => element === document.activeElement), true);
      await page.keyboard.press("Control+A");
      await page.keyboard.type("later.txt");
      await page.keyboard.press("Enter");
      await until(() => existsSync(path.join(root, "src", "later.txt")), "the renamed file");
    } finally {
      await page.close();
    }
  });

  it("opens the chat with Primary+Shift+A from the editor, which inserts no block comment", { skip }, async () => {
    const root = project({ "main.ts": "const a = 1;\n" });
    const { page, row } = await openProject(root);
    try {
      await row("main.ts").click();
      const lines = page.getByTestId("monaco-host").locator(".view-lines");
      await lines.filter({ hasText: "const a = 1;" }).waitFor({ timeout: 15000 });
      await lines.click();
      await page.keyboard.press("Control+Shift+A");
      const chatButton = page.getByRole("button", { name: /^Toggle AI Chat/ });
      await until(async () => (await chatButton.getAttribute("aria-pressed")) === "true", "the chat shown");
      // And a moment later there is still no comment in the file.
      await page.waitForTimeout(300);
      assert.doesNotMatch(await lines.textContent(), /\/\*/);
      assert.equal(
        await page.getByRole("tab", { name: "main.ts" }).locator("..").getByTestId("dirty-marker").count(),
        0,
      );
    } finally {
      await page.close();
    }
  });

  it("drags a file into a folder and undoes it, then copies with a clash and keeps both", { skip }, async () => {
    const root = project({ "docs/": "", "docs/plan.txt": "old plan\n", "plan.txt": "new plan\n" });
    const { page, row, tree } = await openProject(root);
    try {
      const from = await row("plan.txt").boundingBox();
      const to = await row("docs").boundingBox();
      await page.mouse.move(from.x + 40, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 50, from.y + from.height / 2 + 3, { steps: 3 });
      await page.mouse.move(to.x + 40, to.y + to.height / 2, { steps: 8 });
      await tree.getByText(/Move here/).waitFor();
      await page.mouse.up();
      // The clash asks: skip leaves both where they are.
      await page.getByRole("dialog").getByRole("button", { name: "Skip" }).click();
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.equal(readFileSync(path.join(root, "plan.txt"), "utf8"), "new plan\n");

      // Copy the root file into docs with the clash settled by "Keep both" (a slow drag may have opened docs).
      await tree.locator(`[data-path="${path.join(root, "plan.txt")}"]`).click();
      await tree.press("Control+c");
      await row("docs").click();
      await tree.press("Control+v");
      const clash = page.getByRole("dialog");
      await clash.getByText("“plan.txt” is already there").waitFor();
      await clash.getByRole("button", { name: "Keep both" }).click();
      await until(() => existsSync(path.join(root, "docs", "plan copy.txt")), "the kept copy");
      assert.equal(readFileSync(path.join(root, "docs", "plan copy.txt"), "utf8"), "new plan\n");
      assert.equal(readFileSync(path.join(root, "docs", "plan.txt"), "utf8"), "old plan\n");

      // A drag without a clash moves; undo brings it back.
      writeFileSync(path.join(root, "solo.txt"), "solo\n");
      await page.getByRole("button", { name: "Refresh" }).click();
      await row("solo.txt").waitFor();
      const solo = await row("solo.txt").boundingBox();
      const docs = await row("docs").boundingBox();
      await page.mouse.move(solo.x + 40, solo.y + solo.height / 2);
      await page.mouse.down();
      await page.mouse.move(solo.x + 50, solo.y + solo.height / 2 + 3, { steps: 3 });
      await page.mouse.move(docs.x + 40, docs.y + docs.height / 2, { steps: 8 });
      await page.mouse.up();
      await until(() => existsSync(path.join(root, "docs", "solo.txt")), "the dragged file");
      await tree.focus();
      await tree.press("Control+z");
      await until(() => existsSync(path.join(root, "solo.txt")), "the undone move");
      assert.equal(existsSync(path.join(root, "docs", "solo.txt")), false);
    } finally {
      await page.close();
    }
  });

  it("gives the editor every key typed at once after New File's Enter, and after a tab click", { skip }, async () => {
    const root = project({ "one.txt": "first\n", "two.txt": "second\n" });
    const { page, row } = await openProject(root);
    const editorOf = (name) => page.locator(`[data-testid=monaco-host][data-path="${path.join(root, name)}"]`);
    try {
      await row("one.txt").waitFor();
      await page.getByRole("button", { name: "New File" }).click();
      await page.getByRole("textbox", { name: "File name" }).waitFor();
      // Name, Enter and the text in one go, as a fast typist does.
      await page.keyboard.type("fresh.txt\nabcdef");
      await editorOf("fresh.txt").locator(".view-line").filter({ hasText: "abcdef" }).waitFor();

      await row("one.txt").click();
      await editorOf("one.txt").locator(".view-line").filter({ hasText: "first" }).waitFor();
      await row("two.txt").click();
      await editorOf("two.txt").locator(".view-line").filter({ hasText: "second" }).waitFor();
      await page.getByRole("tab", { name: "one.txt" }).click();
      await page.keyboard.type("typed ");
      await editorOf("one.txt").locator(".view-line").filter({ hasText: "typed first" }).waitFor();
      await page.getByRole("tab", { name: "fresh.txt" }).click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("gh");
      await editorOf("fresh.txt").locator(".view-line").filter({ hasText: "abcdefgh" }).waitFor();
    } finally {
      await page.close();
    }
  });

  it("edits nothing where a file from another program is dropped on the editor", { skip }, async () => {
    const root = project({ "code.ts": "const a = 1;\nconst b = 2;\n" });
    const outside = project({ "dropme.txt": "dropped\n" });
    const { page, row } = await openProject(root);
    try {
      await row("code.ts").click();
      const editor = page.locator(`[data-testid=monaco-host][data-path="${path.join(root, "code.ts")}"]`);
      const line = editor.locator(".view-line").filter({ hasText: "const b = 2;" });
      await line.waitFor();
      // The editor draws its lines again as it settles: asked until one stands.
      let box = null;
      while (!box) box = await line.boundingBox();
      await dropFromOutside(page, box.x + 30, box.y + box.height / 2, path.join(outside, "dropme.txt"));
      // (The view's lines stand in any order in the page, their spaces drawn as no-break spaces.)
      const lines = (await editor.locator(".view-line").allTextContents()).map((text) => text.replace(/\u00a0/g, " "));
      lines.sort();
      assert.deepEqual(lines, ["", "const a = 1;", "const b = 2;"]);
      assert.equal(await page.getByTestId("dirty-marker").count(), 0);
    } finally {
      await page.close();
    }
  });

  it("loads a deep tree one refresh_folder per folder, shallowest first", { skip }, async () => {
    const chain = ["d1", "d1/d2", "d1/d2/d3", "d1/d2/d3/d4", "d1/d2/d3/d4/d5"];
    const root = project({
      ...Object.fromEntries(chain.map((folder, at) => [`${folder}/f${at + 1}.txt`, "x\n"])),
      "d1/d2/side/": "",
      "top.txt": "t\n",
    });
    const sent = [];
    const { page, row, tree } = await openProject(root, undefined, (socket) => {
      const server = socket.connectToServer();
      socket.onMessage((frame) => {
        for (const line of String(frame).split("\n")) {
          try {
            const message = JSON.parse(line);
            if (message?.cmd) sent.push({ cmd: message.cmd, path: message.path });
          } catch {
            // not a call
          }
        }
        server.send(frame);
      });
      server.onMessage((frame) => socket.send(frame));
    });
    try {
      for (const [at, folder] of chain.entries()) {
        await row(path.basename(folder)).click();
        await row(`f${at + 1}.txt`).waitFor();
      }
      sent.length = 0;
      await tree.page().getByRole("button", { name: "Refresh", exact: true }).click();
      await until(() => sent.filter((call) => call.cmd === "refresh_folder").length === chain.length + 1, "the reads");
      await row("f5.txt").waitFor();
      // (The flat file list the palette searches is read after a refresh too.)
      const listings = sent.filter((call) => /folder|contents/.test(call.cmd));
      assert.deepEqual(
        listings,
        [root, ...chain.map((folder) => path.join(root, folder))].map((folder) => ({
          cmd: "refresh_folder",
          path: folder,
        })),
      );
      // The tree as the folders were opened: each folder's children after its row.
      const shown = await tree
        .locator(".explorer-row[data-path]")
        .evaluateAll((rows) => rows.map((element) => element.dataset.path));
      assert.deepEqual(
        shown.filter((shownPath) => shownPath !== root).map((shownPath) => path.relative(root, shownPath)),
        [
          "d1",
          "d1/d2",
          "d1/d2/d3",
          "d1/d2/d3/d4",
          "d1/d2/d3/d4/d5",
          "d1/d2/d3/d4/d5/f5.txt",
          "d1/d2/d3/d4/f4.txt",
        ].concat(["d1/d2/d3/f3.txt", "d1/d2/side", "d1/d2/f2.txt", "d1/f1.txt", "top.txt"]),
      );
    } finally {
      await page.close();
    }
  });

  it("drops on the row under the pointer, up or down, and Escape cancels a drag", { skip }, async () => {
    const root = project({
      "alpha/": "",
      "bench/": "",
      "e2e/": "",
      "zeta/": "",
      "mover.txt": "m\n",
      "stay.txt": "s\n",
    });
    const { page, row, tree } = await openProject(root);
    const highlighted = () => tree.locator(".explorer-row.drop-target").getAttribute("data-path");
    // Grabbed near one edge of its row and released in the middle of the target row.
    const drag = async (name, target, grabAt, end = async () => page.mouse.up()) => {
      const from = await row(name).boundingBox();
      const to = await row(target).boundingBox();
      await page.mouse.move(from.x + 40, from.y + grabAt * from.height);
      await page.mouse.down();
      await page.mouse.move(from.x + 50, from.y + grabAt * from.height + 3, { steps: 3 });
      await page.mouse.move(to.x + 60, to.y + to.height / 2, { steps: 8 });
      // On a slow machine the pointer can rest on a folder on its way long
      // enough to open it, which moves the target's row down: aim again.
      // (Mid-drag the rows answer to their path, not to their name.)
      const now = await tree.locator(`.explorer-row[data-path="${path.join(root, target)}"]`).boundingBox();
      await page.mouse.move(now.x + 60, now.y + now.height / 2);
      await tree.getByText(/Move here/).waitFor();
      assert.equal(await highlighted(), path.join(root, target), `the highlighted row for ${name} onto ${target}`);
      await end();
    };
    try {
      await drag("mover.txt", "bench", 0.1);
      await until(() => existsSync(path.join(root, "bench", "mover.txt")), "mover.txt in bench");
      await drag("alpha", "e2e", 0.9);
      await until(() => existsSync(path.join(root, "e2e", "alpha")), "alpha in e2e");
      assert.equal(existsSync(path.join(root, "bench", "alpha")), false);

      await drag("stay.txt", "zeta", 0.5, async () => {
        await page.keyboard.press("Escape");
        await tree.getByText(/Move here/).waitFor({ state: "detached" });
        await page.mouse.up();
      });
      await tree.locator(".explorer-row.drop-target").waitFor({ state: "detached" });
      assert.equal(existsSync(path.join(root, "stay.txt")), true);
      assert.equal(existsSync(path.join(root, "zeta", "stay.txt")), false);
      // A drag after the cancelled one still drops.
      await drag("stay.txt", "zeta", 0.5);
      await until(() => existsSync(path.join(root, "zeta", "stay.txt")), "stay.txt in zeta");
    } finally {
      await page.close();
    }
  });

  it("highlights the row it drops on after a folder opened on the way", { skip }, async () => {
    const root = project({
      ...Object.fromEntries(Array.from({ length: 30 }, (_, at) => [`a${String(at).padStart(2, "0")}/`, ""])),
      "e2e/one.txt": "1\n",
      "e2e/two.txt": "2\n",
      "native/a.txt": "a\n",
      "native/b.txt": "b\n",
      "resources/": "",
      "mover.txt": "m\n",
    });
    // At a zoom other than 1, in a tree scrolled down, as in a project of many rows.
    await writeSettingOnDisk("tovrane-app-zoom", "1.3");
    const { page, row, tree } = await openProject(root);
    await tree.evaluate((element) => {
      const scroller = element.scrollHeight > element.clientHeight ? element : element.closest("[tabindex]");
      scroller.scrollTop = scroller.scrollHeight;
    });
    await row("mover.txt").waitFor();
    const highlighted = () => tree.locator(".explorer-row.drop-target").getAttribute("data-path");
    const centre = async (name) => {
      const box = await tree.locator(`.explorer-row[data-path="${path.join(root, name)}"]`).boundingBox();
      return { x: box.x + 60, y: box.y + box.height / 2 };
    };
    try {
      const from = await centre("mover.txt");
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 10, from.y - 10, { steps: 3 });
      // Resting on e2e opens it, and the rows below it move down.
      const e2e = await centre("e2e");
      await page.mouse.move(e2e.x, e2e.y, { steps: 8 });
      await tree.locator(`.explorer-row[data-path="${path.join(root, "e2e", "two.txt")}"]`).waitFor();
      const native = await centre("native");
      await page.mouse.move(native.x, native.y, { steps: 8 });
      await until(async () => (await highlighted()) !== path.join(root, "e2e"), "the highlight to leave e2e");
      assert.equal(await highlighted(), path.join(root, "native"));
      // Held there, native opens too; the pointer stays in its row.
      await tree.locator(`.explorer-row[data-path="${path.join(root, "native", "b.txt")}"]`).waitFor();
      await page.mouse.move(native.x + 2, native.y);
      await framesDrawn(page);
      assert.equal(await highlighted(), path.join(root, "native"));
      await page.mouse.up();
      await until(() => existsSync(path.join(root, "native", "mover.txt")), "mover.txt in native");
    } finally {
      await page.close();
      await writeSettingOnDisk("tovrane-app-zoom", "1");
    }
  });

  it("keeps the highlight on the row it drops on while the tree scrolls under a held drag", { skip }, async () => {
    // At a zoom other than 1, where the drag layer's own boxes drift as the tree scrolls.
    const folders = [
      ...Array.from({ length: 14 }, (_, at) => `a${String(at).padStart(2, "0")}`),
      "native",
      "resources",
    ];
    const root = project({
      ...Object.fromEntries(folders.map((name) => [`${name}/`, ""])),
      ...Object.fromEntries(Array.from({ length: 6 }, (_, at) => [`f${at}.txt`, "x\n"])),
    });
    await writeSettingOnDisk("tovrane-app-zoom", "1.3");
    const { page, row, tree } = await openProject(root);
    const highlighted = () => tree.locator(".explorer-row.drop-target").getAttribute("data-path");
    // The folder row drawn nearest the tree's middle, away from the edges that scroll it.
    const middleFolder = () =>
      tree.evaluate((element) => {
        const box = element.getBoundingClientRect();
        const middle = (box.top + box.bottom) / 2;
        const rows = [...element.querySelectorAll(".explorer-row[aria-expanded]")].map((folder) => ({
          path: folder.getAttribute("data-path"),
          box: folder.getBoundingClientRect(),
        }));
        const near = (at) => Math.abs(at.box.top + at.box.height / 2 - middle);
        const best = rows.reduce((a, b) => (near(b) < near(a) ? b : a));
        return { path: best.path, x: best.box.left + 60, y: best.box.top + best.box.height / 2 };
      });
    try {
      await tree.evaluate((element) => (element.scrollTop = element.scrollHeight));
      await row("f5.txt").waitFor();
      const from = await row("f5.txt").boundingBox();
      await page.mouse.move(from.x + 60, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 70, from.y, { steps: 3 });
      let target = await middleFolder();
      await page.mouse.move(target.x, target.y, { steps: 4 });
      // Shown once the drag has measured where it started; a scroll before that moves the start.
      await page.locator(".explorer-drag-label").waitFor();
      for (const delta of [-60, -45]) {
        await page.mouse.wheel(0, delta);
        await framesDrawn(page);
        target = await middleFolder();
        await page.mouse.move(target.x, target.y, { steps: 4 });
        await framesDrawn(page);
        assert.equal(await highlighted(), target.path);
        // The dragged label stays by the pointer.
        const label = await page.locator(".explorer-drag-label").boundingBox();
        assert.ok(
          Math.abs(label.y - target.y) < 30 && label.x < target.x,
          `label at ${label.y}, pointer at ${target.y}`,
        );
      }
      // Scrolled again with the pointer held still: the highlight follows the row now under it.
      await page.mouse.wheel(0, -40);
      await framesDrawn(page);
      const under = await page.evaluate(
        ({ x, y }) => document.elementFromPoint(x, y)?.closest(".explorer-row")?.getAttribute("data-path"),
        target,
      );
      assert.notEqual(under, target.path);
      await until(async () => (await highlighted()) === under, "the highlight on the row under the pointer");
      await page.mouse.up();
      await until(() => existsSync(path.join(under, "f5.txt")), "f5.txt in the highlighted folder");
    } finally {
      await page.close();
      await writeSettingOnDisk("tovrane-app-zoom", "1");
    }
  });

  it("moves the selection with the folder picker", { skip }, async () => {
    const root = project({ "src/components/": "", "src/lib/": "", "card.tsx": "x\n" });
    const { page, row, tree } = await openProject(root);
    try {
      await row("src").click();
      await row("card.tsx").click();
      await tree.press("Control+Shift+M");
      const picker = page.getByRole("dialog");
      await picker.getByRole("heading", { name: "Move card.tsx to…" }).waitFor();
      await picker.getByRole("textbox", { name: "Folder" }).fill("src comp");
      await picker.getByRole("option", { name: /components/ }).waitFor();
      await picker.getByRole("textbox", { name: "Folder" }).press("Enter");
      await until(() => existsSync(path.join(root, "src", "components", "card.tsx")), "the picked move");
    } finally {
      await page.close();
    }
  });

  it("edits and saves a file, and reloads a clean tab changed on disk", { skip }, async () => {
    const root = project({ "hello.txt": "first line\n" });
    const { page, row } = await openProject(root);
    try {
      await row("hello.txt").click();
      const editor = page.locator(".monaco-editor").first();
      await editor.waitFor({ timeout: 20000 });
      await page.locator(".view-lines").getByText("first line").waitFor();
      await page.locator(".view-lines").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("typed here");
      await page.getByTestId("dirty-marker").waitFor();
      await page.keyboard.press("Control+s");
      await until(
        () => readFileSync(path.join(root, "hello.txt"), "utf8") === "first line\ntyped here",
        "the saved bytes",
      );
      await page.getByTestId("dirty-marker").waitFor({ state: "detached" });

      writeFileSync(path.join(root, "hello.txt"), "changed outside\n");
      await page.locator(".view-lines").getByText("changed outside").waitFor({ timeout: 10000 });

      // A refusal is shown in the tab.
      writeFileSync(path.join(root, "blob.bin"), Buffer.from([0, 1, 2, 0, 255, 0]));
      await page.getByRole("button", { name: "Refresh" }).click();
      await row("blob.bin").click();
      await page.getByTestId("editor-refusal").waitFor();
    } finally {
      await page.close();
    }
  });

  it("keeps a file's byte-order mark, and unsaved edits whose file is deleted outside", { skip }, async () => {
    const root = project({ "notes.txt": "\uFEFForiginal\n" });
    const notes = path.join(root, "notes.txt");
    const { page, row } = await openProject(root);
    try {
      await row("notes.txt").click();
      const lines = page.locator(".view-lines");
      await lines.getByText("original").waitFor({ timeout: 20000 });
      await lines.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("saved");
      await page.getByTestId("dirty-marker").waitFor();
      await page.keyboard.press("Control+s");
      await until(() => readFileSync(notes, "utf8") === "\uFEFForiginal\nsaved", "the saved bytes with their mark");

      await page.keyboard.type(" and unsaved");
      await page.getByTestId("dirty-marker").waitFor();
      unlinkSync(notes);
      await page.locator(".editor-banner").filter({ hasText: "notes.txt was deleted on disk" }).waitFor();
      assert.equal(await page.getByRole("tab", { name: "notes.txt" }).count(), 1);
      await page.keyboard.press("Control+s");
      await until(
        () => existsSync(notes) && readFileSync(notes, "utf8") === "\uFEFForiginal\nsaved and unsaved",
        "the file written again",
      );
    } finally {
      await page.close();
    }
  });

  it("goes on typing into the file shown after Primary+W closes a tab from its editor", { skip }, async () => {
    const root = project({ "a.txt": "alpha\n", "b.txt": "beta\n" });
    const { page, row } = await openProject(root);
    try {
      const lines = (name) =>
        page.locator(`[data-testid=monaco-host][data-path="${path.join(root, name)}"] .view-lines`);
      await row("a.txt").click();
      await lines("a.txt").getByText("alpha").waitFor({ timeout: 20000 });
      await row("b.txt").click();
      await lines("b.txt").getByText("beta").waitFor();
      await lines("b.txt").click();
      await page.keyboard.press("Control+w");
      await page.getByRole("tab", { name: "b.txt" }).waitFor({ state: "detached" });
      await lines("a.txt").waitFor();
      await page.keyboard.type("typed on ");
      await lines("a.txt").filter({ hasText: "typed on" }).waitFor();
    } finally {
      await page.close();
    }
  });

  it("asks before unsaved edits are lost: closing a tab, reloading, closing the window", { skip }, async () => {
    const root = project({ "a.txt": "alpha\n", "b.txt": "beta\n" });
    const { page, row } = await openProject(root);
    try {
      const typeInto = async (name, text) => {
        await row(name).click();
        await page
          .locator(".view-lines")
          .getByText(name === "a.txt" ? "alpha" : "beta")
          .waitFor({ timeout: 20000 });
        await page.locator(".view-lines").click();
        await page.keyboard.press("Control+End");
        await page.keyboard.type(text);
        await page.getByTestId("dirty-marker").first().waitFor();
      };
      await typeInto("a.txt", "more");
      // Closing the dirty tab offers Save, and Save writes before the tab goes.
      await page.keyboard.press("Control+w");
      const question = page.getByRole("dialog", { name: "Save changes?" });
      await question.waitFor();
      await question.getByRole("button", { name: "Save", exact: true }).click();
      await until(() => readFileSync(path.join(root, "a.txt"), "utf8") === "alpha\nmore", "the file saved on close");
      await question.waitFor({ state: "detached" });

      // A reload with unsaved edits is held by the browser's own question.
      await typeInto("b.txt", "draft");
      const asked = new Promise((resolve) => page.once("dialog", (dialog) => resolve(dialog)));
      void page.reload().catch(() => undefined);
      const dialog = await asked;
      assert.equal(dialog.type(), "beforeunload");
      await dialog.dismiss();
      await page.getByTestId("dirty-marker").first().waitFor();

      // The title bar's close asks; Cancel keeps the window and the edits.
      await page.getByRole("button", { name: "Close window" }).click();
      const leaving = page.getByRole("dialog", { name: "Save changes before closing?" });
      await leaving.waitFor();
      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: path.join(screenshots, "unsaved-close-question.png") });
      await leaving.getByRole("button", { name: "Cancel" }).click();
      await leaving.waitFor({ state: "detached" });
      assert.equal(readFileSync(path.join(root, "b.txt"), "utf8"), "beta\n");
      await page.getByTestId("dirty-marker").first().waitFor();
    } finally {
      await page.close({ runBeforeUnload: false });
    }
  });

  it("opens another project through the page's own folder chooser", { skip }, async () => {
    const first = project({ "one.txt": "1\n" });
    const second = project({ "src/two.txt": "2\n", "README.md": "# two\n" });
    const { page, tree } = await openProject(first);
    try {
      await page.keyboard.press("Control+o");
      const chooser = page.getByRole("dialog", { name: "Open Project" });
      const typed = chooser.getByRole("combobox", { name: "Path" });
      await typed.waitFor();
      // Typing the parent lists its folders; Tab completes the rest of a unique name.
      await typed.fill(`${path.dirname(second)}/`);
      await typed.press("End");
      await page.keyboard.type(path.basename(second).slice(0, -2));
      // The parent's listing is read in the background; Tab completes from it once it is there.
      await chooser.getByRole("option", { name: path.basename(second), exact: true }).waitFor();
      await typed.press("Tab");
      assert.equal(await typed.inputValue(), `${second}/`);
      await chooser.getByRole("option", { name: "src" }).waitFor();
      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: path.join(screenshots, "folder-chooser.png") });
      await chooser.getByRole("button", { name: "Choose this folder" }).click();
      await chooser.waitFor({ state: "detached" });
      await tree.getByRole("treeitem", { name: path.basename(second), exact: true }).waitFor({ timeout: 15000 });
    } finally {
      await page.close();
    }
  });

  it("stays correct while a script creates and deletes 1,000 files", { skip }, async () => {
    const root = project({ "keep.txt": "k\n", "bulk/": "" });
    const { page, row, tree } = await openProject(root);
    try {
      await row("bulk").click();
      await tree.getByRole("treeitem", { name: "bulk", exact: true, expanded: true }).waitFor();
      for (let index = 0; index < 1000; index += 1)
        writeFileSync(path.join(root, "bulk", `f${String(index).padStart(4, "0")}.txt`), "x");
      await until(async () => (await tree.getByRole("treeitem").count()) > 20, "rows for the new files");
      for (let index = 0; index < 1000; index += 1) {
        if (index % 7 !== 0) unlinkSync(path.join(root, "bulk", `f${String(index).padStart(4, "0")}.txt`));
      }
      // What stays: every seventh file. The tree shows exactly those once the batches settle.
      const expected = Array.from({ length: 1000 }, (_, index) => index).filter((index) => index % 7 === 0).length;
      await until(
        () =>
          page
            .evaluate(
              () =>
                window.document.querySelector(".explorer-tree > div[role=group]")?.getBoundingClientRect().height ?? 0,
            )
            .then((height) => Math.round((height - 96) / 30) === expected + 2),
        `${expected} bulk rows`,
        20000,
      );
      await row("keep.txt")
        .scrollIntoViewIfNeeded()
        .catch(() => undefined);
    } finally {
      await page.close();
    }
  });

  it("writes screenshots of the explorer with an open editor in light and dark", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const root = project({
      "src/app.ts": "export function greet(name: string) {\n  return `Hello, ${name}!`;\n}\n",
      "src/components/Button.tsx": "export const Button = () => null;\n",
      "package.json": '{\n  "name": "demo"\n}\n',
      "README.md": "# Demo\n",
    });
    for (const theme of ["lavender-light", "lavender"]) {
      await writeSettingOnDisk("tovrane-app-theme", theme);
      const { page, row } = await openProject(root, { width: 1280, height: 760 });
      try {
        await row("src").click();
        await row("app.ts").click();
        await page.locator(".view-lines").getByText("greet").waitFor({ timeout: 20000 });
        await row("components").click();
        await row("Button.tsx").waitFor();
        await animationsSettled(page);
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `workspace-${theme}.png`) });
        await page.getByRole("button", { name: "Recent activity" }).click();
        await row("app.ts").click({ button: "right" });
        await page.getByRole("menuitem", { name: "Rename" }).waitFor();
        await page.screenshot({ path: path.join(screenshots, `workspace-menu-${theme}.png`) });
        await page.keyboard.press("Escape");
      } finally {
        await page.close();
      }
    }
  });
});
