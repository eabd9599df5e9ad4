// How the editor's cost grows with a file's size: C files of 0.5, 1 and 2 MB
// (the back end's limit for the text editor is 2 MiB) opened from the
// explorer of a project window behind the real binary, then typed in and
// scrolled. The floor is Monaco alone in the same browser (its default
// options and plain editor worker, bundled by Vite from the same package),
// reading the same file over a loopback HTTP server, with an editor of the
// same size. Each round takes both in turn, the order swapped every round.
//
// Figures, each ours over the floor, per size: opening (click, or the read's
// start, to the first line painted), a key typed at a typist's pace (its
// event to the frame after it painted) and a wheel step (the same). The
// ratio should not grow with size. The read of the same file through the
// door alone is printed beside them, as the part of opening the floor does
// not pay. A 50 MB file is refused by the back end: the time to that notice,
// beside a tiny file opened in the same page, should not depend on the size.
//
//   make build && npm --prefix ui run build:e2e && node bench/ui/editor_size_bench.mjs
//   EDITOR_SIZE_ROUNDS sets the rounds (5).

import { linkSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openProjectWindow } from "../../e2e/lib/chatPage.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { buildBenchBundle, serveBundlePage } from "./bundlePage.mjs";
import { load, median, recordFigure } from "./benchTable.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, ".build", "monaco-alone");
const ROUNDS = Number(process.env.EDITOR_SIZE_ROUNDS ?? 5);
const SIZES = [500_000, 1_000_000, 2_000_000];
const KEYS = 30;
const KEY_INTERVAL_MS = 60;
const WHEELS = 15;

/** C text of `bytes` bytes whose first line names its size, so the first painted line tells the files apart. */
function cFile(bytes) {
  const lines = [`//tovrane_size_${bytes}`];
  let size = lines[0].length + 1;
  for (let index = 0; size < bytes; index += 1) {
    const line =
      index % 8 === 7
        ? "}\n"
        : index % 8 === 0
          ? `static int handler_${index}(struct device *dev, unsigned long flags) {`
          : `  if (dev->count_${index % 13} > ${index}) return spin_lock_bh(&dev->lock) + flags; /* ${index} */`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n").slice(0, bytes);
}

// A window restores the tabs its project had open; each window gets a project of its own.
const scratch = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-editor-size-")));
const cleanUp = () => rmSync(scratch, { recursive: true, force: true });
const texts = new Map(SIZES.map((bytes) => [bytes, cFile(bytes)]));
const huge = path.join(scratch, "huge.c");
writeFileSync(huge, cFile(50_000_000));
let projects = 0;
function freshProject(bytes) {
  const project = path.join(scratch, `project-${(projects += 1)}`);
  mkdirSync(project);
  writeFileSync(path.join(project, "small.c"), "int main(void) { return 0; }\n");
  writeFileSync(path.join(project, "tiny.c"), "int tovrane_tiny;\n");
  if (bytes) writeFileSync(path.join(project, `size-${bytes}.c`), texts.get(bytes));
  else linkSync(huge, path.join(project, "huge.c"));
  return project;
}

await buildBenchBundle("src/testing/monacoBench.ts", out, { chunks: true });
// The floor page reads the files from its own server, beside the bundle's assets.
for (const [bytes, text] of texts) writeFileSync(path.join(out, "assets", `size-${bytes}.c`), text);
const floorServer = await serveBundlePage(out, { stylesheet: "tovrane-ui.css" });
const bench = await openBenchDoor(undefined, cleanUp);

// In a page: each key and wheel event's time to the frame after it was
// painted (a message posted from the frame's callback runs after the paint),
// and `__whenLineShown(marker)`, the time of the frame that first painted a
// line of an editor holding `marker`.
function installProbes() {
  const afterPaint = (done) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(performance.now());
      channel.port2.postMessage(0);
    });
  window.__frames = { key: [], wheel: [] };
  addEventListener("keydown", (event) => afterPaint((now) => window.__frames.key.push(now - event.timeStamp)), true);
  addEventListener("wheel", (event) => afterPaint((now) => window.__frames.wheel.push(now - event.timeStamp)), {
    capture: true,
    passive: true,
  });
  window.__whenLineShown = (marker) =>
    new Promise((resolve, reject) => {
      setTimeout(() => reject(new Error(`no line with ${marker} painted in 60 s`)), 60_000);
      const shown = () =>
        [...document.querySelectorAll(".view-line")].some((line) => line.textContent.includes(marker));
      if (shown()) return afterPaint(resolve);
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        afterPaint(resolve);
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
}

/** Keys typed at the end of the file and wheel steps over the editor, each waited for: medians in ms. */
async function typeAndScroll(page, editor) {
  await editor.locator(".view-lines").click();
  await page.keyboard.press("Control+End");
  await page.evaluate(() => (window.__frames = { key: [], wheel: [] }));
  // At a typist's pace, so what a key leaves behind meets the next key.
  await page.keyboard.type("x".repeat(KEYS), { delay: KEY_INTERVAL_MS });
  await page.waitForFunction((count) => window.__frames.key.length >= count, KEYS);
  await page
    .locator(".view-line", { hasText: "x".repeat(KEYS) })
    .first()
    .waitFor();
  await page.keyboard.press("Control+Home");
  const box = await editor.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let step = 1; step <= WHEELS; step += 1) {
    await page.mouse.wheel(0, 600);
    await page.waitForFunction((count) => window.__frames.wheel.length >= count, step);
  }
  const frames = await page.evaluate(() => window.__frames);
  return { key: median(frames.key.slice(0, KEYS)), wheel: median(frames.wheel.slice(0, WHEELS)) };
}

/** The editor in a project window: the file opened from the explorer, typed in and scrolled. */
async function ours(bytes) {
  const project = freshProject(bytes);
  const page = await openProjectWindow(bench.browser, bench.door, project, { width: 1440, height: 960 });
  await page.evaluate(installProbes);
  const tree = page.getByRole("tree", { name: "Files" });
  // The editor library loads with the first file; the timed one is the second.
  await tree.getByRole("treeitem", { name: "small.c", exact: true }).click();
  await page.locator(".monaco-host .view-line", { hasText: "int main" }).first().waitFor({ timeout: 60_000 });
  const name = `size-${bytes}.c`;
  await page.evaluate((marker) => {
    window.__shown = window.__whenLineShown(marker);
    addEventListener("click", (event) => (window.__clicked = event.timeStamp), { capture: true, once: true });
  }, `tovrane_size_${bytes}`);
  await tree.getByRole("treeitem", { name, exact: true }).click();
  const open = await page.evaluate(async () => (await window.__shown) - window.__clicked);
  const host = page.locator(`.monaco-host[data-path$="/${name}"]`);
  const size = await host.boundingBox();
  const figures = await typeAndScroll(page, host.locator(".monaco-editor"));
  await page.close();
  return { open, ...figures, size };
}

/** Monaco alone on the same file, read over loopback, in an editor of the same size. */
async function floor(floorPage, bytes, size) {
  // A page behind another draws no frames.
  await floorPage.bringToFront();
  const open = await floorPage.evaluate(
    async ({ name, marker, size }) => {
      const { monaco } = window.tovraneMonacoBench;
      const host = document.createElement("div");
      host.style.cssText = `position: fixed; left: 0; top: 0; width: ${size.width}px; height: ${size.height}px`;
      document.body.replaceChildren(host);
      const shown = window.__whenLineShown(marker);
      const started = performance.now();
      const text = await (await fetch(`./${name}`)).text();
      window.__editor = monaco.editor.create(host, { value: text, language: "c" });
      return (await shown) - started;
    },
    { name: `size-${bytes}.c`, marker: `tovrane_size_${bytes}`, size },
  );
  const figures = await typeAndScroll(floorPage, floorPage.locator(".monaco-editor"));
  await floorPage.evaluate(() => {
    window.__editor.getModel().dispose();
    window.__editor.dispose();
  });
  return { open, ...figures };
}

/**
 * The 50 MB file: click to the back end's refusal on screen, beside a tiny
 * file opened in the same page (both after the editor library loaded).
 */
async function refusal() {
  const project = freshProject(null);
  const page = await openProjectWindow(bench.browser, bench.door, project, { width: 1440, height: 960 });
  const tree = page.getByRole("tree", { name: "Files" });
  await tree.getByRole("treeitem", { name: "small.c", exact: true }).click();
  await page.locator(".monaco-host .view-line", { hasText: "int main" }).first().waitFor({ timeout: 60_000 });
  const clickToShown = async (name, shown) => {
    const started = Date.now();
    await tree.getByRole("treeitem", { name, exact: true }).click();
    await shown.first().waitFor({ timeout: 60_000 });
    return Date.now() - started;
  };
  const tiny = await clickToShown("tiny.c", page.locator(".monaco-host .view-line", { hasText: "tovrane_tiny" }));
  const huge = await clickToShown("huge.c", page.getByText("too large for the text editor"));
  await page.close();
  return { tiny, huge };
}

try {
  const floorPage = await bench.browser.context.newPage();
  await floorPage.setViewportSize({ width: 1440, height: 960 });
  await floorPage.goto(floorServer.address);
  await floorPage.waitForFunction(() => window.tovraneMonacoBench);
  await floorPage.evaluate(installProbes);
  // As the project window opens a small file first: the C grammar loads with the first C editor.
  await floorPage.evaluate(async () => {
    const host = document.createElement("div");
    host.style.cssText = "position: fixed; left: 0; top: 0; width: 600px; height: 400px";
    document.body.replaceChildren(host);
    const shown = window.__whenLineShown("tovrane_warm");
    const editor = window.tovraneMonacoBench.monaco.editor.create(host, {
      value: "int tovrane_warm;\n",
      language: "c",
    });
    await shown;
    editor.getModel().dispose();
    editor.dispose();
  });
  // The read of the same text through the door alone, timed in a page of the same door.
  const doorPage = await openInvokePage(bench.browser, bench.door);
  const doorRead = (bytes) =>
    doorPage.evaluate(
      async (file) => {
        const started = performance.now();
        await window.tovraneInvokeLayer.readEditorTextFile(file);
        return performance.now() - started;
      },
      path.join(scratch, `size-${bytes}.c`),
    );
  for (const [bytes, text] of texts) writeFileSync(path.join(scratch, `size-${bytes}.c`), text);
  const samples = new Map(SIZES.map((bytes) => [bytes, { ours: [], floor: [], door: [] }]));
  let editorSize = { width: 1000, height: 800 };
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const bytes of SIZES) {
      const sample = samples.get(bytes);
      if (round % 2 === 0) {
        const mine = await ours(bytes);
        editorSize = mine.size;
        sample.ours.push(mine);
        sample.floor.push(await floor(floorPage, bytes, editorSize));
      } else {
        sample.floor.push(await floor(floorPage, bytes, editorSize));
        sample.ours.push(await ours(bytes));
      }
      sample.door.push(await doorRead(bytes));
    }
    console.log(`round ${round + 1} of ${ROUNDS} done, load ${load().toFixed(1)}`);
  }
  const refused = [];
  for (let round = 0; round < ROUNDS; round += 1) refused.push(await refusal());

  const kinds = [
    ["open", "opening from the explorer, click to first line painted"],
    ["key", "a key, event to the frame painted"],
    ["wheel", "a wheel step, event to the frame painted"],
  ];
  console.log(`\nThe editor against Monaco alone by file size, ${ROUNDS} rounds, load ${load().toFixed(1)}`);
  console.log(
    `  ${"figure".padEnd(8)} ${SIZES.map((bytes) => `${(bytes / 1e6).toFixed(1)} MB`.padStart(22)).join("")} ${"largest/smallest".padStart(18)}`,
  );
  for (const [kind, what] of kinds) {
    const ratios = SIZES.map((bytes) => {
      const { ours: mine, floor: theirs } = samples.get(bytes);
      const ourValues = mine.map((sample) => sample[kind]);
      const floorValues = theirs.map((sample) => sample[kind]);
      const perRound = ourValues.map((value, round) => value / floorValues[round]);
      const ratio = median(ourValues) / median(floorValues);
      recordFigure({
        figure: `editor ${what} (${(bytes / 1e6).toFixed(1)} MB C file)`,
        ratio,
        low: Math.min(...perRound),
        high: Math.max(...perRound),
        against: "Monaco alone, file read over loopback",
        detail: `${median(ourValues).toFixed(1)} vs ${median(floorValues).toFixed(1)} ms`,
      });
      return {
        ratio,
        text: `${ratio.toFixed(2)} (${median(ourValues).toFixed(0)}/${median(floorValues).toFixed(0)} ms)`,
      };
    });
    console.log(
      `  ${kind.padEnd(8)} ${ratios.map((ratio) => ratio.text.padStart(22)).join("")} ${(ratios.at(-1).ratio / ratios[0].ratio).toFixed(2).padStart(18)}`,
    );
  }
  console.log(
    `  ${"door".padEnd(8)} ${SIZES.map((bytes) => `${median(samples.get(bytes).door).toFixed(0)} ms`.padStart(22)).join("")}   (the text's read through the door, part of opening)`,
  );
  const hugeTimes = refused.map((run) => run.huge);
  const tinyTimes = refused.map((run) => run.tiny);
  const refusalRatios = refused.map((run) => run.huge / run.tiny);
  recordFigure({
    figure: "editor refusing a 50 MB file, click to the notice",
    ratio: median(hugeTimes) / median(tinyTimes),
    low: Math.min(...refusalRatios),
    high: Math.max(...refusalRatios),
    against: "a tiny file opened in the same page",
    aim: "≤ 1.2",
    detail: `${median(hugeTimes)} vs ${median(tinyTimes)} ms`,
  });
  console.log(
    `  a 50 MB file (over the 2 MiB limit): refusal shown ${median(hugeTimes)} ms after the click, a tiny file ${median(tinyTimes)} ms (runs ${hugeTimes.join(", ")} / ${tinyTimes.join(", ")})`,
  );
} finally {
  await closeBenchDoor(bench);
  floorServer.close();
  cleanUp();
}
