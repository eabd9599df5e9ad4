// Workspace interface benchmarks, Playwright on the built interface behind the
// real binary, on the Linux kernel tree (bench/search/prepare_corpus.sh):
// project opened to first explorer rows painted, scrolling a fully expanded
// large folder, and the editor opening its largest allowed file.
//
//   bash bench/search/prepare_corpus.sh && node bench/ui/workspace_bench.mjs
//
// Opening the project is timed two ways, both inside the page (the frame
// after a row first shows, so Playwright's polling adds nothing):
// - a window opened on the project (its address names it): from the
//   navigation's start, beside the frame's title bar from the same start;
// - a running window opening it from the home view's project list: from the
//   click.
// Aims: first rows under 200 ms from opening the project; no scroll frame
// over 16 ms; a large file shown in the editor under 1 s.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const linux = path.resolve(here, "..", "corpus", "linux");
if (!existsSync(path.join(linux, "Makefile"))) {
  console.log("skipped: no kernel tree; run bash bench/search/prepare_corpus.sh first");
  process.exit(0);
}
const { door, browser } = await openBenchDoor();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const scratch = mkdtempSync(path.join(tmpdir(), "tovrane-bench-editor-"));

// In the page: when the title bar and the first row of a project's root
// first showed (the frame after each appeared), from the navigation's start.
function watchFirstPaints() {
  const seen = { titleBar: null, rows: null, watchedRow: null };
  window.__firstPaints = seen;
  const painted = (key) => requestAnimationFrame(() => (seen[key] = performance.now()));
  let titled = false;
  let rowShown = false;
  const observer = new MutationObserver(() => {
    if (!titled && document.querySelector('[data-testid="title-bar"]')) {
      titled = true;
      painted("titleBar");
    }
    const wanted = seen.watchedRow;
    if (wanted && !rowShown && document.querySelector(`[role="treeitem"][data-path="${CSS.escape(wanted)}"]`)) {
      rowShown = true;
      painted("rows");
    }
  });
  document.addEventListener("DOMContentLoaded", () => observer.observe(document.body, { childList: true, subtree: true }));
}

async function openPage(project) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.addInitScript(watchFirstPaints);
  await page.addInitScript((row) => (window.__firstPaints.watchedRow = row), path.join(project, "arch"));
  const started = Date.now();
  await page.goto(`${door.address}&projectPath=${encodeURIComponent(project)}`, { waitUntil: "commit" });
  return { page, started };
}

try {
  // 1. A window opened on the project, to the first rows under the root painted.
  const firstRows = [];
  const shellUp = [];
  for (let run = 0; run < 7; run += 1) {
    const { page } = await openPage(linux);
    await page.getByRole("treeitem", { name: "arch", exact: true }).waitFor();
    await page.waitForFunction(() => window.__firstPaints.rows !== null && window.__firstPaints.titleBar !== null);
    const paints = await page.evaluate(() => window.__firstPaints);
    shellUp.push(Math.round(paints.titleBar));
    firstRows.push(Math.round(paints.rows));
    // The window's own background scans of the tree end before the next one opens.
    await page.waitForTimeout(2000);
    await page.close();
  }

  // 1b. A running window opening the project from the home view (Help > Welcome).
  const opened = [];
  mkdirSync(path.join(scratch, "arch"));
  for (let run = 0; run < 5; run += 1) {
    const { page } = await openPage(scratch);
    await page.getByRole("treeitem", { name: "arch", exact: true }).waitFor();
    await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
    await page.getByRole("menuitem", { name: "Welcome" }).click();
    const projects = page.getByTestId("home-view").getByRole("complementary", { name: "Your projects" });
    const row = projects.locator(".project-row-main", { has: page.getByText("linux", { exact: true }) });
    await row.waitFor();
    await page.waitForTimeout(300);
    const kernelRow = path.join(linux, "arch");
    const took = await row.evaluate(
      (button, wanted) =>
        new Promise((resolve) => {
          let clicked = 0;
          const observer = new MutationObserver(() => {
            if (!document.querySelector(`[role="treeitem"][data-path="${CSS.escape(wanted)}"]`)) return;
            observer.disconnect();
            requestAnimationFrame(() => resolve(performance.now() - clicked));
          });
          observer.observe(document.body, { childList: true, subtree: true });
          clicked = performance.now();
          button.click();
        }),
      kernelRow,
    );
    opened.push(Math.round(took));
    await page.waitForTimeout(2000);
    await page.close();
  }

  // 2. A fully expanded large folder scrolled from top to bottom: the longest frame.
  const { page } = await openPage(linux);
  const tree = page.getByRole("tree", { name: "Files" });
  await tree.getByRole("treeitem", { name: "include", exact: true }).click();
  // The project root is also called linux: take the folder by its path.
  await tree.locator('[data-path$="/include/linux"]').click();
  await page.waitForFunction(() => document.querySelector(".explorer-tree").scrollHeight > 30 * 1000);
  const rowCount = readdirSync(path.join(linux, "include")).length + readdirSync(path.join(linux, "include", "linux")).length;
  const frames = await page.evaluate(async () => {
    const scroller = document.querySelector(".explorer-tree");
    const times = [];
    let last = performance.now();
    while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
      scroller.scrollTop += 240;
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const now = performance.now();
      times.push(now - last);
      last = now;
    }
    return times;
  });
  await page.close();

  // 3. The editor on a large C file (the back end refuses files over 2 MB).
  const sources = ["kernel/sched/core.c", "mm/memory.c", "fs/namei.c", "kernel/fork.c", "net/core/dev.c"];
  let text = "";
  while (text.length < 1_990_000) for (const source of sources) text += readFileSync(path.join(linux, source), "utf8");
  const big = path.join(scratch, "large.c");
  writeFileSync(big, text.slice(0, 1_990_000));
  writeFileSync(path.join(scratch, "small.c"), "int main(void) { return 0; }\n");
  const editorOpen = [];
  const editorCold = [];
  for (let run = 0; run < 5; run += 1) {
    const opened = await openPage(scratch);
    const shown = (name) =>
      opened.page.locator(`.monaco-host[data-path$="/${name}"] .view-lines .view-line`).first().waitFor({ timeout: 30000 });
    const frame = () => opened.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const large = opened.page.getByRole("treeitem", { name: "large.c", exact: true });
    await large.waitFor();
    // Cold: the first file of a fresh page, right away (the editor library may still be loading).
    let started = Date.now();
    await opened.page.getByRole("treeitem", { name: "small.c", exact: true }).click();
    await shown("small.c");
    await frame();
    editorCold.push(Date.now() - started);
    started = Date.now();
    await large.click();
    await shown("large.c");
    await frame();
    editorOpen.push(Date.now() - started);
    await opened.page.close();
  }

  const shell = median(shellUp);
  const rows = median(firstRows);
  const after = median(firstRows.map((value, run) => value - shellUp[run]));
  console.log(`window opened on the project: title bar median ${shell} ms, first explorer rows median ${rows} ms from the navigation's start (runs ${firstRows.join(", ")}); rows ${after} ms after the title bar (median of runs)`);
  console.log(`running window opening the project from the home view: first explorer rows median ${median(opened)} ms from the click (runs ${opened.join(", ")}; aim < 200 ms)`);
  console.log(`scrolling include/ with include/linux expanded (${rowCount} rows): ${frames.length} frames, longest ${Math.max(...frames).toFixed(1)} ms, median ${median(frames).toFixed(1)} ms (aim: none over 16 ms)`);
  console.log(`editor showing a ${(text.slice(0, 1_990_000).length / 1e6).toFixed(2)} MB C file: median ${median(editorOpen)} ms from click (aim < 1000 ms); first small file of a fresh page: median ${median(editorCold)} ms`);
} finally {
  await closeBenchDoor({ door, browser });
  rmSync(scratch, { recursive: true, force: true });
}
