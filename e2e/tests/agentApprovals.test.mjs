// End-to-end: the one-time outside-read dialog the frame mounts, asked the
// way the agent asks (the window event), answered with the mouse and with
// Escape, scanned for accessibility, and photographed in two themes.

import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");

const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;

/** Sends the agent's request; the answer lands in window.__externalReadAnswers. */
function ask(page, request) {
  return page.evaluate(({ path: requested, directory }) => {
    window.__externalReadAnswers ??= [];
    const detail = {
      path: requested,
      directory,
      resolve: (allowed) => window.__externalReadAnswers.push(allowed),
    };
    window.dispatchEvent(new CustomEvent("tovrane-external-read-request", { detail }));
    return detail.claimed === true;
  }, request);
}

const answers = (page) => page.evaluate(() => window.__externalReadAnswers ?? []);

describe("agent approvals: the one-time outside read", () => {
  const { openFrame } = frameSuite(setUp);

  it("asks once per request, answers the buttons and Escape, and refuses a second request", { skip }, async () => {
    const page = await openFrame();
    try {
      assert.equal(await ask(page, { path: "/home/dev/notes/todo.txt", directory: false }), true);
      const dialog = page.getByRole("dialog", { name: "Allow Tovrane to read this file?" });
      await dialog.waitFor();
      await dialog.getByText("Tovrane wants to read “todo.txt” for the current task.", { exact: false }).waitFor();
      const allow = dialog.getByRole("button", { name: "Allow only this time" });
      assert.equal(await allow.evaluate((button) => button === document.activeElement), true);

      // A second request while one is open is refused at once.
      await ask(page, { path: "/etc/other.conf", directory: false });
      assert.deepEqual(await answers(page), [false]);

      const scan = await new AxeBuilder({ page }).include(".external-read-dialog").analyze();
      const bad = scan.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
      assert.deepEqual(
        bad.map((violation) => violation.id),
        [],
      );

      await allow.click();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await answers(page), [false, true]);

      await ask(page, { path: "/srv/shared/", directory: true });
      const folder = page.getByRole("dialog", { name: "Allow Tovrane to read this folder?" });
      await folder.getByText("Tovrane wants to list “shared”.", { exact: false }).waitFor();
      await page.keyboard.press("Escape");
      await folder.waitFor({ state: "detached" });
      assert.deepEqual(await answers(page), [false, true, false]);
    } finally {
      await page.close();
    }
  });

  it("writes screenshots of the dialog in two themes", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    // The theme's one-time introduction would open over the page once its timer fires.
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    for (const theme of ["dark", "light"]) {
      await writeSettingOnDisk("tovrane-app-theme", theme);
      const page = await openFrame({ width: 1280, height: 800 });
      try {
        await ask(page, { path: "/home/dev/Documents/design-notes/architecture-overview.md", directory: false });
        await page.getByRole("dialog").waitFor();
        await page.waitForFunction(() =>
          document.getAnimations().every((animation) => animation.playState !== "running"),
        );
        await page.screenshot({ path: path.join(screenshots, `external-read-${theme}.png`) });
      } finally {
        await page.close();
      }
    }
  });
});
