// End-to-end: a whole conversation in the chat views of the real binary,
// against a scripted local model on 127.0.0.1 configured on the Local Engine
// page: the streamed answer in Markdown with a code block, a tool call, an
// approval card approved with the file changed on disk and in the changed-
// files card; a stop and "Continue"; the dev panel's chat holding the same
// session across a mode switch and a restart. Screenshots of both modes in
// both themes and at 560x420, and the accessibility scan.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { scan } from "../lib/aiPages.mjs";
import { openProjectWindow, useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startScriptedModel, toolCallStream } from "../lib/scriptedModel.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

const MODEL = "e2e-chat-model";
const ORIGINAL = 'export const greet = () => "hello";\n';
const LOUDER = 'export const greet = () => "HELLO!";\n';
const ANSWER =
  'Done. **greet** now shouts:\n\n```js\nexport const greet = () => "HELLO!";\n```\n\nRun `node` to try it.';

/** The chat's footer cards keep inside it, and nothing in it scrolls sideways. */
async function assertFooterFits(region, where) {
  const overflow = await region.locator(".chat-footer").evaluate((footer) => {
    const right = footer.getBoundingClientRect().right;
    return {
      pastEdge: [...footer.querySelectorAll(":scope > *, .chat-approval, .chat-offer")]
        .filter((card) => card.getBoundingClientRect().right > right + 0.5)
        .map((card) => card.className),
      sideways: [footer, ...footer.querySelectorAll(".chat-approval-diff")].some(
        (box) => box.scrollWidth > box.clientWidth,
      ),
    };
  });
  assert.deepEqual(overflow, { pastEdge: [], sideways: false }, where);
}

async function until(test, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await test()) return;
    if (Date.now() > deadline) throw new Error(`never saw ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe("the chat views", () => {
  const suite = frameSuite(setUp);
  let model;
  let project;

  before(async () => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-chat-")));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "greet.js"), ORIGINAL);
    model = await startScriptedModel(
      (last) => {
        // Marker messages repeat the user's task, so they are matched first.
        if (last.startsWith("[FILE CHANGE APPROVED]"))
          return { body: toolCallStream("final_answer", { content: "Done." }) };
        // The agent checks before finishing after a change; the answer comes then.
        if (last.startsWith("[VERIFY BEFORE FINISHING]"))
          return { body: toolCallStream("final_answer", { content: ANSWER }, 6), pauseMs: 120 };
        if (last.includes("[USER-AUTHORIZED CONTINUE"))
          return { body: toolCallStream("final_answer", { content: "Continued: the test is written." }) };
        if (last.includes('() => "hello"'))
          return { body: toolCallStream("write_file", { path: "src/greet.js", content: LOUDER }) };
        if (last.includes("Make greet louder")) return { body: toolCallStream("read_file", { path: "src/greet.js" }) };
        if (last.includes("Add a test")) return { hang: true };
        return undefined;
      },
      { models: [MODEL] },
    );
  });
  after(async () => {
    await model?.server.close();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("says plainly that no model is set up and labels the stand-in's replies as samples", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const bare = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-chat-sample-")));
    const page = await openProjectWindow(suite.browser, suite.door, bare);
    try {
      await page.keyboard.press("Control+Shift+V");
      const chat = page.getByRole("region", { name: "Chat", exact: true });
      await chat.waitFor();
      const notice = chat.getByRole("note", { name: "No model is set up" });
      await notice.waitFor();
      assert.match(await notice.innerText(), /samples/);
      assert.match(await notice.innerText(), /Local Engine/);
      const composer = chat.getByRole("textbox", { name: "Message" });
      await composer.fill("Rename the greet function");
      await composer.press("Enter");
      await chat
        .locator('[data-role="assistant"]')
        .filter({ hasText: "Sample reply: no model is set up, so no real work was done." })
        .waitFor({ timeout: 30000 });
      // The notification does not report a completed task either.
      await page.getByText("Sample reply sent").waitFor();
      assert.equal(await page.getByText("Agent task completed").count(), 0);
      // Nor does it count toward the offer to stop asking for approvals.
      await chat.getByRole("button", { name: "Stop" }).waitFor({ state: "detached" });
      assert.equal(await chat.getByRole("group", { name: "Permission mode suggestion" }).count(), 0);
      // The notice stands clear of the composer the user types in.
      const toastBox = await page.locator(".toast").first().boundingBox();
      const composerBox = await chat.locator(".chat-composer").boundingBox();
      assert.ok(
        toastBox.y + toastBox.height <= composerBox.y ||
          toastBox.x + toastBox.width <= composerBox.x ||
          toastBox.x >= composerBox.x + composerBox.width,
        `the toast ${JSON.stringify(toastBox)} covers the composer ${JSON.stringify(composerBox)}`,
      );
      await page.screenshot({ path: path.join(screenshots, "chat-vibe-sample-model.png") });
      await assertFooterFits(chat, "the notice of the stand-in model");
      await notice.getByRole("button", { name: "Open AI Settings" }).click();
      const panel = page.getByTestId("preferences");
      // Local models are off in a fresh setup: the panel shows the page that turns them on.
      await panel.getByRole("heading", { name: "Developer" }).waitFor();
    } finally {
      await page.close();
      rmSync(bare, { recursive: true, force: true });
    }
  });

  it("holds a conversation in the vibe view, keeps it across a mode switch and a restart", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    let page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      await useLocalModel(page, model.server.base, MODEL);
      await page.keyboard.press("Control+Shift+V");
      const chat = page.getByRole("region", { name: "Chat", exact: true });
      await chat.waitFor();
      const list = page.getByRole("navigation", { name: "Chats" });
      await list.getByRole("button", { name: "New chat" }).waitFor();

      // Send; the agent proposes an edit, which waits for approval.
      const composer = chat.getByRole("textbox", { name: "Message" });
      await composer.fill("Make greet louder");
      await composer.press("Enter");
      await chat.locator(".chat-user-text", { hasText: "Make greet louder" }).waitFor();
      const card = chat.getByRole("group", { name: "Allow file edit?" });
      await card.waitFor({ timeout: 30000 });
      assert.match(await card.innerText(), /src\/greet\.js/);
      await card
        .getByRole("table", { name: /Proposed changes to/ })
        .getByText('"HELLO!"', { exact: false })
        .waitFor();
      const tool = chat.locator('[data-tool="write_file"]');
      await tool.getByText("Preparing file changes").waitFor();
      assert.equal(readFileSync(path.join(project, "src", "greet.js"), "utf8"), ORIGINAL);
      for (const [theme, size] of [
        ["lavender", [1280, 800]],
        ["lavender-light", [1280, 800]],
        ["lavender", [560, 420]],
        ["lavender-light", [560, 420]],
      ]) {
        await setTheme(page, theme);
        await page.setViewportSize({ width: size[0], height: size[1] });
        await page.screenshot({
          path: path.join(screenshots, `chat-vibe-approval-${theme}-${size[0]}x${size[1]}.png`),
        });
        await assertFooterFits(chat, `the approval at ${size[0]}x${size[1]}`);
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await setTheme(page, "lavender");
      await scan(page, "vibe chat with an approval", '[data-testid="vibe-workspace"]');

      // Approve: the file changes on disk, the answer streams in as Markdown with a code block.
      await card.getByRole("button", { name: "Allow" }).click();
      await until(
        () => readFileSync(path.join(project, "src", "greet.js"), "utf8") === LOUDER,
        "the approved edit on disk",
      );
      const answer = chat.locator('[data-role="assistant"]').filter({ hasText: "now shouts" });
      await answer.locator("strong", { hasText: "greet" }).waitFor({ timeout: 30000 });
      await answer.locator("pre code .token.keyword", { hasText: "export" }).waitFor();
      await chat.getByText("1 file changed").waitFor();
      // The first finished task offers YOLO mode; the toast that reports the task stands clear of the offer.
      const offer = chat.getByRole("group", { name: "Permission mode suggestion" });
      await offer.waitFor();
      const completed = page.locator(".toast", { hasText: "Agent task completed" });
      await completed.waitFor();
      await until(async () => {
        const [a, b] = [await offer.boundingBox(), await completed.boundingBox()];
        return a.y >= b.y + b.height || b.y >= a.y + a.height || a.x >= b.x + b.width || b.x >= a.x + a.width;
      }, "the toast clear of the offer");
      await page.screenshot({ path: path.join(screenshots, "chat-vibe-offer-and-toast.png") });
      await chat
        .getByRole("status")
        .filter({ hasText: /./ })
        .waitFor({ state: "detached" })
        .catch(() => undefined);

      // Stop a turn, then continue it.
      await composer.fill("Add a test for greet");
      await composer.press("Enter");
      await chat.getByRole("button", { name: "Stop" }).click();
      await chat.getByText("You cancelled this operation. Continue when you’re ready.").waitFor();
      await chat.getByText("This task stopped before it finished.").waitFor();
      await chat.getByRole("button", { name: /^Continue/ }).click();
      await chat.getByText("Continued: the test is written.").waitFor({ timeout: 30000 });
      assert.ok(model.played.some((text) => text.includes("[USER-AUTHORIZED CONTINUE")));

      for (const theme of ["lavender", "lavender-light"]) {
        await setTheme(page, theme);
        await page.screenshot({ path: path.join(screenshots, `chat-vibe-${theme}-1280x800.png`) });
      }
      await page.setViewportSize({ width: 560, height: 420 });
      for (const theme of ["lavender", "lavender-light"]) {
        await setTheme(page, theme);
        await page.screenshot({ path: path.join(screenshots, `chat-vibe-${theme}-560x420.png`) });
        await assertFooterFits(chat, "the vibe chat at 560x420");
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await setTheme(page, "lavender");

      // The dev layout's panel shows the same conversation.
      const title = await list.locator('[aria-current="true"]').innerText();
      await page.keyboard.press("Control+Shift+D");
      await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
      const panel = page.getByRole("region", { name: "AI chat" });
      await panel.getByText("Continued: the test is written.").waitFor();
      await panel.locator(".chat-user-text", { hasText: "Make greet louder" }).waitFor();
      assert.equal((await panel.getByRole("button", { name: "Switch chat" }).innerText()).trim(), title.trim());
      await scan(page, "dev chat panel", '[data-testid="right-panel"]');
      for (const theme of ["lavender", "lavender-light"]) {
        await setTheme(page, theme);
        await page.screenshot({ path: path.join(screenshots, `chat-dev-${theme}-1280x800.png`) });
      }
      await page.setViewportSize({ width: 560, height: 420 });
      await page.screenshot({ path: path.join(screenshots, "chat-dev-lavender-light-560x420.png") });
      // The frame hides the right panel below its least width; the chat at the narrowest window that shows it.
      await page.setViewportSize({ width: 900, height: 420 });
      await panel.waitFor();
      for (const theme of ["lavender", "lavender-light"]) {
        await setTheme(page, theme);
        await page.screenshot({ path: path.join(screenshots, `chat-dev-${theme}-900x420.png`) });
        await assertFooterFits(panel, "the dev chat at 900x420");
      }
    } catch (failure) {
      await page.screenshot({ path: path.join(screenshots, "chat-failure.png") });
      for (const text of model.played) console.log("model saw:", text.slice(0, 160).replaceAll("\n", " / "));
      throw failure;
    } finally {
      await page.close();
    }

    // After a restart the session is found again.
    await suite.restart();
    page = await openProjectWindow(suite.browser, suite.door, project);
    try {
      await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
      const panel = page.getByRole("region", { name: "AI chat" });
      await panel.getByText("Continued: the test is written.").waitFor({ timeout: 20000 });
    } finally {
      await page.close();
    }
  });
});
