// A large command answer through the real web door: `get_all_workspace_items`
// over a generated tree of 2,000 folders × 40 files, timed in the page from
// the call to the parsed answer (the shipped invoke layer), round by round in
// the same run against two floors:
// - Node's own JSON.stringify + JSON.parse of the same answer (the issue's
//   ratio: the answer should cost about what its JSON text costs);
// - a bare loopback WebSocket server in this process sending the same bytes
//   in one message to a blank page of the same browser, which parses them the
//   same way (the transport floor: what any socket to this browser costs).
// Beside the ratio stands the floor a door that writes its answer before
// sending it cannot go below: the bare socket plus Node's stringify of the
// same value (what writing the text costs). A door that sends while it
// writes can come down to the bare socket alone.
// The door's time is split into the wait for the message (the back end's
// work, the socket and the browser's receive) and the page's parse of it;
// the back end's own work is also read as the CPU time its process spent on
// the call, which a loaded machine stretches in wall time but not in CPU.
//
//   npm --prefix ui run build:e2e && node bench/ui/answer_bench.mjs [rounds, default 9]   (after `make build`)
//
// Aim: ratio at most 1.2.

import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";

const ROUNDS = Number(process.argv[2] ?? 9);
const FOLDERS = 2000;
const FILES = 40;
// Messages at least this long are the answer; the hook keeps the last one.
const LARGE = 1 << 20;

const scratch = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-answer-")));
const tree = path.join(scratch, "tree");
for (let folder = 0; folder < FOLDERS; folder++) {
  const at = path.join(tree, `folder-${String(folder).padStart(4, "0")}`);
  mkdirSync(at, { recursive: true });
  for (let file = 0; file < FILES; file++) writeFileSync(path.join(at, `file-${String(file).padStart(2, "0")}.ts`), "");
}

/** CPU time, in ms, the process has spent so far (user and system). */
function cpuTime(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  // utime and stime, fields 14 and 15 of the line, in clock ticks of 10 ms.
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

/**
 * A loopback server with a blank page and a WebSocket that answers every
 * message from the page with `payload`, whole, in one frame.
 * @param {Buffer} payload
 */
async function startFloorServer(payload) {
  const header =
    payload.length < 65536 ? Buffer.from([0x81, 126, payload.length >> 8, payload.length & 255]) : Buffer.alloc(10);
  if (payload.length >= 65536) {
    header[0] = 0x81;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<!doctype html><title>floor</title>");
  });
  server.on("upgrade", (request, socket) => {
    const accept = createHash("sha1")
      .update(`${request.headers["sec-websocket-key"]}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest("base64");
    socket.setNoDelay(true);
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    // The page sends one short text message per round and waits for the answer.
    socket.on("data", (chunk) => {
      if ((chunk[0] & 0x0f) !== 0x1) return socket.end();
      socket.cork();
      socket.write(header);
      socket.write(payload);
      socket.uncork();
    });
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  return { address: `http://127.0.0.1:${port}/`, socket: `ws://127.0.0.1:${port}/socket`, close: () => server.close() };
}

const bench = await openBenchDoor(undefined, () => rmSync(scratch, { recursive: true, force: true }));
let floorServer;
try {
  const page = await bench.browser.context.newPage();
  // Notes when the page's socket hands over a large message, before the
  // shell's own handler parses it.
  await page.addInitScript((large) => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (event) => {
          if (typeof event.data !== "string" || event.data.length < large) return;
          window.__arrivedAt = performance.now();
          window.__lastLarge = event.data;
        });
      }
    };
  }, LARGE);
  await openInvokePage(bench.browser, bench.door, { page });
  // The whole tree read into the window's index, as an explorer that opened every folder.
  const entries = await page.evaluate(async (root) => {
    const layer = window.tovraneInvokeLayer;
    await layer.invoke("set_workspace_root", { path: root });
    await layer.invoke("init_workspace_indexer");
    const folders = (await layer.invoke("get_folder_contents", { path: root })).filter((entry) => entry.is_dir);
    await Promise.all(folders.map((entry) => layer.invoke("get_folder_contents", { path: entry.path })));
    const items = await layer.invoke("get_all_workspace_items");
    return items.length;
  }, tree);
  // The message exactly as the door sent it.
  const frame = await page.evaluate(() => window.__lastLarge);
  const value = JSON.parse(frame).value;
  floorServer = await startFloorServer(Buffer.from(frame));
  const blank = await bench.browser.context.newPage();
  await blank.goto(floorServer.address);
  await blank.evaluate(async (address) => {
    const socket = new WebSocket(address);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    window.__floorSocket = socket;
  }, floorServer.socket);

  const rows = {
    door: [],
    arrival: [],
    pageParse: [],
    backEnd: [],
    bare: [],
    bareArrival: [],
    node: [],
    stringify: [],
    floor: [],
  };
  const ratios = { node: [], bare: [] };
  const loadBefore = load();
  for (let round = -1; round < ROUNDS; round++) {
    const cpuBefore = cpuTime(bench.door.pid);
    const through = await page.evaluate(async () => {
      window.__arrivedAt = undefined;
      const start = performance.now();
      const items = await window.tovraneInvokeLayer.invoke("get_all_workspace_items");
      const elapsed = performance.now() - start;
      if (!(items.length > 0) || window.__arrivedAt === undefined) return null;
      const arrival = window.__arrivedAt - start;
      // The page's parse of the same text, on its own.
      const parseStart = performance.now();
      JSON.parse(window.__lastLarge);
      return { elapsed, arrival, parse: performance.now() - parseStart };
    });
    if (through === null) throw new Error("the answer came back empty");
    const backEnd = cpuTime(bench.door.pid) - cpuBefore;
    const bare = await blank.evaluate(async () => {
      const socket = window.__floorSocket;
      const start = performance.now();
      const text = await new Promise((resolve) => {
        socket.onmessage = (event) => resolve(event.data);
        socket.send("go");
      });
      const arrival = performance.now() - start;
      const parsed = JSON.parse(text);
      const elapsed = performance.now() - start;
      return parsed.value.length > 0 ? { elapsed, arrival } : null;
    });
    if (bare === null) throw new Error("the bare socket's answer came back empty");
    const start = performance.now();
    const text = JSON.stringify(value);
    const written = performance.now() - start;
    const copy = JSON.parse(text);
    const own = performance.now() - start;
    if (copy.length !== value.length) throw new Error("the floor's copy lost entries");
    if (round < 0) continue; // the first round warms all three
    rows.door.push(through.elapsed);
    rows.arrival.push(through.arrival);
    rows.pageParse.push(through.parse);
    rows.backEnd.push(backEnd);
    rows.bare.push(bare.elapsed);
    rows.bareArrival.push(bare.arrival);
    rows.node.push(own);
    rows.stringify.push(written);
    rows.floor.push(bare.elapsed + written);
    ratios.node.push(through.elapsed / own);
    ratios.bare.push(through.elapsed / bare.elapsed);
  }
  const ratio = median(rows.door) / median(rows.node);
  const bareRatio = median(rows.door) / median(rows.bare);
  console.log(
    `large answer: get_all_workspace_items, ${entries} entries, ${(frame.length / 1e6).toFixed(1)} MB, ` +
      `${ROUNDS} rounds interleaved (load ${loadBefore.toFixed(1)} to ${load().toFixed(1)})`,
  );
  console.log(`  through the web door   ${spread(rows.door, 1)} ms`);
  console.log(`    call to message      ${spread(rows.arrival, 1)} ms`);
  console.log(`    page's parse alone   ${spread(rows.pageParse, 1)} ms`);
  // Read in ticks of 10 ms: the mean says more than the median.
  const backEndMean = rows.backEnd.reduce((sum, each) => sum + each, 0) / rows.backEnd.length;
  console.log(`    back end's CPU       ${spread(rows.backEnd, 0)} ms, mean ${backEndMean.toFixed(1)}`);
  console.log(`  bare loopback socket   ${spread(rows.bare, 1)} ms`);
  console.log(`    send to message      ${spread(rows.bareArrival, 1)} ms`);
  console.log(`  Node stringify + parse ${spread(rows.node, 1)} ms`);
  console.log(`    stringify alone      ${spread(rows.stringify, 1)} ms`);
  console.log(`  bare socket + stringify ${spread(rows.floor, 1)} ms`);
  console.log(
    `  ratio ${ratio.toFixed(2)} (rounds' ratios ${spread(ratios.node)}; aim at most 1.2): ${ratio <= 1.2 ? "met" : "missed"}`,
  );
  console.log(
    `  floor for a door that writes before it sends: ${(median(rows.floor) / median(rows.node)).toFixed(2)} ` +
      `(bare socket + stringify); for one that sends while it writes: ` +
      `${(median(rows.bare) / median(rows.node)).toFixed(2)} (bare socket)`,
  );
  console.log(
    `  to the bare socket ${bareRatio.toFixed(2)} (rounds' ratios ${spread(ratios.bare)}); ` +
      `the bare socket to Node ${(median(rows.bare) / median(rows.node)).toFixed(2)}`,
  );
  recordFigure({
    figure: "large answer (18 MB, web door)",
    ratio,
    low: Math.min(...ratios.node),
    high: Math.max(...ratios.node),
    against: "Node JSON.stringify+parse",
    aim: "≤ 1.2",
    detail: `${median(rows.door).toFixed(0)} vs ${median(rows.node).toFixed(0)} ms`,
  });
  recordFigure({
    figure: "large answer (18 MB, web door)",
    ratio: bareRatio,
    low: Math.min(...ratios.bare),
    high: Math.max(...ratios.bare),
    against: "bare loopback WebSocket, same browser",
    detail: `${median(rows.door).toFixed(0)} vs ${median(rows.bare).toFixed(0)} ms`,
  });
} finally {
  floorServer?.close();
  await closeBenchDoor(bench);
  rmSync(scratch, { recursive: true, force: true });
}
