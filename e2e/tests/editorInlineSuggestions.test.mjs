// End-to-end: inline suggestions and next-edit predictions in the real
// binary against a scripted model on 127.0.0.1 set up through the Local
// Engine page. Typing shows the model's answer as ghost text, Tab puts it in
// the file, Escape dismisses it, the toggle stops requests, a credential file
// is never sent, and the request bodies are the completion and next-edit
// prompts. A renamed name brings up the next use of the old one.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow, useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startScriptedModel } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

const MODEL = "e2e-inline-model";
const COMPLETION_START = "You are an expert AI code completion engine.";
const NEXT_EDIT_START = "File: ";
const SUGGESTION = "price * count;";

const chatAnswer = (content) => ({
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ choices: [{ message: { role: "assistant", content }, finish_reason: "stop" }] }),
});

describe("inline suggestions and next edits", () => {
  const suite = frameSuite(setUp);
  let model;
  let project;
  /** Every completion and next-edit request body the model got, in order. */
  const asked = [];

  before(async () => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-inline-")));
    mkdirSync(path.join(project, "src"));
    writeFileSync(
      path.join(project, "src", "cart.ts"),
      "export function cartTotal(price: number, count: number) {\n\n}\n",
    );
    writeFileSync(
      path.join(project, "src", "rename.ts"),
      "const amount = 3;\nconsole.log(amount);\nexport const doubled = amount * 2;\n",
    );
    writeFileSync(path.join(project, ".env"), "API_TOKEN=abc\n");
    writeFileSync(path.join(project, "src", "tool.py"), "import os\n\n");
    model = await startScriptedModel(
      (last, request) => {
        if (last.startsWith(COMPLETION_START)) {
          asked.push({ kind: "completion", json: request.json });
          // Nothing to add in the rename file, so that Tab stays with the next edit.
          if (last.includes("rename.ts")) return chatAnswer("");
          return chatAnswer(JSON.stringify({ insertText: SUGGESTION, replaceBefore: 0, replaceAfter: 0 }));
        }
        if (last.startsWith(NEXT_EDIT_START) && last.includes("RECENT CHANGE")) {
          asked.push({ kind: "next-edit", json: request.json });
          const line = last.split("\n").find((entry) => /^\d+: (?!const ).*\bamount\b/.test(entry));
          if (!line) return chatAnswer('{"none":true}');
          return chatAnswer(JSON.stringify({ line: Number(line.split(":")[0]), find: "amount", replace: "total" }));
        }
        return undefined;
      },
      { models: [MODEL] },
    );
  });
  after(async () => {
    await model?.server.close();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const completions = () => asked.filter((entry) => entry.kind === "completion");

  /** Opens a file of the project and puts the cursor at the line's end. */
  async function openAt(page, name, line) {
    const tree = page.getByRole("tree", { name: "Files" });
    if (name.startsWith("src/")) {
      const folder = tree.getByRole("treeitem", { name: "src", exact: true });
      if ((await folder.getAttribute("aria-expanded")) !== "true") await folder.click();
    }
    await tree.getByRole("treeitem", { name: path.basename(name), exact: true }).click();
    const editor = page.locator(`[data-testid="monaco-host"][data-path$="${path.basename(name)}"] .monaco-editor`);
    await editor.waitFor({ timeout: 60000 });
    await editor
      .locator(".view-line")
      .nth(line - 1)
      .click();
    await page.keyboard.press("End");
    return editor;
  }

  it(
    "shows the model's answer as ghost text, Tab accepts it, Escape dismisses it, the toggle stops it",
    { skip, timeout: 180000 },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        await useLocalModel(page, model.server.base, MODEL);
        // Suggestions start off; the Copilot section turns them on with a short pause.
        await page.getByRole("button", { name: "AI Settings" }).click();
        const panel = page.getByTestId("preferences");
        await panel.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Copilot" }).click();
        await panel.getByRole("radio", { name: /Snippet packs and AI/ }).check();
        // Long enough that a loaded machine's slow keys still make one pause, at the end.
        await panel.getByLabel("Typing pause in milliseconds").fill("1000");
        await panel.getByLabel("Typing pause in milliseconds").press("Enter");
        await panel.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
        await panel.waitFor({ state: "detached" });
        assert.equal(await page.getByTestId("quillet-status").innerText(), "Quillet On");

        const editor = await openAt(page, "src/cart.ts", 2);
        await page.keyboard.type("  const total = ", { delay: 30 });
        const ghost = editor.locator(".ghost-text-decoration, .ghost-text");
        await ghost.first().waitFor({ timeout: 20000 });
        assert.equal((await ghost.allInnerTexts()).join("").replaceAll("\u00a0", " "), SUGGESTION);
        await page.screenshot({ path: path.join(screenshots, "editor-inline-ghost-text.png") });
        assert.equal(completions().length, 1, "one request after the pause");

        // The request is the chat completion prompt with the text around the cursor.
        const body = completions()[0].json;
        assert.equal(body.model, MODEL);
        assert.equal(body.stream, false);
        const prompt = body.messages[0].content;
        assert.ok(prompt.startsWith(`${COMPLETION_START}\n`), prompt.slice(0, 80));
        assert.match(prompt, /\n- File: \/.*\/src\/cart\.ts\n- Language: ts\n/);
        assert.ok(
          prompt.includes(
            "<PREFIX>\nexport function cartTotal(price: number, count: number) {\n  const total = \n<SUFFIX>\n\n}\n",
          ),
          prompt,
        );
        assert.ok(prompt.endsWith("\nJSON EDIT:"));

        await page.keyboard.press("Tab");
        await ghost.first().waitFor({ state: "detached" });
        await page.keyboard.press("Control+S");
        await page.getByTestId("dirty-marker").waitFor({ state: "detached" });
        assert.equal(
          readFileSync(path.join(project, "src", "cart.ts"), "utf8"),
          `export function cartTotal(price: number, count: number) {\n  const total = ${SUGGESTION}\n}\n`,
        );

        // A new line asks again; Escape dismisses what it shows.
        await page.keyboard.press("Enter");
        await page.keyboard.type("const sum = ", { delay: 30 });
        await ghost.first().waitFor({ timeout: 20000 });
        await page.keyboard.press("Escape");
        await ghost.first().waitFor({ state: "detached" });
        assert.ok(!(await editor.innerText()).includes(`sum = ${SUGGESTION}`));

        // The toggle (Primary+I) switches them off: typing asks nothing more.
        const before = completions().length;
        await page.keyboard.press("Control+I");
        await page.getByTestId("quillet-status").filter({ hasText: "Quillet Off" }).waitFor();
        await page.keyboard.type("price ", { delay: 30 });
        await page.waitForTimeout(1200);
        assert.equal(completions().length, before);
        assert.equal(await ghost.count(), 0);

        // On again; a credential file reads "Off for credential files" and is never sent.
        await page.keyboard.press("Control+I");
        await page.getByTestId("quillet-status").filter({ hasText: "Quillet On" }).waitFor();
        await openAt(page, ".env", 1);
        await page.getByTestId("quillet-status").filter({ hasText: "Quillet Off" }).waitFor();
        assert.equal(await page.getByTestId("quillet-status").getAttribute("title"), "Off for credential files");
        await page.keyboard.type("\nSECRET_KEY = ", { delay: 30 });
        await page.waitForTimeout(1200);
        assert.equal(completions().length, before);
        assert.ok(asked.every((entry) => !JSON.stringify(entry.json).includes("API_TOKEN")));
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "editor-inline-failure.png") });
        console.log("status:", await page.getByTestId("quillet-status").getAttribute("title"));
        console.log("settings:", JSON.stringify(setUp.readSettings()).slice(0, 3000));
        throw failure;
      } finally {
        await page.close();
      }
    },
  );

  it(
    "suggests from the packs alone in packs-only mode, including a pack the user writes",
    { skip, timeout: 180000 },
    async () => {
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        await page.getByRole("button", { name: "AI Settings" }).click();
        const panel = page.getByTestId("preferences");
        await panel.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Copilot" }).click();
        await panel.getByRole("radio", { name: /Snippet packs only/ }).check();
        await panel.getByRole("button", { name: "New pack" }).click();
        const form = panel.getByRole("form", { name: "Completion pack" });
        await form.getByLabel("Pack name").fill("Notes");
        await form.getByLabel("Languages").fill("*");
        await form.getByLabel("File extensions").fill("");
        await form.getByLabel("Insertion").fill(": later");
        await form.getByRole("button", { name: "Save pack" }).click();
        await panel.getByText("Completion pack saved.").waitFor();
        await panel.getByRole("list", { name: "Your completion packs" }).getByText("Notes").waitFor();
        const stored = JSON.parse(
          readFileSync(
            path.join(setUp.home, "data", "com.tovrane.agent.app", "completion-packs", "packs.json"),
            "utf8",
          ),
        );
        assert.deepEqual(
          stored.map((pack) => [pack.name, pack.languageIds, pack.enabled]),
          [["Notes", ["*"], true]],
        );
        await panel.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
        await panel.waitFor({ state: "detached" });

        const before = completions().length;
        const editor = await openAt(page, "src/tool.py", 2);
        assert.equal(await page.getByTestId("quillet-status").getAttribute("title"), "Snippet packs only, no AI");
        await page.keyboard.type("def run(self)", { delay: 30 });
        const ghost = editor.locator(".ghost-text-decoration");
        await ghost.first().waitFor({ timeout: 20000 });
        assert.equal(await ghost.first().innerText(), ":");
        await page.keyboard.press("Tab");
        await page.keyboard.press("Enter");
        await page.keyboard.type("todo", { delay: 30 });
        await ghost.first().waitFor({ timeout: 20000 });
        assert.equal((await ghost.allInnerTexts()).join("").replaceAll("\u00a0", " "), ": later");
        await page.waitForTimeout(800);
        assert.equal(completions().length, before, "no model request in packs-only mode");
        await page.keyboard.press("Escape");
        // Back to packs and AI for the next test.
        await page.keyboard.press("Control+I");
        await page.keyboard.press("Control+I");
        await page.getByTestId("quillet-status").filter({ hasText: "Quillet On" }).waitFor();
        assert.equal(await setUp.settingOnDisk("tovrane-quillet-enabled", "true"), "true");
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "editor-packs-failure.png") });
        throw failure;
      } finally {
        await page.close();
      }
    },
  );

  it(
    "marks the next use of a renamed name; Tab applies it and the next follows",
    { skip, timeout: 180000 },
    async () => {
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        const editor = await openAt(page, "src/rename.ts", 1);
        await page.keyboard.press("Home");
        await page.keyboard.press("Control+ArrowRight");
        await page.keyboard.press("ArrowRight");
        await page.keyboard.press("Control+Shift+ArrowRight");
        await page.keyboard.type("total");
        const removed = editor.locator(".next-edit-removed");
        await removed.first().waitFor({ timeout: 60000 });
        assert.equal(await removed.first().innerText(), "amount");
        await page.screenshot({ path: path.join(screenshots, "editor-next-edit.png") });

        // An earlier test's accepted suggestion may have asked about its own file.
        const request = asked.find(
          (entry) => entry.kind === "next-edit" && entry.json.messages[1].content.includes("/src/rename.ts"),
        ).json;
        assert.equal(request.messages[0].role, "system");
        assert.match(request.messages[0].content, /"RECENT CHANGE"/);
        assert.ok(request.messages[0].content.includes('{"none":true}'));
        assert.ok(
          request.messages[1].content.includes(
            "RECENT CHANGE (at line 1):\n- const amount = 3;\n+ const total = 3;\n\nCODE:\n1: const total = 3;\n2: console.log(amount);\n",
          ),
          request.messages[1].content,
        );

        await page.keyboard.press("Tab");
        await page.waitForFunction(() =>
          document.querySelector(".monaco-editor .view-lines")?.textContent?.includes("console.log(total)"),
        );
        // After the apply, the following use is marked.
        await editor.locator(".next-edit-removed").first().waitFor({ timeout: 60000 });
        await page.keyboard.press("Tab");
        await page.keyboard.press("Control+S");
        await page.getByTestId("dirty-marker").waitFor({ state: "detached" });
        assert.equal(
          readFileSync(path.join(project, "src", "rename.ts"), "utf8"),
          "const total = 3;\nconsole.log(total);\nexport const doubled = total * 2;\n",
        );
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "editor-next-edit-failure.png") });
        for (const entry of asked)
          console.log(entry.kind, JSON.stringify(entry.json.messages.at(-1).content.slice(0, 300)));
        throw failure;
      } finally {
        await page.close();
      }
    },
  );
});
