// End-to-end: the editor's "fix with AI" offer in the real binary. A .ts file
// with a type error opens in the editor, the language service's marker
// brings up the button, and clicking it sends the error list as the user's
// message into the project's agent chat, where the scripted model's answer
// shows. The other languages' services report their errors the same way.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow, useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startScriptedModel, toolCallStream } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

const MODEL = "e2e-fix-model";
const REQUEST_START = "I have the following TypeScript/compiler errors in src/count.ts:";
const ANSWER = "The count is a number now; not verified.";

// Files of the other languages with a service of their own, each broken so
// that the service reports an error.
const OTHER_LANGUAGES = [
  { name: "settings.json", text: '{ "count": }\n' },
  { name: "style.css", text: ".box { color: }\n" },
  { name: "broken.js", text: "const = 1;\n" },
];

describe("the editor's fix-with-AI offer", () => {
  const suite = frameSuite(setUp);
  let model;
  let project;

  before(async () => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-fix-")));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "count.ts"), 'export const count: number = "three";\n');
    for (const { name, text } of OTHER_LANGUAGES) writeFileSync(path.join(project, "src", name), text);
    writeFileSync(path.join(project, "src", "page.html"), "<p>hello</p>\n");
    model = await startScriptedModel(
      (last) =>
        last.includes(REQUEST_START) ? { body: toolCallStream("final_answer", { content: ANSWER }) } : undefined,
      { models: [MODEL] },
    );
  });
  after(async () => {
    await model?.server.close();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it(
    "offers the open file's error and sends it to the chat as the user's message",
    { skip, timeout: 120000 },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        // The file opens as soon as the window shows, before the editor
        // library has loaded: its model then exists before any editor does.
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "src", exact: true }).click();
        await tree.getByRole("treeitem", { name: "count.ts", exact: true }).click();
        const offer = page.getByRole("button", { name: "1 error - fix with AI" });
        await offer.waitFor({ timeout: 60000 });

        await useLocalModel(page, model.server.base, MODEL);
        await offer.waitFor();
        assert.equal(await offer.getAttribute("title"), "Ask AI to fix these errors");
        assert.equal(await offer.isEnabled(), true);
        await page.screenshot({ path: path.join(screenshots, "editor-fix-with-ai.png") });

        await offer.click();
        const panel = page.getByRole("region", { name: "AI chat" });
        const sent = panel.locator(".chat-user-text", { hasText: REQUEST_START });
        await sent.waitFor({ timeout: 30000 });
        assert.match(
          await sent.innerText(),
          /Line 1, Col \d+ \[ERROR\]: Type 'string' is not assignable to type 'number'\./,
        );
        await panel.getByText(ANSWER).waitFor({ timeout: 30000 });
        const asked = model.played.find((text) => text.includes(REQUEST_START));
        assert.ok(asked, "the model got the request");
        assert.match(asked, /Line 1, Col \d+ \[ERROR\]: Type 'string' is not assignable to type 'number'\./);
        await page.screenshot({ path: path.join(screenshots, "editor-fix-with-ai-chat.png") });
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "editor-fix-with-ai-failure.png") });
        for (const text of model.played) console.log("model saw:", text.slice(0, 160).replaceAll("\n", " / "));
        throw failure;
      } finally {
        await page.close();
      }
    },
  );

  it(
    "has the JSON, CSS and JavaScript services report errors for files opened at once",
    { skip, timeout: 120000 },
    async () => {
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "src", exact: true }).click();
        for (const { name } of OTHER_LANGUAGES) await tree.getByRole("treeitem", { name, exact: true }).click();
        const tabs = page.getByRole("tablist", { name: "Open files" });
        for (const { name } of OTHER_LANGUAGES) {
          await tabs.getByRole("tab", { name, exact: true }).click();
          await page.getByRole("button", { name: /^\d+ errors? - fix with AI$/ }).waitFor({ timeout: 60000 });
          await page.screenshot({ path: path.join(screenshots, `editor-markers-${name.replace(".", "-")}.png`) });
        }
        // The markup service has no checks of its own to show; its start is what can be seen.
        const htmlMode = page.waitForRequest(/\/assets\/htmlMode-[^/]*\.js$/, { timeout: 60000 });
        await tree.getByRole("treeitem", { name: "page.html", exact: true }).click();
        await htmlMode;
      } finally {
        await page.close();
      }
    },
  );
});
