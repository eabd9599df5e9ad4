// Interface frame benchmarks, Playwright on the built interface behind the
// real binary: time from navigation to an interactive title bar, and the
// command palette's keystroke-to-paint time with 500 project files.
//
//   node bench/ui/frame_bench.mjs        (after `make build`)
//
// Figures are ratios to floors measured in the same run, loads taking turns:
// first interactive against the door's one-button page (aim at most 1.3) and,
// beside it, against the same page drawn by the interface's own React build
// (what the stack itself costs before a menu opens) and against the
// interface's first screen, captured when its "File" showed and drawn again
// by that React with the page's style sheets and none of its code (what
// drawing that screen costs, so where the aim can lie);
// the palette's keystroke against a bare input. Beside the wall times it
// prints the page's main-thread processor time (Chromium's task time in
// thread ticks), which a loaded machine sways less, and for each figure a
// floor measured the same way on a bare page: what no page can go below on
// this machine at that moment.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openBrowser } from "../../e2e/lib/browser.mjs";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { load, recordFigure, spread } from "./benchTable.mjs";
import { buildReactFloor, captureScreenFloor, interceptFloor } from "./firstInteractiveFloors.mjs";

await buildReactFloor();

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
const percentile = (values, share) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * share))];

const TEXT = "toggle-4";

// Opens the project in a new page of `on` and the palette on it, waits for
// the file rows for "ts" and answers their count; then clears the query.
async function openPalette(on) {
  const page = await on.context.newPage();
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
  return { page, shown };
}

// Types TEXT ten times into the field `selector` names, clearing it between
// rounds, and answers two lists of milliseconds per key. `wall`: from the
// key's event time to the first task after the next frame. `work`: the
// page's own part of that: from the key's first handler to the end of the
// handlers of its input event (where the page's state and DOM are updated),
// plus the next frame from its start to the first task after it (style,
// layout, paint); without the queueing before the key and the wait for the frame.
async function typeKeys(page, selector) {
  await page.evaluate((selector) => {
    window.keyTimes = [];
    window.keyWork = [];
    const field = document.querySelector(selector);
    let handled = null;
    field.addEventListener(
      "keydown",
      (event) => {
        const start = event.timeStamp;
        const handlersStart = performance.now();
        handled = null;
        requestAnimationFrame(() => {
          const frameStart = performance.now();
          setTimeout(() => {
            const end = performance.now();
            window.keyTimes.push(end - start);
            window.keyWork.push((handled ?? handlersStart) - handlersStart + (end - frameStart));
          }, 0);
        });
      },
      { capture: true },
    );
    // After the field's and the root's own listeners (and their microtasks) have run.
    window.addEventListener("input", () => {
      handled = performance.now();
    });
  }, selector);
  const input = page.locator(selector);
  await input.focus();
  let expected = 0;
  for (let round = 0; round < 10; round += 1) {
    for (const character of TEXT) {
      await page.keyboard.type(character);
      expected += 1;
      await page.waitForFunction((count) => window.keyTimes.length >= count, expected);
    }
    await input.fill("");
  }
  return page.evaluate(() => ({ wall: window.keyTimes, work: window.keyWork }));
}

// The same measures on a bare input in `on`: the frame wait and the load of
// the moment, which no page can go below.
async function typeOnBarePage(on) {
  const bare = await on.context.newPage();
  try {
    await bare.setContent("<input aria-label=bare>");
    return await typeKeys(bare, "input");
  } finally {
    await bare.close();
  }
}

// Loads the page of `floor` ("button", "react", "screen") or the interface (null) and answers [wall ms, main-thread processor ms]
// from navigation to the File menu's list showing after a click on it.
async function firstInteractiveLoad(floor) {
  const page = await browser.context.newPage();
  try {
    await page.setViewportSize({ width: 1440, height: 960 });
    const cdp = await browser.context.newCDPSession(page);
    if (floor) await interceptFloor(cdp, floor);
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    const started = Date.now();
    await page.goto(door.address, { waitUntil: "commit" });
    await page.getByRole("menuitem", { name: "File", exact: true }).waitFor({ state: "visible" });
    // Interactive: a click on the File menu opens its list.
    await page.getByRole("menuitem", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: "Exit" }).waitFor();
    return [Date.now() - started, await mainThreadTime(cdp)];
  } finally {
    await page.close();
  }
}

try {
  const firstInteractive = [];
  const firstInteractiveProcessor = [];
  const floorInteractive = [];
  const floorProcessor = [];
  const reactInteractive = [];
  const reactProcessor = [];
  const screenInteractive = [];
  const screenProcessor = [];
  let screenElements = 0;
  // Interface and floor loads take turns, so all see the same moments of a loaded machine.
  for (let run = 0; run < 7; run += 1) {
    const [wall, processor] = await firstInteractiveLoad(null);
    firstInteractive.push(wall);
    firstInteractiveProcessor.push(processor);
    const [floorWall, floorTime] = await firstInteractiveLoad("button");
    floorInteractive.push(floorWall);
    floorProcessor.push(floorTime);
    const [reactWall, reactTime] = await firstInteractiveLoad("react");
    reactInteractive.push(reactWall);
    reactProcessor.push(reactTime);
    // Captured from a load after the first, which alone shows the version notice.
    if (run === 0) screenElements = await captureScreenFloor(browser.context, door.address);
    const [screenWall, screenTime] = await firstInteractiveLoad("screen");
    screenInteractive.push(screenWall);
    screenProcessor.push(screenTime);
  }

  const { page, shown } = await openPalette(browser);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const typingStart = await mainThreadTime(cdp);
  const palette = await typeKeys(page, ".palette-input");
  const typingProcessor = (await mainThreadTime(cdp)) - typingStart;
  const bare = await typeOnBarePage(browser);

  // The same keys with the frame-rate limit off: the next frame starts once
  // the page is done instead of at the display's next beat, so the time left
  // is the page's own and the browser's, without the up to one frame of
  // waiting for the display a 60 Hz frame adds.
  const unlimited = await openBrowser({ extraFlags: ["--disable-gpu-vsync", "--disable-frame-rate-limit"] });
  let paletteUnlimited;
  let bareUnlimited;
  try {
    const { page: fast } = await openPalette(unlimited);
    paletteUnlimited = await typeKeys(fast, ".palette-input");
    bareUnlimited = await typeOnBarePage(unlimited);
  } finally {
    await unlimited.close();
  }
  const interactiveRatios = firstInteractive.map((wall, run) => wall / floorInteractive[run]);
  const interactiveRatio = median(firstInteractive) / median(floorInteractive);
  const reactRatios = firstInteractive.map((wall, run) => wall / reactInteractive[run]);
  const reactFloorRatios = reactInteractive.map((wall, run) => wall / floorInteractive[run]);
  const screenRatios = firstInteractive.map((wall, run) => wall / screenInteractive[run]);
  const screenFloorRatios = screenInteractive.map((wall, run) => wall / floorInteractive[run]);
  console.log(
    `first interactive: ratio to the one-button page ${interactiveRatio.toFixed(2)} ` +
      `(rounds ${spread(interactiveRatios)}; aim at most 1.3; load ${load().toFixed(1)}); ` +
      `to the React one-button page ${(median(firstInteractive) / median(reactInteractive)).toFixed(2)} ` +
      `(rounds ${spread(reactRatios)}), whose own ratio to the one-button page is ` +
      `${(median(reactInteractive) / median(floorInteractive)).toFixed(2)} (rounds ${spread(reactFloorRatios)}); ` +
      `to its first screen drawn by React alone ${(median(firstInteractive) / median(screenInteractive)).toFixed(2)} ` +
      `(rounds ${spread(screenRatios)}), whose own ratio to the one-button page is ` +
      `${(median(screenInteractive) / median(floorInteractive)).toFixed(2)} (rounds ${spread(screenFloorRatios)}): ` +
      `the lowest this screen allows`,
  );
  recordFigure({
    figure: "first interactive (File menu opens)",
    ratio: interactiveRatio,
    low: Math.min(...interactiveRatios),
    high: Math.max(...interactiveRatios),
    against: "one-button page, same door",
    aim: "≤ 1.3",
    detail: `${median(firstInteractive)} vs ${median(floorInteractive)} ms`,
  });
  recordFigure({
    figure: "first interactive (File menu opens)",
    ratio: median(firstInteractive) / median(reactInteractive),
    low: Math.min(...reactRatios),
    high: Math.max(...reactRatios),
    against: "React one-button page, same door",
    detail: `${median(firstInteractive)} vs ${median(reactInteractive)} ms`,
  });
  recordFigure({
    figure: "first interactive (File menu opens)",
    ratio: median(firstInteractive) / median(screenInteractive),
    low: Math.min(...screenRatios),
    high: Math.max(...screenRatios),
    against: "its first screen drawn by React alone",
    detail: `${median(firstInteractive)} vs ${median(screenInteractive)} ms; that floor is ${(median(screenInteractive) / median(floorInteractive)).toFixed(2)} × the one-button page`,
  });
  const paletteRatio = median(palette.wall) / median(bare.wall);
  console.log(`palette keystroke to paint: ratio to a bare input ${paletteRatio.toFixed(2)}`);
  recordFigure({
    figure: "palette keystroke to paint (500 files)",
    ratio: paletteRatio,
    against: "bare input, same browser",
    detail: `${median(palette.wall).toFixed(1)} vs ${median(bare.wall).toFixed(1)} ms`,
  });
  console.log(
    `first interactive title bar: median ${median(firstInteractive)} ms over ${firstInteractive.length} loads; ` +
      `main-thread processor time median ${median(firstInteractiveProcessor).toFixed(0)} ms; ` +
      `the first load (the version notice shows) ${firstInteractive[0]} ms, processor ${firstInteractiveProcessor[0].toFixed(0)} ms`,
  );
  console.log(
    `first interactive floor (the door's page with one menu button, measured the same way): median ${median(floorInteractive)} ms; ` +
      `main-thread processor time median ${median(floorProcessor).toFixed(0)} ms`,
  );
  console.log(
    `first interactive React floor (the same page drawn by the interface's React): median ${median(reactInteractive)} ms; ` +
      `main-thread processor time median ${median(reactProcessor).toFixed(0)} ms`,
  );
  console.log(
    `first interactive screen floor (the interface's first screen, ${screenElements} elements, drawn by the same React ` +
      `with the page's style sheets): median ${median(screenInteractive)} ms; ` +
      `main-thread processor time median ${median(screenProcessor).toFixed(0)} ms`,
  );
  const figures = (times) =>
    `median ${median(times).toFixed(1)} ms, p90 ${percentile(times, 0.9).toFixed(1)} ms over ${times.length} keys`;
  console.log(
    `palette keystroke to paint, 500 project files (${shown} rows for "ts"): ${figures(palette.wall)} ; ` +
      `main-thread processor time ${(typingProcessor / palette.wall.length).toFixed(1)} ms per key (the bench's own waiting included)`,
  );
  console.log(`bare input in the same browser (the floor): ${figures(bare.wall)}`);
  console.log(
    `without the frame-rate limit (no wait for the display's next frame): palette ${figures(paletteUnlimited.wall)}; ` +
      `bare input ${figures(bareUnlimited.wall)}`,
  );
  console.log(
    `the page's own work per key (its handlers for the key, then the next frame's style, layout and paint): ` +
      `palette ${figures(palette.work)}; bare input ${figures(bare.work)}`,
  );
  await page.close();
} finally {
  await closeBenchDoor({ door, browser });
  rmSync(project, { recursive: true, force: true });
}
