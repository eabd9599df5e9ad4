// Where the wall clock of first interactive goes: loads of the interface
// (navigation -> "File" visible -> click -> "Exit" visible, timed as
// frame_bench.mjs times it) taking turns with the door's one-button page,
// each load's milestones in ms from the navigation's start, and per
// milestone the median and spread over the rounds:
//
//   HTML answered, entry script fetched, the bridge's socket open, the
//   page's first call (its entry evaluated), the settings answer, the
//   launch project's answer, "File" in the document and its frame, the
//   click's pointerdown (when the input was made and when its handler ran:
//   the gap is work queued in front of it), "Exit" in the document and its
//   frame; beside them the bridge's calls and the scripts fetched before
//   the click, and Playwright's own steps (when it saw "File", when its
//   click returned).
//
//   BUILD_DIR=build-bench node bench/ui/frame_path.mjs [rounds] [other binary...]
//
// Other binaries (a build of another branch) load in the same rounds, each
// behind its own door, so their figures compare at the same moments of a
// loaded machine. A tool for finding the slow part; its loads record
// themselves in the page, which costs them a little.

import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { load, median, spread } from "./benchTable.mjs";
import { startFrontDoorForBrowser } from "../../e2e/lib/frontDoor.mjs";
import { interceptFloor } from "./firstInteractiveFloors.mjs";

const rounds = Number(process.argv[2] ?? 9);
const others = process.argv.slice(3);
const { door, browser } = await openBenchDoor();
const doors = [{ label: "ours", door }];
for (const [index, binary] of others.entries()) {
  const saved = process.env.TOVRANE_BINARY;
  process.env.TOVRANE_BINARY = binary;
  const other = await startFrontDoorForBrowser();
  if (saved === undefined) delete process.env.TOVRANE_BINARY;
  else process.env.TOVRANE_BINARY = saved;
  if (other.skip) throw new Error(`${binary}: ${other.skip}`);
  doors.push({ label: `other ${index + 1}`, door: other.door });
}

// In the page before any of its scripts: the socket's frames, the first
// "File" and "Exit" items with the frame after each, the click's input.
function recorder() {
  const seen = { sent: [], received: [], marks: {} };
  Object.defineProperty(window, "__firstInteractivePath", { value: seen });
  const now = () => performance.now();
  const NativeSocket = window.WebSocket;
  const send = NativeSocket.prototype.send;
  NativeSocket.prototype.send = function (text) {
    seen.sent.push([now(), String(text)]);
    return send.call(this, text);
  };
  window.WebSocket = new Proxy(NativeSocket, {
    construct(target, args) {
      const socket = new target(...args);
      seen.marks.socketMade = now();
      socket.addEventListener("open", () => (seen.marks.socketOpen = now()));
      socket.addEventListener("message", (frame) => seen.received.push([now(), String(frame.data)]));
      return socket;
    },
  });
  const item = (name) =>
    [...document.querySelectorAll('[role="menuitem"]')].some((element) => element.textContent.trim() === name);
  const watch = (name, key) => {
    if (seen.marks[key] !== undefined || !item(name)) return;
    seen.marks[key] = now();
    requestAnimationFrame(() => (seen.marks[`${key}Frame`] = now()));
  };
  new MutationObserver(() => {
    watch("File", "file");
    watch("Exit", "exit");
  }).observe(document, { childList: true, subtree: true });
  window.addEventListener(
    "pointerdown",
    (event) => {
      seen.marks.inputMade ??= event.timeStamp;
      seen.marks.inputHandled ??= now();
    },
    { capture: true },
  );
}

// One load of `door` (or of the floor page in its place): the wall time as
// frame_bench.mjs measures it and the milestones.
async function traceLoad(door, floor) {
  const page = await browser.context.newPage();
  try {
    await page.setViewportSize({ width: 1440, height: 960 });
    const cdp = await browser.context.newCDPSession(page);
    if (floor) await interceptFloor(cdp, floor);
    await page.addInitScript(recorder);
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    const started = Date.now();
    await page.goto(door.address, { waitUntil: "commit" });
    const file = page.getByRole("menuitem", { name: "File", exact: true });
    await file.waitFor({ state: "visible" });
    const fileSeen = Date.now();
    await file.click();
    const clicked = Date.now();
    await page.getByRole("menuitem", { name: "Exit" }).waitFor();
    const wall = Date.now() - started;
    // The page's main-thread task time, in ms of processor time, as frame_bench.mjs reads it.
    const { metrics } = await cdp.send("Performance.getMetrics");
    const processor = metrics.find((metric) => metric.name === "TaskDuration").value * 1000;
    const recorded = await page.evaluate(() => {
      const navigation = performance.getEntriesByType("navigation")[0];
      return {
        origin: performance.timeOrigin,
        marks: window.__firstInteractivePath.marks,
        sent: window.__firstInteractivePath.sent,
        received: window.__firstInteractivePath.received,
        htmlAnswered: navigation.responseEnd,
        firstPaint: performance.getEntriesByName("first-paint")[0]?.startTime,
        scripts: performance
          .getEntriesByType("resource")
          .filter((entry) => entry.initiatorType === "script" || entry.name.endsWith(".js"))
          .map((entry) => ({ name: entry.name, start: entry.startTime, end: entry.responseEnd })),
      };
    });
    return { wall, processor, ...recorded, node: { started, fileSeen, clicked } };
  } finally {
    await page.close();
  }
}

// The bridge's calls of one load: [sent, answered, command] in ms.
function calls(load) {
  const waiting = new Map();
  for (const [at, text] of load.sent) {
    for (const line of text.split("\n")) {
      try {
        const message = JSON.parse(line);
        const name = `${message.__module ? `${message.__module}.` : ""}${message.cmd}`;
        waiting.set(message.callback, { sent: at, name: message.event ? `${name} ${message.event}` : name });
      } catch {
        // A frame that is not a call.
      }
    }
  }
  const answered = [];
  for (const [at, text] of load.received) {
    let messages;
    try {
      messages = [JSON.parse(text)].flat();
    } catch {
      continue;
    }
    for (const message of messages) {
      const call = message.kind === "answer" ? waiting.get(message.id) : undefined;
      if (!call) continue;
      answered.push({ ...call, answered: at });
      waiting.delete(message.id);
    }
  }
  for (const call of waiting.values()) answered.push({ ...call, answered: undefined });
  return answered.sort((a, b) => a.sent - b.sent);
}

const PROCESSOR = "main-thread processor ms";

// A load's milestones, in ms from its navigation (and its processor time).
function milestones(load) {
  const { marks } = load;
  const bridge = calls(load);
  const first = bridge.find((call) => call.name !== "__initialized");
  const answer = (name) => bridge.find((call) => call.name === name)?.answered;
  const entry = load.scripts.find((script) => /\/assets\/index-[^/]*\.js$/.test(script.name));
  const node = (at) => at - load.origin;
  return {
    "HTML answered": load.htmlAnswered,
    "entry script fetched": entry?.end,
    "socket made": marks.socketMade,
    "socket open": marks.socketOpen,
    "first call (entry evaluated)": first?.sent,
    "settings answered": answer("read_utf8_text_file"),
    "launch project answered": answer("get_launch_project_path"),
    "first paint": load.firstPaint,
    '"File" in the document': marks.file,
    '"File" frame': marks.fileFrame,
    'Playwright saw "File"': node(load.node.fileSeen),
    "pointerdown made": marks.inputMade,
    "pointerdown handled": marks.inputHandled,
    "Playwright click returned": node(load.node.clicked),
    '"Exit" in the document': marks.exit,
    '"Exit" frame': marks.exitFrame,
    "wall (as frame_bench)": node(load.node.started + load.wall),
    [PROCESSOR]: load.processor,
  };
}

const kinds = [
  ...doors.map(({ label, door }) => ({ label, door, floor: null })),
  { label: "button floor", door, floor: "button" },
];
const loads = new Map(kinds.map((kind) => [kind.label, []]));
try {
  // Each round starts with the next kind, so none always follows the same one.
  for (let round = 0; round < rounds; round += 1)
    for (const kind of [...kinds.slice(round % kinds.length), ...kinds.slice(0, round % kinds.length)])
      loads.get(kind.label).push(await traceLoad(kind.door, kind.floor));

  const fixed = (value) => (value === undefined ? "-" : value.toFixed(0));
  const column = (values) => {
    const known = values.filter((value) => value !== undefined);
    return known.length === 0 ? "-" : spread(known, 0);
  };
  console.log(`first interactive, where the wall clock goes: ${rounds} rounds, load ${load().toFixed(1)}`);
  console.log(`ms from navigation, median (min–max) of the rounds`);
  const table = kinds.map((kind) => loads.get(kind.label).map(milestones));
  const names = Object.keys(table[0][0]);
  console.log(`${"".padEnd(30)}${kinds.map((kind) => kind.label.padEnd(22)).join("")}`);
  for (const name of names)
    console.log(`${name.padEnd(30)}${table.map((rows) => column(rows.map((row) => row[name])).padEnd(22)).join("")}`);
  // The same loads cut into the stretches between milestones the floor also
  // has, each load's own stretch: where the interface's extra time goes.
  console.log(`\nms between milestones, median (min–max) of the rounds`);
  const stages = [
    ["navigation", '"File" in the document'],
    ['"File" in the document', '"File" frame'],
    ['"File" frame', 'Playwright saw "File"'],
    ['Playwright saw "File"', "pointerdown made"],
    ["pointerdown made", "pointerdown handled"],
    ["pointerdown handled", '"Exit" in the document'],
    ['"Exit" in the document', '"Exit" frame'],
    ['"Exit" frame', "wall (as frame_bench)"],
  ];
  for (const [from, to] of stages) {
    const lengths = (rows) =>
      rows.map((row) => (row[to] === undefined ? undefined : row[to] - (from === "navigation" ? 0 : row[from])));
    console.log(`${`${from} -> ${to}`.padEnd(54)}${table.map((rows) => column(lengths(rows)).padEnd(22)).join("")}`);
  }
  const walls = kinds.map((kind) => loads.get(kind.label).map((one) => one.wall));
  const floorWalls = walls.at(-1);
  for (const [index, kind] of kinds.slice(0, -1).entries()) {
    const ratios = walls[index].map((wall, round) => wall / floorWalls[round]);
    console.log(
      `${kind.label}: wall ratio to the one-button page ${(median(walls[index]) / median(floorWalls)).toFixed(2)} ` +
        `(rounds ${spread(ratios)})`,
    );
  }
  // The median load's bridge calls and scripts, for the order of the waits.
  for (const [index, kind] of kinds.slice(0, -1).entries()) {
    const sorted = [...loads.get(kind.label)].sort((a, b) => a.wall - b.wall);
    const middle = sorted[Math.floor(sorted.length / 2)];
    const clickAt = middle.marks.inputHandled ?? Infinity;
    console.log(`\n${kind.label}, the median load (${middle.wall} ms): calls and scripts before the click's handler`);
    const lines = [];
    for (const call of calls(middle))
      if (call.sent < clickAt) lines.push([call.sent, `call ${call.name} answered at ${fixed(call.answered)}`]);
    for (const script of middle.scripts)
      if (script.start < clickAt)
        lines.push([
          script.start,
          `script ${script.name.replace(/^.*\/assets\//, "")} fetched at ${fixed(script.end)}`,
        ]);
    for (const [name, at] of Object.entries(milestones(middle)))
      if (at !== undefined && name !== PROCESSOR) lines.push([at, `— ${name}`]);
    lines.sort((a, b) => a[0] - b[0]);
    for (const [at, line] of lines) console.log(`${fixed(at).padStart(6)}  ${line}`);
  }
} finally {
  for (const { door: other } of doors.slice(1)) await other.stop();
  await closeBenchDoor({ door, browser });
}
