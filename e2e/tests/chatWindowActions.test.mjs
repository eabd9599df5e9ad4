// End-to-end: the chat's actions as a user meets them in a project window,
// with a scripted model. Saved messages beside the composer (saved, kept over
// a reload, restored with the typed text saved first, removed); an approved
// command makes the terminal panel show, with the agent's terminal in front; an
// attached large screenshot reaches the model fitted; rolling the chat back to a message
// restores the file the agent wrote and closes its review, so Accept all can
// no longer write the agent's text back; the turn's activity rows and its run
// queued for project memory go with it.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { waitForTerminalText } from "../lib/panelsPage.mjs";
import { startScriptedModel, toolCallStream } from "../lib/scriptedModel.mjs";
import { until } from "../lib/until.mjs";

const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;

const MODEL = "e2e-window-actions-model";
const CHANGE = "Change the note to two";
const RUN = "Run the greeting check";
const LOOK = "Look at this screenshot";
const seenImages = [];

/** Width and height of a JPEG, from its first frame header. */
function jpegSize(bytes) {
  for (let at = 2; at + 9 < bytes.length;) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  return null;
}

/** The user requests of the runs waiting in any project's implementation queue under the test's home. */
function queuedRequests() {
  const found = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name === "implementation-queue.json")
        found.push(...JSON.parse(readFileSync(full, "utf8")).map((run) => run.userRequest));
    }
  };
  walk(setUp.home);
  return found;
}

describe("the chat's actions in a project window", () => {
  const suite = frameSuite(setUp);
  let model;
  let root = "";
  let note = "";
  before(async () => {
    if (skip) return;
    root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-chat-actions-")));
    mkdirSync(path.join(root, "src"));
    note = path.join(root, "src", "note.txt");
    writeFileSync(note, "note-one-line\n");
    // The agent reads the note before it writes it, once.
    let wrote = false;
    model = await startScriptedModel(
      (last, request) => {
        // Marker messages repeat the user's task, so they are matched first; a new chat's first
        // request comes after the project's initial context.
        if (last.startsWith("[") && !last.startsWith("[INITIAL PROJECT CONTEXT]")) return undefined;
        if (last.includes(CHANGE)) return { body: toolCallStream("read_file", { path: "src/note.txt" }) };
        if (last.includes("note-one-line") && !wrote) {
          wrote = true;
          return { body: toolCallStream("write_file", { path: "src/note.txt", content: "note-two-line\n" }) };
        }
        if (last.includes(RUN)) return { body: toolCallStream("run_command", { command: "echo e2e-greeting" }) };
        if (last.includes(LOOK)) {
          const parts = request.json.messages.flatMap((message) =>
            Array.isArray(message.content) ? message.content : [],
          );
          seenImages.push(...parts.filter((part) => part.type === "image_url").map((part) => part.image_url.url));
          return { body: toolCallStream("final_answer", { content: "Looked at it; not verified." }) };
        }
        return undefined;
      },
      { models: [MODEL] },
    );
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    await writeSettingOnDisk("tovrane-chat-saved-messages-enabled", "true");
  });
  after(async () => {
    await model?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  let page;
  async function openProject() {
    page = await suite.browser.context.newPage();
    await page.setViewportSize({ width: 1360, height: 860 });
    await page.goto(`${suite.door.address}&projectPath=${encodeURIComponent(root)}`);
    await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
    if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
    return page;
  }

  function chatPanel() {
    return page.getByRole("region", { name: "AI chat" });
  }

  async function showChat() {
    const panel = chatPanel();
    if (!(await panel.isVisible())) await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
    await panel.getByRole("textbox", { name: "Message" }).waitFor();
    return panel;
  }

  it("saves a message for later, keeps it over a reload, restores it and removes one", { skip }, async () => {
    await openProject();
    let panel = await showChat();
    const composer = panel.getByRole("textbox", { name: "Message" });
    await composer.fill("Draft for later");
    await panel.getByRole("button", { name: "Saved messages (0)" }).click();
    const list = page.getByRole("dialog", { name: "Saved messages" });
    await list.getByRole("button", { name: "Save message for later" }).click();
    await list.getByText("Draft for later").waitFor();
    assert.equal(await composer.inputValue(), "");
    await page.keyboard.press("Escape");

    // Kept in the project's data, not in the page.
    await page.reload();
    panel = await showChat();
    await panel.getByRole("button", { name: "Saved messages (1)" }).click();
    await list.getByText("Draft for later").waitFor();
    await page.keyboard.press("Escape");

    // Restoring keeps what was typed: it is saved first, and the entry goes back into the composer.
    await panel.getByRole("textbox", { name: "Message" }).fill("Typed meanwhile");
    await panel.getByRole("button", { name: "Saved messages (1)" }).click();
    await list.getByRole("button", { name: "Restore Draft for later" }).click();
    await list.getByText("Typed meanwhile").waitFor();
    await list.getByText("Draft for later").waitFor({ state: "detached" });
    assert.equal(await panel.getByRole("textbox", { name: "Message" }).inputValue(), "Draft for later");
    await list.getByRole("button", { name: "Remove Typed meanwhile" }).click();
    await list.getByText("No saved messages yet.").waitFor();
    await page.keyboard.press("Escape");
    await panel.getByRole("textbox", { name: "Message" }).fill("");
    await page.close();
  });

  it("sends an attached 1800x1200 screenshot to the model fitted within 1568 pixels", { skip }, async () => {
    await openProject();
    await useLocalModel(page, model.server.base, MODEL, { images: true });
    const panel = await showChat();
    await panel.getByRole("button", { name: "New chat" }).click();
    const png = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 1800;
      canvas.height = 1200;
      const context = canvas.getContext("2d");
      // Noise keeps the PNG large, so the fitted JPEG is the smaller one.
      const pixels = context.createImageData(1800, 1200);
      for (let index = 0; index < pixels.data.length; index += 1)
        pixels.data[index] = index % 4 === 3 ? 255 : Math.floor(Math.random() * 256);
      context.putImageData(pixels, 0, 0);
      return canvas.toDataURL("image/png").split(",")[1];
    });
    await panel.locator('input[type="file"]').setInputFiles({
      name: "screen.png",
      mimeType: "image/png",
      buffer: Buffer.from(png, "base64"),
    });
    await panel.getByRole("button", { name: "Remove screen.png" }).waitFor();
    const composer = panel.getByRole("textbox", { name: "Message" });
    await composer.fill(LOOK);
    await composer.press("Enter");
    await panel.getByText("Looked at it; not verified.").waitFor({ timeout: 30000 });
    assert.equal(seenImages.length, 1, "the model got the image once");
    const [header, body] = seenImages[0].split(",");
    assert.equal(header, "data:image/jpeg;base64");
    assert.deepEqual(jpegSize(Buffer.from(body, "base64")), { width: 1568, height: 1045 });
    await page.close();
  });

  it("shows the terminal panel when an approved command runs", { skip }, async () => {
    await openProject();
    await useLocalModel(page, model.server.base, MODEL);
    const terminal = page.getByTestId("terminal-panel-dev");
    assert.equal(await terminal.isVisible(), false, "the terminal starts hidden");
    const panel = await showChat();
    const composer = panel.getByRole("textbox", { name: "Message" });
    await composer.fill(RUN);
    await composer.press("Enter");
    const card = panel.getByRole("group", { name: "Allow command?" });
    await card.waitFor({ timeout: 30000 });
    await card.getByRole("button", { name: "Run" }).click();
    await terminal.waitFor({ state: "visible", timeout: 15000 });
    await panel.getByText("Nothing more to do; not verified.").waitFor({ timeout: 30000 });
    // The panel's own first terminal, made as it opened (when the agent's was not there yet), starts
    // long before the answer comes; it does not take the place of the agent's.
    const agentTab = terminal.getByRole("button", { name: "Agent Command", exact: true });
    assert.equal(await agentTab.getAttribute("aria-pressed"), "true");
    const panelFirst = terminal.getByRole("button", { name: "Terminal 1", exact: true });
    if ((await panelFirst.count()) > 0) assert.equal(await panelFirst.getAttribute("aria-pressed"), "false");
    await waitForTerminalText(page, /e2e-greeting/);
    await page.close();
  });

  it(
    "rolls back to a message: the file comes back, its review goes, Accept all cannot write it again",
    { skip },
    async () => {
      await openProject();
      const panel = await showChat();
      await panel.getByRole("button", { name: "New chat" }).click();
      const composer = panel.getByRole("textbox", { name: "Message" });
      await composer.fill(CHANGE);
      await composer.press("Enter");
      const card = panel.getByRole("group", { name: "Allow file edit?" });
      await card.waitFor({ timeout: 30000 }).catch(async (failure) => {
        await page.screenshot({ path: path.join(tmpdir(), "tovrane-e2e-rollback-failure.png") });
        throw failure;
      });
      await card.getByRole("button", { name: "Allow" }).click();
      const review = page.getByRole("region", { name: "Review of note.txt" });
      await review.waitFor({ timeout: 15000 });
      assert.equal(readFileSync(note, "utf8"), "note-two-line\n");
      // The turn has ended once its answer shows; its run waits in the project memory's queue.
      await panel.getByText("Nothing more to do; not verified.").waitFor({ timeout: 30000 });
      assert.ok((await panel.locator(".chat-activity.tool").count()) > 0, "the turn's activity rows show");
      await until(
        () => queuedRequests().some((request) => request.includes(CHANGE)),
        "the run to be queued for project memory",
      );

      const message = panel.locator(".chat-message.user", { hasText: CHANGE });
      await message.hover();
      await message.getByRole("button", { name: "Roll back to this message" }).click();
      await page
        .getByRole("dialog", { name: "Roll back to this message?" })
        .getByRole("button", { name: "Roll back" })
        .click();
      await review.waitFor({ state: "detached", timeout: 15000 });
      assert.equal(readFileSync(note, "utf8"), "note-one-line\n");
      // The message comes back into the composer, and the conversation after it is gone, its activity rows too.
      await until(async () => (await composer.inputValue()) === CHANGE, "the message back in the composer");
      assert.equal(await panel.getByText("Nothing more to do; not verified.").count(), 0);
      assert.equal(await panel.locator(".chat-activity.tool").count(), 0);
      // The undone run will not be summarised as done work.
      assert.deepEqual(
        queuedRequests().filter((request) => request.includes(CHANGE)),
        [],
      );
      // No review is left whose Accept all could write "two" back.
      assert.equal(await page.getByRole("button", { name: "Accept all" }).count(), 0);
      assert.equal(readFileSync(note, "utf8"), "note-one-line\n");
      await page.close();
    },
  );
});
