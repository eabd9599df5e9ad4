// End-to-end: a project made from a template on the home view, a file from a
// starter (made under review, also before the review's handlers have loaded),
// and a new editor tab saved to a file, through the real binary's
// web front door. The web door cannot show the native folder picker, so the
// test answers that one request on the page's socket with the parent folder,
// as the picker would; every other message goes through unchanged.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { animationsSettled } from "../lib/pageSettled.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;
const folders = [];

async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("project and file templates", () => {
  const suite = frameSuite(setUp);
  after(() => folders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

  /** The frame on its home view, with the folder picker answering `parent`. */
  async function homeWithPicker(parent, size = { width: 1280, height: 800 }) {
    const page = await suite.browser.context.newPage();
    const picked = [];
    await page.routeWebSocket(/.*/, (socket) => {
      const server = socket.connectToServer();
      // A frame carries the calls of one turn of the page, one a line.
      socket.onMessage((frame) => {
        const passed = String(frame)
          .split("\n")
          .filter((line) => {
            let message = null;
            try {
              message = JSON.parse(line);
            } catch {
              // Not a call message.
            }
            if (message?.__module !== "dialog" || message.cmd !== "open" || message.directory !== true) return true;
            picked.push(message.title);
            socket.send(JSON.stringify({ kind: "answer", id: message.callback, value: parent }));
            return false;
          });
        if (passed.length > 0) server.send(passed.join("\n"));
      });
    });
    await page.setViewportSize(size);
    await page.goto(suite.door.address);
    await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
    if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
    await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
    await page.getByRole("menuitem", { name: "Welcome" }).click();
    await page.getByTestId("home-view").waitFor();
    return { page, picked };
  }

  it("creates a Phaser project from the home view and opens it", { skip }, async () => {
    const parent = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-templates-")));
    folders.push(parent);
    const { page, picked } = await homeWithPicker(parent);
    try {
      await page.getByRole("button", { name: /New project/ }).click();
      const form = page.getByRole("form", { name: "New project" });
      await form.getByRole("textbox", { name: "Project name" }).fill("Space Game");
      await form.getByRole("button", { name: /^Game/ }).click();
      await form.getByRole("radio", { name: "Phaser.js (2D Side Scroller)" }).check();
      await form.getByRole("button", { name: "Create project" }).click();
      // A browser tab has no system dialog: the page's own chooser takes the parent folder.
      const chooser = page.getByRole("dialog", { name: "Select parent directory for new project" });
      await chooser.getByRole("combobox", { name: "Path" }).fill(parent);
      await chooser.getByRole("button", { name: "Choose this folder" }).click();

      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "package.json", exact: true }).waitFor({ timeout: 30000 });
      assert.deepEqual(picked, []);
      const folder = path.join(parent, "Space Game");
      const manifest = JSON.parse(readFileSync(path.join(folder, "package.json"), "utf8"));
      assert.equal(manifest.name, "space-game");
      assert.deepEqual(manifest.tovrane, { type: "game", framework: "Phaser.js (2D Side Scroller)" });
      assert.equal(manifest.dependencies.phaser, "^3.80.1");
      assert.match(readFileSync(path.join(folder, "index.html"), "utf8"), /<title>Space Game<\/title>/);
      assert.ok(existsSync(path.join(folder, "src", "main.ts")));
      for (const name of ["tsconfig.json", "vite.config.ts", "src"])
        await tree.getByRole("treeitem", { name, exact: true }).waitFor();

      // A second project of the same name is refused, and the first is left as it was.
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
      await page.getByRole("menuitem", { name: "Welcome" }).click();
      await page.getByRole("button", { name: /New project/ }).click();
      await form.getByRole("textbox", { name: "Project name" }).fill("Space Game");
      await form.getByRole("button", { name: /^Website/ }).click();
      await form.getByRole("button", { name: "Create project" }).click();
      await chooser.getByRole("combobox", { name: "Path" }).fill(parent);
      await chooser.getByRole("button", { name: "Choose this folder" }).click();
      await form.getByRole("alert").filter({ hasText: "Could not create the project:" }).waitFor();
      assert.equal(JSON.parse(readFileSync(path.join(folder, "package.json"), "utf8")).name, "space-game");
      assert.ok(!existsSync(path.join(folder, "tailwind.config.js")));
    } finally {
      await page.close();
    }
  });

  it("creates a file from a starter and saves a new tab to a file", { skip }, async () => {
    const page = await suite.openFrame({ width: 1280, height: 800 });
    const root = suite.door.project;
    try {
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "File", exact: true }).click();
      await page.getByRole("menuitem", { name: "New File from Template..." }).click();
      const dialog = page.getByRole("dialog", { name: "New file" });
      await dialog.getByText("Project root").waitFor();
      await dialog.getByRole("button", { name: "Markdown" }).click();
      const name = dialog.getByRole("textbox", { name: "File name" });
      assert.equal(await name.inputValue(), "README.md");
      await name.fill("..");
      await dialog.getByRole("alert").filter({ hasText: "Use a file name, not a path." }).waitFor();
      await name.fill("guide");
      await name.press("Control+Enter");
      await dialog.waitFor({ state: "detached" });
      await until(() => existsSync(path.join(root, "guide.txt")), "the new file");
      assert.match(readFileSync(path.join(root, "guide.txt"), "utf8"), /^# Title\n/);
      await page
        .getByRole("tree", { name: "Files" })
        .getByRole("treeitem", { name: "guide.txt", exact: true })
        .waitFor();

      await page.getByTestId("editor-area").click();
      await page.keyboard.press("Control+t");
      await page.getByRole("tab", { name: "Untitled-1" }).waitFor();
      const editor = page.getByTestId("monaco-host").locator("textarea").first();
      await page.locator(".monaco-editor").first().waitFor({ timeout: 20000 });
      await editor.focus();
      await page.keyboard.type("draft from a new tab");
      await page.keyboard.press("Control+s");
      const save = page.getByRole("dialog", { name: "Save Untitled-1" });
      await save.getByRole("textbox", { name: "File name" }).fill("draft.md");
      await save.getByRole("button", { name: "Save" }).click();
      await page.getByRole("tab", { name: "draft.md" }).waitFor();
      await until(() => existsSync(path.join(root, "draft.md")), "the saved tab");
      assert.equal(readFileSync(path.join(root, "draft.md"), "utf8"), "draft from a new tab");
    } finally {
      await page.close();
    }
  });

  it("a file made from a starter before the review handlers have loaded still waits for review", { skip }, async () => {
    const page = await suite.browser.context.newPage();
    const root = suite.door.project;
    const early = path.join(root, "early.txt");
    // The module of the window's file-change handlers loads after the first screen; here it waits for the test.
    /** @type {(value?: unknown) => void} */
    let release = () => {};
    const held = new Promise((resolve) => (release = resolve));
    let asked = false;
    await page.route(/\/fileChanges-[\w-]+\.js(\?.*)?$/, async (route) => {
      asked = true;
      await held;
      await route.continue();
    });
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(suite.door.address);
      await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 30000 });
      if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
      await until(() => asked, "the handlers' module to be asked for");
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "File", exact: true }).click();
      await page.getByRole("menuitem", { name: "New File from Template..." }).click();
      const dialog = page.getByRole("dialog", { name: "New file" });
      await dialog.getByRole("button", { name: "Markdown" }).click();
      await dialog.getByRole("textbox", { name: "File name" }).fill("early");
      await dialog.getByRole("textbox", { name: "File name" }).press("Control+Enter");
      await dialog.getByRole("button", { name: "Creating..." }).waitFor();
      assert.equal(existsSync(early), false, "nothing is written past the review while its handlers load");
      release();
      await dialog.waitFor({ state: "detached" });
      // The new file's tab is shown at once only when no other tab is (tabs an earlier page left may be).
      await page.getByRole("tab", { name: "early.txt" }).click();
      await page.getByRole("region", { name: "Review of early.txt" }).waitFor({ timeout: 60000 });
      assert.match(readFileSync(early, "utf8"), /^# Title\n/);
    } finally {
      release();
      await page.close();
    }
  });

  it("writes screenshots of the new-project form and the new-file dialog in light and dark", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    for (const theme of ["lavender-light", "lavender"]) {
      await writeSettingOnDisk("tovrane-app-theme", theme);
      const { page } = await homeWithPicker(tmpdir(), { width: 560, height: 420 });
      try {
        await page.getByRole("button", { name: /New project/ }).click();
        const form = page.getByRole("form", { name: "New project" });
        await form.getByRole("textbox", { name: "Project name" }).fill("Space Game");
        await form.getByRole("button", { name: /^Web App/ }).click();
        // Chosen, the type shows its stacks; the form is measured once it has grown.
        await form.getByRole("radiogroup", { name: "Technical stack" }).waitFor();
        await animationsSettled(page);
        const overflow = await page.evaluate(
          () => document.querySelector(".home-view").scrollWidth - window.innerWidth,
        );
        assert.ok(overflow <= 0, `the form overflows by ${overflow} px at 560x420`);
        await page.screenshot({ path: path.join(screenshots, `new-project-${theme}-560x420.png`) });
        await page.screenshot({
          path: path.join(screenshots, `new-project-${theme}-560x420-full.png`),
          fullPage: true,
        });
        await form.getByRole("button", { name: "Cancel" }).click();
        await page.getByRole("button", { name: /Continue/ }).click();
        await page.getByTestId("title-bar").getByRole("menuitem", { name: "File", exact: true }).click();
        await page.getByRole("menuitem", { name: "New File from Template..." }).click();
        const dialog = page.getByRole("dialog", { name: "New file" });
        await dialog.getByRole("button", { name: "React component" }).click();
        // The template fills the name and the content in.
        const fileName = await dialog.getByRole("textbox", { name: "File name" }).elementHandle();
        await page.waitForFunction(
          (input) => /** @type {HTMLInputElement} */ (input).value === "Component.tsx",
          fileName,
        );
        await animationsSettled(page);
        await page.screenshot({ path: path.join(screenshots, `new-file-${theme}-560x420.png`) });
      } finally {
        await page.close();
      }
    }
  });
});
