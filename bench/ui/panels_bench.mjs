// Search and terminal panel benchmarks, Playwright on the built interface
// behind the real binary.
//
//   bash bench/search/prepare_corpus.sh      (the kernel tree, once)
//   node bench/ui/panels_bench.mjs [terminal MB, default 20 | "search" for the search alone]
//
// Search: "static" over the Linux kernel tree (over 200,000 hits): time to the
// first result rows painted and to the last batch, and the longest
// main-thread task while batches stream in (aim: none over 50 ms).
// Terminal: the same bytes once straight through the back end (acknowledged
// by a page that draws nothing) and once through the panel, in one run. The
// panel's frame budget (4000 characters per 16 ms frame) caps it near
// 250,000 characters a second, whatever the back end does.

import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../../e2e/lib/browser.mjs";
import { startFrontDoorForBrowser } from "../../e2e/lib/frontDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const kernel = path.resolve(here, "..", "corpus", "linux");
const searchOnly = process.argv[2] === "search";
const megabytes = searchOnly ? 0 : Number(process.argv[2] ?? 20);

const { door, skip } = await startFrontDoorForBrowser();
if (skip) {
  console.log(`skipped: ${skip}`);
  process.exit(0);
}
const browser = await openBrowser();

async function openInterface() {
  const page = await openInvokePage(browser, door, { withInterface: true });
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
  if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
  await page.getByTestId("title-bar").waitFor();
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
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

async function terminalBench() {
  const bytes = megabytes * 1_000_000;
  const command = `head -c ${bytes} /dev/zero | tr '\\0' x; echo; echo BENCH$((1+1))DONE`;
  // Straight through the back end: a page of the layer acknowledges each chunk at once.
  const plain = await openInvokePage(browser, door);
  const backendSeconds = await plain.evaluate(async (command) => {
    const layer = window.tovraneInvokeLayer;
    const id = "bench-plain";
    let tail = "";
    let finish;
    const done = new Promise((resolve) => (finish = resolve));
    const stop = await layer.onTerminalRawOutput((chunk) => {
      if (chunk.id !== id) return;
      layer.acknowledgeTerminalOutput(id, chunk.sequence);
      tail = (tail + chunk.data).slice(-64);
      if (tail.includes("BENCH2DONE")) finish();
    });
    await layer.createTerminal(id, "/tmp");
    await new Promise((resolve) => setTimeout(resolve, 500));
    const started = performance.now();
    await layer.writeToTerminal(id, `${command}\r`);
    await done;
    const seconds = (performance.now() - started) / 1000;
    stop();
    await layer.closeTerminal(id);
    return seconds;
  }, command);
  await plain.close();

  const page = await openInterface();
  await page.keyboard.press("Control+Backquote");
  const host = page.getByTestId("active-terminal");
  await host.locator(".xterm-rows").getByText("Working directory:").waitFor({ timeout: 20000 });
  await page.evaluate(() => (window.__longTasks = []));
  await host.click();
  const started = Date.now();
  await page.keyboard.type(command);
  await page.keyboard.press("Enter");
  await host.locator(".xterm-rows").getByText("BENCH2DONE").waitFor({ timeout: 3_600_000 });
  const panelSeconds = (Date.now() - started) / 1000;
  const longest = await page.evaluate(() => Math.max(0, ...window.__longTasks));
  await page.close();

  const rate = (seconds) => (megabytes / seconds).toFixed(2);
  console.log(
    `terminal ${megabytes} MB: back end ${backendSeconds.toFixed(2)} s (${rate(backendSeconds)} MB/s); ` +
      `panel ${panelSeconds.toFixed(2)} s (${rate(panelSeconds)} MB/s); ratio ${(backendSeconds / panelSeconds).toFixed(3)}; ` +
      `longest task ${longest.toFixed(0)} ms`,
  );
}

try {
  await searchBench();
  if (!searchOnly) await terminalBench();
} finally {
  await browser.close();
  await door.stop();
}
