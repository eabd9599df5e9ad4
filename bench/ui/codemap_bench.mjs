// Code map: a 10,000-line TypeScript file and a 5 MB JSON document mapped by
// the real worker (bundled by Vite as the interface bundles it) and drawn by
// the pane, timed from the request to the boxes on screen. The worker's own
// time is set against the TypeScript compiler's parse of the same file (tsc
// --noEmit --extendedDiagnostics, its "Parse time"), the two taken in turn
// in each round. A tsc process parses with a cold compiler while the worker
// is warm after its first map, so the same parse made by a warm compiler in
// this process is printed beside it; a first round that is not counted
// warms both. The longest main-thread task is read from the browser's
// trace of each round (every task from the request until the pane has drawn
// all its boxes), with the part of it the thread spent on the CPU: on a
// loaded machine the rest is time the thread waited to run. The map reads
// script files only, and plain data has no functions to map: the JSON
// document as the default export of a .ts file maps to no items (the pane's
// note is drawn), so the same rows are also timed handed out by functions,
// which the map draws.
//
//   node bench/ui/codemap_bench.mjs        (CODEMAP_BENCH_ROUNDS, default 5)

import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../../e2e/lib/browser.mjs";
import { buildBenchBundle, serveBundlePage } from "./bundlePage.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "..", "..", "ui");
const out = path.join(here, ".build", "code-map");
const ROUNDS = Number(process.env.CODEMAP_BENCH_ROUNDS ?? 5);
/** The mark the bench page sets as it asks for the map. */
const REQUEST_MARK = "code-map-request";

function typescriptFile() {
  const lines = ['import { request } from "./http";', ""];
  for (let block = 0; lines.length < 10_000; block += 1) {
    lines.push(
      `export class Store${block} {`,
      `  private items: number[] = [];`,
      `  load(limit: number): number[] {`,
      `    const rows = this.parse(limit);`,
      `    if (rows.length == limit) { return rows; }`,
      `    return rows.filter((row) => row > ${block});`,
      `  }`,
      `  parse(limit: number): number[] {`,
      `    return this.items.slice(0, limit);`,
      `  }`,
      `}`,
      `export async function fetch${block}(id: string): Promise<number[]> {`,
      `  const store = new Store${block}();`,
      `  const answer = await request.get(\`/api/items/\${id}\`);`,
      `  helper${block}(answer);`,
      `  return store.load(${block});`,
      `}`,
      `function helper${block}(value: unknown): void {`,
      `  console.log(value);`,
      `}`,
    );
  }
  return lines.slice(0, 10_000).join("\n");
}

function jsonRows() {
  const rows = [];
  let size = 0;
  for (let index = 0; size < 5 * 1024 * 1024; index += 1) {
    const row = JSON.stringify({
      id: index,
      name: `item ${index}`,
      tags: ["a", "b", "c"],
      price: index * 1.5,
      active: index % 2 === 0,
    });
    rows.push(row);
    size += row.length + 2;
  }
  return rows;
}

const jsonFile = () => `export default [\n${jsonRows().join(",\n")}\n];\n`;

/** The same rows, 60 to a function, each page calling the one before. */
function jsonPagesFile() {
  const rows = jsonRows();
  const parts = [];
  for (let page = 0; page * 60 < rows.length; page += 1) {
    const previous = page > 0 ? `page${page - 1}().length + ` : "";
    parts.push(
      `export function page${page}() {`,
      `  const rows = [\n${rows.slice(page * 60, page * 60 + 60).join(",\n")}\n  ];`,
      `  return rows.slice(${previous}0);`,
      `}`,
    );
  }
  return `${parts.join("\n")}\n`;
}

/** The compiler's own parse time of the file, in ms. */
function tscParseMs(file) {
  const tsc = path.join(ui, "node_modules", "typescript", "bin", "tsc");
  // Without the library the check reports missing globals; only the parse time is read.
  const output = spawnSync(
    process.execPath,
    [tsc, "--noEmit", "--extendedDiagnostics", "--noLib", "--noResolve", "--skipLibCheck", file],
    { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 },
  ).stdout;
  const seconds = Number(/Parse time:\s+([\d.]+)s/.exec(output)?.[1]);
  if (!Number.isFinite(seconds)) throw new Error(`tsc printed no parse time for ${file}`);
  return seconds * 1000;
}

const typescript = createRequire(path.join(ui, "package.json"))("typescript");

/** The same parse by a warm compiler in this process, in ms. */
function warmParseMs(file, text) {
  const started = performance.now();
  typescript.createSourceFile(file, text, typescript.ScriptTarget.Latest, false, typescript.ScriptKind.TS);
  return performance.now() - started;
}

/** The longest task of the page's main thread from the request mark on: wall and CPU ms. */
function longestTask(events) {
  const mainThreads = new Set(
    events
      .filter((event) => event.name === "thread_name" && event.args?.name === "CrRendererMain")
      .map((event) => `${event.pid}:${event.tid}`),
  );
  const mark = events.find((event) => event.name === REQUEST_MARK);
  if (!mark) throw new Error("the trace has no request mark");
  let longest = { wall: 0, cpu: 0 };
  for (const event of events) {
    if (event.ph !== "X" || (event.name !== "RunTask" && event.name !== "ThreadControllerImpl::RunTask")) continue;
    if (!mainThreads.has(`${event.pid}:${event.tid}`) || event.ts + event.dur < mark.ts) continue;
    if (event.dur / 1000 > longest.wall) longest = { wall: event.dur / 1000, cpu: (event.tdur ?? event.dur) / 1000 };
  }
  return longest;
}

/** Runs one round in the page under the browser's tracing. */
async function tracedRound(page, cdp, file, round) {
  await page.evaluate(() => window.tovraneCodeMapBench.clear());
  const events = [];
  const collect = (chunk) => events.push(...chunk.value);
  cdp.on("Tracing.dataCollected", collect);
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", {
    categories: "toplevel,blink.user_timing,__metadata",
    transferMode: "ReportEvents",
  });
  const figure = await page.evaluate(
    async ({ file, round }) => {
      const answer = await window.tovraneCodeMapBench.mapAndDraw(file, round);
      // A frame after the last box, so its painting is in the trace too.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 20)));
      return answer;
    },
    { file, round },
  );
  await cdp.send("Tracing.end");
  await complete;
  cdp.off("Tracing.dataCollected", collect);
  return { ...figure, longest: longestTask(events) };
}

await buildBenchBundle("src/testing/codeMapBench.tsx", out);

const cases = [
  ["10,000-line TypeScript file", "store.ts", typescriptFile()],
  ["5 MB JSON document (data only: no items to map)", "data.ts", jsonFile()],
  ["5 MB JSON document handed out by functions", "pages.ts", jsonPagesFile()],
];
const scratch = mkdtempSync(path.join(tmpdir(), "tovrane-codemap-bench-"));
const server = await serveBundlePage(out, { stylesheet: "tovrane-ui.css" });
const browser = await openBrowser();

try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(server.address);
  await page.waitForFunction(() => window.tovraneCodeMapBench);
  const cdp = await page.context().newCDPSession(page);
  const rounds = new Map(cases.map(([name]) => [name, []]));
  for (const [, file, text] of cases) writeFileSync(path.join(scratch, file), text);
  // Each round takes every case in turn, the compiler's parse beside the map, so both meet the same load.
  for (let round = -1; round < ROUNDS; round += 1)
    for (const [name, file, text] of cases) {
      const parseMs = round >= 0 ? tscParseMs(path.join(scratch, file)) : 0;
      const warmMs = warmParseMs(file, `${text}\n// ${round}`);
      await page.evaluate((text) => window.tovraneCodeMapBench.hold(text), text);
      const figure = await tracedRound(page, cdp, file, round);
      if (figure.error) throw new Error(`${name}: ${figure.error}`);
      if (round >= 0)
        rounds.get(name).push({
          ...figure,
          parseMs,
          warmMs,
          ratio: figure.mapMs / parseMs,
          warmRatio: figure.mapMs / warmMs,
          load: load(),
        });
    }
  for (const [name] of cases) {
    const list = rounds.get(name);
    const last = list[list.length - 1];
    const of = (key) => list.map((entry) => entry[key]);
    const ratios = of("ratio");
    const walls = list.map((entry) => entry.longest.wall);
    const cpus = list.map((entry) => entry.longest.cpu);
    const loads = of("load");
    console.log(
      `code map of a ${name}: worker ${spread(ratios)}x tsc --noEmit's parse of the same file ` +
        `(${median(of("mapMs")).toFixed(0)} vs ${median(of("parseMs")).toFixed(0)} ms), ` +
        `${spread(of("warmRatio"))}x a warm compiler's parse (${median(of("warmMs")).toFixed(0)} ms); ` +
        `first boxes ${median(of("drawnMs")).toFixed(0)} ms, all ${median(of("settledMs")).toFixed(0)} ms ` +
        `(${last.nodes} nodes, ${last.boxes} boxes drawn${last.truncated ? ", truncated" : ""}); ` +
        `longest main-thread task ${spread(walls, 0)} ms, on the CPU ${spread(cpus, 0)} ms (aim: at most 50); ` +
        `median of ${ROUNDS} rounds, load ${spread(loads, 1)}`,
    );
    recordFigure({
      figure: `code map of a ${name}`,
      ratio: median(ratios),
      low: Math.min(...ratios),
      high: Math.max(...ratios),
      against: "tsc's parse of the same file",
      detail:
        `${median(of("mapMs")).toFixed(0)} vs ${median(of("parseMs")).toFixed(0)} ms; ` +
        `${median(of("warmRatio")).toFixed(2)}x a warm parse; longest task ${median(walls).toFixed(0)} ms (${median(cpus).toFixed(0)} on the CPU; aim 50)`,
      load: median(loads),
    });
  }
} finally {
  await browser.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
