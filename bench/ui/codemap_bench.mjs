// Code map: a 10,000-line TypeScript file and a 5 MB JSON document mapped by
// the real
// worker (bundled by Vite as the interface bundles it) and drawn by the pane,
// timed from the request to the boxes on screen, with the longest main-thread
// task meanwhile. The worker's own time is set against the TypeScript
// compiler's parse of the same file (tsc --noEmit --extendedDiagnostics, its
// "Parse time"), measured in the same run. The map reads script files only,
// and plain data has no functions to map: the JSON document as the default
// export of a .ts file maps to no items (the pane's note is drawn), so the
// same rows are also timed handed out by functions, which the map draws.
//
//   node bench/ui/codemap_bench.mjs

import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../../e2e/lib/browser.mjs";
import { serveBundlePage } from "./bundlePage.mjs";
import { recordFigure } from "./benchTable.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "..", "..", "ui");
const out = path.join(here, ".build", "code-map");
const RUNS = 5;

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

/** The compiler's own parse time of the file, in ms (the median of a few runs). */
function tscParseMs(file) {
  const tsc = path.join(ui, "node_modules", "typescript", "bin", "tsc");
  const samples = [];
  for (let round = 0; round < 3; round += 1) {
    // Without the library the check reports missing globals; only the parse time is read.
    const output = spawnSync(
      process.execPath,
      [tsc, "--noEmit", "--extendedDiagnostics", "--noLib", "--noResolve", "--skipLibCheck", file],
      { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 },
    ).stdout;
    const seconds = Number(/Parse time:\s+([\d.]+)s/.exec(output)?.[1]);
    samples.push(seconds * 1000);
  }
  return samples.sort((a, b) => a - b)[1];
}

const { build } = await import(createRequire(path.join(ui, "package.json")).resolve("vite"));
await build({
  root: ui,
  configFile: false,
  logLevel: "warn",
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    outDir: out,
    emptyOutDir: true,
    lib: {
      entry: path.join(ui, "src/testing/codeMapBench.tsx"),
      formats: ["es"],
      fileName: () => "bench.js",
    },
  },
});

const cases = [
  ["10,000-line TypeScript file", "store.ts", typescriptFile()],
  ["5 MB JSON document (data only: no items to map)", "data.ts", jsonFile()],
  ["5 MB JSON document handed out by functions", "pages.ts", jsonPagesFile()],
];
const scratch = mkdtempSync(path.join(tmpdir(), "tovrane-codemap-bench-"));
const parse = {};
for (const [name, file, text] of cases) {
  writeFileSync(path.join(scratch, file), text);
  parse[name] = tscParseMs(path.join(scratch, file));
}
rmSync(scratch, { recursive: true, force: true });

const server = await serveBundlePage(out, { stylesheet: "tovrane-ui.css" });
const browser = await openBrowser();

try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(server.address);
  await page.waitForFunction(() => window.tovraneCodeMapBench);
  for (const [name, file, text] of cases) {
    const figure = await page.evaluate(
      async ({ file, text, runs }) => {
        // The longest main-thread task, seen as the longest gap between turns of a message loop
        // (the browser's own long-task report is not there without a display).
        const watchGaps = () => {
          const channel = new MessageChannel();
          let last = performance.now();
          let longest = 0;
          let running = true;
          channel.port1.onmessage = () => {
            const now = performance.now();
            longest = Math.max(longest, now - last);
            last = now;
            if (running) channel.port2.postMessage(0);
          };
          channel.port2.postMessage(0);
          return () => {
            running = false;
            return longest;
          };
        };
        const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
        const maps = [];
        const gaps = [];
        const draws = [];
        let last;
        for (let round = 0; round < runs; round += 1) {
          await new Promise((resolve) => setTimeout(resolve, 200));
          // A changed last line each round, so the worker's one-entry cache does not answer.
          const source = `${text}\n// ${round}`;
          const stop = watchGaps();
          last = await window.tovraneCodeMapBench.mapAndDraw(file, source);
          await new Promise((resolve) => setTimeout(resolve, 20));
          gaps.push(stop());
          maps.push(last.mapMs);
          draws.push(last.drawnMs);
        }
        return { ...last, mapMs: median(maps), drawnMs: median(draws), longestTask: median(gaps) };
      },
      { file, text, runs: RUNS },
    );
    const ratio = figure.mapMs / parse[name];
    console.log(
      `code map of a ${name}: pane drawn in ${figure.drawnMs.toFixed(0)} ms (worker answer ${figure.mapMs.toFixed(0)} ms, ` +
        `${figure.nodes} nodes, ${figure.boxes} boxes drawn${figure.truncated ? ", truncated" : ""}${figure.error ? `, error: ${figure.error}` : ""}); ` +
        `longest main-thread task ${figure.longestTask.toFixed(0)} ms (aim: at most 50); ` +
        `worker ${ratio.toFixed(1)}x tsc --noEmit's parse of the same file (${parse[name].toFixed(0)} ms) (median of ${RUNS})`,
    );
    recordFigure({
      figure: `code map of a ${name}`,
      ratio,
      against: "tsc's parse of the same file",
      detail: `${figure.mapMs.toFixed(0)} vs ${parse[name].toFixed(0)} ms; longest task ${figure.longestTask.toFixed(0)} ms (aim 50)`,
    });
  }
} finally {
  await browser.close();
  server.close();
}
