// Preview benchmarks, Playwright on the built interface behind the real binary.
//
//   node bench/ui/previews_bench.mjs
//
// Markdown: a 1 MB document opened in the rendered view (time to the first
// drawn groups), then keystrokes typed in the raw view while the preview
// follows them, and the switch back to the rendered view showing them. The
// figure is the longest main-thread task from a keystroke until the preview
// shows it (aim: none over 50 ms), printed beside the page's longest task
// for keystrokes in the same file before any preview (the editor's floor).

import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openProjectWindow } from "../../e2e/lib/chatPage.mjs";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";

const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-previews-")));
const cleanUp = () => rmSync(project, { recursive: true, force: true });

function megabyteOfMarkdown() {
  const parts = [];
  let size = 0;
  for (let section = 0; size < 1_000_000; section += 1) {
    const block = [
      `## Section ${section}`,
      "",
      `Some **bold** words, a [link](other.md#part-${section}) and \`inline code\` in paragraph ${section}.`,
      "",
      "- first item",
      "- second item with _emphasis_",
      "",
      "```js",
      `export function handler${section}(value) {\n  return value * ${section};\n}`,
      "```",
      "",
      "| a | b |",
      "| - | - |",
      `| ${section} | ${section * 2} |`,
      "",
    ].join("\n");
    parts.push(block);
    size += block.length;
  }
  return parts.join("\n");
}

writeFileSync(path.join(project, "big.md"), megabyteOfMarkdown());
writeFileSync(path.join(project, "plain.txt"), "plain\n".repeat(1000));
mkdirSync(path.join(project, "src"), { recursive: true });

const bench = await openBenchDoor(undefined, cleanUp);

async function watchLongTasks(page) {
  await page.evaluate(() => {
    window.__longTasks = [];
    window.__countFrom = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.startTime >= window.__countFrom) window.__longTasks.push(entry.duration);
      }
    }).observe({ type: "longtask" });
  });
}

const resetTasks = (page) =>
  page.evaluate(() => {
    window.__longTasks = [];
    window.__countFrom = performance.now();
  });
const longest = (page) => page.evaluate(() => Math.round(Math.max(0, ...window.__longTasks)));

async function typeKeys(page, file, keys) {
  const tree = page.getByRole("tree", { name: "Files" });
  await tree.getByRole("treeitem", { name: file, exact: true }).click();
  const lines = page.getByTestId("monaco-host").locator(`[data-path$="${file}"] .view-lines, .view-lines`).first();
  await lines.waitFor({ timeout: 30000 });
  await lines.click();
  await page.keyboard.press("Control+End");
  await page.waitForTimeout(1500);
  await resetTasks(page);
  for (const key of keys) {
    await page.keyboard.type(key);
    await page.waitForTimeout(120);
  }
  await page.waitForTimeout(800);
}

try {
  const page = await openProjectWindow(bench.browser, bench.door, project, { width: 1440, height: 960 });
  await watchLongTasks(page);

  // Floor: the same keystrokes in the same file with no preview.
  await typeKeys(page, "big.md", [..."\n\nFloorMark"]);
  const floor = await longest(page);

  const opened = Date.now();
  await page.getByRole("group", { name: "Markdown view" }).getByRole("button", { name: "View" }).click();
  await page.getByRole("heading", { name: "Section 0", exact: true }).waitFor({ timeout: 60000 });
  const firstRender = Date.now() - opened;
  await page.locator('[aria-label="Markdown preview"][data-complete="true"]').waitFor({ timeout: 120000 });
  const wholeRender = Date.now() - opened;
  await page.waitForTimeout(1000);

  await page.getByRole("group", { name: "Markdown view" }).getByRole("button", { name: "Raw" }).click();
  await typeKeys(page, "big.md", [..."\n\nTypedMark"]);
  const typing = await longest(page);
  await resetTasks(page);
  await page.getByRole("group", { name: "Markdown view" }).getByRole("button", { name: "View" }).click();
  const shownFrom = Date.now();
  await page.getByText("TypedMark").waitFor({ timeout: 30000 });
  const shown = Date.now() - shownFrom;
  await page.waitForTimeout(500);
  const switching = await longest(page);

  console.log(
    `markdown 1 MB: first groups drawn ${firstRender} ms, whole document ${wholeRender} ms; ` +
      `typed text shown ${shown} ms after switching back to the rendered view`,
  );
  console.log(
    `markdown 1 MB: longest main-thread task while typing with the preview following ${typing} ms (aim: at most 50 ms); ` +
      `the editor alone, same file, no preview: ${floor} ms; switching the rendered view back on: ${switching} ms`,
  );
  await page.close();
} finally {
  await closeBenchDoor(bench);
  cleanUp();
}
