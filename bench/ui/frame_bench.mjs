// Interface frame benchmarks, Playwright on the built interface behind the
// real binary: time from navigation to an interactive title bar, and the
// command palette's keystroke-to-paint time with 500 project files.
//
//   node bench/ui/frame_bench.mjs        (after `make build`)
//
// Aims on this machine: first interactive under 300 ms; palette under 16 ms
// per keystroke. Beside the wall times it prints the page's main-thread
// processor time (Chromium's task time in thread ticks), which a loaded
// machine sways less.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";

// A project of 500 files; the palette lists the explorer's flat file list,
// which the explorer's Refresh fills from the back end's index.
const FOLDERS = ["src-components", "src-views", "lib-util", "tests-unit", "docs-guide"];
const WORDS = ["view", "toggle", "panel", "store", "helper", "layout", "theme"];
const project = mkdtempSync(path.join(tmpdir(), "tovrane-bench-palette-"));
for (let index = 0; index < 500; index += 1) {
  const name = `${FOLDERS[index % FOLDERS.length]}-${WORDS[index % WORDS.length]}-${index}.ts`;
  writeFileSync(path.join(project, name), `export const value${index} = ${index};\n`);
}

const { door, browser } = await openBenchDoor(undefined, () => rmSync(project, { recursive: true, force: true }));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The page's main-thread task time so far, in milliseconds of processor time.
async function mainThreadTime(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((metric) => metric.name === "TaskDuration").value * 1000;
}
const percentile = (values, share) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * share))];

try {
  const firstInteractive = [];
  const firstInteractiveProcessor = [];
  for (let run = 0; run < 7; run += 1) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1440, height: 960 });
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    const started = Date.now();
    await page.goto(door.address, { waitUntil: "commit" });
    await page.getByRole("menuitem", { name: "File", exact: true }).waitFor({ state: "visible" });
    // Interactive: a click on the File menu opens its list.
    await page.getByRole("menuitem", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: "Exit" }).waitFor();
    firstInteractive.push(Date.now() - started);
    firstInteractiveProcessor.push(await mainThreadTime(cdp));
    await page.close();
  }

  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.goto(`${door.address}&projectPath=${encodeURIComponent(project)}`);
  await page.getByTestId("title-bar").waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.explorer-tree [role="treeitem"]').length > 10);
  await page.getByTestId("explorer").getByRole("button", { name: "Refresh", exact: true }).click();
  await page.keyboard.press("Control+Shift+P");
  const input = page.getByRole("combobox");
  await input.waitFor();
  await input.fill("ts");
  // The flat list arrives after the refresh: wait for the file rows (at most 50 are shown).
  await page.waitForFunction(() => document.querySelectorAll('[role="option"]').length >= 50);
  const shown = await page.getByRole("option").count();
  await input.fill("");
  // From the key's event time to the first task after the next frame, for
  // real key presses typed into the palette.
  await page.evaluate(() => {
    window.paletteKeyTimes = [];
    document.querySelector(".palette-input").addEventListener("keydown", (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.paletteKeyTimes.push(performance.now() - start), 0));
    });
  });
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const typingStart = await mainThreadTime(cdp);
  const text = "toggle-4";
  let expected = 0;
  for (let round = 0; round < 10; round += 1) {
    for (const character of text) {
      await page.keyboard.type(character);
      expected += 1;
      await page.waitForFunction((count) => window.paletteKeyTimes.length >= count, expected);
    }
    await input.fill("");
  }
  const typingProcessor = (await mainThreadTime(cdp)) - typingStart;
  const perKey = await page.evaluate(() => window.paletteKeyTimes);

  // The same measure on a bare input in the same browser: the frame wait and
  // the load of the moment, which no page can go below.
  const bare = await browser.context.newPage();
  await bare.setContent("<input aria-label=bare>");
  await bare.evaluate(() => {
    window.paletteKeyTimes = [];
    document.querySelector("input").addEventListener("keydown", (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.paletteKeyTimes.push(performance.now() - start), 0));
    });
  });
  const bareInput = bare.getByRole("textbox");
  await bareInput.focus();
  let bareExpected = 0;
  for (let round = 0; round < 10; round += 1) {
    for (const character of text) {
      await bare.keyboard.type(character);
      bareExpected += 1;
      await bare.waitForFunction((count) => window.paletteKeyTimes.length >= count, bareExpected);
    }
    await bareInput.fill("");
  }
  const bareKeys = await bare.evaluate(() => window.paletteKeyTimes);
  await bare.close();
  console.log(
    `first interactive title bar: median ${median(firstInteractive)} ms over ${firstInteractive.length} loads (aim < 300 ms); ` +
      `main-thread processor time median ${median(firstInteractiveProcessor).toFixed(0)} ms; ` +
      `the first load (the version notice shows) ${firstInteractive[0]} ms, processor ${firstInteractiveProcessor[0].toFixed(0)} ms`,
  );
  console.log(
    `palette keystroke to paint, 500 project files (${shown} rows for "ts"): median ${median(perKey).toFixed(1)} ms, ` +
      `p90 ${percentile(perKey, 0.9).toFixed(1)} ms over ${perKey.length} keys (aim < 16 ms); ` +
      `main-thread processor time ${(typingProcessor / perKey.length).toFixed(1)} ms per key (the bench's own waiting included)`,
  );
  console.log(
    `bare input in the same browser (the floor): median ${median(bareKeys).toFixed(1)} ms, p90 ${percentile(bareKeys, 0.9).toFixed(1)} ms over ${bareKeys.length} keys`,
  );
  await page.close();
} finally {
  await closeBenchDoor({ door, browser });
  rmSync(project, { recursive: true, force: true });
}
