// End-to-end: the interface frame behind the real binary's web front door —
// title bar and menus, shortcuts and the palette, panel sizes across a
// reload, a setting across a restart of the program, the two workspace
// modes, notifications, an accessibility scan, and the screenshots to look at.

import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoor, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";

const home = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-frame-"));
let { door, skip } = await startFrontDoorForBrowser({ home });
const settingsFile = path.join(home, "data", "com.tovrane.agent.app", "settings", "settings.json");
const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");

function readSettings() {
  return JSON.parse(readFileSync(settingsFile, "utf8"));
}

describe("interface frame", () => {
  let browser;

  before(async () => {
    if (!skip) browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    rmSync(home, { recursive: true, force: true });
  });

  async function openFrame({ width = 1440, height = 960 } = {}) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width, height });
    await page.goto(door.address);
    await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
    return page;
  }

  const press = (page, keys) => page.keyboard.press(keys);

  it("shows the title bar; each menu opens, and its enabled items run", { skip }, async () => {
    const page = await openFrame();
    try {
      const bar = page.getByTestId("title-bar");
      for (const name of ["Vibe", "Dev"]) await bar.getByRole("button", { name, exact: true }).waitFor();
      const expected = {
        File: ["New Window", "Exit"],
        Edit: ["Undo", "Copy"],
        View: ["Command Palette...", "Zoom In (100%)"],
        Tools: ["Deterministic Debug Assistant...", "Role Agents..."],
        Help: ["Welcome", "About Tovrane"],
      };
      for (const [title, items] of Object.entries(expected)) {
        await bar.getByRole("menuitem", { name: title, exact: true }).click();
        const menu = page.getByRole("menu");
        for (const item of items) await menu.getByRole("menuitem", { name: item }).waitFor();
        await press(page, "Escape");
        await menu.waitFor({ state: "detached" });
      }
      // Features that are not built are present and disabled.
      await bar.getByRole("menuitem", { name: "File", exact: true }).click();
      assert.equal(await page.getByRole("menuitem", { name: "Save All" }).getAttribute("aria-disabled"), "true");
      assert.equal(await page.getByRole("menuitem", { name: "Exit" }).getAttribute("aria-disabled"), null);
      await press(page, "Escape");

      // View > Zoom In runs, and the menu shows the new factor next time.
      await bar.getByRole("menuitem", { name: "View", exact: true }).click();
      await page.getByRole("menuitem", { name: "Zoom In (100%)" }).click();
      await page.locator('.workspace-scaled[data-zoom="1.1"]').waitFor();
      await bar.getByRole("menuitem", { name: "View", exact: true }).click();
      await page.getByRole("menuitem", { name: "Zoom In (110%)" }).waitFor();
      await page.getByRole("menuitem", { name: "Reset Zoom" }).click();
      await page.locator('.workspace-scaled[data-zoom="1"]').waitFor();

      // Tools > Role Agents... without an account asks for sign-in and opens nothing.
      const asked = page.evaluate(
        () =>
          new Promise((resolve) =>
            window.addEventListener("tovrane-auth-required", (event) => resolve(event.detail), { once: true }),
          ),
      );
      await bar.getByRole("menuitem", { name: "Tools", exact: true }).click();
      await page.getByRole("menuitem", { name: "Role Agents..." }).click();
      assert.deepEqual(await asked, { feature: "roleAgents" });
      assert.equal(await page.getByTestId("right-panel").count(), 0);

      // Moving over another title while a menu is open opens that one.
      await bar.getByRole("menuitem", { name: "Edit", exact: true }).click();
      await bar.getByRole("menuitem", { name: "Help", exact: true }).hover();
      await page.getByRole("menuitem", { name: "Tovrane Guide" }).waitFor();
      await press(page, "Escape");
    } finally {
      await page.close();
    }
  });

  it("opens the palette with its shortcut; it filters, runs a command and closes", { skip }, async () => {
    const page = await openFrame();
    try {
      await press(page, "Control+Shift+P");
      const input = page.getByRole("combobox", { name: "Search commands, files, or actions" });
      await input.waitFor();
      await input.fill("toggle");
      const rows = page.getByRole("option");
      assert.deepEqual(await rows.locator(".palette-row-title").allTextContents(), [
        "View: Toggle Search Panel",
        "View: Toggle AI Chat Panel",
        "View: Toggle Terminal",
        "View: Toggle Git Panel",
        "View: Toggle Games",
        "View: Toggle File Explorer",
        "Editor: Toggle Inline Suggestions",
      ]);
      await input.fill("zzz");
      await page.getByText('No matches found for "zzz"').waitFor();
      await input.fill("git");
      await press(page, "Enter");
      await input.waitFor({ state: "detached" });
      await page.getByTestId("right-panel").getByRole("heading", { name: "Git" }).waitFor();
      await press(page, "Control+Shift+P");
      assert.equal(await input.inputValue(), "", "each opening clears the query");
      await press(page, "Escape");
      await input.waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
  });

  it("keeps a dragged panel size across a reload", { skip }, async () => {
    const page = await openFrame();
    try {
      const sidebar = page.getByTestId("sidebar");
      const before = (await sidebar.boundingBox()).width;
      const splitter = page.getByRole("separator", { name: "Drag to resize file explorer" });
      const box = await splitter.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 200);
      await page.mouse.down();
      for (let step = 1; step <= 5; step += 1) {
        await page.mouse.move(box.x + box.width / 2 + step * 20, box.y + 200);
      }
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector("[data-testid=sidebar]").offsetWidth >= 370);
      const dragged = (await sidebar.boundingBox()).width;
      assert.ok(Math.abs(dragged - (before + 100)) <= 2, `dragged to ${dragged}`);
      await page.waitForFunction(() => localStorage.getItem("tovrane-sidebar-width") === "380");
      await page.reload();
      await page.getByTestId("sidebar").waitFor();
      await page.waitForTimeout(400); // past the width animation
      assert.ok(Math.abs((await page.getByTestId("sidebar").boundingBox()).width - dragged) <= 2);
      assert.equal(readSettings()["tovrane-sidebar-width"], "380");
    } finally {
      await page.close();
    }
  });

  it("switches between the dev and vibe workspaces", { skip }, async () => {
    const page = await openFrame();
    try {
      await page.getByTestId("title-bar").getByRole("button", { name: "Vibe", exact: true }).click();
      await page.getByTestId("vibe-workspace").waitFor();
      assert.equal(await page.getByRole("menubar").count(), 0, "no menus in vibe");
      await page.getByRole("region", { name: "Chat" }).waitFor();
      await press(page, "Control+Shift+D");
      await page.getByTestId("dev-workspace").waitFor();
      await page.getByTestId("sidebar").waitFor();
      assert.equal(readSettings()["tovrane-app-mode"], "dev");
    } finally {
      await page.close();
    }
  });

  it("shows a notification as a toast, and the panel marks it read", { skip }, async () => {
    const page = await openFrame();
    try {
      await page.evaluate(() => {
        const detail = { id: "e2e-1", kind: "success", title: "Build finished", body: "All green." };
        window.dispatchEvent(new CustomEvent("tovrane-app-notification", { detail }));
        window.dispatchEvent(new CustomEvent("tovrane-app-notification", { detail }));
      });
      await page.getByTestId("toast").getByText("Build finished").waitFor();
      assert.equal(await page.getByTestId("toast").count(), 1, "the same id shows once");
      await page.getByTestId("unread-dot").waitFor();
      await page.getByRole("button", { name: "Notifications" }).click();
      const panel = page.getByTestId("notification-panel");
      await panel.getByText("1 notification", { exact: true }).waitFor();
      assert.equal(await panel.getByTestId("notice-row").getAttribute("data-read"), "true");
      await page.getByTestId("unread-dot").waitFor({ state: "detached" });
      await panel.getByRole("button", { name: "Close notifications" }).click();
      await panel.waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
  });

  it("has no serious or critical accessibility violations on the main screens", { skip }, async () => {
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

  it("writes the screenshots of both modes, two sizes and two themes", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    for (const theme of ["light", "lavender"]) {
      // The file wins at start, so a theme written there is the one a new page applies.
      writeFileSync(settingsFile, JSON.stringify({ ...readSettings(), "tovrane-app-theme": theme }, null, 2));
      for (const [width, height] of [
        [1440, 960],
        [560, 420],
      ]) {
        const page = await openFrame({ width, height });
        try {
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
          await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
          await page.getByRole("button", { name: /Toggle Terminal/ }).click();
          await page.waitForTimeout(450);
          const overflow = await page.evaluate(() => document.querySelector(".dev-workspace").scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `the dev layout overflows by ${overflow} px at ${width}x${height}`);
          await page.screenshot({ path: path.join(screenshots, `dev-${theme}-${width}x${height}.png`) });
          await press(page, "Control+Shift+V");
          await page.getByTestId("vibe-workspace").waitFor();
          await page.waitForTimeout(450);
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
    await page.close();
    assert.equal(readSettings()["tovrane-app-zoom"], "1.1");
    await door.stop();
    // A new port is a new origin: its webview storage is empty, so only the file can carry the zoom.
    door = await startFrontDoor({ home });
    page = await openFrame();
    try {
      await page.locator('.workspace-scaled[data-zoom="1.1"]').waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("tovrane-app-zoom")), "1.1");
    } finally {
      await page.close();
    }
  });
});
