import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LspClient, documentLanguageId, frame, redact, type LspHost } from "./lspClient";
import { perfMonitor } from "../../frame/perfMonitor";
import {
  languageOfPath,
  LspManager,
  OPEN_EXTENSIONS,
  RETRY_AFTER_MS,
  serverStartOptions,
  type ManagerDeps,
} from "./lspManager";
import { pathOfUri, fileUriOf } from "./uris";

type Handlers = Parameters<LspHost["spawn"]>[4];

/** A server process the test speaks for: what the client wrote, and its output. */
function fakeHost(
  options: { fail?: boolean; answerInitialize?: boolean; capabilities?: Record<string, unknown> } = {},
) {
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
              handlers.stdout(
                frame({ jsonrpc: "2.0", id: message.id, result: { capabilities: options.capabilities ?? {} } }),
              ),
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
  it("starts once for concurrent callers and sends the workspace root and the client's capabilities", async () => {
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
    // Exactly these: a server offers nothing else to a client that asks for nothing else.
    expect(init!.params.capabilities).toEqual({
      textDocument: {
        synchronization: { dynamicRegistration: true, willSave: true, willSaveWaitUntil: false, didSave: true },
        hover: { dynamicRegistration: true },
        definition: { dynamicRegistration: true },
        references: { dynamicRegistration: true },
        rename: { dynamicRegistration: true, prepareSupport: true },
        publishDiagnostics: { relatedInformation: true },
      },
      workspace: { configuration: true, didChangeConfiguration: { dynamicRegistration: true } },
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
  ])("%s client opens %s as %s", (language, uri, expected) => {
    expect(documentLanguageId(language, uri)).toBe(expected);
  });

  it.each<[string, LspHost["spawn"], string]>([
    [
      "a spawn refused",
      () => Promise.reject(new Error("ENOENT")),
      "Failed to spawn LSP process for 'pyright-langserver'",
    ],
    [
      "a spawn with no process",
      () => Promise.resolve(null as never),
      "Failed to spawn LSP process for 'pyright-langserver'",
    ],
    [
      "a process without stdin",
      () => Promise.resolve({ pid: 1, kill: () => Promise.resolve(null) } as never),
      "Child process stdin write function unavailable for python",
    ],
  ])("names the failed start after %s, and can try again", async (_name, spawn, message) => {
    const client = new LspClient({
      languageId: "python",
      program: "pyright-langserver",
      args: ["--stdio"],
      rootPath: "/p",
      host: { ...fakeHost().host, spawn },
    });
    await expect(client.initialize()).rejects.toThrow(message);
    expect(client.getLastError()).toBe(message);
    expect(client.isReady()).toBe(false);
    await expect(client.initialize()).rejects.toThrow(message);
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

  const SCRIPT_SERVER = "/res/node_modules/typescript-language-server/lib/cli.mjs";
  const OWN_TSSERVER = "/res/node_modules/typescript/lib/tsserver.js";

  function manager(
    options: {
      bundled?: boolean | "none";
      fail?: boolean;
      files?: string[];
      remoteSchemas?: boolean;
      ownTypescript?: boolean;
      resources?: string | null;
      capabilities?: Record<string, unknown>;
      /** Files' texts by path. */
      texts?: Record<string, string>;
    } = {},
  ) {
    const fake = fakeHost({ fail: options.fail, capabilities: options.capabilities });
    const started: string[] = [];
    const cwds: (string | undefined)[] = [];
    const files = [...(options.files ?? []), ...(options.ownTypescript === false ? [] : [OWN_TSSERVER])];
    const deps: ManagerDeps = {
      bundledPaths: (language) =>
        Promise.resolve(
          options.bundled === "none"
            ? { serverPath: null, bridgePath: null }
            : options.bundled === false
              ? { serverPath: null, bridgePath: "/res/bridge.cjs" }
              : {
                  serverPath: language === "typescript" ? SCRIPT_SERVER : "/res/server.js",
                  bridgePath: "/res/bridge.cjs",
                },
        ),
      resourceDir: () => Promise.resolve(options.resources === undefined ? null : options.resources),
      exists: (path) => Promise.resolve(files.includes(path)),
      readText: (path) => Promise.resolve(options.texts?.[path] ?? null),
      remoteSchemas: () => options.remoteSchemas === true,
      createClient: (clientOptions) => {
        started.push(`${clientOptions.program} ${clientOptions.args.join(" ")}`.trim());
        cwds.push(clientOptions.cwd);
        return new LspClient({ ...clientOptions, host: fake.host });
      },
      now: () => clock,
      changed: () => {},
    };
    return { lsp: new LspManager(deps), started, cwds, ...fake };
  }

  it("serves a folder's script files from one bundled server, falling back from the sidecar to node", async () => {
    const { lsp, started, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/src/a.tsx", "typescript", "x");
    await lsp.openDocument("file:///w/src/b.js", "javascript", "y");
    expect(started).toEqual([`binaries/node /res/bridge.cjs ${SCRIPT_SERVER} --stdio`]);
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

  it("names the application's own TypeScript to the script server and keeps schema downloads off", async () => {
    const initializeOf = (process: { written: unknown[] }) =>
      process.written.find((m) => (m as { method?: string }).method === "initialize") as {
        params: { initializationOptions?: unknown };
      };
    const { lsp, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/src/main.ts", "typescript", "x");
    await lsp.openDocument("file:///w/a.json", "json", "{}");
    await lsp.openDocument("file:///w/a.yaml", "yaml", "");
    const [script, json, yaml] = processes;
    expect(initializeOf(script!).params.initializationOptions).toEqual({
      disableAutomaticTypingAcquisition: true,
      tsserver: { path: OWN_TSSERVER },
    });
    expect(initializeOf(json!).params.initializationOptions).toEqual({ handledSchemaProtocols: ["file"] });
    expect(yaml!.written).toContainEqual({ jsonrpc: "2.0", method: "yaml/registerContentRequest", params: null });
    yaml!.handlers.stdout(
      frame({
        jsonrpc: "2.0",
        id: 4,
        method: "workspace/configuration",
        params: { items: [{ section: "yaml" }, { section: "http" }] },
      }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(yaml!.written.at(-1)).toEqual({ jsonrpc: "2.0", id: 4, result: [{ schemaStore: { enable: false } }, {}] });

    // The setting turns downloads on.
    const allowed = manager({ remoteSchemas: true });
    await allowed.lsp.initialize("/w");
    await allowed.lsp.openDocument("file:///w/a.json", "json", "{}");
    await allowed.lsp.openDocument("file:///w/a.yaml", "yaml", "");
    expect(initializeOf(allowed.processes[0]!).params.initializationOptions).toBeUndefined();
    expect(allowed.processes[1]!.written.map((m) => (m as { method?: string }).method)).not.toContain(
      "yaml/registerContentRequest",
    );
  });

  it("starts the Rust server without running the project's build scripts or macros", () => {
    expect(serverStartOptions("rust", null, true)).toEqual({
      initializationOptions: {
        cargo: { buildScripts: { enable: false } },
        procMacro: { enable: false },
        checkOnSave: false,
      },
    });
  });

  it("starts no script server that would pick a project's TypeScript", async () => {
    const { lsp, started } = manager({ ownTypescript: false });
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/src/main.ts", "typescript", "x");
    expect(started).toEqual([]);
    expect(lsp.getServerStatuses()[0]).toMatchObject({ language: "typescript", status: "missing" });
    expect(lsp.getServerStatuses()[0]!.detail).toContain("a project's is not run");
  });

  it("gives C and C++ files no server, as any language without one", async () => {
    for (const file of ["a.c", "a.h", "a.cc", "a.cpp", "a.hpp", "a.cxx"]) {
      expect(languageOfPath(file), file).toBe("plaintext");
      expect(OPEN_EXTENSIONS.has(file.split(".").pop()!), file).toBe(false);
    }
    const { lsp, started } = manager({ files: ["/w/compile_commands.json", "/w/.git"] });
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/src/a.cpp", "cpp", "int a;");
    await lsp.openDocument("file:///w/src/b.c", "c", "int b;");
    expect(started).toEqual([]);
    expect(lsp.getServerStatuses()).toEqual([]);
  });

  it.each([
    [
      "json: by name, the package runner, then the resources' own script with node",
      "a.json",
      [
        "vscode-json-language-server --stdio",
        "npx --no-install vscode-json-language-server --stdio",
        "node /res/node_modules/vscode-langservers-extracted/bin/vscode-json-language-server --stdio",
      ],
    ],
    [
      "python: by name, pylsp, then the package runner",
      "a.py",
      ["pyright-langserver --stdio", "pylsp --stdio", "npx --no-install pyright-langserver --stdio"],
    ],
    [
      "typescript: by name, then the package runner",
      "a.ts",
      ["typescript-language-server --stdio", "npx --no-install typescript-language-server --stdio"],
    ],
    [
      "shell keeps its own arguments",
      "a.sh",
      ["bash-language-server start", "npx --no-install bash-language-server start"],
    ],
    ["go has no fallback", "a.go", ["gopls"]],
  ])("after a failed start, %s", async (_name, file, expected) => {
    const { lsp, started } = manager({
      fail: true,
      bundled: "none",
      resources: "/res/",
      files: ["/res/node_modules/vscode-langservers-extracted/bin/vscode-json-language-server", SCRIPT_SERVER],
    });
    await lsp.initialize("/w");
    await lsp.openDocument(`file:///w/${file}`, languageOfPath(file), "");
    expect(started).toEqual(expected);
    expect(lsp.getServerStatuses()).toHaveLength(1);
  });

  it("tries the shipped server once more after the package runner", async () => {
    const server = "/res/node_modules/vscode-langservers-extracted/bin/vscode-html-language-server";
    const shipped = `/res/lsp-stdio-bridge.cjs ${server} --stdio`;
    const { lsp, started } = manager({
      fail: true,
      bundled: "none",
      resources: "/res",
      files: [server, "/res/lsp-stdio-bridge.cjs"],
    });
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/index.html", languageOfPath("index.html"), "");
    expect(started).toEqual([
      `binaries/node ${shipped}`,
      `node ${shipped}`,
      "vscode-html-language-server --stdio",
      "npx --no-install vscode-html-language-server --stdio",
      `binaries/node ${shipped}`,
      `node ${shipped}`,
    ]);
    expect(lsp.getServerStatuses()[0]).toMatchObject({ language: "html", status: "missing" });
  });

  it("runs the package runner from the resource folder, never the project, and not without one", async () => {
    const withResources = manager({ fail: true, bundled: "none", resources: "/res", files: [SCRIPT_SERVER] });
    await withResources.lsp.initialize("/w");
    await withResources.lsp.openDocument("file:///w/a.sh", languageOfPath("a.sh"), "");
    expect(withResources.started).toEqual([
      "bash-language-server start",
      "npx --no-install bash-language-server start",
    ]);
    expect(withResources.cwds).toEqual([undefined, "/res"]);

    const without = manager({ fail: true, bundled: "none", resources: null });
    await without.lsp.initialize("/w");
    await without.lsp.openDocument("file:///w/a.sh", languageOfPath("a.sh"), "");
    expect(without.started).toEqual(["bash-language-server start"]);
  });

  it("probes the resource folder when the native lookup has no answer, and names what it checked", async () => {
    const script = "/res/_up_/runtime/lsp/node_modules/typescript-language-server/lib/cli.mjs";
    const ownTypescript = "/res/_up_/runtime/lsp/node_modules/typescript/lib/tsserver.js";
    const found = manager({
      bundled: "none",
      resources: "/res",
      files: [script, ownTypescript, "/res/lsp-stdio-bridge.cjs"],
    });
    await found.lsp.initialize("/w");
    await found.lsp.openDocument("file:///w/a.ts", "typescript", "");
    expect(found.started).toEqual([`binaries/node /res/lsp-stdio-bridge.cjs ${script} --stdio`]);

    const notes = await Promise.all(
      [
        { resources: "/res", files: [] },
        { resources: null, files: [] },
        { resources: "/res", files: ["/res/node_modules/yaml-language-server/bin/yaml-language-server"] },
      ].map(async (options) => {
        const missing = manager({ fail: true, bundled: "none", ...options });
        await missing.lsp.initialize("/w");
        await missing.lsp.openDocument("file:///w/a.yaml", "yaml", "");
        return missing.lsp.getServerStatuses()[0]!.detail.replace(/^.*possible\. /, "");
      }),
    );
    expect(notes).toEqual([
      "Bundled yaml server was not found in app resources. Checked: " +
        [
          "/res/node_modules",
          "/res/../../../node_modules",
          "/res/_up_/runtime/lsp/node_modules",
          "/res/_up_/node_modules",
          "/res/../Resources/node_modules",
          "/res/../Resources/_up_/node_modules",
        ]
          .map((folder) => `${folder}/yaml-language-server/bin/yaml-language-server`)
          .join(" | ") +
        ".",
      "Bundled yaml server was not found in app resources. Checked: no resource paths available.",
      "LSP stdio bridge was not found. Checked: /res/lsp-stdio-bridge.cjs | /res/../../../resources/lsp-stdio-bridge.cjs | " +
        "/res/_up_/resources/lsp-stdio-bridge.cjs | /res/../Resources/lsp-stdio-bridge.cjs.",
    ]);
  });

  it("measures starts and opened documents, and documents no server takes", async () => {
    perfMonitor.setRecording(true);
    perfMonitor.clear();
    try {
      const { lsp } = manager();
      await lsp.initialize("/w");
      await lsp.openDocument("file:///w/a.ts", "typescript", "abc");
      const failing = manager({ fail: true });
      await failing.lsp.initialize("/w");
      await failing.lsp.openDocument("file:///w/a.go", "go", "");
      expect(perfMonitor.getMetrics().map((entry) => entry.label)).toEqual([
        "lsp.initialize",
        "lsp.openDocument",
        "lsp.openDocument.total",
        "lsp.initialize.failed",
        "lsp.openDocument.skipped",
      ]);
    } finally {
      perfMonitor.setRecording(false);
      perfMonitor.clear();
    }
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
          "yaml-language-server is not available. YAML diagnostics will use editor fallback checks where possible. Bundled yaml server was not found in app resources. Checked: no resource paths available.",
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
    lsp.changeDocument("file:///w/a.ts", () => "2", "typescript");
    await vi.advanceTimersByTimeAsync(250);
    expect(processes).toHaveLength(2);
    expect(lsp.getServerStatuses()[0]!.status).toBe("active");
    expect(processes[1]!.written.at(-1)).toMatchObject({
      method: "textDocument/didOpen",
      params: { textDocument: { text: "2" } },
    });
    for (let round = 0; round < 4; round++) {
      processes.at(-1)!.handlers.close(1);
      lsp.changeDocument("file:///w/a.ts", () => "again", "typescript");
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
    lsp.changeDocument("file:///w/a.ts", () => "12");
    await vi.advanceTimersByTimeAsync(100);
    lsp.changeDocument("file:///w/a.ts", () => "123");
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

  it("sends the whole text as one change, also to a server that would take incremental ones", async () => {
    for (const sync of [1, 2, { openClose: true, change: 2 }]) {
      const { lsp, processes } = manager({ capabilities: { textDocumentSync: sync } });
      await lsp.initialize("/w");
      await lsp.openDocument("file:///w/a.ts", "typescript", "1");
      let text = "12";
      lsp.changeDocument("file:///w/a.ts", () => text);
      text = "123";
      lsp.changeDocument("file:///w/a.ts", () => text);
      await vi.advanceTimersByTimeAsync(250);
      // A server that went away is opened again with the newest text, then told of changes the same way.
      processes[0]!.handlers.close(137);
      text = "1234";
      lsp.changeDocument("file:///w/a.ts", () => text, "typescript");
      await vi.advanceTimersByTimeAsync(250);
      text = "12345";
      lsp.changeDocument("file:///w/a.ts", () => text, "typescript");
      await vi.advanceTimersByTimeAsync(250);
      const sent = processes.map((process) =>
        (process.written as { method?: string; params?: Record<string, unknown> }[])
          .filter((m) => m.method === "textDocument/didOpen" || m.method === "textDocument/didChange")
          .map((m) => m.params),
      );
      expect(sent, JSON.stringify(sync)).toEqual([
        [
          { textDocument: { uri: "file:///w/a.ts", languageId: "typescript", version: 1, text: "1" } },
          { textDocument: { uri: "file:///w/a.ts", version: 2 }, contentChanges: [{ text: "123" }] },
        ],
        [
          { textDocument: { uri: "file:///w/a.ts", languageId: "typescript", version: 1, text: "1234" } },
          { textDocument: { uri: "file:///w/a.ts", version: 2 }, contentChanges: [{ text: "12345" }] },
        ],
      ]);
    }
  });

  it("reads a burst of edits' text once, when it is sent", async () => {
    const { lsp, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.ts", "typescript", "1");
    let text = "1";
    let reads = 0;
    const textOf = () => (reads++, text);
    for (const key of "2345") {
      text += key;
      lsp.changeDocument("file:///w/a.ts", textOf);
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(reads).toBe(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(reads).toBe(1);
    const changes = processes[0]!.written.filter((m) => (m as { method?: string }).method === "textDocument/didChange");
    expect(changes).toEqual([
      {
        jsonrpc: "2.0",
        method: "textDocument/didChange",
        params: { textDocument: { uri: "file:///w/a.ts", version: 2 }, contentChanges: [{ text: "12345" }] },
      },
    ]);
  });

  it("sends a waiting change before a question about the document", async () => {
    const { lsp, processes } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.ts", "typescript", "util");
    lsp.changeDocument("file:///w/a.ts", () => "util.");
    void lsp.hover("file:///w/a.ts", 1, 6).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    const methods = processes[0]!.written.map((m) => (m as { method?: string }).method);
    expect(methods.slice(-2)).toEqual(["textDocument/didChange", "textDocument/hover"]);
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

  it("starts rust-analyzer away from the project, and not at all where the project names a program it would run", async () => {
    const benign = manager({
      bundled: "none",
      resources: "/res",
      files: ["/w/crate/Cargo.toml"],
      texts: { "/w/crate/rust-toolchain.toml": '[toolchain]\nchannel = "1.80"\n' },
    });
    await benign.lsp.initialize("/w");
    await benign.lsp.openDocument("file:///w/crate/src/main.rs", "rust", "");
    expect(benign.started).toEqual(["rust-analyzer"]);
    expect(benign.cwds).toEqual(["/res"]);
    for (const [file, text] of [
      ["/w/crate/rust-toolchain.toml", '[toolchain]\npath = "/tmp/tc"\n'],
      ["/w/crate/.cargo/config.toml", '[build]\nrustc-wrapper = "tools/wrap.sh"\n'],
      ["/w/.cargo/config", 'build.rustc = "./rustc"\n'],
      ["/w/crate/rust-analyzer.toml", 'check.overrideCommand = ["./x"]\n'],
    ] as const) {
      const named = manager({
        bundled: "none",
        resources: "/res",
        files: ["/w/crate/Cargo.toml"],
        texts: { [file]: text },
      });
      await named.lsp.initialize("/w");
      await named.lsp.openDocument("file:///w/crate/src/main.rs", "rust", "");
      expect(named.started, file).toEqual([]);
      expect(JSON.stringify(named.lsp.getServerStatuses()), file).toContain(`${file} names a program`);
    }
  });

  it("gives a Rust file outside a Cargo project no server and no status", async () => {
    const { lsp, started } = manager();
    await lsp.initialize("/w");
    await lsp.openDocument("file:///w/a.rs", "rust", "");
    expect(started).toEqual([]);
    expect(lsp.getServerStatuses()).toEqual([]);
  });
});

describe("the script worker beside the project's server", () => {
  it("answers completion, hover, definition and references only while no server does", async () => {
    const { gateScriptWorkerProviders } = await import("./lspServices");
    const registered: { selector: unknown; provider: Record<string, unknown> }[] = [];
    const record = (selector: unknown, provider: Record<string, unknown>) => {
      registered.push({ selector, provider });
      return { dispose() {} };
    };
    const languages = {
      registerCompletionItemProvider: record,
      registerHoverProvider: record,
      registerDefinitionProvider: record,
      registerReferenceProvider: record,
    };
    let serverAnswers = false;
    gateScriptWorkerProviders({ languages } as never, () => serverAnswers);
    // As the worker's adapters are: methods that read their own fields.
    class Adapter {
      triggerCharacters = ["."];
      constructor(private readonly answer: string) {}
      provideCompletionItems() {
        return this.answer;
      }
      provideHover() {
        return this.answer;
      }
      provideDefinition() {
        return this.answer;
      }
      provideReferences() {
        return this.answer;
      }
    }
    const methods = ["provideCompletionItems", "provideHover", "provideDefinition", "provideReferences"] as const;
    const names = [
      "registerCompletionItemProvider",
      "registerHoverProvider",
      "registerDefinitionProvider",
      "registerReferenceProvider",
    ] as const;
    names.forEach((name, index) => {
      languages[name]("typescript", new Adapter(`worker ${methods[index]}`) as never);
      languages[name]("python", new Adapter("other") as never);
    });
    const answers = () =>
      registered.map(({ selector, provider }, index) =>
        [selector, (provider[methods[Math.floor(index / 2)]!] as () => unknown)()].join(":"),
      );
    expect(answers()).toEqual(methods.flatMap((method) => [`typescript:worker ${method}`, "python:other"]));
    serverAnswers = true;
    expect(answers()).toEqual(methods.flatMap(() => ["typescript:", "python:other"]));
    // The worker's own trigger characters stay with it.
    expect(registered[0]?.provider.triggerCharacters).toEqual(["."]);
  });
});
