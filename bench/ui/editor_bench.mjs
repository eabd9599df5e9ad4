// Editor services against floors measured in the same run, Playwright on the
// test entry behind the real binary:
//   python   the realtime Python check (`validate_python_syntax` through the
//            page) beside one bare start of the interpreter it runs (`python3 -I -c pass`,
//            a version manager's shim resolved as the product does);
//            markers are drawn this long after the 420 ms typing debounce;
//   lsp      the shipped TypeScript server through the stdio bridge and the
//            page's client, from didOpen to the published diagnostics, beside
//            the same server driven directly over stdio by this script.
//
//   npm --prefix ui run build:e2e && node bench/ui/editor_bench.mjs   (after `make build`)
//   EDITOR_BENCH_RUNS and EDITOR_BENCH_LSP_RUNS set the samples (21 and 15).
//
// Product and floor take turns sample by sample, so both see the same
// moments of a loaded machine. Aims: the Python check within 1.5 × the
// interpreter's start (markers 420 ms + that after the last key);
// diagnostics through the bridge within 1.2 × the direct figure.

import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { recordFigure, spread } from "./benchTable.mjs";
import { binaryPath } from "../../e2e/lib/frontDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

// What ships beside the binary the bench runs.
const RESOURCES = path.join(path.dirname(binaryPath()), "resources");
const SERVER = path.join(RESOURCES, "_up_/runtime/lsp/node_modules/typescript-language-server/lib/cli.mjs");
const BRIDGE = path.join(RESOURCES, "lsp-stdio-bridge.cjs");
const DEBOUNCE_MS = 420;
// Samples of each figure; the machine is shared, so medians of many.
const RUNS = Number(process.env.EDITOR_BENCH_RUNS ?? 21);
const LSP_RUNS = Number(process.env.EDITOR_BENCH_LSP_RUNS ?? 15);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

const project = mkdtempSync(path.join(tmpdir(), "tovrane-bench-editor-"));
writeFileSync(path.join(project, "tsconfig.json"), JSON.stringify({ compilerOptions: { strict: true } }));
const documentText = (run) => `export const value${run}: number = "text";\n`;

/** didOpen to publishDiagnostics with the server spoken to directly. */
async function directDiagnostics(run) {
  const child = spawn(process.execPath, [SERVER, "--stdio"], { cwd: project, stdio: ["pipe", "pipe", "ignore"] });
  let buffer = Buffer.alloc(0);
  const waiting = new Map();
  child.stdout.on("data", (bytes) => {
    buffer = Buffer.concat([buffer, bytes]);
    for (;;) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const length = Number(/Content-Length: (\d+)/i.exec(buffer.subarray(0, end).toString())[1]);
      if (buffer.length < end + 4 + length) return;
      const message = JSON.parse(buffer.subarray(end + 4, end + 4 + length).toString());
      buffer = buffer.subarray(end + 4 + length);
      const key = message.id ?? message.method;
      if (message.method === "workspace/configuration" || message.method === "window/workDoneProgress/create")
        send({
          jsonrpc: "2.0",
          id: message.id,
          result: message.method === "workspace/configuration" ? message.params.items.map(() => ({})) : null,
        });
      else if (message.id !== undefined && message.method) send({ jsonrpc: "2.0", id: message.id, result: null });
      waiting.get(key)?.(message);
    }
  });
  const send = (message) => {
    const json = JSON.stringify(message);
    child.stdin.write(`Content-Length: ${Buffer.byteLength(json)}\r\n\r\n${json}`);
  };
  const next = (key) => new Promise((resolve) => waiting.set(key, resolve));
  const root = pathToFileURL(project).href;
  const initialized = next(1);
  send({
    jsonrpc: "2.0",
    id: 1,
    method: "initialize",
    params: {
      processId: null,
      rootUri: root,
      rootPath: project,
      capabilities: {
        textDocument: { publishDiagnostics: { relatedInformation: true } },
        workspace: { configuration: true },
      },
      workspaceFolders: [{ name: "bench", uri: root }],
    },
  });
  await initialized;
  send({ jsonrpc: "2.0", method: "initialized", params: {} });
  const uri = pathToFileURL(path.join(project, `direct${run}.ts`)).href;
  const published = next("textDocument/publishDiagnostics");
  const start = performance.now();
  send({
    jsonrpc: "2.0",
    method: "textDocument/didOpen",
    params: { textDocument: { uri, languageId: "typescript", version: 1, text: documentText(run) } },
  });
  await published;
  const elapsed = performance.now() - start;
  child.kill();
  return elapsed;
}

/**
 * The interpreter the check runs: python3 in PATH's absolute folders, and
 * for a version manager's shim (a script) the interpreter it starts, as the
 * product asks it once; timing the shim would time the manager.
 */
function checkedInterpreter() {
  for (const folder of (process.env.PATH ?? "").split(":").filter((entry) => path.isAbsolute(entry))) {
    const program = path.join(folder, "python3");
    try {
      accessSync(program, constants.X_OK);
    } catch {
      continue;
    }
    if (readFileSync(program).subarray(0, 2).toString() !== "#!") return program;
    const asked = spawnSync(program, ["-I", "-c", "import sys; sys.stdout.write(sys.executable)"], {
      encoding: "utf8",
    });
    return asked.status === 0 && path.isAbsolute(asked.stdout) ? asked.stdout : program;
  }
  return "python3";
}

const bench = await openBenchDoor(undefined, () => rmSync(project, { recursive: true, force: true }));
try {
  const page = await openInvokePage(bench.browser, bench.door);

  // Python: the interpreter's bare start, then the check through the page, taking turns.
  const interpreter = checkedInterpreter();
  const interpreterStarts = [];
  const checks = [];
  for (let run = 0; run < RUNS; run++) {
    const start = performance.now();
    spawnSync(interpreter, ["-I", "-c", "pass"]);
    interpreterStarts.push(performance.now() - start);
    checks.push(
      await page.evaluate(async (run) => {
        const start = performance.now();
        await window.tovraneInvokeLayer.validatePythonSyntax(`def f(:\n    pass\n# ${run}\n`, "/bench/check.py");
        return performance.now() - start;
      }, run),
    );
  }
  const floor = median(interpreterStarts);
  const check = median(checks);
  const checkRatios = checks.map((time, run) => time / interpreterStarts[run]);
  console.log(
    `python  markers ${ms(DEBOUNCE_MS + check)} after the last key (check ${ms(check)}); interpreter start ${ms(floor)}; ` +
      `ratio ${(check / floor).toFixed(2)} (samples ${spread(checkRatios)}; aim 1.5): ${check <= 1.5 * floor ? "met" : "missed"}`,
  );
  recordFigure({
    figure: "Python check (syntax markers)",
    ratio: check / floor,
    low: Math.min(...checkRatios),
    high: Math.max(...checkRatios),
    against: "one start of the interpreter it runs",
    aim: "≤ 1.5",
    detail: `${ms(check)} vs ${ms(floor)}; markers ${ms(DEBOUNCE_MS + check)} after the last key`,
  });

  // TypeScript server: direct, then through the bridge and the page's client.
  const direct = [];
  const bridged = [];
  for (let run = 0; run < LSP_RUNS; run++) {
    direct.push(await directDiagnostics(run));
    bridged.push(
      await page.evaluate(
        async ({ bridge, server, root, run, text }) => {
          const { LspClient, spawn } = window.tovraneLanguageServers;
          let seen = () => {};
          const published = new Promise((resolve) => (seen = resolve));
          const client = new LspClient({
            languageId: "typescript",
            program: "node",
            args: [bridge, server, "--stdio"],
            rootPath: root,
            host: { spawn, setDiagnostics: () => (seen(), true) },
          });
          await client.initialize();
          const start = performance.now();
          await client.openDocument(`file://${root}/bridged${run}.ts`, text);
          await published;
          const elapsed = performance.now() - start;
          client.dispose();
          return elapsed;
        },
        { bridge: BRIDGE, server: SERVER, root: project, run, text: documentText(run) },
      ),
    );
  }
  const directMedian = median(direct);
  const bridgedMedian = median(bridged);
  const bridgedRatios = bridged.map((time, run) => time / direct[run]);
  console.log(
    `lsp     diagnostics through the bridge ${ms(bridgedMedian)}; direct ${ms(directMedian)}; ratio ${(bridgedMedian / directMedian).toFixed(2)} ` +
      `(samples ${spread(bridgedRatios)}; aim 1.2): ${bridgedMedian <= 1.2 * directMedian ? "met" : "missed"}`,
  );
  recordFigure({
    figure: "TypeScript diagnostics (open to published)",
    ratio: bridgedMedian / directMedian,
    low: Math.min(...bridgedRatios),
    high: Math.max(...bridgedRatios),
    against: "the same server over stdio",
    aim: "≤ 1.2",
    detail: `${ms(bridgedMedian)} vs ${ms(directMedian)}`,
  });
} finally {
  await closeBenchDoor(bench);
  rmSync(project, { recursive: true, force: true });
}
