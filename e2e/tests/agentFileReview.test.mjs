// End-to-end: an agent's file change reaches the window's handler, is written
// through the real workspace guard and file commands, shows for review in the
// editor area, and Undo puts the file's bytes back; Accept keeps the change.
// Screenshots of the review in a dark (lavender) and a light theme go to e2e/screenshots/.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;
const folders = [];

const ORIGINAL = Buffer.from(
  "export function total(items) {\r\n  let sum = 0;\r\n  for (const item of items) sum += item;\r\n  return sum;\r\n}\r\n",
);
const PROPOSED =
  "export function total(items) {\n  return items.reduce((sum, item) => sum + item, 0);\n}\n\nexport const average = (items) => total(items) / items.length;\n";

async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** What an agent in the window does: ask the window's handler through its event, and wait for the answer. */
function applyFromAgent(page, request) {
  return page.evaluate(
    (request) =>
      new Promise((resolve) => {
        const detail = {
          ...request,
          settle: (failure) => resolve(failure === undefined ? "ok" : String(failure?.message ?? failure)),
        };
        window.dispatchEvent(new CustomEvent("tovrane-agent-apply-file-change", { detail }));
        if (!detail.taken) resolve("not taken");
      }),
    request,
  );
}

describe("agent file changes under review", () => {
  const suite = frameSuite(setUp);
  after(() => folders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

  async function openProject(root) {
    const page = await suite.browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 760 });
    await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(root)}`);
    await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
    if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
    return page;
  }

  it("shows the change for review; Undo restores the bytes, Accept keeps the change", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-review-")));
    folders.push(root);
    mkdirSync(path.join(root, "src"));
    const target = path.join(root, "src", "total.js");
    writeFileSync(target, ORIGINAL);

    // The theme's one-time introduction would open over the page once its timer fires.
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    for (const theme of ["lavender", "light"]) {
      await writeSettingOnDisk("tovrane-app-theme", theme);
      const page = await openProject(root);
      try {
        assert.equal(await applyFromAgent(page, { path: target, content: PROPOSED, sessionId: `e2e-${theme}` }), "ok");
        // Written at once, in the file's own line endings.
        assert.equal(readFileSync(target, "utf8"), PROPOSED.replaceAll("\n", "\r\n"));

        const bar = page.getByRole("region", { name: "Review of total.js" });
        await bar.waitFor();
        assert.match(await bar.innerText(), /Agent change[\s\S]*\+3[\s\S]*−3/);
        await page.locator('[data-testid="review-diff"][data-ready="true"]').waitFor();
        await page.locator(".review-diff .line-insert, .review-diff .char-insert").first().waitFor();
        await page.screenshot({ path: path.join(screenshots, `agent-review-${theme}.png`) });

        if (theme === "lavender") {
          await bar.getByRole("button", { name: "Undo" }).click();
          await until(() => readFileSync(target).equals(ORIGINAL), "the original bytes back on disk");
          await bar.waitFor({ state: "detached" });
          await page.getByTestId("monaco-host").waitFor();
        } else {
          await bar.getByRole("button", { name: "Accept" }).click();
          await bar.waitFor({ state: "detached" });
          assert.equal(readFileSync(target, "utf8"), PROPOSED.replaceAll("\n", "\r\n"));
          await page.locator(".monaco-host .view-lines").filter({ hasText: "average" }).waitFor();
        }

        // Outside the project the workspace guard refuses, and nothing is written.
        const outside = path.join(path.dirname(root), `outside-${path.basename(root)}.txt`);
        assert.match(await applyFromAgent(page, { path: outside, content: "x" }), /outside|workspace/i);
        assert.throws(() => readFileSync(outside));
      } finally {
        await page.close();
      }
    }
  });
});
