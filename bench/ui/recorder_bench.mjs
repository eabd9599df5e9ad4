// The responsiveness recorder's cost, Playwright on the built interface behind
// the real binary:
// - switched off: the input listeners on the window before a recording,
//   during it and after it stops (aim: none of its own outside a recording);
// - switched on: its own work per display frame, the frame callback plus the
//   input listeners of the inputs that frame answered, while keys and wheel
//   turns arrive every 20 ms (aim: under 1 ms per frame).
//
//   node bench/ui/recorder_bench.mjs        (after `make build`)
//
// The work is timed in the page by wrapping the recorder's callbacks with two
// clock readings; the floor is the same wrapper around an empty callback in
// the same page and the same moments, which is what the timing itself costs.
// The page's clock is coarsened to 0.1 ms, so single readings are steps of it.

import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";

const { door, browser } = await openBenchDoor();
const INPUT_TYPES = ["pointerdown", "keydown", "input", "wheel"];
const percentile = (values, share) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * share))];

async function runPalette(page, title) {
  await page.keyboard.press("Control+Shift+P");
  const input = page.getByRole("combobox");
  await input.waitFor();
  await input.fill(title);
  await page
    .getByRole("option", { name: new RegExp(title) })
    .first()
    .waitFor();
  await page.keyboard.press("Enter");
  await input.waitFor({ state: "detached" });
}

async function inputListenerCount(cdp) {
  const { result } = await cdp.send("Runtime.evaluate", { expression: "window" });
  const { listeners } = await cdp.send("DOMDebugger.getEventListeners", { objectId: result.objectId });
  return listeners.filter((listener) => INPUT_TYPES.includes(listener.type)).length;
}

try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  page.on("dialog", (dialog) => void dialog.dismiss());
  await page.goto(door.address);
  await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
  const cdp = await browser.context.newCDPSession(page);

  // Every callback the recorder hands the page is timed; a twin empty callback
  // timed the same way beside each gives the floor.
  await page.evaluate((types) => {
    const timing = { frames: [], frameFloor: [], inputs: [], inputFloor: [] };
    window.recorderTiming = timing;
    const empty = () => {};
    const timed = (callback, into, floorInto) =>
      function (...values) {
        const floorStart = performance.now();
        empty(...values);
        floorInto.push(performance.now() - floorStart);
        const start = performance.now();
        try {
          return callback.apply(this, values);
        } finally {
          into.push(performance.now() - start);
        }
      };
    const originalFrame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) =>
      originalFrame(window.timingFrames ? timed(callback, timing.frames, timing.frameFloor) : callback);
    const originalAdd = window.addEventListener.bind(window);
    const originalRemove = window.removeEventListener.bind(window);
    // One listener may serve several types: each type has its own wrapper.
    const wrapped = new Map();
    const key = (type, listener) => wrapped.get(type)?.get(listener);
    window.addEventListener = (type, listener, options) => {
      if (types.includes(type) && options?.passive && options?.capture) {
        const wrapper = timed(listener, timing.inputs, timing.inputFloor);
        if (!wrapped.has(type)) wrapped.set(type, new Map());
        wrapped.get(type).set(listener, wrapper);
        return originalAdd(type, wrapper, options);
      }
      return originalAdd(type, listener, options);
    };
    window.removeEventListener = (type, listener, options) =>
      originalRemove(type, key(type, listener) ?? listener, options);
  }, INPUT_TYPES);

  const before = await inputListenerCount(cdp);
  await page.evaluate(() => (window.timingFrames = true));
  await runPalette(page, "Performance: Start");
  const during = await inputListenerCount(cdp);

  // Four seconds of input: a key or a wheel turn every 20 ms over the page.
  await page.mouse.move(700, 500);
  const until = Date.now() + 4000;
  for (let turn = 0; Date.now() < until; turn += 1) {
    if (turn % 2 === 0) await page.keyboard.press("Shift");
    else await page.mouse.wheel(0, 10);
    await page.waitForTimeout(20);
  }
  await runPalette(page, "Performance: Stop");
  const after = await inputListenerCount(cdp);
  const timing = await page.evaluate(() => window.recorderTiming);

  // Inputs land between frames; their listeners' time is spread evenly over the frames.
  const frames = timing.frames.length;
  const inputTotal = timing.inputs.reduce((sum, value) => sum + value, 0);
  const inputFloorTotal = timing.inputFloor.reduce((sum, value) => sum + value, 0);
  const perFrame = timing.frames.map((value) => value + inputTotal / frames);
  const floorPerFrame = timing.frameFloor.map((value) => value + inputFloorTotal / frames);
  const figures = (values) =>
    `median ${percentile(values, 0.5).toFixed(3)} ms, p99 ${percentile(values, 0.99).toFixed(3)} ms, max ${Math.max(...values).toFixed(3)} ms`;
  console.log(
    `recorder off: ${before} input listeners on the window before a recording, ${during} during, ${after} after it stops ` +
      `(aim: the recorder adds its ${INPUT_TYPES.length} only while recording)`,
  );
  console.log(
    `recorder on: its work per frame over ${frames} frames and ${timing.inputs.length} input events: ${figures(perFrame)} (aim < 1 ms)`,
  );
  console.log(`floor (the same timing around an empty callback, same page and moments): ${figures(floorPerFrame)}`);
  await page.close();
} finally {
  await closeBenchDoor({ door, browser });
}
