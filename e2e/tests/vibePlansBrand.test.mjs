// End-to-end: the vibe view's "Plans" menu lists the project's saved plans
// and opens one in the plan review, and Brand Studio keeps its draft per
// project and puts the brief into the composer. Screenshots in both themes.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { scan, THEMES } from "../lib/aiPages.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import { until } from "../lib/until.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;
const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-vibe-plans-")));
writeFileSync(path.join(project, "README.md"), "# Shop\n");

/** The project's own data folder, once opening the project made it. */
async function projectDataFolder() {
  const root = path.join(setUp.home, "data", "com.tovrane.agent.app", "project-data");
  const folders = () => (existsSync(root) ? readdirSync(root) : []);
  await until(() => folders().length === 1, "a single project-data folder");
  return path.join(root, folders()[0]);
}

describe("vibe view: saved plans and Brand Studio", () => {
  const suite = frameSuite(setUp);
  after(() => rmSync(project, { recursive: true, force: true }));

  it("lists saved plans, opens one for review, and keeps a brand brief for the chat", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const page = await suite.browser.context.newPage();
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(project)}`);
      await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
      if (!(await page.getByTestId("vibe-workspace").isVisible())) await page.keyboard.press("Control+Shift+V");
      const chats = page.getByRole("navigation", { name: "Chats" });
      const plansButton = chats.getByRole("button", { name: "Plans" });
      await plansButton.waitFor({ timeout: 15000 });

      // No plans yet: the menu says how to get one.
      await plansButton.click();
      const menu = page.getByRole("menu", { name: "Plans" });
      await menu.getByText("No saved plans yet.", { exact: false }).waitFor();
      await page.keyboard.press("Escape");

      const plans = path.join(await projectDataFolder(), "plans");
      mkdirSync(plans, { recursive: true });
      writeFileSync(
        path.join(plans, "2026-12-01-checkout-rework.md"),
        "# Checkout rework\n\n## Goal\n\nOne page for the whole checkout.\n\n## Proposed Approach\n\n1. Merge the two forms.\n",
      );
      writeFileSync(path.join(plans, "2026-11-20-search-page.md"), "# Search page\n\nA search page with filters.\n");

      await plansButton.click();
      await menu.getByRole("menuitem", { name: /Checkout rework/ }).waitFor();
      assert.equal(await menu.getByRole("menuitem").count(), 2);
      for (const theme of THEMES) {
        await setTheme(page, theme);
        await framesDrawn(page);
        await scan(page, `plans menu ${theme}`, ".chat-plans-menu");
        await page.screenshot({ path: path.join(screenshots, `vibe-plans-menu-${theme}.png`) });
      }
      await menu.getByRole("menuitem", { name: /Checkout rework/ }).click();
      const review = page.getByRole("dialog", { name: "Plan review" });
      await review.getByText("One page for the whole checkout.").waitFor({ timeout: 10000 });
      await review.getByRole("button", { name: /Approve & build/ }).waitFor();
      await page.screenshot({ path: path.join(screenshots, "vibe-plans-review.png") });
      await review.getByRole("button", { name: "Close plan review" }).click();
      await review.waitFor({ state: "detached" });

      // Brand Studio: typed once, kept for the project, handed to the composer.
      const brandButton = chats.getByRole("button", { name: "Brand Studio" });
      await brandButton.click();
      const brand = page.getByRole("dialog", { name: "Brand Studio" });
      await brand.getByLabel("Product name").fill("Acme Notes");
      await brand.getByLabel("Main colour").fill("#2563eb");
      await brand.getByLabel("Accent colour").fill("not a colour");
      await brand.getByText("Use a colour such as").waitFor();
      assert.equal(await brand.getByRole("button", { name: "Put in chat" }).isDisabled(), true);
      await brand.getByLabel("Accent colour").fill("#f59e0b");
      await brand.getByLabel("Voice").fill("Warm and plain-spoken.");
      for (const theme of THEMES) {
        await setTheme(page, theme);
        await framesDrawn(page);
        await scan(page, `brand studio ${theme}`, ".brand-studio");
        await page.screenshot({ path: path.join(screenshots, `vibe-brand-studio-${theme}.png`) });
      }
      const stored = await page.evaluate(() =>
        Object.keys(localStorage).filter((key) => key.startsWith("tovrane:brand-studio-draft:")),
      );
      assert.deepEqual(stored, [`tovrane:brand-studio-draft:${project}`]);

      // The draft comes back after a reload.
      await page.reload();
      await brandButton.click();
      assert.equal(await brand.getByLabel("Product name").inputValue(), "Acme Notes");
      assert.equal(await brand.getByLabel("Voice").inputValue(), "Warm and plain-spoken.");
      await brand.getByRole("button", { name: "Put in chat" }).click();
      await brand.waitFor({ state: "detached" });
      const composer = page.locator('[data-tour="ws-composer"] textarea');
      await page.waitForFunction(
        () => (document.querySelector('[data-tour="ws-composer"]')?.querySelector("textarea")?.value ?? "") !== "",
      );
      assert.equal(
        await composer.inputValue(),
        [
          "Use this brand in everything you build for this project:",
          "- Product name: Acme Notes",
          "- Colours: primary #2563eb, accent #f59e0b",
          "- Voice: Warm and plain-spoken.",
        ].join("\n"),
      );
    } finally {
      await page.close();
    }
  });
});
