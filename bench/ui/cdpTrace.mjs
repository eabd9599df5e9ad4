// A Chromium performance trace of a stretch of a benchmark, for finding where
// a page's main thread spends its time: the trace is written whole (DevTools'
// Performance panel opens it) and summed by event, each event's own time
// without the events inside it.

import { writeFileSync } from "node:fs";

const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "v8.execute",
  "v8",
  "blink",
  "blink.user_timing",
  "cc",
  "gpu",
];

/** Starts tracing on a CDP session of the page. */
export async function startTrace(cdp) {
  await cdp.send("Tracing.start", { transferMode: "ReturnAsStream", traceConfig: { includedCategories: CATEGORIES } });
}

/**
 * Ends a trace started with `transferMode: "ReturnAsStream"` and reads it
 * back: its text as Chromium wrote it, and its events.
 */
export async function readTrace(cdp) {
  const ended = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await ended;
  const chunks = [];
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    chunks.push(chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString() : chunk.data);
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  const text = chunks.join("");
  const parsed = JSON.parse(text);
  return { text, events: parsed.traceEvents ?? parsed };
}

/** Ends the trace, writes it to `file` and prints the page's main-thread time by event. */
export async function endTrace(cdp, file, { top = 20 } = {}) {
  const { text, events } = await readTrace(cdp);
  writeFileSync(file, text);

  // The renderer's main thread with the most work is the page's.
  const mains = new Set(
    events
      .filter((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain")
      .map((event) => `${event.pid}:${event.tid}`),
  );
  const busy = new Map();
  for (const event of events) {
    const thread = `${event.pid}:${event.tid}`;
    if (event.ph === "X" && mains.has(thread)) busy.set(thread, (busy.get(thread) ?? 0) + (event.dur ?? 0));
  }
  const main = [...busy.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  const slices = events
    .filter((event) => event.ph === "X" && `${event.pid}:${event.tid}` === main && event.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const own = new Map();
  const stack = [];
  let total = 0;
  for (const slice of slices) {
    while (stack.length > 0 && stack[stack.length - 1].end <= slice.ts) stack.pop();
    const parent = stack[stack.length - 1];
    if (parent) own.set(parent.name, (own.get(parent.name) ?? 0) - slice.dur);
    else total += slice.dur;
    own.set(slice.name, (own.get(slice.name) ?? 0) + slice.dur);
    stack.push({ name: slice.name, end: slice.ts + slice.dur });
  }
  console.log(`trace: ${file}; the page's main thread busy ${(total / 1000).toFixed(0)} ms, by event (own time):`);
  for (const [name, time] of [...own.entries()].sort((a, b) => b[1] - a[1]).slice(0, top)) {
    console.log(`  ${(time / 1000).toFixed(1).padStart(8)} ms  ${name}`);
  }
}
