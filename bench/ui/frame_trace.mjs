// One traced load of the interface: what happens between navigation and the
// title bar's first interactive moment, in ms from the navigation's start —
// requests and their sizes, script compile and evaluation, the bridge's socket
// handshake and round trips (with their command names), layout and paint. A
// tool for finding the slow part, not a figure to compare: run frame_bench.mjs
// for those.
//
//   BUILD_DIR=build-bench node bench/ui/frame_trace.mjs [loads]
//
// The first loads warm the browser's cache as a user's second start does;
// the last one is traced.

import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { readTrace } from "./cdpTrace.mjs";

const loads = Number(process.argv[2] ?? 3);
const { door, browser } = await openBenchDoor();

async function load(traced) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  const cdp = await browser.context.newCDPSession(page);
  const frames = [];
  const requests = new Map();
  if (traced) {
    await cdp.send("Network.enable");
    cdp.on("Network.requestWillBeSent", (event) =>
      requests.set(event.requestId, { url: event.request.url, start: event.timestamp }),
    );
    cdp.on("Network.responseReceived", (event) => {
      const request = requests.get(event.requestId);
      if (request) request.cached = event.response.fromDiskCache || event.response.fromMemoryCache;
    });
    cdp.on("Network.loadingFinished", (event) => {
      const request = requests.get(event.requestId);
      if (request) Object.assign(request, { end: event.timestamp, bytes: event.encodedDataLength });
    });
    cdp.on("Network.webSocketWillSendHandshakeRequest", (event) =>
      frames.push({ at: event.timestamp, socket: "handshake sent" }),
    );
    cdp.on("Network.webSocketHandshakeResponseReceived", (event) =>
      frames.push({ at: event.timestamp, socket: "handshake answered" }),
    );
    cdp.on("Network.webSocketFrameSent", (event) =>
      frames.push({ at: event.timestamp, sent: event.response.payloadData }),
    );
    cdp.on("Network.webSocketFrameReceived", (event) =>
      frames.push({ at: event.timestamp, received: event.response.payloadData }),
    );
    await cdp.send("Tracing.start", {
      transferMode: "ReturnAsStream",
      traceConfig: {
        includedCategories: ["devtools.timeline", "v8.execute", "v8", "blink.user_timing", "loading", "blink"],
      },
    });
  }
  const started = Date.now();
  await page.goto(door.address, { waitUntil: "commit" });
  const file = page.getByRole("menuitem", { name: "File", exact: true });
  await file.waitFor({ state: "visible" });
  await file.click();
  await page.getByRole("menuitem", { name: "Exit" }).waitFor();
  const wall = Date.now() - started;
  if (!traced) {
    await page.close();
    return wall;
  }
  const navigationStart = await page.evaluate(() => performance.timeOrigin);
  const origin = await page.evaluate(() => performance.timing.navigationStart);
  const { events } = await readTrace(cdp);
  const start = events.find((event) => event.name === "navigationStart" || event.name === "TracingStartedInBrowser");
  const navigation = events.filter((event) => event.name === "navigationStart").at(-1) ?? start;
  const zero = navigation.ts;
  const ms = (ts) => ((ts - zero) / 1000).toFixed(1);
  const lines = [];
  const shortUrl = (url) => url.replace(/^https?:\/\/[^/]+/, "").replace(/\?token=.*/, "?token=…");
  // Network timestamps are seconds on the same monotonic clock the trace counts in microseconds.
  for (const request of requests.values()) {
    lines.push([
      request.start * 1e6,
      `request ${shortUrl(request.url)} ${request.bytes ?? "?"} B${request.cached ? " (cache)" : ""} until ${request.end ? ms(request.end * 1e6) : "?"}`,
    ]);
  }
  const pending = new Map();
  for (const frame of frames) {
    if (!frame.sent) continue;
    // The calls of one turn of the page leave together, one a line.
    for (const line of frame.sent.split("\n")) {
      const message = JSON.parse(line);
      pending.set(message.callback, {
        at: frame.at,
        cmd: `${message.__module ? message.__module + "." : ""}${message.cmd}`,
      });
    }
  }
  for (const frame of frames) if (frame.socket) lines.push([frame.at * 1e6, `socket ${frame.socket}`]);
  for (const frame of frames) {
    if (!frame.received) continue;
    const message = JSON.parse(frame.received);
    const call = message.kind === "answer" ? pending.get(message.id) : undefined;
    if (!call) continue;
    lines.push([call.at * 1e6, `bridge ${call.cmd} answered at ${ms(frame.at * 1e6)}`]);
    pending.delete(message.id);
  }
  for (const call of pending.values()) lines.push([call.at * 1e6, `bridge ${call.cmd} (answer not matched)`]);
  const main = events.filter((event) => event.ph === "X" && event.dur >= 1000 && event.ts >= zero);
  const names = new Set([
    "ParseHTML",
    "EvaluateScript",
    "v8.compileModule",
    "v8.evaluateModule",
    "v8.compile",
    "FunctionCall",
    "Layout",
    "UpdateLayoutTree",
    "Paint",
    "ParseAuthorStyleSheet",
    "RunTask",
    "TimerFire",
    "FireAnimationFrame",
    "EventDispatch",
    "v8.run",
    "CompileScript",
    "v8.produceModuleCache",
  ]);
  for (const event of main) {
    if (!names.has(event.name)) continue;
    const data = event.args?.data ?? event.args?.beginData ?? {};
    const what = data.url ? shortUrl(data.url) : data.functionName || data.type || "";
    const processor = event.tdur === undefined ? "" : ` (processor ${(event.tdur / 1000).toFixed(1)} ms)`;
    lines.push([event.ts, `${event.name} ${what} ${(event.dur / 1000).toFixed(1)} ms${processor}`]);
  }
  for (const event of events.filter((event) => event.ph === "R" || event.ph === "I" || event.ph === "n")) {
    if (
      [
        "firstPaint",
        "firstContentfulPaint",
        "domContentLoadedEventEnd",
        "loadEventEnd",
        "MarkDOMContent",
        "MarkLoad",
        "firstMeaningfulPaint",
      ].includes(event.name) &&
      event.ts >= zero
    )
      lines.push([event.ts, `mark ${event.name}`]);
  }
  lines.sort((a, b) => a[0] - b[0]);
  for (const [ts, line] of lines) console.log(`${ms(ts).padStart(8)}  ${line}`);
  console.log(`wall to interactive ${wall} ms (timeOrigin ${navigationStart}, ${origin})`);
  await page.close();
  return wall;
}

try {
  for (let index = 1; index < loads; index += 1) console.log(`warm load ${await load(false)} ms`);
  await load(true);
} finally {
  await closeBenchDoor({ door, browser });
}
