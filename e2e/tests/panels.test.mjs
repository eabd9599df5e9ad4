// End-to-end: the terminal panel and the search panel of the interface,
// behind the real binary's web front door. The workspace root is set through
// the shipped invoke layer added beside the interface (same window).

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokeFromPage } from "../lib/invokePage.mjs";
import { animationsSettled, framesDrawn } from "../lib/pageSettled.mjs";
import { openInterface, setTheme, typeCommand, waitForTerminalText } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "screenshots");
const { door, skip } = await startFrontDoorForBrowser();

describe("terminal and search panels", () => {
  let browser;
  let project;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    mkdirSync(screenshots, { recursive: true });
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-panels-")));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "alpha.txt"), "first line\nthe needle is here\nand é needle again\n");
    writeFileSync(path.join(project, "src", "beta.txt"), "no match\nneedle\n");
    writeFileSync(path.join(project, "notes.md"), "nothing to see\n");
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("runs a shell in a tab, follows the panel's size, and ends the shell with its tab", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      await page.keyboard.press("Control+Backquote");
      const panel = page.getByTestId("terminal-panel-dev");
      await panel.getByRole("button", { name: "Terminal 1", exact: true }).waitFor();
      await waitForTerminalText(page, /Working directory: /);

      await typeCommand(page, "echo MARK$((40+2)) PID=$$");
      const [, pid] = await waitForTerminalText(page, /MARK42\sPID=(\d+)/);
      assert.ok(existsSync(`/proc/${pid}`));

      // The pseudo-terminal's size follows the widget's rows.
      const rowsShown = () => page.getByTestId("active-terminal").locator(".xterm-rows > div").count();
      await typeCommand(page, "clear; stty size");
      let [, rows] = await waitForTerminalText(page, /^(\d+)\s\d+\s*$/m);
      assert.equal(Number(rows), await rowsShown());

      await page.setViewportSize({ width: 1280, height: 640 });
      // The layout follows the window a frame later and the panel slides to its new height,
      // the widget refitting as it goes; the last fit is drawn once that has settled.
      await framesDrawn(page);
      await animationsSettled(page);
      await framesDrawn(page);
      const fewer = await rowsShown();
      await typeCommand(page, "clear; stty size");
      [, rows] = await waitForTerminalText(page, new RegExp(`^(${fewer})\\s\\d+\\s*$`, "m"));
      assert.equal(Number(rows), fewer);
      await page.setViewportSize({ width: 1280, height: 800 });

      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        // Drawn in the new theme: the listeners ran, two frames went by.
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `terminal-panel-${theme}.png`) });
      }

      // A second tab, then closing the first ends its shell.
      await panel.getByRole("button", { name: "New Terminal" }).click();
      await panel.getByRole("button", { name: "Terminal 2", exact: true }).waitFor();
      await panel.getByRole("button", { name: "Close terminal Terminal 1" }).click();
      await panel.getByRole("button", { name: "Terminal 1", exact: true }).waitFor({ state: "detached" });
      const deadline = Date.now() + 10000;
      while (existsSync(`/proc/${pid}`) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.ok(!existsSync(`/proc/${pid}`), "the closed tab's shell still runs");

      // The vibe terminal shows the same sessions.
      await page.keyboard.press("Control+Shift+V");
      await page.getByTestId("vibe-workspace").waitFor();
      await page.keyboard.press("Control+Backquote");
      const vibe = page.getByTestId("terminal-panel-vibe");
      await vibe.getByRole("button", { name: "Terminal 2", exact: true }).waitFor();
      await vibe
        .locator(".xterm-rows")
        .getByText(/Working directory: /)
        .first()
        .waitFor();
      await animationsSettled(page);
      await framesDrawn(page);
      await page.screenshot({ path: path.join(screenshots, "terminal-panel-vibe-light.png") });
    } finally {
      await page.close();
    }
  });

  it(
    "shows every panel that is lit in a small window, and the terminal stops 64 pixels below the top",
    { skip },
    async () => {
      const page = await openInterface(browser, door);
      try {
        await page.setViewportSize({ width: 800, height: 600 });
        const bar = page.getByTestId("title-bar");
        for (const name of ["Toggle Git", "Toggle AI Chat"]) {
          await bar.getByRole("button", { name }).click();
          const panel = page.getByTestId("right-panel");
          await panel.waitFor();
          const box = await panel.boundingBox();
          assert.ok(box.width >= 300 && box.x + box.width <= 800, `${name} panel drawn at ${JSON.stringify(box)}`);
        }
        // The explorer comes back, and the panel that cannot stand beside it closes.
        await page.keyboard.press("Control+b");
        await page.getByTestId("sidebar").waitFor();
        await page.getByTestId("right-panel").waitFor({ state: "detached" });

        await page.keyboard.press("Control+Backquote");
        const splitter = page.getByRole("separator", { name: "Drag to resize bottom panel" });
        await splitter.waitFor();
        const handle = await splitter.boundingBox();
        await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
        await page.mouse.down();
        await page.mouse.move(handle.x + handle.width / 2, 5, { steps: 5 });
        await page.mouse.up();
        // Held at the page height less 64, however far up the pointer went.
        assert.equal(await page.locator(".bottom-panel").evaluate((panel) => panel.style.height), `${600 - 64}px`);
        await page.screenshot({ path: path.join(screenshots, "small-window-800x600.png") });
      } finally {
        await page.close();
      }
    },
  );

  it("searches the project, groups hits by file, replaces all and undoes on disk", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      const root = await invokeFromPage(page, "set_workspace_root", { path: project });
      assert.equal(root.ok, true, JSON.stringify(root));
      await page.keyboard.press("Control+Shift+F");
      const panel = page.getByTestId("search-panel");
      await panel.getByRole("textbox", { name: "Search" }).fill("needle");
      await panel.getByText("3 matches in 2 files", { exact: false }).waitFor({ timeout: 15000 });
      const results = panel.getByRole("treegrid", { name: "Search results" });
      // A file's row shows its name whole and its folder after it.
      const fileRows = results.locator(".search-row").filter({ has: page.locator(".search-file-name") });
      assert.deepEqual(await fileRows.locator(".search-file-name").allInnerTexts(), ["alpha.txt", "beta.txt"]);
      assert.deepEqual(await fileRows.locator(".search-file-folder").allInnerTexts(), ["src", "src"]);
      assert.equal(await results.locator(".search-row").count(), 5);

      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        // Drawn in the new theme: the listeners ran, two frames went by.
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `search-panel-${theme}.png`) });
      }

      await panel.getByRole("button", { name: "Replace text across files" }).click();
      await panel.getByRole("textbox", { name: "Replace" }).fill("pin");
      await page.screenshot({ path: path.join(screenshots, "search-panel-replace-light.png") });
      await panel.getByRole("button", { name: "Replace all" }).click();
      const dialog = panel.getByRole("alertdialog");
      await dialog.getByText("Replace 3 matches in 2 files with pin?").waitFor();
      await dialog.getByRole("button", { name: "Replace" }).click();
      await panel.getByText("Replaced 3 matches in 2 files.").waitFor();
      assert.equal(
        readFileSync(path.join(project, "src", "alpha.txt"), "utf8"),
        "first line\nthe pin is here\nand é pin again\n",
      );
      assert.equal(readFileSync(path.join(project, "src", "beta.txt"), "utf8"), "no match\npin\n");

      await panel.getByRole("button", { name: "Undo" }).click();
      await panel.getByText("Undone. Restored 2 files.").waitFor();
      assert.equal(
        readFileSync(path.join(project, "src", "alpha.txt"), "utf8"),
        "first line\nthe needle is here\nand é needle again\n",
      );
      assert.equal(readFileSync(path.join(project, "src", "beta.txt"), "utf8"), "no match\nneedle\n");
      await panel.getByText("3 matches in 2 files", { exact: false }).waitFor();
    } finally {
      await page.close();
    }
  });
});
