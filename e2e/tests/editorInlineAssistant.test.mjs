// End-to-end: the inline assistant in the real binary. Primary+K in the
// editor opens the prompt box at the cursor; the scripted model answers a
// rewrite of the file, which shows as a pending change in two blocks; one
// block is accepted and one rejected, and the bytes on disk are the merged
// text, in the file's own line endings. The menu item opens the box too.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow, useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startScriptedModel, textStream } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

const MODEL = "e2e-inline-model";
const LINES = Array.from({ length: 20 }, (_, index) => `  total += ${index + 1};`);
const ORIGINAL = ["let total = 0;", "function add() {", ...LINES, "}", ""];
const REWRITE = [...ORIGINAL];
REWRITE[2] = "  total += 100; // first";
REWRITE[20] = "  total += 200; // second";
const MERGED = [...ORIGINAL];
MERGED[2] = REWRITE[2];

async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("the inline assistant", () => {
  const suite = frameSuite(setUp);
  let model;
  let project;

  before(async () => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-inline-")));
    writeFileSync(path.join(project, "add.js"), ORIGINAL.join("\r\n"));
    model = await startScriptedModel(
      (last) =>
        last.includes("Request: bump the first and the last")
          ? { body: textStream(`\`\`\`js\n<<REPLACE_FILE>>\n${REWRITE.join("\n")}\`\`\`\n`) }
          : undefined,
      { models: [MODEL] },
    );
  });
  after(async () => {
    await model?.server.close();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it(
    "proposes a two-block change; one block kept and one rejected writes the merged text",
    { skip, timeout: 120000 },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const target = path.join(project, "add.js");
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        await useLocalModel(page, model.server.base, MODEL);
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "add.js", exact: true }).click();
        const lines = page.locator(".monaco-host .view-lines");
        await lines.filter({ hasText: "total += 5;" }).waitFor({ timeout: 60000 });

        // The menu item opens the box, and Escape closes it.
        await page.getByRole("menuitem", { name: "Tools", exact: true }).click();
        await page
          .getByRole("menu")
          .getByRole("menuitem", { name: /Inline Code Assistant/ })
          .click();
        const box = page.getByRole("dialog", { name: "Inline Code Assistant" });
        await box.waitFor();
        await box.getByRole("textbox", { name: "Request" }).press("Escape");
        await box.waitFor({ state: "detached" });

        await lines.getByText("total += 5;").click();
        await page.keyboard.press("Control+K");
        await box.waitFor();
        assert.equal(
          await box.getByRole("textbox", { name: "Request" }).getAttribute("placeholder"),
          "Generate or refactor code...",
        );
        await box.getByRole("textbox", { name: "Request" }).fill("bump the first and the last");
        await page.screenshot({ path: path.join(screenshots, "inline-assistant-prompt.png") });
        await box.getByRole("textbox", { name: "Request" }).press("Enter");

        const bar = page.getByRole("region", { name: "Review of add.js" });
        await bar.waitFor({ timeout: 30000 });
        await until(async () => /2 pending/.test(await bar.innerText()), "two pending blocks");
        assert.equal(readFileSync(target, "utf8"), ORIGINAL.join("\r\n"), "nothing written before a decision");
        const asked = model.played.find((text) => text.includes("Request: bump the first and the last"));
        assert.match(asked, /6\|   total \+= 4;/);
        assert.match(asked, /<<CURSOR>>/);
        await page.screenshot({ path: path.join(screenshots, "inline-assistant-review.png") });

        const zones = page.locator(".review-zone");
        await zones.nth(0).locator("button", { hasText: "Accept block" }).click();
        await until(async () => /1 pending/.test(await bar.innerText()), "one pending block");
        await zones.first().locator("button", { hasText: "Reject block" }).click();
        await bar.waitFor({ state: "detached" });
        await until(() => readFileSync(target, "utf8") === MERGED.join("\r\n"), "the merged text on disk");
        await lines.filter({ hasText: "total += 100; // first" }).waitFor();
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "inline-assistant-failure.png") });
        throw failure;
      } finally {
        await page.close();
      }
    },
  );
});
