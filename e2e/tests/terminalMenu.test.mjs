// End-to-end: the terminal panel's context menu copies a selection of a real
// shell's output to the page's clipboard and pastes it back into the shell.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { openInterface, setTheme, typeCommand, waitForTerminalText } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "screenshots");
const { door, skip } = await startFrontDoorForBrowser();

describe("terminal context menu", () => {
  let browser;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: door.origin });
    mkdirSync(screenshots, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
  });

  it("copies the selected output and pastes it into the shell", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      await page.setViewportSize({ width: 560, height: 420 });
      const toasts = page.getByRole("button", { name: "Dismiss notification" });
      while ((await toasts.count()) > 0) await toasts.first().click();
      await page.keyboard.press("Control+Backquote");
      await waitForTerminalText(page, /Working directory: /);
      await typeCommand(page, "clear; echo copy-$((6*7))-me");
      await waitForTerminalText(page, /^copy-42-me\s*$/m);

      const terminal = page.getByTestId("active-terminal");
      // Nothing selected: only Paste.
      await terminal.click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Terminal actions" });
      await menu.waitFor();
      assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["PasteCtrl+Shift+V"]);
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });

      // A double click selects the output word; the menu then offers Copy.
      const output = terminal.locator(".xterm-rows > div").filter({ hasText: /^copy-42-me\s*$/ });
      // The rows lie under xterm's screen layer, which takes the pointer.
      const box = await output.boundingBox();
      await page.mouse.dblclick(box.x + 20, box.y + box.height / 2);
      await page.mouse.click(box.x + 20, box.y + box.height / 2, { button: "right" });
      await menu.getByRole("menuitem", { name: /^Copy/ }).waitFor();
      for (const theme of ["light", "dark"]) {
        await setTheme(page, theme);
        // Drawn in the new theme: the listeners ran, two frames went by.
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `terminal-menu-${theme}-560x420.png`) });
      }
      // The menu names the keys that copy in a shell.
      assert.equal(await menu.getByRole("menuitem", { name: /^Copy/ }).textContent(), "CopyCtrl+Shift+C");
      await menu.getByRole("menuitem", { name: /^Copy/ }).click();
      await menu.waitFor({ state: "detached" });
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert.equal(copied, "copy-42-me");

      // ...and so do those keys, with the selection still there.
      await page.evaluate(() => navigator.clipboard.writeText("before"));
      await page.mouse.dblclick(box.x + 20, box.y + box.height / 2);
      await page.keyboard.press("Control+Shift+C");
      await page.waitForFunction(async () => (await navigator.clipboard.readText()) === "copy-42-me");

      await terminal.click();
      await page.keyboard.type("printf 'pasted:%s\\n' ");
      await terminal.click({ button: "right" });
      await menu.getByRole("menuitem", { name: /^Paste/ }).click();
      await menu.waitFor({ state: "detached" });
      await page.keyboard.press("Enter");
      await waitForTerminalText(page, /^pasted:copy-42-me\s*$/m);
    } finally {
      await page.close();
    }
  });

  it("pastes with Primary+Shift+V in a focused terminal, not switching views", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      await page.keyboard.press("Control+Backquote");
      await waitForTerminalText(page, /Working directory: /);
      await page.evaluate(() => navigator.clipboard.writeText("keys-$((6*7))"));
      await page.getByTestId("active-terminal").click();
      await page.keyboard.type("echo ");
      await page.keyboard.press("Control+Shift+V");
      // The clipboard is read on its own time: the command is complete once its text shows.
      await waitForTerminalText(page, /echo keys-\$\(\(6\*7\)\)/);
      await page.keyboard.press("Enter");
      await waitForTerminalText(page, /^keys-42\s*$/m);
      assert.equal(await page.locator(".app-shell.mode-dev").count(), 1);
    } finally {
      await page.close();
    }
  });
  it("leaves Primary+W to a focused terminal's shell, with the editor's tab left open", { skip }, async () => {
    writeFileSync(path.join(door.project, "keep.txt"), "keep me open\n");
    const page = await openInterface(browser, door);
    try {
      await page.getByRole("treeitem", { name: "keep.txt", exact: true }).click();
      const tab = page.getByRole("tab", { name: "keep.txt" });
      await tab.waitFor({ timeout: 15000 });
      await page.keyboard.press("Control+Backquote");
      await waitForTerminalText(page, /Working directory: /);
      await page.getByTestId("active-terminal").click();
      await page.keyboard.type("echo alpha beta");
      await waitForTerminalText(page, /echo alpha beta/);
      // The shell's "delete the word before the cursor".
      await page.keyboard.press("Control+w");
      await page.keyboard.type("gamma");
      await page.keyboard.press("Enter");
      await waitForTerminalText(page, /^alpha gamma\s*$/m);
      assert.equal(await tab.count(), 1);
    } finally {
      await page.close();
    }
  });
});
