// What one key in the editor costs the page, through the web door in
// Chromium (the desktop window runs the same page code): the main thread's
// work per key by function (a sampled profile), the trace's tasks per key
// (script, style, layout, paint), the bridge's calls sent while typing and
// the performance marks the page sets. A tool for finding the slow part, not
// a figure to compare: bench/gtk prints those.
//
//   node bench/ui/typing_trace.mjs [keys]   (after `make build`)
//
// TYPING_TRACE_FILE names the file typed into (notes.txt, or e.g. main.ts).

import { writeFileSync } from "node:fs";
import path from "node:path";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { readTrace } from "./cdpTrace.mjs";

const keys = Number(process.argv[2] ?? 40);
const fileName = process.env.TYPING_TRACE_FILE ?? "notes.txt";
const { door, browser } = await openBenchDoor();

const texts = {
  "notes.txt": "The editor line the trace types at\nsecond line\n",
  "main.ts": "export function greet(name: string): string {\n  return `hello ${name}`;\n}\n",
  "main.py": "def greet(name):\n    return f'hello {name}'\n",
};
writeFileSync(path.join(door.project, fileName), texts[fileName] ?? "text\n");

/** The calls the page sends, by command, and the events it gets, by name. */
function watchBridge(cdp) {
  const sent = new Map();
  const received = new Map();
  const count = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
  cdp.on("Network.webSocketFrameSent", (event) => {
    for (const line of event.response.payloadData.split("\n")) {
      try {
        const message = JSON.parse(line);
        // A file call with the file's name: which store writes while the user types.
        const file = typeof message.path === "string" ? ` ${message.path.replace(/^.*\//, "")}` : "";
        count(sent, `${message.__module ? message.__module + "." : ""}${message.cmd ?? message.kind ?? "?"}${file}`);
      } catch {
        count(sent, "(not JSON)");
      }
    }
  });
  cdp.on("Network.webSocketFrameReceived", (event) => {
    try {
      const message = JSON.parse(event.response.payloadData);
      count(received, message.kind === "event" ? `event ${message.event ?? message.name}` : message.kind);
    } catch {
      count(received, "(not JSON)");
    }
  });
  return { sent, received, reset: () => (sent.clear(), received.clear()) };
}

async function typeKeys(page) {
  for (let index = 0; index < keys; index += 1) {
    await page.keyboard.press(index % 2 ? "m" : "w");
    // As bench/gtk types: a key, then a pause the page can settle in.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 150)));
  }
}

function printProfile(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const interval = (profile.endTime - profile.startTime) / Math.max(1, profile.samples.length);
  const self = new Map();
  let busy = 0;
  for (const id of profile.samples) {
    const { callFrame } = byId.get(id);
    if (callFrame.functionName === "(idle)" || callFrame.functionName === "(program)") continue;
    busy += interval;
    const where = `${callFrame.functionName || "(anonymous)"} ${callFrame.url.replace(/^.*\//, "")}:${callFrame.lineNumber + 1}`;
    self.set(where, (self.get(where) ?? 0) + interval);
  }
  console.log(`script and engine time sampled: ${(busy / 1000 / keys).toFixed(2)} ms a key; by own time:`);
  for (const [where, micros] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25))
    console.log(`  ${(micros / 1000 / keys).toFixed(3).padStart(7)} ms/key  ${where}`);
  // Time with its callers: which of the page's functions the key's work runs under.
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const total = new Map();
  for (const id of profile.samples) {
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const { callFrame } = byId.get(at);
      if (!callFrame.url || callFrame.functionName === "(idle)") continue;
      const where = `${callFrame.functionName || "(anonymous)"} ${callFrame.url.replace(/^.*\//, "")}:${callFrame.lineNumber + 1}:${callFrame.columnNumber + 1}`;
      if (seen.has(where)) continue;
      seen.add(where);
      total.set(where, (total.get(where) ?? 0) + interval);
    }
  }
  console.log("by time with callees:");
  for (const [where, micros] of [...total]
    .sort((a, b) => b[1] - a[1])
    .slice(0, Number(process.env.TYPING_TRACE_TOP ?? 45)))
    console.log(`  ${(micros / 1000 / keys).toFixed(3).padStart(7)} ms/key  ${where}`);
}

async function traced(cdp, run) {
  await cdp.send("Tracing.start", {
    transferMode: "ReturnAsStream",
    traceConfig: { includedCategories: ["devtools.timeline", "blink.user_timing", "v8.execute"] },
  });
  await run();
  return (await readTrace(cdp)).events;
}

function printTrace(events) {
  const main = events.find((event) => event.name === "thread_name" && event.args?.name === "CrRendererMain");
  const onMain = events.filter(
    (event) => event.ph === "X" && (!main || (event.pid === main.pid && event.tid === main.tid)),
  );
  const totals = new Map();
  for (const event of onMain) {
    if (
      ![
        "RunTask",
        "FunctionCall",
        "TimerFire",
        "EventDispatch",
        "UpdateLayoutTree",
        "Layout",
        "Paint",
        "PrePaint",
        "Layerize",
        "UpdateLayer",
        "FireAnimationFrame",
        "RecalculateStyles",
        "CompositeLayers",
        "HitTest",
        "MajorGC",
        "MinorGC",
      ].includes(event.name)
    )
      continue;
    const data = event.args?.data ?? {};
    const label =
      event.name === "TimerFire" || event.name === "EventDispatch" ? `${event.name} ${data.type ?? ""}` : event.name;
    const entry = totals.get(label) ?? { count: 0, micros: 0 };
    entry.count += 1;
    entry.micros += event.dur ?? 0;
    totals.set(label, entry);
  }
  console.log("main thread per key (trace, time includes nested work):");
  for (const [label, { count, micros }] of [...totals].sort((a, b) => b[1].micros - a[1].micros))
    console.log(
      `  ${(micros / 1000 / keys).toFixed(2).padStart(7)} ms/key  ${(count / keys).toFixed(1).padStart(5)} /key  ${label}`,
    );
  // The script entries: which callbacks (timers, listeners, frames) run per key.
  const calls = new Map();
  for (const event of onMain) {
    if (event.name !== "FunctionCall") continue;
    const data = event.args?.data ?? {};
    const where = `${data.functionName || "(anonymous)"} ${String(data.url ?? "").replace(/^.*\//, "")}:${data.lineNumber ?? "?"}:${data.columnNumber ?? "?"}`;
    const entry = calls.get(where) ?? { count: 0, micros: 0 };
    entry.count += 1;
    entry.micros += event.dur ?? 0;
    calls.set(where, entry);
  }
  console.log("script entries per key:");
  for (const [where, { count, micros }] of [...calls].sort((a, b) => b[1].micros - a[1].micros).slice(0, 25))
    console.log(
      `  ${(micros / 1000 / keys).toFixed(2).padStart(7)} ms/key  ${(count / keys).toFixed(1).padStart(5)} /key  ${where}`,
    );
}

try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Network.enable");
  const bridge = watchBridge(cdp);
  await page.goto(door.address);
  await page.getByRole("tree", { name: "Files" }).getByRole("treeitem", { name: fileName, exact: true }).click();
  const lines = page.getByTestId("monaco-host").locator(".view-lines");
  await lines.waitFor();
  await lines.click();
  // The first keys mark the tab unsaved and start what the first edit starts; the figures are for typing on.
  await typeKeys(page);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1000)));
  bridge.reset();
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
  await typeKeys(page);
  const { profile } = await cdp.send("Profiler.stop");
  console.log(`${keys} keys into ${fileName}`);
  console.log("bridge while typing (sent):", Object.fromEntries(bridge.sent));
  console.log("bridge while typing (received):", Object.fromEntries(bridge.received));
  printProfile(profile);
  printTrace(await traced(cdp, () => typeKeys(page)));
} finally {
  await closeBenchDoor({ door, browser });
}
