// End-to-end: the Markdown preview of the real editor area. A project's
// README is shown rendered (code block header, a local image, no raw HTML),
// follows edits typed in the raw view, says so for a folder link, and opens
// another file at a section. Screenshots in both themes.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const { door, skip } = await startFrontDoorForBrowser();

/** A small solid PNG, so the preview has a real local image to show. */
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x4f)]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", pixels),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const README = [
  "# Sample project",
  "",
  "Read the [guide](guide.md#usage), browse [the docs](docs/), or [nothing](missing.md).",
  "",
  "<script>window.injected = true</script>",
  "",
  "![logo](images/logo.png)",
  "",
  "```js",
  "export const answer = () => 42;",
  "```",
  "",
  "| Name | Value |",
  "| ---- | ----- |",
  "| one  | 1     |",
  "",
].join("\n");

const GUIDE = [
  "# Guide",
  "",
  ...Array.from({ length: 80 }, (_, index) => `Filler paragraph ${index}.\n`),
  "## Usage",
  "",
  "Run it.",
  "",
].join("\n");

describe("Markdown preview", () => {
  let browser;
  let project;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    mkdirSync(screenshots, { recursive: true });
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-markdown-")));
    mkdirSync(path.join(project, "docs"));
    mkdirSync(path.join(project, "images"));
    writeFileSync(path.join(project, "docs", "index.txt"), "docs\n");
    writeFileSync(path.join(project, "images", "logo.png"), png(40, 20));
    writeFileSync(path.join(project, "README.md"), README);
    writeFileSync(path.join(project, "guide.md"), GUIDE);
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("renders a README, follows typing, and opens another file at a section", { skip }, async () => {
    const page = await openProjectWindow(browser, door, project);
    const fallbacks = [];
    page.on("console", (message) => {
      if (message.text().includes("[MarkdownPreview]")) fallbacks.push(message.text());
    });
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "README.md", exact: true }).click();
      const lines = page.getByTestId("monaco-host").locator(".view-lines");
      await lines.filter({ hasText: "Sample project" }).waitFor({ timeout: 20000 });
      const modes = page.getByRole("group", { name: "Markdown view" });
      // The switch is drawn with its styles before any preview (and its module) has loaded.
      assert.deepEqual(
        await modes.evaluate((element) => [
          getComputedStyle(element.parentElement).display,
          getComputedStyle(element.querySelector("button")).borderTopWidth,
        ]),
        ["flex", "0px"],
      );
      await modes.getByRole("button", { name: "View" }).click();

      const preview = page.getByRole("article", { name: "Markdown preview" });
      await preview.getByRole("heading", { name: "Sample project" }).waitFor({ timeout: 20000 });
      await preview.locator(".md-code-header", { hasText: "js" }).getByRole("button", { name: "Copy" }).waitFor();
      assert.ok((await preview.locator(".token").count()) > 0, "the code block is highlighted");
      assert.equal(await preview.locator("script").count(), 0);
      assert.equal(await page.evaluate(() => "injected" in window), false);
      await preview.getByRole("table").waitFor();
      const image = preview.getByRole("img", { name: "logo" });
      await image.waitFor();
      await page.waitForFunction(
        () => {
          const logo = /** @type {HTMLImageElement | null} */ (document.querySelector('.md-body img[alt="logo"]'));
          return (logo?.naturalWidth ?? 0) === 40;
        },
        null,
        { timeout: 10000 },
      );

      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        // Drawn in the new theme: the listeners ran, two frames went by.
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `markdown-preview-${theme}.png`) });
      }

      // Links that go nowhere say so.
      await preview.getByRole("link", { name: "the docs" }).click();
      await page.getByText("“docs/” is a folder").waitFor();
      await preview.getByRole("link", { name: "nothing" }).click();
      await page.getByText("Couldn’t find “missing.md” next to this file").waitFor();

      // Typed in the raw view, shown by the preview.
      await modes.getByRole("button", { name: "Raw" }).click();
      await lines.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("\n## Typed section\n\nWritten just now.\n");
      await modes.getByRole("button", { name: "View" }).click();
      await preview.getByRole("heading", { name: "Typed section" }).waitFor({ timeout: 10000 });

      // Another file at a section: it opens rendered, scrolled to the heading.
      await preview.getByRole("link", { name: "guide" }).click();
      await page.getByRole("tab", { name: "guide.md" }).waitFor();
      const usage = page.getByRole("article", { name: "Markdown preview" }).getByRole("heading", { name: "Usage" });
      await usage.waitFor({ timeout: 20000 });
      const pane = page.getByTestId("markdown-preview");
      await page.waitForFunction(
        () => (document.querySelector('[data-testid="markdown-preview"]')?.scrollTop ?? 0) > 200,
        null,
        { timeout: 10000 },
      );
      const [paneBox, headingBox] = [await pane.boundingBox(), await usage.boundingBox()];
      assert.ok(
        headingBox.y >= paneBox.y - 2 && headingBox.y + headingBox.height <= paneBox.y + paneBox.height,
        `Usage is in view: ${JSON.stringify({ paneBox, headingBox })}`,
      );
      await page.screenshot({ path: path.join(screenshots, "markdown-preview-section.png") });
      // All of it was parsed in the background workers, none on the page.
      assert.deepEqual(fallbacks, []);
    } finally {
      await page.close();
    }
  });
});
