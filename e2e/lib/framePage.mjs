// One interface-frame test file's set-up: the front door with its own home
// folder (so the settings file can be read and a restart keeps it), a browser,
// and the helpers that open the frame and read the settings file.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { openBrowser } from "./browser.mjs";
import { startFrontDoor, startFrontDoorForBrowser } from "./frontDoor.mjs";

/** `environment` adds variables to the program's environment (the update service's address). */
export async function startFrameDoor(
  { environment, tourSeen } = /** @type {{ environment?: Record<string, string>, tourSeen?: boolean }} */ ({}),
) {
  const home = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-frame-"));
  const { door, skip } = await startFrontDoorForBrowser({ home, environment, tourSeen });
  const settingsFile = path.join(home, "data", "com.tovrane.agent.app", "settings", "settings.json");
  const readSettings = () => JSON.parse(readFileSync(settingsFile, "utf8"));
  /** Waits until the settings file holds `value` under `key` (writes are asynchronous). */
  async function settingOnDisk(key, value, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const stored = readSettings()[key];
      if (stored === value || Date.now() > deadline) return stored;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  /**
   * Writes `value` under `key` into the settings file as another program
   * would, again until it stays: a page closed just before may still have a
   * write of its own in flight.
   */
  async function writeSettingOnDisk(key, value) {
    for (let attempt = 0; attempt < 20; attempt += 1) {
      const stored = existsSync(settingsFile) ? readSettings() : {};
      mkdirSync(path.dirname(settingsFile), { recursive: true });
      writeFileSync(settingsFile, JSON.stringify({ ...stored, [key]: value }, null, 2));
      await new Promise((resolve) => setTimeout(resolve, 300));
      if (readSettings()[key] === value) return;
    }
    throw new Error(`the settings file does not keep ${key}`);
  }
  return { home, door, skip, settingsFile, readSettings, settingOnDisk, writeSettingOnDisk };
}

/**
 * Inside a describe: a browser for the suite and its clean-up (browser, door,
 * home folder). `openFrame(size)` opens the frame on the current door;
 * `restart()` starts the program again on the same home folder.
 */
export function frameSuite(setUp) {
  const suite = { browser: undefined, door: setUp.door };
  before(async () => {
    if (!setUp.skip) suite.browser = await openBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.door.stop?.();
    // A program stopped part-way through a write can still be finishing it.
    rmSync(setUp.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  suite.openFrame = (size) => openFrame(suite.browser, suite.door, size);
  suite.restart = async () => {
    await suite.door.stop();
    suite.door = await startFrontDoor({ home: setUp.home });
  };
  return suite;
}

/** A page of the frame at the given size, always starting in the dev workspace. */
export async function openFrame(browser, door, { width = 1440, height = 960 } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(door.address);
  await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 30000 });
  // The mode is a stored setting.
  if (await page.getByTestId("vibe-workspace").isVisible()) {
    await page.keyboard.press("Control+Shift+D");
    await page.getByTestId("title-bar").waitFor();
  }
  return page;
}

/**
 * Runs an item of the editor's context menu. The menu takes a click only once
 * its items have been shown a moment (a guard against the opening right-click's
 * release), which a loaded machine stretches past a test's click; a hover and
 * Enter take the same item at once.
 * @param {import("playwright-core").Page} page
 * @param {string | RegExp} label
 */
export async function runEditorMenuItem(page, label) {
  await page.locator(".monaco-host .view-lines").click({ button: "right" });
  await page.getByRole("menuitem", { name: label }).hover();
  await page.keyboard.press("Enter");
}
