// End-to-end: the vibe workspace's profile menu behind the real binary's web
// front door: a local photo chosen through the page's own file picker is kept
// (an image of at most 2 MiB), larger files and other types are ignored, and
// the menu carries the tour's target. Screenshots in a dark and a light theme.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip, settingOnDisk, writeSettingOnDisk } = setUp;
// The smallest PNG: one transparent pixel.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

describe("the vibe workspace's profile menu", () => {
  const suite = frameSuite(setUp);
  const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-profile-")));
  writeFileSync(path.join(project, "README.md"), "# demo\n");
  after(() => rmSync(project, { recursive: true, force: true }));

  it("keeps a chosen photo of at most 2 MiB and ignores other files", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    const page = await suite.browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(project)}`);
    await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
    try {
      if (!(await page.getByTestId("vibe-workspace").isVisible())) await page.keyboard.press("Control+Shift+V");
      const vibe = page.getByTestId("vibe-workspace");
      await vibe.waitFor();
      const trigger = vibe.getByRole("button", { name: "Profile and settings" });
      assert.equal(await trigger.getAttribute("data-tour"), "ws-profile");
      await vibe.locator('[data-tour="ws-vibe-memory"]').waitFor();

      const choose = async (file) => {
        await trigger.click();
        const chooser = page.waitForEvent("filechooser");
        await page.getByRole("menuitem", { name: "Change local photo" }).click();
        await (await chooser).setFiles(file);
      };
      await trigger.click();
      const menu = page.getByRole("menu");
      await menu.getByRole("menuitem", { name: "Settings" }).waitFor();
      assert.equal(await menu.getByRole("menuitem", { name: /^Update Tovrane/ }).count(), 0);
      await page.keyboard.press("Escape");

      await choose({ name: "me.png", mimeType: "image/png", buffer: PIXEL });
      const photo = trigger.locator("img");
      await photo.waitFor();
      const kept = `data:image/png;base64,${PIXEL.toString("base64")}`;
      assert.equal(await photo.getAttribute("src"), kept);
      assert.equal(await settingOnDisk("tovrane-local-profile-avatar", kept), kept);

      // Too large, or not an image: the photo stays as it was. Every photo the button shows is noted.
      await page.evaluate(() => {
        const button = document.querySelector('[data-tour="ws-profile"]');
        const seen = [];
        window.__profilePhotos = seen;
        new MutationObserver(() => seen.push(button?.querySelector("img")?.getAttribute("src") ?? null)).observe(
          button,
          { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] },
        );
      });
      const large = Buffer.concat([PIXEL, Buffer.alloc(2 * 1024 * 1024)]);
      await choose({ name: "large.png", mimeType: "image/png", buffer: large });
      await choose({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hello") });
      // The page reads a taken file before it stores it: a later good choice shows the two above were passed over.
      const other = Buffer.from(PIXEL);
      other[other.length - 5] ^= 1;
      await choose({ name: "other.png", mimeType: "image/png", buffer: other });
      const next = `data:image/png;base64,${other.toString("base64")}`;
      await page.waitForFunction(
        (src) => document.querySelector('[data-tour="ws-profile"] img')?.getAttribute("src") === src,
        next,
      );
      assert.equal(await settingOnDisk("tovrane-local-profile-avatar", next), next);
      const shown = await page.evaluate(() => window.__profilePhotos);
      assert.deepEqual([...new Set(shown)], [next], "a refused file was shown as the photo");

      for (const theme of ["lavender", "lavender-light"]) {
        await setTheme(page, theme);
        await trigger.click();
        await page.getByRole("menuitem", { name: "Change local photo" }).waitFor();
        await page.screenshot({ path: path.join(screenshots, `vibe-profile-menu-${theme}.png`) });
        await page.keyboard.press("Escape");
      }
      // Tovrane Profile opens the account section, which shows the same photo for a signed-in user.
      await trigger.click();
      await page.getByRole("menuitem", { name: "Tovrane Profile" }).click();
      await page.getByTestId("profile-section").waitFor();
    } finally {
      await page.close();
    }
  });
});
