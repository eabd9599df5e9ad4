// End-to-end: the interface frame's accessibility scan, the screenshots to
// look at (under e2e/screenshots/, not kept by git), and a setting kept
// across a restart of the program.

import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { animationsSettled } from "../lib/pageSettled.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");

const setUp = await startFrameDoor();
const { skip, settingOnDisk, writeSettingOnDisk } = setUp;

describe("interface frame: look, access and restart", () => {
  const { openFrame, restart } = frameSuite(setUp);
  const press = (page, keys) => page.keyboard.press(keys);

  it("has no serious or critical accessibility violations on the main screens", { skip }, async () => {
    const page = await openFrame();
    try {
      const scan = async (what) => {
        // A mode switch fades its workspace in; colours mid-fade are not the ones drawn.
        await animationsSettled(page);
        const result = await new AxeBuilder({ page }).analyze();
        const bad = result.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
        assert.deepEqual(
          bad.map((violation) => `${what}: ${violation.id} ${violation.nodes.map((node) => node.target).join(" | ")}`),
          [],
        );
      };
      await page.getByRole("button", { name: /Toggle Terminal/ }).click();
      await page.getByRole("button", { name: /Toggle Git/ }).click();
      await scan("dev");
      await press(page, "Control+Shift+P");
      await page.getByRole("combobox").waitFor();
      await scan("palette");
      await press(page, "Escape");
      await page.getByRole("button", { name: "Notifications" }).click();
      await page.getByTestId("notification-panel").waitFor();
      await scan("notifications");
      await press(page, "Escape");
      await press(page, "Control+Shift+V");
      await page.getByTestId("vibe-workspace").waitFor();
      await scan("vibe");
      await press(page, "Control+Shift+D");
      await page.getByTestId("dev-workspace").waitFor();
    } finally {
      await page.close();
    }
  });

  it("has no serious or critical accessibility violations in Preferences and the home view", { skip }, async () => {
    const page = await openFrame();
    try {
      const scan = async (what) => {
        const result = await new AxeBuilder({ page }).analyze();
        const bad = result.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
        assert.deepEqual(
          bad.map((violation) => `${what}: ${violation.id} ${violation.nodes.map((node) => node.target).join(" | ")}`),
          [],
        );
      };
      await page.getByRole("button", { name: "AI Settings" }).click();
      await page.getByTestId("preferences").waitFor();
      await scan("preferences");
      await page.getByRole("button", { name: "Close preferences" }).click();
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
      await page.getByRole("menuitem", { name: "Welcome" }).click();
      await page.getByTestId("home-view").waitFor();
      await scan("home");
    } finally {
      await page.close();
    }
  });

  it("writes the screenshots of both modes, two sizes and two themes", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    // The theme's one-time introduction would open over the page once its timer fires.
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    for (const theme of ["light", "lavender"]) {
      // The file wins at start, so a theme written there is the one a new page applies.
      await writeSettingOnDisk("tovrane-app-theme", theme);
      for (const [width, height] of [
        [1440, 960],
        [560, 420],
      ]) {
        const page = await openFrame({ width, height });
        try {
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
          await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
          await page.getByRole("button", { name: /Toggle Terminal/ }).click();
          // The panels slide open; the layout is measured once they stand.
          await page.getByTestId("right-panel").waitFor();
          await page.getByTestId("terminal-panel-dev").waitFor();
          await animationsSettled(page);
          const overflow = await page.evaluate(
            () => document.querySelector(".dev-workspace").scrollWidth - window.innerWidth,
          );
          assert.ok(overflow <= 0, `the dev layout overflows by ${overflow} px at ${width}x${height}`);
          for (const name of ["Close window", "Dev"]) {
            const box = await page.getByTestId("title-bar").getByRole("button", { name, exact: true }).boundingBox();
            assert.ok(box.x >= 0 && box.x + box.width <= width, `${name} lies outside the ${width} px window`);
          }
          // The chat just opened is drawn inside the window; where it cannot stand beside the
          // explorer, the explorer closed, and bringing it back closes the chat.
          const chat = await page.getByTestId("right-panel").boundingBox();
          assert.ok(chat && chat.x + chat.width <= width, `the chat lies outside the ${width} px window`);
          if ((await page.getByTestId("sidebar").count()) === 0) {
            await press(page, "Control+b");
            await page.getByTestId("right-panel").waitFor({ state: "detached" });
          }
          const sidebar = await page.getByTestId("sidebar").boundingBox();
          assert.ok(sidebar.width >= 160, `the sidebar is ${sidebar.width} px wide at ${width}x${height}`);
          for (const name of ["Refresh", "Recent activity"]) {
            const box = await page.getByTestId("explorer").getByRole("button", { name, exact: true }).boundingBox();
            assert.ok(box.x + box.width <= sidebar.x + sidebar.width, `${name} is cut off at ${width}x${height}`);
          }
          await page.screenshot({ path: path.join(screenshots, `dev-${theme}-${width}x${height}.png`) });
          // The terminal just opened has the focus and keeps Primary+Shift+V for paste.
          await page.evaluate(() => /** @type {HTMLElement | null} */ (document.activeElement)?.blur());
          await press(page, "Control+Shift+V");
          await page.getByTestId("vibe-workspace").waitFor();
          await animationsSettled(page);
          await page.screenshot({ path: path.join(screenshots, `vibe-${theme}-${width}x${height}.png`) });
          await press(page, "Control+Shift+D");
          await page.getByTestId("dev-workspace").waitFor();
        } finally {
          await page.close();
        }
      }
    }
  });

  it("keeps a setting across a restart of the program", { skip }, async () => {
    let page = await openFrame();
    await press(page, "Control+=");
    await page.locator('.workspace-scaled[data-zoom="1.1"]').waitFor();
    await page.waitForFunction(() => localStorage.getItem("tovrane-app-zoom") === "1.1");
    // The file write follows the page's storage by a read and a write through
    // the back end: a page closed before they end takes the write with it.
    assert.equal(await settingOnDisk("tovrane-app-zoom", "1.1"), "1.1");
    await page.close();
    // A new port is a new origin: its webview storage is empty, so only the file can carry the zoom.
    await restart();
    page = await openFrame();
    try {
      await page.locator('.workspace-scaled[data-zoom="1.1"]').waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("tovrane-app-zoom")), "1.1");
    } finally {
      await page.close();
    }
  });
});
