// End-to-end: a project opened in the real interface gets its memory profile
// from the onboarding scan, and the chat list's "Project memory" opens the
// memory panel on it; screenshots in both themes and at a small size.

import assert from "node:assert/strict";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { scan, SIZES, THEMES } from "../lib/aiPages.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;
const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-memory-")));

function write(relative, text) {
  const file = path.join(project, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

/** The project's journal, once the onboarding scan wrote it. */
async function journalFile(timeoutMs = 20000) {
  const root = path.join(setUp.home, "data", "com.tovrane.agent.app", "project-data");
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const folders = existsSync(root) ? readdirSync(root) : [];
    const found = folders
      .map((name) => path.join(root, name, "stoweld", "journal.json"))
      .find((file) => existsSync(file));
    if (found) return found;
    if (Date.now() > deadline) assert.fail("the onboarding scan wrote no journal");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe("project memory panel", () => {
  const suite = frameSuite(setUp);
  after(() => rmSync(project, { recursive: true, force: true }));

  it("profiles the opened project and shows its memory from the palette", { skip }, async () => {
    write(
      "package.json",
      JSON.stringify({
        name: "shop",
        scripts: { dev: "vite" },
        dependencies: { react: "18" },
        devDependencies: { vite: "5" },
      }),
    );
    write("README.md", "# Shop\nA small shop front.\n");
    write("src/main.tsx", "import './app';\n");
    write(".env", "API_KEY=never-shown\n");

    const page = await suite.browser.context.newPage();
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(project)}`);
      await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
      if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");

      // Opening the project ran the deterministic scan.
      const file = await journalFile();
      const journal = JSON.parse(readFileSync(file, "utf8"));
      const profile = journal.entries.find((entry) => entry.source === "repo_scan");
      assert.equal(profile.title, "Project memory initialized");
      assert.deepEqual(profile.metadata.stack, ["React", "Vite"]);
      assert.ok(!JSON.stringify(journal).includes("never-shown"));
      assert.ok(!profile.metadata.representativeFiles.includes(".env"));

      // Two notes beside it, as the agent and the user would have left them.
      const now = Date.now();
      journal.entries.push(
        {
          id: "mem_1_bugbugb",
          type: "bug",
          title: "Cart total rounds twice",
          summary: "Totals were rounded per line and again in sum.",
          importance: "critical",
          related_files: ["src/cart.ts", "src/total.ts", "src/money.ts", "src/tax.ts"],
          created_by: "agent",
          created_at: new Date(now - 60000).toISOString(),
        },
        {
          id: "mem_2_decisio",
          type: "decision",
          title: "Money as integer cents",
          summary: "Prices are stored as integer cents everywhere.",
          tags: ["money"],
          created_by: "user",
          created_at: new Date(now - 120000).toISOString(),
        },
      );
      writeFileSync(file, JSON.stringify(journal, null, 2));

      // Through the chat list's button in Vibe mode.
      await page.keyboard.press("Control+Shift+V");
      await page.getByTestId("vibe-workspace").waitFor();
      await page.getByRole("button", { name: "Project memory", exact: true }).click();
      const panel = page.getByRole("dialog", { name: "Project Memory" });
      await panel.waitFor();
      await panel.getByRole("article", { name: "Cart total rounds twice" }).waitFor({ timeout: 15000 });
      assert.deepEqual(
        await panel.getByRole("article").evaluateAll((cards) => cards.map((card) => card.getAttribute("aria-label"))),
        ["Project memory initialized", "Cart total rounds twice", "Money as integer cents"],
      );
      const types = panel.getByRole("group", { name: "Memory types" });
      assert.deepEqual(await types.getByRole("button").allTextContents(), [
        "All 3",
        "Architecture 1",
        "Bug 1",
        "Decision 1",
      ]);

      await types.getByRole("button", { name: /Bug/ }).click();
      assert.equal(await panel.getByRole("article").count(), 1);
      await types.getByRole("button", { name: /All/ }).click();
      await panel.getByRole("radio", { name: "ask" }).click();
      await panel.getByText("Ask before saving memory from the agent's work.").waitFor();
      await panel.getByRole("button", { name: "Export" }).click();
      await panel.getByRole("form", { name: "Export project memory" }).getByRole("button", { name: "1" }).click();
      await panel.getByText("Short passkeys are weak", { exact: false }).waitFor();

      await scan(page, "memory panel", '[role="dialog"]');
      mkdirSync(screenshots, { recursive: true });
      const shoot = async (name) => {
        for (const theme of THEMES) {
          await setTheme(page, theme);
          for (const [width, height] of SIZES) {
            await page.setViewportSize({ width, height });
            await page.screenshot({
              path: path.join(screenshots, `memory-panel-${name}-${theme}-${width}x${height}.png`),
            });
          }
        }
        await page.setViewportSize({ width: 1280, height: 800 });
      };
      await shoot("export");
      await panel.getByRole("form", { name: "Export project memory" }).getByRole("button", { name: "Cancel" }).click();
      await shoot("list");
      // The small panel scrolls as a whole: its last card can be reached.
      await page.setViewportSize({ width: 560, height: 420 });
      await panel.getByRole("article", { name: "Money as integer cents" }).scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(screenshots, "memory-panel-list-scrolled-560x420.png") });
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      const stored = JSON.parse(readFileSync(file, "utf8"));
      assert.equal(stored.memory_mode, "ask");
    } finally {
      await page.close();
    }
  });
});
