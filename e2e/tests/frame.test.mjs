// End-to-end: the interface frame behind the real binary's web front door —
// title bar and menus, shortcuts and the palette, panel sizes across a
// reload, the two workspace modes and notifications.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { animationsSettled, framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");

const setUp = await startFrameDoor();
const { skip, settingOnDisk } = setUp;

describe("interface frame", () => {
  const { openFrame } = frameSuite(setUp);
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
        for (const item of items) await menu.getByRole("menuitem", { name: item, exact: true }).waitFor();
        await press(page, "Escape");
        await menu.waitFor({ state: "detached" });
      }
      await bar.getByRole("menuitem", { name: "File", exact: true }).click();
      assert.equal(
        await page.getByRole("menuitem", { name: "New File from Template..." }).getAttribute("aria-disabled"),
        null,
      );
      assert.equal(await page.getByRole("menuitem", { name: "Save All" }).getAttribute("aria-disabled"), null);
      assert.equal(await page.getByRole("menuitem", { name: "Exit" }).getAttribute("aria-disabled"), null);
      await press(page, "Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });
      await bar.getByRole("menuitem", { name: "Tools", exact: true }).click();
      assert.equal(
        await page.getByRole("menuitem", { name: "Toggle Inline Suggestions" }).getAttribute("aria-disabled"),
        null,
      );
      assert.equal(
        await page.getByRole("menuitem", { name: "Deterministic Debug Assistant..." }).getAttribute("aria-disabled"),
        null,
      );
      await press(page, "Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });

      // View > Zoom In runs, and the menu shows the new factor next time.
      await bar.getByRole("menuitem", { name: "View", exact: true }).click();
      await page.getByRole("menuitem", { name: "Zoom In (100%)" }).click();
      await page.locator('.workspace-scaled[data-zoom="1.1"]').waitFor();
      await bar.getByRole("menuitem", { name: "View", exact: true }).click();
      await page.getByRole("menuitem", { name: "Zoom In (110%)" }).waitFor();
      await page.getByRole("menuitem", { name: "Reset Zoom" }).click();
      await page.locator('.workspace-scaled[data-zoom="1"]').waitFor();

      // Tools > Role Agents... opens the room panel for nearby rooms; again, it hides it.
      await bar.getByRole("menuitem", { name: "Tools", exact: true }).click();
      await page.getByRole("menuitem", { name: "Role Agents..." }).click();
      await page.getByTestId("right-panel").getByTestId("room-panel").waitFor();
      await bar.getByRole("menuitem", { name: "Tools", exact: true }).click();
      await page.getByRole("menuitem", { name: "Hide Role Agents" }).click();
      await page.getByTestId("right-panel").waitFor({ state: "detached" });

      // Moving over another title while a menu is open opens that one.
      await bar.getByRole("menuitem", { name: "Edit", exact: true }).click();
      await bar.getByRole("menuitem", { name: "Help", exact: true }).hover();
      await page.getByRole("menuitem", { name: "Tovrane Guide" }).waitFor();
      await press(page, "Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });

      // The pointer leaving an open list closes it; going back up to the titles keeps
      // it, so moving on over another title opens that one.
      await bar.getByRole("menuitem", { name: "File", exact: true }).click();
      const list = page.getByRole("menu", { name: "File" });
      const area = await list.boundingBox();
      await page.mouse.move(area.x + 20, area.y + 30, { steps: 4 });
      await page.mouse.move(area.x + area.width + 120, area.y + 30, { steps: 4 });
      await list.waitFor({ state: "detached" });
      await bar.getByRole("menuitem", { name: "File", exact: true }).click();
      await page.mouse.move(area.x + 20, area.y + 30, { steps: 4 });
      const edit = await bar.getByRole("menuitem", { name: "Edit", exact: true }).boundingBox();
      await page.mouse.move(edit.x + edit.width / 2, edit.y + edit.height / 2, { steps: 8 });
      await page.getByRole("menu", { name: "Edit" }).waitFor();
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
      await page.waitForFunction(
        () => /** @type {HTMLElement} */ (document.querySelector("[data-testid=sidebar]")).offsetWidth >= 370,
      );
      const dragged = (await sidebar.boundingBox()).width;
      assert.ok(Math.abs(dragged - (before + 100)) <= 2, `dragged to ${dragged}`);
      await page.waitForFunction(() => localStorage.getItem("tovrane-sidebar-width") === "380");
      await page.reload();
      await page.getByTestId("sidebar").waitFor();
      // The stored width arrives after the first drawing and the sidebar grows to it.
      await page.waitForFunction(
        (width) =>
          Math.abs(/** @type {HTMLElement} */ (document.querySelector("[data-testid=sidebar]")).offsetWidth - width) <=
          2,
        dragged,
      );
      await animationsSettled(page);
      assert.ok(Math.abs((await page.getByTestId("sidebar").boundingBox()).width - dragged) <= 2);
      assert.equal(await settingOnDisk("tovrane-sidebar-width", "380"), "380");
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
      await page.getByRole("region", { name: "Chat", exact: true }).waitFor();
      await press(page, "Control+Shift+D");
      await page.getByTestId("dev-workspace").waitFor();
      await page.getByTestId("sidebar").waitFor();
      assert.equal(await settingOnDisk("tovrane-app-mode", "dev"), "dev");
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

      // A notice that comes while the home view shows is marked the moment the title bar is back.
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
      await page.getByRole("menuitem", { name: "Welcome" }).click();
      const home = page.getByTestId("home-view");
      await home.waitFor();
      await page.evaluate(() => {
        const detail = { id: "e2e-home", kind: "info", title: "Shared while away" };
        window.dispatchEvent(new CustomEvent("tovrane-app-notification", { detail }));
      });
      await page.getByTestId("toast").getByText("Shared while away").waitFor();
      await home.getByRole("button", { name: "Continue" }).click();
      await page.getByTestId("title-bar").getByTestId("unread-dot").waitFor();
    } finally {
      await page.close();
    }
  });

  it(
    "shows toasts above Preferences in a small window, clear of its buttons, and takes clicks on them",
    { skip },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const page = await openFrame({ width: 560, height: 420 });
      try {
        // The chat's composer, kept clear of in the workspace, lies behind the modal and no longer counts.
        await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
        await page.getByRole("button", { name: "AI Settings", exact: true }).click();
        const preferences = page.getByTestId("preferences");
        await preferences.waitFor();
        await page.evaluate(() => {
          for (const [id, title] of [
            ["small-1", "Build finished"],
            ["small-2", "Tests passed"],
            ["small-3", "Saved the shared files"],
          ])
            window.dispatchEvent(
              new CustomEvent("tovrane-app-notification", {
                detail: { id, kind: "success", title, body: "All green." },
              }),
            );
        });
        const shown = page.getByTestId("toast").filter({ visible: true });
        await shown.getByText("Saved the shared files").waitFor();
        assert.equal(await shown.count(), 1, "in a window this small only the newest toast shows");
        const toast = await shown.boundingBox();
        assert.ok(toast.y >= 420 * 0.7 - 1, `the toast climbs to ${toast.y}`);
        const overlaps = (a, b) =>
          a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
        for (const name of ["Full screen", "Close preferences"]) {
          const button = await preferences.getByRole("button", { name }).boundingBox();
          assert.ok(!overlaps(toast, button), `the toast covers ${name}`);
        }
        const sections = await preferences.getByRole("navigation", { name: "Sections" }).boundingBox();
        assert.ok(!overlaps(toast, sections), "the toast covers the list of sections");
        // Drawn above the modal: the toast is what lies under its own middle.
        const onTop = await page.evaluate(
          ({ x, y }) => Boolean(document.elementFromPoint(x, y)?.closest("[data-testid=toast]")),
          { x: toast.x + toast.width / 2, y: toast.y + toast.height / 2 },
        );
        assert.ok(onTop, "the toast is drawn under the modal");
        for (const theme of ["light", "lavender"]) {
          await setTheme(page, theme);
          // Drawn in the new theme: the listeners ran, two frames went by.
          await framesDrawn(page);
          await page.screenshot({ path: path.join(screenshots, `toast-over-preferences-${theme}-560x420.png`) });
        }
        // A click on the toast is the toast's: it goes, the next one shows, and Preferences stays open.
        await shown.getByRole("button", { name: "Dismiss notification" }).click();
        await shown.getByText("Tests passed").waitFor();
        assert.equal(await page.getByTestId("toast").getByText("Saved the shared files").count(), 0);
        assert.ok(await preferences.isVisible(), "a click on a toast closed Preferences");
      } finally {
        await page.close();
      }
    },
  );
});
