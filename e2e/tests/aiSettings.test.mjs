// End-to-end: the AI pages of Preferences against the real binary (the local
// engine finds a fake model server's models, and the choice is on disk and
// back after a restart), the plan review view on a plan saved through the
// real file service, their accessibility scan and their screenshots.

import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import { startFakeModelServer } from "../../ui/src/assistant/fakeModelServer.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip, readSettings } = setUp;
const THEMES = ["lavender", "lavender-light"];
const SIZES = [
  [1280, 800],
  [560, 420],
];
const AI_PAGES = ["Local Engine", "Models", "Chat", "Permissions", "Search Keys"];

const json = (body, status = 200) => ({ status, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

async function scan(page, what) {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
  assert.deepEqual(
    bad.map((violation) => `${what}: ${violation.id} ${violation.nodes.map((node) => node.target).join(" | ")}`),
    [],
  );
}

async function waitForSetting(read, test, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (test(value) || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("AI settings pages and plan review", () => {
  const suite = frameSuite(setUp);
  let server;
  let project;
  before(async () => {
    // An Ollama-like server: no LM Studio list, an OpenAI-style one.
    server = await startFakeModelServer((request) =>
      request.url === "/v1/models" ? json({ object: "list", data: [{ id: "llama3.2:3b" }, { id: "qwen2.5-coder:7b" }] }) : json({}, 404),
    );
    project = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-plan-"));
  });
  after(async () => {
    await server?.close();
    rmSync(project, { recursive: true, force: true });
  });

  const openSettings = async (size) => {
    const page = await suite.openFrame(size);
    await page.getByRole("button", { name: "AI Settings" }).click();
    const panel = page.getByTestId("preferences");
    await panel.waitFor();
    return { page, panel, sections: panel.getByRole("navigation", { name: "Sections" }) };
  };

  it("configures the local engine from the fake server's models, and finds it again after a restart", { skip }, async () => {
    let { page, panel, sections } = await openSettings({ width: 1280, height: 800 });
    try {
      await sections.getByRole("button", { name: /Developer/ }).click();
      await panel.getByRole("switch", { name: "Developer mode" }).click();
      await panel.getByRole("switch", { name: "Local models" }).click();
      await sections.getByRole("button", { name: "Local Engine" }).click();
      await panel.getByRole("radio", { name: "Other" }).click();
      await panel.getByLabel("Address").fill(`${server.base}/v1`);
      await panel.getByRole("button", { name: "Find models" }).click();
      await panel.getByRole("radio", { name: "qwen2.5-coder:7b · Loaded" }).check();
      assert.equal(await panel.getByLabel("Model name").inputValue(), "qwen2.5-coder:7b");
      await panel.getByRole("button", { name: "Save and use this model" }).click();
      await panel.getByText("qwen2.5-coder:7b was saved and is now active.").waitFor();
      assert.deepEqual(
        server.requests.map((request) => request.url),
        ["/api/v1/models", "/v1/models"],
      );
    } finally {
      await page.close();
    }
    const config = await waitForSetting(
      () => JSON.parse(readSettings()["tovrane-ai-config"] ?? "{}"),
      (value) => value.openaiModel === "qwen2.5-coder:7b",
    );
    assert.equal(config.provider, "local");
    assert.equal(config.baseUrl, `${server.base}/v1`);

    // A new port is a new origin with empty webview storage: only the settings file carries the choice.
    await suite.restart();
    ({ page, panel, sections } = await openSettings({ width: 1280, height: 800 }));
    try {
      await sections.getByRole("button", { name: "Local Engine" }).click();
      assert.equal(await panel.getByLabel("Model name").inputValue(), "qwen2.5-coder:7b");
      assert.equal(await panel.getByLabel("Address").inputValue(), `${server.base}/v1`);
      // Discovery runs again when the page opens.
      await panel.getByRole("radio", { name: "llama3.2:3b · Loaded" }).waitFor();
      assert.equal(await panel.getByRole("radio", { name: "qwen2.5-coder:7b · Loaded" }).isChecked(), true);
    } finally {
      await page.close();
    }
  });

  it("shows every AI page without serious accessibility faults, in both themes and sizes", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    for (const theme of THEMES)
      for (const [width, height] of SIZES) {
        const { page, panel, sections } = await openSettings({ width, height });
        try {
          await setTheme(page, theme);
          for (const name of AI_PAGES) {
            await sections.getByRole("button", { name, exact: true }).click();
            await panel.getByRole("region", { name }).waitFor();
            if (name === "Local Engine") await panel.getByRole("radiogroup", { name: "Models on the server" }).waitFor();
            if (name === "Permissions" && width === 1280) await panel.getByRole("switch", { name: "Cloud Context Budget" }).click();
            if (width === 1280) await scan(page, `${name} (${theme})`);
            const slug = name.toLowerCase().replace(/ /g, "-");
            await page.screenshot({ path: path.join(screenshots, `ai-settings-${slug}-${theme}-${width}x${height}.png`) });
            if (name === "Local Engine" && width === 1280) {
              await panel.getByText("More settings").click();
              await page.screenshot({ path: path.join(screenshots, `ai-settings-local-more-${theme}-${width}x${height}.png`) });
            }
          }
        } finally {
          await page.close();
        }
      }
  });

  it("reviews a saved plan: a comment on selected text is highlighted, the comments go to the chat, and approval builds", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const page = await openInvokePage(suite.browser, suite.door, { withInterface: true });
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      const planPath = await page.evaluate(async (projectPath) => {
        const store = window.tovraneAssistant.createPlanStore();
        const content = [
          "## Goal",
          "",
          "Move the session tokens out of the plain settings file and into the system keyring.",
          "",
          "## Steps",
          "",
          "1. Read the old token file once at start.",
          "2. Write each token into the keyring and keep only a reference.",
          "3. Delete the old file after a successful move.",
          "",
          "## Testing",
          "",
          "Run the sign-in tests on a machine without a keyring.",
        ].join("\n");
        const plan = await store.createPlan(projectPath, { title: "Keyring migration", content, status: "needs_review" });
        await store.addComment(projectPath, plan.planPath, { heading: "Testing", body: "Also test a locked keyring." });
        window.planReview = window.tovranePlanReview.mount(projectPath, plan.planPath);
        return plan.planPath;
      }, project);
      const view = page.getByTestId("plan-review");
      await view.getByRole("heading", { name: "Keyring migration" }).waitFor();
      assert.equal(await view.getByRole("button", { name: "Comment on this section: Testing" }).textContent(), "1");

      // Select across two list items and comment on the selection.
      await page.evaluate(() => {
        const items = document.querySelectorAll(".plan-document li");
        const range = document.createRange();
        range.setStart(items[1].firstChild, 9);
        range.setEnd(items[2].firstChild, 10);
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        document.querySelector(".plan-review-document").dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      });
      await view.getByRole("button", { name: "Comment", exact: true }).click();
      await view.getByPlaceholder("What should change here?").fill("Keep a backup until the next start.");
      await page.keyboard.press("Control+Enter");
      await view.getByRole("tab", { name: "To send 2" }).waitFor();
      const highlighted = await page.evaluate(() => CSS.highlights.get("plan-comment")?.size ?? 0);
      assert.equal(highlighted, 2);

      for (const theme of THEMES)
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          await setTheme(page, theme);
          await page.waitForTimeout(150);
          if (width < 760 && (await view.getByRole("button", { name: "Show comments" }).isVisible()))
            await view.getByRole("button", { name: "Show comments" }).click();
          if (width === 1280) await scan(page, `plan review (${theme})`);
          await page.screenshot({ path: path.join(screenshots, `plan-review-${theme}-${width}x${height}.png`) });
        }
      await page.setViewportSize({ width: 1280, height: 800 });

      await view.getByRole("button", { name: "Ask for changes · 2" }).click();
      await view.getByText("Sent. The agent will update the plan and reply in the chat.").waitFor();
      const sent = await page.evaluate(() => window.planReview.sent);
      assert.equal(sent[0].text, "Requested changes to Keyring migration · 2 comments");
      assert.match(sent[0].hiddenText, /1\. Also test a locked keyring\.\n {3}About the section: Testing\n\n2\. Keep a backup/);

      await view.getByRole("button", { name: "Approve & build" }).click();
      await page.waitForFunction(() => window.planReview.sent.length === 2);
      const status = await page.evaluate(
        async ([projectPath, reference]) => (await window.tovraneAssistant.createPlanStore().readPlan(projectPath, reference)).status,
        [project, planPath],
      );
      assert.equal(status, "in_progress");
      assert.equal(await page.evaluate(() => window.planReview.chatOpened()), 2);
    } finally {
      await page.close();
    }
  });
});
