// End-to-end: an agent's file change (a scripted model's write, allowed in
// the chat) reaches the window's handler, is written through the real
// workspace guard and file commands, shows for review in the editor area
// block by block; a mix of decisions asks first and writes the merged text,
// Reject all asks first and puts the file's bytes back, and the explorer's
// undo brings the agent's text back after either.
// Screenshots of the review in a dark (lavender) and a light theme go to e2e/screenshots/.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startScriptedModel, toolCallStream } from "../lib/scriptedModel.mjs";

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

// A long file for the focused review: blocks far apart, two of them with removed lines
// whose zones are tall, then a second change with two blocks near the top.
const CALLS = Array.from({ length: 240 }, (_, index) => `  call(${index + 1});`);
const longText = (lines) => ["export function long(call) {", ...lines, "}", ""].join("\n");
const LONG = longText(CALLS);
const LONG_TIDIED = longText([
  ...CALLS.slice(0, 19),
  "  call(20, 'a');",
  ...CALLS.slice(26, 99),
  "  call(100, 'b');",
  ...CALLS.slice(106, 199),
  "  call(200, 'c');",
  ...CALLS.slice(200),
]);
const LONG_MARKED = LONG_TIDIED.replace("  call(3);", "  call(3, 'd');").replace("  call(14);", "  call(14, 'e');");
const TIDY = "Tidy the long file";
const MARK = "Mark calls three and fourteen";

let marked = false;

const MODEL = "e2e-review-model";
const PROPOSE = "Make run take the fast path";
const NEIGHBOUR = "Leave a note beside the project";
// Where the scripted model's second write goes: the folder beside the project's.
let outside = "";

describe("agent file changes under review", () => {
  const suite = frameSuite(setUp);
  let model;
  before(async () => {
    if (skip) return;
    model = await startScriptedModel(
      (last) => {
        // Marker messages repeat the user's task, so they are matched first.
        if (last.startsWith("[")) return undefined;
        if (last.includes(TIDY) || last.includes(MARK))
          return { body: toolCallStream("read_file", { path: "src/long.js" }) };
        if (last.includes("call(21);"))
          return { body: toolCallStream("write_file", { path: "src/long.js", content: LONG_TIDIED }) };
        // The read of the tidied file, which the agent wrote itself: its text is not repeated.
        if (last.startsWith("File is unchanged since the last read: src/long.js") && !marked) {
          marked = true;
          return { body: toolCallStream("write_file", { path: "src/long.js", content: LONG_MARKED }) };
        }
        if (last.includes(PROPOSE)) return { body: toolCallStream("read_file", { path: "src/run.js" }) };
        if (last.includes("step(24);"))
          return { body: toolCallStream("write_file", { path: "src/run.js", content: PROPOSED }) };
        if (last.includes(NEIGHBOUR)) return { body: toolCallStream("write_file", { path: outside, content: "x" }) };
        return undefined;
      },
      { models: [MODEL] },
    );
  });
  after(async () => {
    await model?.server.close();
    folders.forEach((folder) => rmSync(folder, { recursive: true, force: true }));
  });

  /** Asks the chat panel's agent; its write waits for approval, which is given. */
  async function askAgent(page, text) {
    const panel = page.getByRole("region", { name: "AI chat" });
    if (!(await panel.isVisible())) await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
    const composer = panel.getByRole("textbox", { name: "Message" });
    await composer.fill(text);
    await composer.press("Enter");
    return panel;
  }

  // The model chosen once stays chosen in the settings.
  let modelChosen = false;
  async function chooseModel(page) {
    if (!modelChosen) await useLocalModel(page, model.server.base, MODEL);
    modelChosen = true;
  }

  async function allowWrite(page, panel) {
    const card = panel.getByRole("group", { name: "Allow file edit?" });
    await card.waitFor({ timeout: 30000 });
    await card.getByRole("button", { name: "Allow" }).click();
    await card.waitFor({ state: "detached" });
    // The review gets the editor area's whole width, as without the chat.
    await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
    await panel.waitFor({ state: "hidden" });
  }

  async function openProject(root, routeSocket) {
    const page = await suite.browser.context.newPage();
    if (routeSocket) await page.routeWebSocket(/.*/, routeSocket);
    // Narrow enough that the inline toolbar takes two rows.
    await page.setViewportSize({ width: 960, height: 760 });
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
        await writeSettingOnDisk(
          "tovrane-editor-appearance",
          JSON.stringify({ diffReviewMode: theme === "light" ? "focused" : "inline" }),
        );
        writeFileSync(target, ORIGINAL);
        const page = await openProject(root);
        try {
          await chooseModel(page);
          await allowWrite(page, await askAgent(page, PROPOSE));
          // Written once allowed, in the file's own line endings.
          await until(() => readFileSync(target, "utf8") === PROPOSED.replaceAll("\n", "\r\n"), "the change on disk");

          const bar = page.getByRole("region", { name: "Review of run.js" });
          await bar.waitFor();
          await page.locator('[data-testid="review-bar"][data-ready="true"]').waitFor();
          // Inline, the review is drawn in the normal editor; focused, in a review editor over it.
          const editorHost = page.locator(theme === "light" ? ".review-diff" : ".monaco-host");
          await until(
            async () => /\+1[\s\S]*-3[\s\S]*2 pending/.test(await bar.innerText()),
            "the counts and 2 pending",
          ).catch(async (failure) => assert.fail(`${failure.message}: ${await bar.innerText()}`));
          const zones = page.locator(".review-zone");
          await until(async () => (await zones.count()) === 2, "two block zones");
          assert.equal(await editorHost.locator(".review-pending-line").count(), 1);
          assert.match(await zones.nth(1).innerText(), /21[\s\S]*step\(20\)[\s\S]*22[\s\S]*step\(21\)/);
          await page.screenshot({ path: path.join(screenshots, `agent-review-${theme}.png`) });
          // The toolbar leaves the text and the first block's header clear; the header's
          // buttons stop short of the editor's scroll bar.
          const barBox = await bar.boundingBox();
          const header = zones.nth(0).locator(".review-zone-header");
          const headerBox = await header.boundingBox();
          assert.ok(
            headerBox.y >= barBox.y + barBox.height,
            `the header ${headerBox.y} under the bar ${barBox.y}+${barBox.height}`,
          );
          const view = await editorHost.locator(".monaco-scrollable-element.editor-scrollable").boundingBox();
          // In a narrow window the toolbar wraps: neither its buttons nor the editor run past the window's edge.
          const width = page.viewportSize()?.width ?? 0;
          const acceptAll = await bar.getByRole("button", { name: "Accept all" }).boundingBox();
          for (const [what, box] of [
            ["the toolbar's last button", acceptAll],
            ["the editor", view],
          ])
            assert.ok(box.x >= 0 && box.x + box.width <= width, `${what} spans ${box.x}..${box.x + box.width}`);
          const accept = await header.locator("button", { hasText: "Accept block" }).boundingBox();
          assert.ok(
            accept.x + accept.width <= view.x + view.width - 14,
            `Accept block ends at ${accept.x + accept.width}`,
          );

          if (theme === "lavender") {
            // Block by block: rejecting the second puts its old lines back into the file's editor at
            // once and takes its zone away; nothing reaches the disk, and the tab is not marked unsaved.
            const lines = editorHost.locator(".view-lines");
            // Next brings the second block into view.
            await bar.getByRole("button", { name: "Next" }).click();
            await until(async () => /step\(22\);/.test(await lines.innerText()), "the second block in view");
            assert.doesNotMatch(await lines.innerText(), /step\(20\)/);
            await zones.nth(1).locator("button", { hasText: "Reject block" }).click();
            await until(async () => /1 pending/.test(await bar.innerText()), "1 pending");
            await until(
              async () => /step\(19\);\s+step\(20\);\s+step\(21\);\s+step\(22\);/.test(await lines.innerText()),
              "the rejected lines back in the editor",
            );
            await until(async () => (await zones.count()) === 1, "one zone left");
            assert.equal(await editorHost.locator(".review-pending-line").count(), 1);
            assert.equal(await page.getByTestId("dirty-marker").count(), 0);
            assert.equal(readFileSync(target, "utf8"), PROPOSED.replaceAll("\n", "\r\n"));
            await page.screenshot({ path: path.join(screenshots, "agent-review-inline-rejected.png") });
            await bar.getByRole("button", { name: "Next" }).click();
            // The toolbar carries the current block's decision where the keyboard and screen readers reach it.
            const current = bar.getByRole("group", { name: "Block 1" });
            await current.getByRole("button", { name: "Accept block" }).focus();
            await page.screenshot({ path: path.join(screenshots, "agent-review-current-block.png") });
            await page.keyboard.press("Enter");
            // The mix rewrites the file the user let the agent write: it asks first, and can be undone.
            const question = page.getByRole("dialog", { name: "Reject part of the changes to run.js?" });
            await question.getByRole("button", { name: "Apply decisions" }).click();
            await bar.waitFor({ state: "detached" });
            // The merged text is renamed over the file: it is there throughout.
            await until(() => existsSync(target) && readFileSync(target, "utf8") === MERGED, "the merged text on disk");
            await page.getByTestId("monaco-host").waitFor();
            // The editor holds the merged text, clean, with the review's zones and marks gone.
            await until(async () => /step\(20\);\s+step\(21\);/.test(await lines.innerText()), "the merged text shown");
            assert.equal(await editorHost.locator(".review-zone, .review-pending-line").count(), 0);
            assert.equal(await page.getByTestId("dirty-marker").count(), 0);
            const toast = page.locator(".explorer-toast", { hasText: "Rejected part of the changes to run.js" });
            await toast.getByRole("button", { name: "Undo" }).click();
            await until(
              () => existsSync(target) && readFileSync(target, "utf8") === PROPOSED.replaceAll("\n", "\r\n"),
              "the agent's text back after the undo",
            );
          } else {
            // The change is on disk already: rejecting it asks first, and Cancel keeps it.
            await bar.getByRole("button", { name: "Reject all" }).click();
            let question = page.getByRole("dialog", { name: "Reject all changes to run.js?" });
            await question.waitFor();
            await page.screenshot({ path: path.join(screenshots, "agent-review-reject-question.png") });
            await question.getByRole("button", { name: "Cancel" }).click();
            await question.waitFor({ state: "detached" });
            assert.equal(readFileSync(target, "utf8"), PROPOSED.replaceAll("\n", "\r\n"));
            await bar.getByRole("button", { name: "Reject all" }).click();
            question = page.getByRole("dialog", { name: "Reject all changes to run.js?" });
            await question.getByRole("button", { name: "Reject all" }).click();
            await bar.waitFor({ state: "detached" });
            await until(
              () => existsSync(target) && readFileSync(target).equals(ORIGINAL),
              "the original bytes back on disk",
            );
            // Undone like the explorer's delete: the agent's text is back.
            const toast = page.locator(".explorer-toast", { hasText: "Rejected the changes to run.js" });
            await toast.getByRole("button", { name: "Undo" }).click();
            await until(
              // The undo renames the kept agent's text back over the file.
              () => existsSync(target) && readFileSync(target, "utf8") === PROPOSED.replaceAll("\n", "\r\n"),
              "the agent's text back after the undo",
            );
          }

          // Outside the project the workspace guard refuses, and nothing is written.
          outside = path.join(path.dirname(root), `outside-${path.basename(root)}-${theme}.txt`);
          const heard = model.played.length;
          const panel = await askAgent(page, NEIGHBOUR);
          const card = panel.getByRole("group", { name: "Allow file edit?" });
          const refused = () =>
            model.played.slice(heard).some((text) => text !== NEIGHBOUR && /outside|workspace/i.test(text));
          await until(
            async () => {
              if (await card.isVisible()) await card.getByRole("button", { name: "Allow" }).click();
              return refused();
            },
            "the refusal handed back to the model",
            30000,
          );
          assert.throws(() => readFileSync(outside));
        } catch (failure) {
          for (const text of model?.played ?? []) console.log("model saw:", text.slice(0, 160).replaceAll("\n", " / "));
          throw failure;
        } finally {
          await page.close();
        }
      }
    },
  );
  it(
    "the focused review hands over the lines in view, and keys typed right after the last decision land at the cursor",
    { skip },
    async () => {
      const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-review-long-")));
      folders.push(root);
      mkdirSync(path.join(root, "src"));
      const target = path.join(root, "src", "long.js");
      writeFileSync(target, LONG);
      await writeSettingOnDisk("tovrane-lavender-intro", "shown");
      await writeSettingOnDisk("tovrane-editor-appearance", JSON.stringify({ diffReviewMode: "focused" }));
      const page = await openProject(root);
      /** The line numbers an editor shows whole. */
      const shownLines = (selector) =>
        page.evaluate((selector) => {
          const host = [...document.querySelectorAll(selector)].find((element) => element.offsetParent !== null);
          const box = host?.querySelector(".monaco-scrollable-element")?.getBoundingClientRect();
          return [...(host?.querySelectorAll(".line-numbers") ?? [])]
            .filter((element) => {
              const line = element.getBoundingClientRect();
              return box && line.top >= box.top - 1 && line.bottom <= box.bottom + 1;
            })
            .map((element) => Number(element.textContent))
            .filter((line) => line > 0);
        }, selector);
      /** The first line an editor shows whole. */
      const firstShownLine = async (selector) => Math.min(...(await shownLines(selector)));
      const bar = page.getByRole("region", { name: "Review of long.js" });
      const review = async (task) => {
        await allowWrite(page, await askAgent(page, task));
        await bar.waitFor();
        await page.locator('[data-testid="review-bar"][data-ready="true"]').waitFor();
      };
      try {
        await chooseModel(page);
        // Accept all with the last block in view and the other two blocks' tall zones above it.
        await review(TIDY);
        await until(async () => (await page.locator(".review-zone").count()) === 3, "three block zones");
        await bar.getByRole("button", { name: "Next" }).click();
        await bar.getByRole("button", { name: "Next" }).click();
        await until(async () => (await shownLines(".review-diff")).includes(189), "the third block in view");
        const reviewFirst = await firstShownLine(".review-diff");
        const reviewShown = await shownLines(".review-diff");
        assert.ok(reviewFirst > 150, `the review shows from line ${reviewFirst}`);
        await bar.getByRole("button", { name: "Accept all" }).click();
        await bar.waitFor({ state: "detached" });
        await until(() => readFileSync(target, "utf8") === LONG_TIDIED, "the change accepted");
        const editorHost = '[data-testid="monaco-host"]';
        await until(
          async () => (await firstShownLine(editorHost)) === reviewFirst,
          "the editor showing the review's lines",
        ).catch(async (failure) =>
          assert.fail(
            `${failure.message}: from ${await firstShownLine(editorHost)}, not ${reviewFirst}; shown ${await shownLines(editorHost)}; review ${reviewShown}`,
          ),
        );
        // The cursor the review had (on the third block's line) is in view.
        assert.ok((await shownLines(editorHost)).includes(189));

        // The last block accepted, then typing at once: every key lands at the cursor.
        await review(MARK);
        const zones = page.locator(".review-zone");
        await until(async () => (await zones.count()) === 2, "two block zones");
        await zones.nth(0).locator("button", { hasText: "Accept block" }).click();
        await until(async () => (await zones.count()) === 1, "one block left");
        const typed = Array.from({ length: 200 }, (_, index) => "abcdefghij"[index % 10]).join("");
        await zones.nth(0).locator("button", { hasText: "Accept block" }).click();
        await page.keyboard.type(typed);
        await bar.waitFor({ state: "detached" });
        await page.getByTestId("dirty-marker").waitFor();
        await until(
          async () => (await page.locator(editorHost).innerText()).includes(typed.slice(-20)),
          "the keys typed",
        );
        await page.keyboard.press("Control+s");
        // The review's cursor was at the start of the last block's first line (its lines of context
        // lead it), handed to the editor: the keys went there, all of them, in order.
        const expected = LONG_MARKED.replace("  call(11);", `${typed}  call(11);`);
        await until(() => readFileSync(target, "utf8") === expected, "the typed text saved at the cursor").catch(
          (failure) =>
            assert.fail(`${failure.message}: ${readFileSync(target, "utf8").split("\n").slice(0, 12).join(" / ")}`),
        );
      } catch (failure) {
        for (const text of model?.played ?? []) console.log("model saw:", text.slice(0, 160).replaceAll("\n", " / "));
        throw failure;
      } finally {
        await page.close();
      }
    },
  );
  // Runs last: it ends the program.
  it("a reject cut short by the program's end leaves the file in place", { skip }, async () => {
    const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-review-cut-")));
    folders.push(root);
    mkdirSync(path.join(root, "src"));
    const target = path.join(root, "src", "run.js");
    writeFileSync(target, ORIGINAL);
    // Every message of the page passes until the first that moves, copies or renames the file away;
    // that one is answered, and nothing after it reaches the program.
    /** @type {{ cmd: string, callback: number } | null} */
    let cut = null;
    let cutAnswered = false;
    const page = await openProject(root, (socket) => {
      const server = socket.connectToServer();
      const parse = (line) => {
        try {
          return JSON.parse(line);
        } catch {
          return null;
        }
      };
      socket.onMessage((frame) => {
        if (cut) return;
        const passed = [];
        for (const line of String(frame).split("\n")) {
          if (cut) break;
          const message = parse(line);
          passed.push(line);
          if (message && [message.source, message.oldPath, message.fromPath].includes(target)) cut = message;
        }
        server.send(passed.join("\n"));
      });
      server.onMessage((frame) => {
        for (const line of String(frame).split("\n")) if (cut && parse(line)?.id === cut.callback) cutAnswered = true;
        socket.send(frame);
      });
    });
    try {
      await chooseModel(page);
      await allowWrite(page, await askAgent(page, PROPOSE));
      await until(() => readFileSync(target, "utf8") === PROPOSED.replaceAll("\n", "\r\n"), "the change on disk");
      const bar = page.getByRole("region", { name: "Review of run.js" });
      await bar.getByRole("button", { name: "Reject all" }).click();
      await page
        .getByRole("dialog", { name: "Reject all changes to run.js?" })
        .getByRole("button", { name: "Reject all" })
        .click();
      await until(() => cutAnswered, "the first step of the reject done");
      process.kill(suite.door.pid, "SIGKILL");
      await suite.door.stop();
      assert.ok(existsSync(target), `run.js is gone after ${cut?.cmd}`);
      assert.ok(
        [ORIGINAL.toString(), PROPOSED.replaceAll("\n", "\r\n")].includes(readFileSync(target, "utf8")),
        "one text or the other",
      );
    } finally {
      await page.close();
    }
  });
});
