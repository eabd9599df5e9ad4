// End-to-end: an agent's file change reaches the window's handler, is written
// through the real workspace guard and file commands, shows for review in the
// editor area block by block; a mix of decisions writes the merged text, and
// Reject all puts the file's bytes back.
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

const LINES = Array.from({ length: 24 }, (_, index) => `  step(${index + 1});`);
const ORIGINAL = Buffer.from(["export function run(step) {", ...LINES, "}", ""].join("\r\n"));
// Two blocks far apart: line 3 rewritten, and lines 21-22 removed.
const PROPOSED = [
  "export function run(step) {",
  ...LINES.slice(0, 1),
  "  step(2, { fast: true });",
  ...LINES.slice(2, 19),
  ...LINES.slice(21),
  "}",
  "",
].join("\n");
const MERGED = [
  "export function run(step) {",
  ...LINES.slice(0, 1),
  "  step(2, { fast: true });",
  ...LINES.slice(2),
  "}",
  "",
].join("\r\n");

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

  it(
    "reviews the change block by block; a mix writes the merged text, Reject all restores the bytes",
    { skip },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-review-")));
      folders.push(root);
      mkdirSync(path.join(root, "src"));
      const target = path.join(root, "src", "run.js");
      writeFileSync(target, ORIGINAL);

      // The theme's one-time introduction would open over the page once its timer fires.
      await writeSettingOnDisk("tovrane-lavender-intro", "shown");
      for (const theme of ["lavender", "light"]) {
        await writeSettingOnDisk("tovrane-app-theme", theme);
        // The light run shows the focused form.
        await writeSettingOnDisk("tovrane-editor-diff-review-mode", theme === "light" ? "focused" : "inline");
        writeFileSync(target, ORIGINAL);
        const page = await openProject(root);
        try {
          assert.equal(
            await applyFromAgent(page, { path: target, content: PROPOSED, sessionId: `e2e-${theme}` }),
            "ok",
          );
          // Written at once, in the file's own line endings.
          assert.equal(readFileSync(target, "utf8"), PROPOSED.replaceAll("\n", "\r\n"));

          const bar = page.getByRole("region", { name: "Review of run.js" });
          await bar.waitFor();
          await page.locator('[data-testid="review-diff"][data-ready="true"]').waitFor();
          await until(
            async () => /\+1[\s\S]*-3[\s\S]*2 pending/.test(await bar.innerText()),
            "the counts and 2 pending",
          ).catch(async (failure) => assert.fail(`${failure.message}: ${await bar.innerText()}`));
          const zones = page.locator(".review-zone");
          await until(async () => (await zones.count()) === 2, "two block zones");
          assert.equal(await page.locator(".review-pending-line").count(), 1);
          assert.match(await zones.nth(1).innerText(), /21[\s\S]*step\(20\)[\s\S]*22[\s\S]*step\(21\)/);
          await page.screenshot({ path: path.join(screenshots, `agent-review-${theme}.png`) });

          if (theme === "lavender") {
            // Block by block: the first kept, the removal of the second put back.
            await zones.nth(0).locator("button", { hasText: "Accept block" }).click();
            await until(async () => /1 pending/.test(await bar.innerText()), "1 pending");
            await bar.getByRole("button", { name: "Next" }).click();
            await zones.first().locator("button", { hasText: "Reject block" }).click();
            await bar.waitFor({ state: "detached" });
            await until(() => readFileSync(target, "utf8") === MERGED, "the merged text on disk");
            await page.getByTestId("monaco-host").waitFor();
          } else {
            await bar.getByRole("button", { name: "Reject all" }).click();
            await bar.waitFor({ state: "detached" });
            await until(() => readFileSync(target).equals(ORIGINAL), "the original bytes back on disk");
          }

          // Outside the project the workspace guard refuses, and nothing is written.
          const outside = path.join(path.dirname(root), `outside-${path.basename(root)}.txt`);
          assert.match(await applyFromAgent(page, { path: outside, content: "x" }), /outside|workspace/i);
          assert.throws(() => readFileSync(outside));
        } finally {
          await page.close();
        }
      }
    },
  );
});
