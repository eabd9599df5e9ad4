// End-to-end: the chat composer in the real page: files from the picker
// (an image with its WebP preview, a PDF) and from a drop onto the composer
// with the drop limits, sending, steering, a refused steer that queues,
// Ctrl+Enter, stopping, the interrupted-turn bar with a note, and the model
// picker's effort list remembered in the settings file; the accessibility
// scan and screenshots in both themes and sizes.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { scan, SIZES, THEMES } from "../lib/aiPages.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { makePdf } from "../lib/makePdf.mjs";
import { dropFromOutside } from "../lib/outsideDrop.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

/** @type {import("../../ui/src/assistant/models/catalog").CatalogModel} */
const MODEL = {
  id: "cloud-e2e-model",
  provider: "openai",
  label: "Reasoner Pro",
  model: "openai/reasoner-pro",
  description: "",
  badge: "Cloud",
  badgeColor: "blue",
  category: "cloud",
  contextWindowTokens: 200000,
  reasoning: { supportedEfforts: ["low", "medium", "high", "xhigh"], defaultEffort: "medium", defaultEnabled: true },
};

/** A PNG drawn in the page, as bytes for the file chooser. */
async function pngBytes(page, width, height, colour) {
  const base64 = await page.evaluate(
    ([w, h, fill]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext("2d");
      context.fillStyle = fill;
      context.fillRect(0, 0, w, h);
      context.fillStyle = "#ffffff";
      context.fillRect(w / 4, h / 4, w / 2, h / 2);
      return canvas.toDataURL("image/png").split(",")[1];
    },
    [width, height, colour],
  );
  return Buffer.from(base64, "base64");
}

async function shoot(page, name) {
  for (const theme of THEMES)
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await setTheme(page, theme);
      // Drawn in the new theme: the listeners ran, two frames went by.
      await framesDrawn(page);
      await page.screenshot({ path: path.join(screenshots, `${name}-${theme}-${width}x${height}.png`) });
    }
  await page.setViewportSize({ width: 1280, height: 800 });
}

describe("chat composer", () => {
  const suite = frameSuite(setUp);

  it("types nothing for a file dropped from another program", { skip }, async () => {
    const page = await openInvokePage(suite.browser, suite.door, { withInterface: true });
    try {
      await page.evaluate(async (model) => {
        window.composer = await window.tovraneComposer.mount(model);
      }, MODEL);
      const message = page.getByTestId("composer-stage").getByRole("textbox", { name: "Message" });
      await message.fill("See ");
      // A drag from outside the page, as the desktop window gives it: the file's address only.
      const box = await message.boundingBox();
      await dropFromOutside(page, box.x + box.width / 2, box.y + box.height / 2, "/tmp/dropme.txt");
      assert.equal(await message.inputValue(), "See ");
    } finally {
      await page.close();
    }
  });

  it("attaches, sends, steers, queues, stops and picks an effort", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const page = await openInvokePage(suite.browser, suite.door, { withInterface: true });
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.evaluate(async (model) => {
        window.composer = await window.tovraneComposer.mount(model);
      }, MODEL);
      const stage = page.getByTestId("composer-stage");
      const message = stage.getByRole("textbox", { name: "Message" });
      const calls = () => page.evaluate(() => window.composer.calls.map((call) => ({ ...call })));

      // The picker: an image (previewed as WebP) and a PDF.
      const picker = stage.locator('input[type="file"]');
      await picker.setInputFiles([
        { name: "screen.png", mimeType: "image/png", buffer: await pngBytes(page, 900, 600, "#3a6ea5") },
        { name: "brief.pdf", mimeType: "application/pdf", buffer: makePdf(["Acceptance criteria"]) },
      ]);
      await stage.getByRole("button", { name: "Remove brief.pdf" }).waitFor();
      const preview = await stage.locator(".composer-chip-thumb").getAttribute("src");
      assert.match(preview, /^data:image\/webp;base64,/);

      // A drop onto the composer: two source files and one text file over the 1 MiB drop limit.
      await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(["export const theme = 'dark';\n"], "theme.ts"));
        transfer.items.add(new File(["# Notes\n"], "NOTES.md"));
        transfer.items.add(new File([new Uint8Array(2 * 1024 * 1024)], "trace.txt"));
        const target = document.querySelector(".chat-composer");
        target.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: transfer }));
        target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer }));
      });
      await page
        .getByText("One dropped item could not be attached. Check its type, size, and access.")
        .first()
        .waitFor();
      await stage.getByRole("button", { name: "Remove NOTES.md" }).waitFor();
      assert.equal(await stage.getByRole("button", { name: "Remove trace.txt" }).count(), 0);
      await message.fill("Add a dark theme that follows the system setting");
      await shoot(page, "composer-attachments");
      await scan(page, "chat composer", '[data-testid="composer-stage"]');

      await message.press("Enter");
      let sent = (await calls()).at(-1);
      assert.equal(sent.operation, "executeVibe");
      assert.equal(sent.text, "Add a dark theme that follows the system setting");
      assert.deepEqual(
        sent.parts.map((part) => [part.type, part.name, part.mimeType]),
        [
          ["image", "screen.png", "image/png"],
          ["document", "brief.pdf", "application/pdf"],
          ["document", "theme.ts", "application/typescript"],
          ["document", "NOTES.md", "text/markdown"],
        ],
      );
      assert.equal(sent.parts[0].preview, "data:image/webp");
      assert.equal(await stage.locator(".composer-chip").count(), 0);

      // While the agent works: Enter steers; a refused steer queues; Ctrl+Enter queues.
      await page.evaluate(() => window.composer.set({ busy: true }));
      await message.fill("Keep the light theme as it is");
      await message.press("Enter");
      await page.evaluate(() => window.composer.set({ steerAccepted: false }));
      await message.fill("Then update the screenshots in the docs");
      await message.press("Enter");
      await stage.getByRole("heading", { name: "Up next" }).waitFor();
      await picker.setInputFiles(
        await Promise.all(
          ["#a55", "#5a5", "#55a", "#aa5"].map(async (colour, index) => ({
            name: `state-${index + 1}.png`,
            mimeType: "image/png",
            buffer: await pngBytes(page, 320, 200, colour),
          })),
        ),
      );
      await stage.locator(".composer-chip-thumb").nth(3).waitFor();
      await message.fill("Compare these four states");
      await message.press("Control+Enter");
      await stage.getByRole("heading", { name: "Up next · 2" }).waitFor();
      await stage.getByText("+1").waitFor();
      assert.deepEqual(
        (await calls()).slice(1).map((call) => [call.operation, call.text]),
        [
          ["steer", "Keep the light theme as it is"],
          ["steer", "Then update the screenshots in the docs"],
          ["queue", "Then update the screenshots in the docs"],
          ["queue", "Compare these four states"],
        ],
      );
      assert.equal(
        await stage.getByRole("button", { name: "Steer now" }).first().getAttribute("title"),
        "Send this to the agent now, while it works",
      );
      await shoot(page, "composer-queue");

      // Stop: the stand-in pauses its queue and reports the turn as interrupted.
      await stage.getByRole("button", { name: "Stop" }).click();
      await stage.getByRole("heading", { name: "Queue paused · 2" }).waitFor();
      await stage.getByText("This task stopped before it finished.").waitFor();
      await stage.getByRole("button", { name: "Add a note" }).click();
      const note = stage.getByPlaceholder("Tell the agent anything extra for this attempt…");
      await note.fill("The tests need the dev server running");
      await stage.getByRole("button", { name: "Continue with note" }).waitFor();
      await shoot(page, "composer-interrupted");
      await scan(page, "interrupted turn", '[data-testid="composer-stage"]');
      await note.press("Enter");
      sent = (await calls()).at(-1);
      assert.deepEqual(
        [sent.operation, sent.note],
        ["continueUnfinishedTurn", "The tests need the dev server running"],
      );
      await stage.getByRole("button", { name: "Continue queue" }).click();
      await stage.getByRole("heading", { name: "Sending next · 2" }).waitFor();

      // The model picker's effort list, remembered per model in the settings file.
      await stage.getByRole("button", { name: /^Model: Reasoner Pro, reasoning Med$/ }).click();
      const menu = page.getByRole("menu");
      await menu.getByText("Applies to Chat and Agent right away · 200K context").waitFor();
      assert.deepEqual(
        await menu
          .getByRole("menuitemradio")
          .allInnerTexts()
          .then((texts) => texts.slice(1).map((text) => text.replace(/\s+/g, " ").trim())),
        [
          "Off Answers right away, without extra thinking",
          "Low Quick edits and simple questions",
          "Med Everyday tasks",
          "High Multi-step coding work",
          "XHigh Hard bugs and large changes",
        ],
      );
      for (const theme of THEMES) {
        await setTheme(page, theme);
        // Drawn in the new theme: the listeners ran, two frames went by.
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `composer-model-picker-${theme}-1280x800.png`) });
      }
      await menu.getByRole("menuitemradio", { name: /^High/ }).click();
      await stage.getByRole("button", { name: /^Model: Reasoner Pro, reasoning High$/ }).waitFor();
      const onDisk = await setUp.settingOnDisk(
        "tovrane-model-reasoning-efforts-v1",
        '{"cloud:openai:cloud-e2e-model":"high"}',
        15000,
      );
      assert.deepEqual(
        JSON.parse(onDisk ?? "null"),
        { "cloud:openai:cloud-e2e-model": "high" },
        JSON.stringify(Object.keys(setUp.readSettings())),
      );
    } finally {
      await page.close();
    }
  });
});
