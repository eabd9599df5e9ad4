import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LspClient, documentLanguageId, frame, redact, type LspHost } from "./lspClient";
import { LspManager, RETRY_AFTER_MS, type ManagerDeps } from "./lspManager";
import { pathOfUri, fileUriOf } from "./uris";

type Handlers = Parameters<LspHost["spawn"]>[4];

/** A server process the test speaks for: what the client wrote, and its output. */
function fakeHost(options: { fail?: boolean; answerInitialize?: boolean } = {}) {
  const processes: { handlers: Handlers; written: unknown[]; killed: boolean; program: string }[] = [];
  const drawn: { uri: string; owner: string; count: number }[] = [];
  const host: LspHost = {
    spawn: (program, _args, _cwd, _sidecar, handlers) => {
      if (options.fail) return Promise.reject(new Error(`cannot start ${program}`));
      const process = { handlers, written: [] as unknown[], killed: false, program };
      processes.push(process);
      return Promise.resolve({
        pid: processes.length,
        write: (data: string) => {
          const message = JSON.parse(data.slice(data.indexOf("\r\n\r\n") + 4)) as { id?: number; method?: string };
          process.written.push(message);
          if (message.method === "initialize" && options.answerInitialize !== false)
            queueMicrotask(() =>
              handlers.stdout(frame({ jsonrpc: "2.0", id: message.id, result: { capabilities: {} } })),
            );
          return Promise.resolve(null);
        },
        kill: () => {
          process.killed = true;
          return Promise.resolve(null);
        },
      });
    },
    setDiagnostics: (uri, owner, diagnostics) => {
      drawn.push({ uri, owner, count: diagnostics.length });
      return true;
    },
  };
  return { host, processes, drawn };
}

const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const bridgeLine = (text: string) => `TOVRANE_LSP_B64:${base64(new TextEncoder().encode(text))}\n`;

async function readyClient(languageId = "typescript") {
  const fake = fakeHost();
  const client = new LspClient({ languageId, program: "node", args: [], rootPath: "/p", host: fake.host });
  await client.initialize();
  return { client, ...fake, process: fake.processes[0]! };
}

describe("LspClient", () => {
  it("starts once for concurrent callers and sends the workspace root", async () => {
    const fake = fakeHost();
    const client = new LspClient({
      languageId: "python",
      program: "node",
      args: [],
      rootPath: "/work/app",
      host: fake.host,
    });
    await Promise.all([client.initialize(), client.ensureStarted(), client.initialize()]);
    expect(fake.processes).toHaveLength(1);
    const [init, initialized] = fake.processes[0]!.written as { method: string; params: Record<string, unknown> }[];
    expect(init!.method).toBe("initialize");
    expect(init!.params).toMatchObject({
      rootUri: "file:///work/app",
      workspaceFolders: [{ name: "app", uri: "file:///work/app" }],
      trace: "off",
    });
    expect(initialized!.method).toBe("initialized");
    expect(client.isReady()).toBe(true);
  });

  it("reads messages from bridge lines split anywhere, from raw framed text and in any header case", async () => {
    const { client, process } = await readyClient();
    const answers = [client.request("a", {}), client.request("b", {}), client.request("c", {})];
    const ids = (process.written as { id: number }[]).slice(-3).map((message) => message.id);
    const one = frame({ jsonrpc: "2.0", id: ids[0], result: "é one" });
    // A bridge piece ends mid-character and mid-header.
    const bytes = new TextEncoder().encode(one);
    process.handlers.stdout(`  TOVRANE_LSP_B64:${base64(bytes.subarray(0, 20))}  \nTOVRANE_LSP_B64:`);
    process.handlers.stdout(`${base64(bytes.subarray(20))}\n`);
    // Raw text, with a frame that has no length first, in pieces.
    const two = frame({ jsonrpc: "2.0", id: ids[1], result: "two" }).replace("Content-Length", "content-length");
    const raw = `X-Other: 1\r\n\r\n${two}`;
    process.handlers.stdout(raw.slice(0, 25));
    process.handlers.stdout(raw.slice(25));
    process.handlers.stdout(bridgeLine(frame({ jsonrpc: "2.0", id: 999, result: "nobody asked" })));
    process.handlers.stdout(
      bridgeLine(`Content-Length: 5\r\n\r\n{bad}${frame({ jsonrpc: "2.0", id: ids[2], result: 3 })}`),
    );
    await expect(Promise.all(answers)).resolves.toEqual(["é one", "two", 3]);
  });

  it("answers the server's requests", async () => {
    const { process } = await readyClient();
    process.handlers.stdout(
      bridgeLine(frame({ jsonrpc: "2.0", id: 7, method: "workspace/configuration", params: { items: [{}, {}, {}] } })),
    );
    process.handlers.stdout(
      bridgeLine(frame({ jsonrpc: "2.0", id: 8, method: "client/registerCapability", params: {} })),
    );
    await Promise.resolve();
    expect(process.written.slice(-2)).toEqual([
      { jsonrpc: "2.0", id: 7, result: [{}, {}, {}] },
      { jsonrpc: "2.0", id: 8, result: null },
    ]);
  });

  it("draws at most 300 published diagnostics and replays them", async () => {
    const { client, process, drawn } = await readyClient();
    const diagnostics = Array.from({ length: 301 }, (_, line) => ({
      range: { start: { line, character: 0 }, end: { line, character: 1 } },
      message: "m",
    }));
    process.handlers.stdout(
      bridgeLine(
        frame({
          jsonrpc: "2.0",
          method: "textDocument/publishDiagnostics",
          params: { uri: "file:///p/a.ts", diagnostics },
        }),
      ),
    );
    client.replayDiagnostics("file:///p/a.ts");
    expect(drawn).toEqual([
      { uri: "file:///p/a.ts", owner: "node", count: 300 },
      { uri: "file:///p/a.ts", owner: "node", count: 300 },
    ]);
    expect(client.latestDiagnostics.get("file:///p/a.ts")).toHaveLength(301);
  });

  it("rejects outstanding requests at once when the server closes, and can start again", async () => {
    const { client, process, processes } = await readyClient();
    const waiting = client.request("textDocument/hover", {});
    process.handlers.close(3);
    await expect(waiting).rejects.toThrow("Language server closed");
    expect(client.isReady()).toBe(false);
    expect(client.getLastError()).toBe("Language server closed with exit code 3");
    await client.ensureStarted();
    expect(processes).toHaveLength(2);
    expect(client.isReady()).toBe(true);
  });

  it("opens, changes and saves documents with full text and rising versions", async () => {
    const { client, process } = await readyClient();
    await client.openDocument("file:///p/view.tsx", "a");
    await client.openDocument("file:///p/view.tsx", "ab");
    await client.saveDocument("file:///p/view.tsx");
    expect(process.written.slice(-3)).toEqual([
      {
        jsonrpc: "2.0",
        method: "textDocument/didOpen",
        params: { textDocument: { uri: "file:///p/view.tsx", languageId: "typescriptreact", version: 1, text: "a" } },
      },
      {
        jsonrpc: "2.0",
        method: "textDocument/didChange",
        params: { textDocument: { uri: "file:///p/view.tsx", version: 2 }, contentChanges: [{ text: "ab" }] },
      },
      { jsonrpc: "2.0", method: "textDocument/didSave", params: { textDocument: { uri: "file:///p/view.tsx" } } },
    ]);
  });

  it.each([
    ["typescript", "file:///a.tsx", "typescriptreact"],
    ["typescript", "file:///a.jsx", "javascriptreact"],
    ["typescript", "file:///a.ts", "typescript"],
    ["typescript", "file:///a.js", "javascript"],
    ["python", "file:///a.py", "python"],
    ["cpp", "file:///a.c", "c"],
    ["cpp", "file:///a.h", "cpp"],
    ["cpp", "file:///a.cc", "cpp"],
  ])("%s client opens %s as %s", (language, uri, expected) => {
    expect(documentLanguageId(language, uri)).toBe(expected);
  });

  it("fails requests without a process and redacts secrets in logged lines", () => {
    const client = new LspClient({
      languageId: "go",
      program: "gopls",
      args: [],
      rootPath: null,
      host: fakeHost().host,
    });
    return expect(client.request("x", {}))
      .rejects.toThrow("LSP for go not running")
      .then(() => {
        expect(redact("error: token=abc123 and Bearer xyz")).toBe("error: token=[redacted] and Bearer [redacted]");
      });
  });
});

describe("file URIs", () => {
  it.each([
    ["/work/my app/a#1.ts", "file:///work/my%20app/a%231.ts"],
    ["C:\\work\\a.ts", "file:///C:/work/a.ts"],
  ])("%s", (path, uri) => {
    expect(fileUriOf(path)).toBe(uri);
    expect(pathOfUri(uri)).toBe(path.replace(/\\/g, "/"));
  });
});

describe("LspManager", () => {
  let clock = 0;
  beforeEach(() => {
    clock = 1000;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  function manager(options: { bundled?: boolean; fail?: boolean; files?: string[] } = {}) {
    const fake = fakeHost({ fail: options.fail });
    const started: string[] = [];
    const deps: ManagerDeps = {
      bundledPaths: () =>
        Promise.resolve(
          options.bundled === false
            ? { serverPath: null, bridgePath: "/res/bridge.cjs" }
            : { serverPath: "/res/server.js", bridgePath: "/res/bridge.cjs" },
        ),
      exists: (path) => Promise.resolve((options.files ?? []).includes(path)),
      createClient: (clientOptions) => {
        started.push(`${clientOptions.program} ${clientOptions.args.join(" ")}`.trim());
        return new LspClient({ ...clientOptions, host: fake.host });
      },
      now: () => clock,
      changed: () => {},
    };
    return { lsp: new LspManager(deps), started, ...fake };
  }

  it("serves a folder's script files from one bundled server, falling back from the sidecar to node", async () => {
    const { lsp, started, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/src/a.tsx", "typescript", "x");
    await lsp.openDocument("file:///w/src/b.js", "javascript", "y");
    expect(started).toEqual(["binaries/node /res/bridge.cjs /res/server.js --stdio"]);
    const opened = processes[0]!.written.filter((m) => (m as { method?: string }).method === "textDocument/didOpen");
    expect(
      opened.map((m) => (m as { params: { textDocument: { languageId: string } } }).params.textDocument.languageId),
    ).toEqual(["typescriptreact", "javascript"]);
    expect(lsp.getServerStatuses()).toEqual([
      {
        language: "typescript",
        root: "/w",
        status: "active",
        server: "binaries/node",
        detail: "binaries/node is running for typescript.",
      },
    ]);
  });

  it("serves C and C++ files from one clangd found by name, in the folder of their build commands", async () => {
    const { lsp, started, processes } = manager({ files: ["/w/native/compile_commands.json"] });
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/native/src/a.c", "c", "int a;");
    await lsp.openDocument("file:///w/native/src/b.hpp", "cpp", "int b;");
    expect(started).toEqual(["clangd"]);
    const opened = processes[0]!.written.filter((m) => (m as { method?: string }).method === "textDocument/didOpen");
    expect(
      opened.map((m) => (m as { params: { textDocument: { languageId: string } } }).params.textDocument.languageId),
    ).toEqual(["c", "cpp"]);
    expect(lsp.getServerStatuses().map((entry) => `${entry.language}:${entry.root}`)).toEqual(["cpp:/w/native"]);
  });

  it("roots a server at the nearest project folder", async () => {
    const { lsp } = manager({ files: ["/w/py/pyproject.toml"] });
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/py/pkg/deep/m.py", "python", "");
    await lsp.openDocument("file:///w/other/n.py", "python", "");
    expect(lsp.getServerStatuses().map((entry) => entry.root)).toEqual(["/w/py", "/w"]);
  });

  it("shows a missing server with its note and waits 15 seconds before trying again", async () => {
    const { lsp, started } = manager({ fail: true, bundled: false });
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.yaml", "yaml", "");
    expect(lsp.getServerStatuses()).toEqual([
      {
        language: "yaml",
        root: "/w",
        status: "missing",
        server: "Unavailable",
        detail:
          "yaml-language-server is not available. YAML diagnostics will use editor fallback checks where possible. Bundled yaml server was not found in app resources.",
      },
    ]);
    const tries = started.length;
    await lsp.openDocument("file:///w/b.yaml", "yaml", "");
    expect(started).toHaveLength(tries);
    clock += RETRY_AFTER_MS;
    await lsp.openDocument("file:///w/b.yaml", "yaml", "");
    expect(started.length).toBeGreaterThan(tries);
  });

  it("shows a server that went away and starts it again with the next change, up to a limit", async () => {
    const { lsp, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.ts", "typescript", "1");
    processes[0]!.handlers.close(137);
    expect(lsp.getServerStatuses()[0]).toMatchObject({
      status: "missing",
      detail:
        "Language server became inactive: Language server closed with exit code 137. Tovrane will retry it the next time a matching file is opened.",
    });
    lsp.changeDocument("file:///w/a.ts", "2", "typescript");
    await vi.advanceTimersByTimeAsync(250);
    expect(processes).toHaveLength(2);
    expect(lsp.getServerStatuses()[0]!.status).toBe("active");
    expect(processes[1]!.written.at(-1)).toMatchObject({
      method: "textDocument/didOpen",
      params: { textDocument: { text: "2" } },
    });
    for (let round = 0; round < 4; round++) {
      processes.at(-1)!.handlers.close(1);
      lsp.changeDocument("file:///w/a.ts", "again", "typescript");
      await vi.advanceTimersByTimeAsync(250);
    }
    // The first start and three restarts; the fourth stop leaves it alone.
    expect(processes).toHaveLength(4);
    expect(lsp.getServerStatuses()[0]!.detail).toMatch(/^Language server stopped 4 times within a minute/);
  });

  it("sends two quick edits as one change with the second text", async () => {
    const { lsp, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.ts", "typescript", "1");
    lsp.changeDocument("file:///w/a.ts", "12");
    await vi.advanceTimersByTimeAsync(100);
    lsp.changeDocument("file:///w/a.ts", "123");
    await vi.advanceTimersByTimeAsync(250);
    const changes = processes[0]!.written.filter((m) => (m as { method?: string }).method === "textDocument/didChange");
    expect(changes).toEqual([
      {
        jsonrpc: "2.0",
        method: "textDocument/didChange",
        params: { textDocument: { uri: "file:///w/a.ts", version: 2 }, contentChanges: [{ text: "123" }] },
      },
    ]);
  });

  it("sends a waiting change before a question about the document", async () => {
    const { lsp, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.ts", "typescript", "util");
    lsp.changeDocument("file:///w/a.ts", "util.");
    void lsp.completion("file:///w/a.ts", 1, 6).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    const methods = processes[0]!.written.map((m) => (m as { method?: string }).method);
    expect(methods.slice(-2)).toEqual(["textDocument/didChange", "textDocument/completion"]);
    await vi.advanceTimersByTimeAsync(250);
    expect(
      processes[0]!.written.filter((m) => (m as { method?: string }).method === "textDocument/didChange"),
    ).toHaveLength(1);
  });

  it("keeps servers for the same root and stops them all for another", async () => {
    const { lsp, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.ts", "typescript", "");
    await lsp.initialize("/w");
    expect(processes[0]!.killed).toBe(false);
    await lsp.initialize("/v");
    expect(processes[0]!.killed).toBe(true);
    expect(lsp.getServerStatuses()).toEqual([]);
  });

  it("keeps a root set while an earlier dispose is still stopping servers", async () => {
    const { lsp, started } = manager();
    const disposing = lsp.dispose();
    await lsp.initialize("/w");
    await disposing;
    await lsp.openDocument("file:///w/a.ts", "typescript", "");
    expect(started).toHaveLength(1);
  });

  it("gives a Rust file outside a Cargo project no server and no status", async () => {
    const { lsp, started } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.rs", "rust", "");
    expect(started).toEqual([]);
    expect(lsp.getServerStatuses()).toEqual([]);
  });
});
