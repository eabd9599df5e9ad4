// End-to-end: every AI page of Preferences in both themes and two sizes,
// with the accessibility scan; screenshots under e2e/screenshots/.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { offerLocalModels, openAiSettings, scan, SIZES, THEMES } from "../lib/aiPages.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import { startFakeModelServer } from "../../ui/src/assistant/models/fakeModelServer.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;
const AI_PAGES = ["Local Engine", "Models", "Chat", "Permissions", "Search Keys"];

describe("AI settings: look and access", () => {
  const suite = frameSuite(setUp);
  let server;
  before(async () => {
    server = await startFakeModelServer((request) => ({
      status: request.url === "/api/v1/models" ? 200 : 404,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        models: [
          {
            type: "llm",
            key: "qwen3-coder-30b",
            display_name: "Qwen3 Coder 30B",
            loaded_instances: [{}],
            max_context_length: 262144,
            capabilities: { vision: false, trained_for_tool_use: true, reasoning: { allowed_options: ["off", "on"] } },
          },
          {
            type: "llm",
            key: "gemma-3-12b",
            display_name: "Gemma 3 12B",
            loaded_instances: [],
            max_context_length: 131072,
            capabilities: { vision: true },
          },
        ],
      }),
    }));
  });
  after(() => server?.close());

  it("configures a local server to show", { skip }, async () => {
    const { page, panel, sections } = await openAiSettings(suite, { width: 1280, height: 800 });
    try {
      await offerLocalModels(panel, sections);
      await sections.getByRole("button", { name: "Local Engine" }).click();
      await panel.getByRole("radio", { name: "Other" }).click();
      await panel.getByLabel("Address").fill(`${server.base}/v1`);
      await panel.getByRole("button", { name: "Find models" }).click();
      await panel.getByRole("radio", { name: /^Qwen3 Coder 30B/ }).check();
      await panel.getByRole("button", { name: "Save and use this model" }).click();
      await panel.getByText("qwen3-coder-30b was saved and is now active.").waitFor();
    } finally {
      await page.close();
    }
  });

  it("shows every AI page without serious accessibility faults, in both themes and sizes", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const { page, panel, sections } = await openAiSettings(suite, { width: 1280, height: 800 });
    try {
      await sections.getByRole("button", { name: "Permissions", exact: true }).click();
      await panel.getByRole("switch", { name: "Cloud Context Budget" }).click();
      for (const theme of THEMES) {
        await setTheme(page, theme);
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          for (const name of AI_PAGES) {
            await sections.getByRole("button", { name, exact: true }).click();
            await panel.getByRole("region", { name }).waitFor();
            if (name === "Local Engine")
              await panel.getByRole("radiogroup", { name: "Models on the server" }).waitFor();
            if (width === 1280 && theme === THEMES[0]) await scan(page, name, '[data-testid="preferences"]');
            const slug = name.toLowerCase().replace(/ /g, "-");
            await page.screenshot({
              path: path.join(screenshots, `ai-settings-${slug}-${theme}-${width}x${height}.png`),
            });
            if (name === "Local Engine" && width === 1280) {
              await panel.getByText("More settings").click();
              await panel.getByRole("button", { name: "Save and use this model" }).scrollIntoViewIfNeeded();
              await page.screenshot({
                path: path.join(screenshots, `ai-settings-local-more-${theme}-${width}x${height}.png`),
              });
              await panel.getByText("More settings").click();
            }
          }
        }
      }
    } finally {
      await page.close();
    }
  });
});
