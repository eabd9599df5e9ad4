// Search and terminal panel benchmarks, Playwright on the built interface
// behind the real binary.
//
//   bash bench/search/prepare_corpus.sh      (the kernel tree, once)
//   node bench/ui/panels_bench.mjs [terminal MB, default 4 | "search" for the search alone | "terminal" MB]
//
// Search: "static" over the Linux kernel tree (over 200,000 hits): time to the
// first result rows painted and to the last batch, and the longest
// main-thread task while batches stream in (aim: none over 50 ms).
// Terminal: the same bytes straight through the back end (acknowledged at
// once by a page that draws nothing: the ceiling) and through the panel, for
// one long line ('x' repeated) and for many short lines (`seq`), over
// TOVRANE_BENCH_ROUNDS rounds (default 5) that interleave the two. The floor
// is the terminal's own window: at most 4 chunks and 32768 bytes
// unacknowledged, and the page draws at most 4000 characters a frame, frames
// 16 ms apart, so the output takes at least its length / 4000 * 16 ms. The
// figure is that floor / the panel's median time (aim: at least 0.8), with its
// spread, the page's busy main-thread time and its longest task; the ratio
// panel / ceiling is printed beside it. Also beside it the panel's widget
// alone taking the same text, and the ceiling page's busy time: their sum is
// about the least one main thread needs for both. With the benchmarks built
// (-DTOVRANE_BENCH=ON) the native terminal benchmark runs first, in the same
// run, for the back end's figure without the web door.

import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const kernel = path.resolve(here, "..", "corpus", "linux");
const searchOnly = process.argv[2] === "search";
const terminalOnly = process.argv[2] === "terminal";
const megabytes = searchOnly ? 0 : Number((terminalOnly ? process.argv[3] : process.argv[2]) ?? 4);
// The terminal's window: chunks and bytes unacknowledged, characters drawn a frame, frame spacing.
const WINDOW = { chunks: 4, bytes: 32768, perFrame: 4000, frameMs: 16 };
const ROUNDS = Number(process.env.TOVRANE_BENCH_ROUNDS ?? 5);
const nativeBench = path.resolve(
  here,
  "..",
  "..",
  process.env.BUILD_DIR ?? "build",
  "bench",
  "terminal",
  "terminal_bench",
);

const { door, browser } = await openBenchDoor();

async function openInterface() {
  const page = await openInvokePage(browser, door, { withInterface: true });
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
  if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
  await page.getByTestId("title-bar").waitFor();
  await page.evaluate(() => {
    window.__longTasks = [];
    window.__countFrom = 0;
    // Entries arrive after their task ends: one of start-up that ends just
    // after a reset would otherwise count against what follows it.
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.startTime >= window.__countFrom) window.__longTasks.push(entry.duration);
      }
    }).observe({ type: "longtask" });
  });
  return page;
}

async function searchBench() {
  if (!existsSync(path.join(kernel, "Makefile"))) {
    console.log("search: skipped, no kernel tree (run bash bench/search/prepare_corpus.sh)");
    return;
  }
  const page = await openInterface();
  await page.evaluate((root) => window.tovraneInvokeLayer.setWorkspaceRoot(root), kernel);
  await page.keyboard.press("Control+Shift+F");
  const box = page.getByTestId("search-panel").getByRole("textbox", { name: "Search" });
  await box.waitFor();
  // Long tasks are reported after they end: let those of opening the panel
  // and loading the tree pass before counting.
  await page.waitForTimeout(2000);
  const timings = await page.evaluate(async () => {
    window.__longTasks = [];
    window.__countFrom = performance.now();
    const field = document.querySelector(".search-input");
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const status = () => document.querySelector(".search-status")?.textContent ?? "";
    const started = performance.now();
    setter.call(field, "static");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    let first = null;
    let sawSearching = false;
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      if (first === null && document.querySelector(".search-row.match")) first = performance.now() - started;
      const text = status();
      if (text.startsWith("Searching")) sawSearching = true;
      else if (sawSearching && /match/.test(text)) return { first, last: performance.now() - started, status: text };
    }
  });
  const longest = await page.evaluate(() => Math.max(0, ...window.__longTasks));
  const over50 = await page.evaluate(() => window.__longTasks.filter((duration) => duration > 50).length);
  console.log(
    `search "static": first rows ${timings.first?.toFixed(0)} ms, last batch ${timings.last.toFixed(0)} ms ` +
      `(includes the 180 ms typing pause); ${timings.status}; longest task ${longest.toFixed(0)} ms, ${over50} over 50 ms`,
  );
  await page.close();
}

// One long line, or many short lines (numbers of up to 7 digits and the
// terminal's CR LF), of about `bytes` bytes.
const terminalCases = (bytes) => [
  ["one long line", "long", `head -c ${bytes} /dev/zero | tr '\\0' x; echo; echo BENCH$((1+1))DONE`],
  ["short lines", "short", `seq 1 ${Math.round(bytes / 8.5)}; echo BENCH$((1+1))DONE`],
];

/**
 * Seconds for the command's output straight through the back end, acknowledged
 * at once by a page that draws nothing, and that page's busy main-thread
 * seconds (what taking the messages in costs a page).
 */
async function throughBackEnd(command) {
  const plain = await openInvokePage(browser, door);
  const busy = await busyClock(plain);
  await plain.evaluate(async () => {
    const layer = window.tovraneInvokeLayer;
    const id = "bench-plain";
    let tail = "";
    let prompted;
    const prompt = new Promise((resolve) => (prompted = resolve));
    window.__benchDone = new Promise((resolve) => {
      void layer.onTerminalRawOutput((chunk) => {
        if (chunk.id !== id) return;
        layer.acknowledgeTerminalOutput(id, chunk.sequence);
        prompted();
        tail = (tail + chunk.data).slice(-64);
        if (tail.includes("BENCH2DONE")) resolve();
      });
    });
    await layer.createTerminal(id, "/tmp");
    await prompt;
  });
  const busyBefore = await busy();
  const seconds = await plain.evaluate(async (command) => {
    const started = performance.now();
    await window.tovraneInvokeLayer.writeToTerminal("bench-plain", `${command}\r`);
    await window.__benchDone;
    return (performance.now() - started) / 1000;
  }, command);
  const busySeconds = (await busy()) - busyBefore;
  await plain.evaluate(() => window.tovraneInvokeLayer.closeTerminal("bench-plain"));
  await plain.close();
  return { seconds, busySeconds };
}

/** The page's busy main-thread seconds so far, through the browser's own metrics. */
async function busyClock(page) {
  const devtools = await page.context().newCDPSession(page);
  await devtools.send("Performance.enable");
  return async () =>
    (await devtools.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "TaskDuration").value;
}

/** Seconds for the command's output through the terminal panel, the page's busy main-thread seconds and its longest task. */
async function throughPanel(command) {
  const page = await openInterface();
  await page.keyboard.press("Control+Backquote");
  const host = page.getByTestId("active-terminal");
  await host.locator(".xterm-rows").getByText("Working directory:").waitFor({ timeout: 20000 });
  await host.click();
  await page.keyboard.type(command);
  const box = await host.locator(".xterm-screen").boundingBox();
  const busy = await busyClock(page);
  // Timed in the page from the Enter key to the marker line drawn, as the
  // ceiling is timed from its write to the marker received: typing the
  // command and polling from here are left out of both.
  await page.evaluate(() => {
    const rows = document.querySelector('[data-testid="active-terminal"] .xterm-rows');
    window.__benchDone = new Promise((resolve) => {
      let started = null;
      document.addEventListener(
        "keydown",
        (event) => {
          if (event.key === "Enter" && started === null) started = performance.now();
        },
        { capture: true },
      );
      const watcher = new MutationObserver(() => {
        if (started === null || !rows.textContent.includes("BENCH2DONE")) return;
        watcher.disconnect();
        resolve((performance.now() - started) / 1000);
      });
      watcher.observe(rows, { childList: true, subtree: true, characterData: true });
    });
    window.__longTasks = [];
    window.__countFrom = performance.now();
  });
  const busyBefore = await busy();
  await page.keyboard.press("Enter");
  const seconds = await page.evaluate(() => window.__benchDone);
  const busySeconds = (await busy()) - busyBefore;
  const tasks = await page.evaluate(() => window.__longTasks);
  await page.close();
  const longest = Math.max(0, ...tasks);
  return { seconds, busySeconds, longest, over50: tasks.filter((duration) => duration > 50).length, box };
}

/** A page of the door with the panel's widget alone, in a box of the panel's size, as `window.__benchWidget`. */
async function bareWidgetPage(box) {
  const page = await openInvokePage(browser, door);
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.evaluate((box) => {
    const host = document.createElement("div");
    Object.assign(host.style, {
      position: "fixed",
      left: "0",
      top: "0",
      width: `${box.width}px`,
      height: `${box.height}px`,
    });
    document.body.append(host);
    window.__benchWidget = window.tovraneAgentTerminals.openWidget(host);
  }, box);
  return page;
}

/**
 * Seconds for the panel's widget alone to take the same text, in pieces of the
 * back end's read size, each written once the last is parsed, until it is drawn:
 * no back end, no messages, no scheduler. The best the panel can do is about
 * this; it is printed beside the ratio, not part of it.
 */
async function widgetAlone(kind, bytes, box) {
  const page = await bareWidgetPage(box);
  const seconds = await page.evaluate(
    async ({ kind, bytes }) => {
      const widget = window.__benchWidget;
      const lines = [];
      if (kind === "long") lines.push("x".repeat(bytes));
      else for (let number = 1; number <= Math.round(bytes / 8.5); number++) lines.push(String(number));
      lines.push("BENCH2DONE", "");
      const text = lines.join("\r\n");
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      await frame();
      const started = performance.now();
      // The next piece from the widget's own callback, so its parsing loop goes on in the same task.
      await new Promise((resolve) => {
        let at = 0;
        const next = () => {
          if (at >= text.length) return resolve();
          at += 32768;
          widget.write(text.slice(at - 32768, at), next);
        };
        next();
      });
      await frame();
      await frame();
      const seconds = (performance.now() - started) / 1000;
      widget.dispose();
      return seconds;
    },
    { kind, bytes },
  );
  await page.close();
  return seconds;
}

/**
 * Seconds for the same command's output through the panel's widget fed
 * straight from the back end: each chunk written as it arrives and
 * acknowledged once parsed, timed from the write to the marker drawn. The
 * page takes the same messages in and the widget parses and draws them as
 * it does in the panel, with no scheduler and no interface around it: what
 * the dependency costs with none of our code.
 */
async function throughBareWidget(command, box) {
  const page = await bareWidgetPage(box);
  await page.evaluate(async () => {
    const layer = window.tovraneInvokeLayer;
    const id = "bench-bare";
    const widget = window.__benchWidget;
    let prompted;
    const prompt = new Promise((resolve) => (prompted = resolve));
    void layer.onTerminalRawOutput((chunk) => {
      if (chunk.id !== id) return;
      prompted();
      widget.write(chunk.data, () => layer.acknowledgeTerminalOutput(id, chunk.sequence));
    });
    await layer.createTerminal(id, "/tmp");
    await prompt;
    const rows = document.querySelector(".xterm-rows");
    window.__benchDone = new Promise((resolve) => {
      const watcher = new MutationObserver(() => {
        if (window.__benchStarted === undefined || !rows.textContent.includes("BENCH2DONE")) return;
        watcher.disconnect();
        resolve((performance.now() - window.__benchStarted) / 1000);
      });
      watcher.observe(rows, { childList: true, subtree: true, characterData: true });
    });
  });
  const seconds = await page.evaluate(async (command) => {
    window.__benchStarted = performance.now();
    await window.tovraneInvokeLayer.writeToTerminal("bench-bare", `${command}\r`);
    return window.__benchDone;
  }, command);
  await page.evaluate(() => {
    window.__benchWidget.dispose();
    return window.tovraneInvokeLayer.closeTerminal("bench-bare");
  });
  await page.close();
  return seconds;
}

function nativeFigure() {
  if (!existsSync(nativeBench)) return "native terminal benchmark: not built (configure with -DTOVRANE_BENCH=ON)";
  try {
    return execFileSync(nativeBench, { encoding: "utf8", timeout: 600_000 }).trim().split("\n")[0];
  } catch (failure) {
    return `native terminal benchmark failed: ${failure.message}`;
  }
}

// Each round runs the ceiling and the panel back to back, in turns which goes
// first, so a change in the machine's load falls on both.
async function terminalBench() {
  const bytes = megabytes * 1_000_000;
  console.log(nativeFigure());
  const rate = (seconds) => megabytes / seconds;
  for (const [name, kind, command] of terminalCases(bytes)) {
    const ceiling = [];
    const panel = [];
    const ratios = [];
    const alone = [];
    const bare = [];
    const receiving = [];
    const loadBefore = load();
    for (let round = 0; round < ROUNDS; round++) {
      let backEnd;
      let drawn;
      if (round % 2 === 0) {
        backEnd = await throughBackEnd(command);
        drawn = await throughPanel(command);
      } else {
        drawn = await throughPanel(command);
        backEnd = await throughBackEnd(command);
      }
      alone.push(await widgetAlone(kind, bytes, drawn.box));
      bare.push(await throughBareWidget(command, drawn.box));
      ceiling.push(backEnd.seconds);
      receiving.push(backEnd.busySeconds);
      panel.push(drawn);
      ratios.push(backEnd.seconds / drawn.seconds);
    }
    const seconds = panel.map((run) => run.seconds);
    const ratio = median(ceiling) / median(seconds);
    const longest = Math.max(...panel.map((run) => run.longest));
    const over50 = median(panel.map((run) => run.over50));
    console.log(
      `terminal ${megabytes} MB, ${name}, ${ROUNDS} rounds (load ${loadBefore.toFixed(1)} to ${load().toFixed(1)})`,
    );
    console.log(`  ack-only page ${spread(ceiling)} s (${rate(median(ceiling)).toFixed(1)} MB/s)`);
    console.log(
      `  panel         ${spread(seconds)} s (${rate(median(seconds)).toFixed(1)} MB/s); page busy ` +
        `${spread(
          panel.map((run) => run.busySeconds),
          1,
        )} s; longest task ${longest.toFixed(0)} ms, median ${over50} over 50 ms`,
    );
    // One main thread takes the messages in and draws: the widget's time
    // plus what the ceiling's page spent taking the same messages in is
    // about the least the panel can take.
    const floor = median(alone) + median(receiving);
    console.log(
      `  widget alone  ${spread(alone)} s (${rate(median(alone)).toFixed(1)} MB/s); the ceiling's page busy ` +
        `${spread(receiving)} s; together ${floor.toFixed(2)} s: the ratio they allow ${(median(ceiling) / floor).toFixed(2)}`,
    );
    const bareRatio = median(ceiling) / median(bare);
    console.log(
      `  the widget fed straight from the back end ${spread(bare)} s (${rate(median(bare)).toFixed(1)} MB/s): ` +
        `the ratio it allows ${bareRatio.toFixed(2)}`,
    );
    console.log(`  ratio to the ack-only page ${ratio.toFixed(2)} (rounds' ratios ${spread(ratios)})`);
    // The window's pace: what the terminal's own flow lets through at best.
    const paced = ((bytes / WINDOW.perFrame) * WINDOW.frameMs) / 1000;
    const paceRatios = seconds.map((panelSeconds) => paced / panelSeconds);
    const paceRatio = paced / median(seconds);
    console.log(
      `  floor: the window (${WINDOW.chunks} chunks, ${WINDOW.bytes} bytes unacknowledged; ` +
        `${WINDOW.perFrame} characters a ${WINDOW.frameMs} ms frame) takes at least ${paced.toFixed(2)} s ` +
        `(${rate(paced).toFixed(2)} MB/s); the panel reaches ${paceRatio.toFixed(2)} of it (aim at least 0.8)`,
    );
    recordFigure({
      figure: `terminal panel, ${name} (${megabytes} MB)`,
      ratio: paceRatio,
      low: Math.min(...paceRatios),
      high: Math.max(...paceRatios),
      against: `the window's pace: ${WINDOW.chunks} chunks / ${WINDOW.bytes} bytes, ${WINDOW.perFrame} characters a ${WINDOW.frameMs} ms frame`,
      aim: "≥ 0.8",
      detail:
        `${rate(median(seconds)).toFixed(2)} MB/s vs the window's ${rate(paced).toFixed(2)} and the ack-only page's ` +
        `${rate(median(ceiling)).toFixed(1)}; widget alone + taking messages in allow ${(median(ceiling) / floor).toFixed(2)} ` +
        `of the ack-only page; the widget fed straight from the back end allows ${bareRatio.toFixed(2)}`,
    });
  }
}

try {
  if (!terminalOnly) await searchBench();
  if (!searchOnly) await terminalBench();
} finally {
  await closeBenchDoor({ door, browser });
}
