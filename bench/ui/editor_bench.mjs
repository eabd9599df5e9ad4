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
// Aims: Python markers within 420 ms + 1.5 × the interpreter's start;
// diagnostics through the bridge within 1.2 × the direct figure.

import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const RESOURCES = path.join(ROOT, "build/native/resources");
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

  // Python: the interpreter's bare start, then the check through the page.
  const interpreter = checkedInterpreter();
  const interpreterStarts = [];
  for (let run = 0; run < RUNS; run++) {
    const start = performance.now();
    spawnSync(interpreter, ["-I", "-c", "pass"]);
    interpreterStarts.push(performance.now() - start);
  }
  const checks = await page.evaluate(async (runs) => {
    const layer = window.tovraneInvokeLayer;
    const times = [];
    for (let run = 0; run < runs; run++) {
      const start = performance.now();
      await layer.validatePythonSyntax(`def f(:\n    pass\n# ${run}\n`, "/bench/check.py");
      times.push(performance.now() - start);
    }
    return times;
  }, RUNS);
  const floor = median(interpreterStarts);
  const check = median(checks);
  const aim = DEBOUNCE_MS + 1.5 * floor;
  console.log(
    `python  markers ${ms(DEBOUNCE_MS + check)} (check ${ms(check)}); interpreter start ${ms(floor)}; aim ${ms(aim)}: ${DEBOUNCE_MS + check <= aim ? "met" : "missed"}`,
  );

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
  console.log(
    `lsp     diagnostics through the bridge ${ms(bridgedMedian)}; direct ${ms(directMedian)}; ratio ${(bridgedMedian / directMedian).toFixed(2)} (aim 1.2): ${bridgedMedian <= 1.2 * directMedian ? "met" : "missed"}`,
  );
} finally {
  await closeBenchDoor(bench);
  rmSync(project, { recursive: true, force: true });
}
