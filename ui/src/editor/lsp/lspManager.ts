// The page's one owner of language-server clients: which server serves a
// document (by language and nearest project folder), starting it (the
// servers in the application's resources first, then programs by name),
// a 15-second pause after a failure, restarts of servers that went away,
// and the status list the Problems tab and the preferences show.

import { errorText } from "../../base/errorText";
import { perfMonitor } from "../../frame/perfMonitor";
import type { LanguageServerStatus } from "../problemsStore";
import { LspClient, type LspClientOptions } from "./lspClient";
import { pathOfUri } from "./uris";

export const RETRY_AFTER_MS = 15000;
export const CHANGE_DEBOUNCE_MS = 250;
/** A server that goes away this many times within a minute is left alone for the pause. */
export const RESTART_LIMIT = 3;
const RESTART_WINDOW_MS = 60000;

interface NodeServer {
  /** The server script under the package folder, for probing when the native lookup has no answer. */
  script: string;
  args: string[];
}

/** Servers shipped in the resource folder, started with the script runtime through the stdio bridge. */
const RESOURCE_SERVERS: Record<string, NodeServer> = {
  typescript: { script: "typescript-language-server/lib/cli.mjs", args: ["--stdio"] },
  python: { script: "pyright/langserver.index.js", args: ["--stdio"] },
  html: { script: "vscode-langservers-extracted/bin/vscode-html-language-server", args: ["--stdio"] },
  css: { script: "vscode-langservers-extracted/bin/vscode-css-language-server", args: ["--stdio"] },
  scss: { script: "vscode-langservers-extracted/bin/vscode-css-language-server", args: ["--stdio"] },
  json: { script: "vscode-langservers-extracted/bin/vscode-json-language-server", args: ["--stdio"] },
  yaml: { script: "yaml-language-server/bin/yaml-language-server", args: ["--stdio"] },
  shell: { script: "bash-language-server/out/cli.js", args: ["start"] },
};

/** Where a resource folder may keep the server scripts, R being the folder itself. */
const SCRIPT_CANDIDATES = [
  "R/node_modules",
  "R/../../../node_modules",
  "R/_up_/runtime/lsp/node_modules",
  "R/_up_/node_modules",
  "R/../Resources/node_modules",
  "R/../Resources/_up_/node_modules",
];
/** Where it may keep the stdio bridge; "resources" is the development tree's copy. */
const BRIDGE_CANDIDATES = [
  "R/lsp-stdio-bridge.cjs",
  "R/../../../resources/lsp-stdio-bridge.cjs",
  "R/_up_/resources/lsp-stdio-bridge.cjs",
  "R/../Resources/lsp-stdio-bridge.cjs",
];

/** The setting that lets the JSON and YAML servers download the schemas a file names. */
export const REMOTE_SCHEMAS_KEY = "tovrane-lsp-remote-schemas";

type StartOptions = Pick<LspClientOptions, "initializationOptions" | "settings" | "afterInitialized">;

/**
 * What a server is told about loading outside code and data. The script server runs the
 * TypeScript given here, never one a project holds (a project's tsserver.js would run
 * unasked); the JSON and YAML servers fetch no schema a file names by address unless
 * the setting allows it (the schemas they ship stay), so opening a file sends nothing to a
 * host it names.
 */
export function serverStartOptions(
  language: string,
  tsserverPath: string | null,
  remoteSchemas: boolean,
): StartOptions {
  if (language === "typescript")
    return {
      initializationOptions: {
        // Type acquisition runs npm for the packages a project names: nothing is fetched unasked.
        disableAutomaticTypingAcquisition: true,
        ...(tsserverPath ? { tsserver: { path: tsserverPath } } : {}),
      },
    };
  if (language === "rust")
    // Build scripts, procedural macros and the check on save compile and run the project's own code.
    return {
      initializationOptions: {
        cargo: { buildScripts: { enable: false } },
        procMacro: { enable: false },
        checkOnSave: false,
      },
    };
  if (remoteSchemas) return {};
  // Addresses go back to this client as "vscode/content" requests, which it answers with nothing.
  if (language === "json") return { initializationOptions: { handledSchemaProtocols: ["file"] } };
  if (language === "yaml")
    return {
      settings: { yaml: { schemaStore: { enable: false } } },
      afterInitialized: [{ method: "yaml/registerContentRequest", params: null }],
    };
  return {};
}

/** The resource folder's own tsserver.js, beside the script server's package. */
export function bundledTsserverPath(serverPath: string): string | null {
  const match = /^(.*[\\/]node_modules[\\/])typescript-language-server[\\/]lib[\\/]cli\.mjs$/.exec(serverPath);
  return match ? `${match[1]}typescript/lib/tsserver.js` : null;
}

/** Languages whose server may also come from the project's package runner before the resources are tried again. */
const NPX_FALLBACK = new Set(["typescript", "python", "html", "css", "scss", "yaml", "shell"]);

// Files of a Rust project that can name a program the Rust tools run: a
// toolchain folder, a compiler or its wrapper, or rust-analyzer's own
// settings (their commands). rustup and Cargo read them from the folder they
// run in and the folders above it.
const RUST_PROGRAM_FILES: { file: string; key: RegExp }[] = [
  { file: "rust-toolchain.toml", key: /^\s*path\s*=/m },
  { file: "rust-toolchain", key: /^\s*path\s*=/m },
  ...[".cargo/config.toml", ".cargo/config"].map((file) => ({
    file,
    key: /^\s*(?:build\.)?(?:rustc|rustc-wrapper|rustc-workspace-wrapper|rustdoc)\s*=/m,
  })),
  { file: "rust-analyzer.toml", key: /\S/ },
  { file: ".rust-analyzer.toml", key: /\S/ },
];

/** Servers found by name, tried after the resource folder. */
export const PROGRAMS: Record<string, { program: string; args: string[] }> = {
  typescript: { program: "typescript-language-server", args: ["--stdio"] },
  python: { program: "pyright-langserver", args: ["--stdio"] },
  rust: { program: "rust-analyzer", args: [] },
  dart: { program: "dart", args: ["language-server"] },
  go: { program: "gopls", args: [] },
  html: { program: "vscode-html-language-server", args: ["--stdio"] },
  css: { program: "vscode-css-language-server", args: ["--stdio"] },
  scss: { program: "vscode-css-language-server", args: ["--stdio"] },
  json: { program: "vscode-json-language-server", args: ["--stdio"] },
  yaml: { program: "yaml-language-server", args: ["--stdio"] },
  shell: { program: "bash-language-server", args: ["start"] },
  php: { program: "intelephense", args: ["--stdio"] },
  sql: { program: "sql-language-server", args: ["up", "--method", "stdio"] },
};

export const ROOT_MARKERS: Record<string, string[]> = {
  typescript: ["tsconfig.json", "jsconfig.json", "package.json", "node_modules"],
  python: ["pyproject.toml", "setup.py", "setup.cfg", "requirements.txt", "Pipfile", "poetry.lock"],
  rust: ["Cargo.toml"],
  go: ["go.mod", "go.work"],
  dart: ["pubspec.yaml"],
  json: ["package.json", "tsconfig.json"],
  yaml: ["package.json", "docker-compose.yml", "docker-compose.yaml"],
  html: ["package.json", "vite.config.ts", "vite.config.js"],
  css: ["package.json", "postcss.config.js", "tailwind.config.js", "tailwind.config.cjs"],
  scss: ["package.json", "postcss.config.js", "tailwind.config.js", "tailwind.config.cjs"],
  shell: ["package.json", ".git"],
  php: ["composer.json", "vendor", ".git"],
  sql: ["package.json", "composer.json", "prisma", "supabase", ".git"],
};

const SCRIPT_IDS = new Set([
  "javascript",
  "javascriptreact",
  "tsx",
  "jsx",
  "typescript",
  "typescriptreact",
  "ts",
  "js",
]);

export function normaliseLanguage(id: string): string {
  const lower = id.toLowerCase();
  return SCRIPT_IDS.has(lower) ? "typescript" : lower;
}

const LANGUAGE_OF_EXTENSION: Record<string, string> = {
  ts: "typescript",
  tsx: "typescript",
  js: "typescript",
  jsx: "typescript",
  py: "python",
  rs: "rust",
  dart: "dart",
  go: "go",
  html: "html",
  css: "css",
  scss: "css",
  json: "json",
  yml: "yaml",
  yaml: "yaml",
  sh: "shell",
  bash: "shell",
  zsh: "shell",
  php: "php",
  sql: "sql",
};

export const languageOfPath = (path: string) =>
  LANGUAGE_OF_EXTENSION[(path.split(".").pop() ?? "").toLowerCase()] ?? "plaintext";

/** Files whose opening starts their language's server. */
export const OPEN_EXTENSIONS = new Set(Object.keys(LANGUAGE_OF_EXTENSION));

export interface ManagerDeps {
  /** The resource folder's server script and bridge for a language (either may be null). */
  bundledPaths(language: string): Promise<{ serverPath: string | null; bridgePath: string | null }>;
  /** The application's resource folder, or null when the shell cannot tell. */
  resourceDir(): Promise<string | null>;
  /** Whether remote schema downloads are on (off when absent). */
  remoteSchemas?(): boolean;
  exists(path: string): Promise<boolean>;
  /** A file's text, or null when it cannot be read. */
  readText(path: string): Promise<string | null>;
  createClient(options: Omit<LspClientOptions, "host">): LspClient;
  now(): number;
  /** The manager's statuses changed (a server started, failed or went away). */
  changed(): void;
}

const trimSlashes = (path: string) => path.replace(/\/+$/, "") || "/";

export class LspManager {
  rootPath: string | null = null;
  private readonly clients = new Map<string, LspClient>();
  private readonly docToClient = new Map<string, LspClient>();
  private readonly unavailableServers = new Map<string, string>();
  private readonly unavailableSince = new Map<string, number>();
  private readonly bundledResourceDetails = new Map<string, string>();
  private readonly pendingChanges = new Map<string, ReturnType<typeof setTimeout>>();
  /** Starts in progress per key: later requests wait for it instead of starting another. */
  private readonly starting = new Map<string, Promise<LspClient | null>>();
  private readonly restarts = new Map<string, number[]>();

  constructor(private readonly deps: ManagerDeps) {}

  async initialize(root: string) {
    const next = root.replace(/\\/g, "/");
    if (this.rootPath === next) return;
    const previous = this.rootPath;
    // The root changes before the old servers are awaited, so a call made meanwhile sees the new one.
    this.rootPath = next;
    if (previous !== null) await this.clearAll();
    console.info("[LspManager] Initialized with workspace root:", next);
  }

  async dispose() {
    this.rootPath = null;
    await this.clearAll();
  }

  private async clearAll() {
    for (const timer of this.pendingChanges.values()) clearTimeout(timer);
    this.pendingChanges.clear();
    this.pendingTexts.clear();
    const clients = [...this.clients.values()];
    this.clients.clear();
    this.docToClient.clear();
    this.unavailableServers.clear();
    this.unavailableSince.clear();
    this.bundledResourceDetails.clear();
    this.starting.clear();
    this.restarts.clear();
    await Promise.allSettled(clients.map(async (client) => client.dispose()));
    this.deps.changed();
  }

  async findProjectRootForFile(filePath: string, language: string): Promise<string | null> {
    if (!this.rootPath) return null;
    const root = trimSlashes(this.rootPath);
    const markers = ROOT_MARKERS[language] ?? [];
    const file = trimSlashes(filePath.replace(/\\/g, "/"));
    const cut = file.lastIndexOf("/");
    let folder = cut > 0 ? file.slice(0, cut) : file;
    while (folder.startsWith(root)) {
      for (const marker of markers) if (await this.deps.exists(`${folder}/${marker}`)) return folder;
      const parentCut = folder.lastIndexOf("/");
      const parent = parentCut > 0 ? folder.slice(0, parentCut) : "/";
      if (folder === root || parent === folder) break;
      folder = parent;
    }
    return language === "rust" ? null : root;
  }

  getClientForLanguage(language: string, root: string | null): Promise<LspClient | null> {
    if (!this.rootPath) return Promise.resolve(null);
    const normal = normaliseLanguage(language);
    const serverRoot = root ?? this.rootPath;
    const key = `${normal}:${serverRoot}`;
    const existing = this.clients.get(key);
    if (existing?.isReady()) return Promise.resolve(existing);
    const inFlight = this.starting.get(key);
    if (inFlight) return inFlight;
    if (existing) {
      this.removeClient(key);
      const error = existing.getLastError();
      const now = this.deps.now();
      const recent = [...(this.restarts.get(key) ?? []), now].filter((time) => now - time < RESTART_WINDOW_MS);
      this.restarts.set(key, recent);
      if (recent.length > RESTART_LIMIT) {
        this.restarts.delete(key);
        this.unavailableServers.set(
          key,
          `Language server stopped ${recent.length} times within a minute${error ? ` (${error})` : ""}. Tovrane will retry it in 15 seconds.`,
        );
        this.unavailableSince.set(key, now);
        this.deps.changed();
        return Promise.resolve(null);
      }
      console.info(
        `[LspManager] Restarting ${normal} language server after inactive state:`,
        ...(error ? [error] : []),
      );
    }
    const since = this.unavailableSince.get(key);
    if (since !== undefined && this.deps.now() - since < RETRY_AFTER_MS) return Promise.resolve(null);
    this.unavailableServers.delete(key);
    this.unavailableSince.delete(key);
    const start = this.startServer(normal, key, serverRoot).finally(() => {
      this.starting.delete(key);
      this.deps.changed();
    });
    this.starting.set(key, start);
    return start;
  }

  private removeClient(key: string) {
    const client = this.clients.get(key);
    if (!client) return;
    this.clients.delete(key);
    for (const [uri, bound] of this.docToClient) if (bound === client) this.docToClient.delete(uri);
    client.dispose();
  }

  /** The start options of a language's server, with the resource folder's TypeScript for the script server. */
  private async startOptions(language: string): Promise<StartOptions | null> {
    let tsserver: string | null = null;
    if (language === "typescript") {
      const paths = await this.deps.bundledPaths("typescript").catch(() => null);
      let serverPath = paths?.serverPath ?? null;
      if (!serverPath) {
        const folder = await this.deps.resourceDir().catch(() => null);
        const resources = folder ? folder.replace(/\\/g, "/").replace(/\/+$/, "") : null;
        serverPath = (await this.firstExisting(resources, SCRIPT_CANDIDATES, `/${RESOURCE_SERVERS.typescript!.script}`))
          .found;
      }
      const candidate = serverPath ? bundledTsserverPath(serverPath) : null;
      if (candidate && (await this.deps.exists(candidate).catch(() => false))) tsserver = candidate;
      // Without a TypeScript of its own to name, the server would take the project's.
      if (!tsserver) return null;
    }
    return serverStartOptions(language, tsserver, this.deps.remoteSchemas?.() === true);
  }

  private async tryStart(key: string, options: Omit<LspClientOptions, "host">): Promise<LspClient> {
    const client = this.deps.createClient(options);
    this.clients.set(key, client);
    client.onInactive = () => this.deps.changed();
    try {
      await client.initialize();
    } catch (failure) {
      if (this.clients.get(key) === client) this.clients.delete(key);
      client.dispose();
      throw failure;
    }
    this.unavailableServers.delete(key);
    this.unavailableSince.delete(key);
    this.bundledResourceDetails.delete(key);
    return client;
  }

  private async startServer(language: string, key: string, root: string): Promise<LspClient | null> {
    if (language === "rust") {
      const named = await this.rustProgramFile(root);
      if (named)
        return this.unavailable(
          key,
          `rust-analyzer is not started for this project: ${named} names a program the Rust tools would run.`,
        );
    }
    const start = await this.startOptions(language);
    const bundled = start ? await this.tryBundled(language, key, root, start) : null;
    if (bundled) return bundled;
    const byName = PROGRAMS[language];
    if (!byName) return null;
    if (start) {
      try {
        return await this.tryStart(key, {
          languageId: language,
          program: byName.program,
          rootPath: root,
          args: byName.args,
          // rustup picks the toolchain by the folder it starts in: not the project's choice.
          ...(language === "rust" ? { cwd: (await this.deps.resourceDir().catch(() => null)) ?? undefined } : {}),
          ...start,
        });
      } catch {
        // Falls through to the note below.
      }
    }
    let message = `${byName.program} is not available. ${language.toUpperCase()} diagnostics will use editor fallback checks where possible.`;
    if (!start) message += " The application's own TypeScript was not found, and a project's is not run.";
    const note = this.bundledResourceDetails.get(key);
    if (note) message += ` ${note}`;
    console.info(`[LspManager] ${message}`);
    const fallback = start ? await this.startFallbacks(language, key, root, byName, start) : null;
    if (fallback) return fallback;
    return this.unavailable(key, message);
  }

  private unavailable(key: string, message: string): null {
    this.clients.delete(key);
    this.bundledResourceDetails.delete(key);
    this.unavailableServers.set(key, message);
    this.unavailableSince.set(key, this.deps.now());
    return null;
  }

  /**
   * The first file, from the Cargo root up to the project's, that names a
   * program the Rust tools would run; null when none does. A project's files
   * never choose what runs on opening one of them.
   */
  private async rustProgramFile(root: string): Promise<string | null> {
    const top = trimSlashes(this.rootPath ?? root);
    for (let folder = trimSlashes(root); ; folder = folder.slice(0, folder.lastIndexOf("/")) || "/") {
      for (const { file, key } of RUST_PROGRAM_FILES) {
        const text = await this.deps.readText(`${folder}/${file}`).catch(() => null);
        if (text !== null && key.test(text)) return `${folder}/${file}`;
      }
      if (folder === top || !folder.startsWith(`${top}/`)) return null;
    }
  }

  /** After the program by name failed: the language's other ways, in order; null when none starts. */
  private async startFallbacks(
    language: string,
    key: string,
    root: string,
    byName: { program: string; args: string[] },
    options: StartOptions,
  ): Promise<LspClient | null> {
    const start = (program: string, args: string[], cwd?: string) =>
      this.tryStart(key, { languageId: language, program, args, rootPath: root, cwd, ...options });
    // The package runner starts from the resource folder, never the project: run in the
    // project it would take a server the project's own node_modules names.
    const resources = await this.deps.resourceDir().catch(() => null);
    const runner = (program: string, args: string[]) =>
      resources
        ? start("npx", ["--no-install", program, ...args], resources)
        : Promise.reject(new Error("no resource folder"));
    if (language === "python") {
      console.info("[LspManager] Falling back python to pylsp...");
      try {
        return await start("pylsp", ["--stdio"]);
      } catch (failure) {
        console.info("[LspManager] Python fallback pylsp also unavailable:", errorText(failure));
      }
    }
    if (language === "json") {
      console.info("[LspManager] Falling back JSON language server to local npx package...");
      try {
        return await runner("vscode-json-language-server", ["--stdio"]);
      } catch (failure) {
        console.info(
          "[LspManager] JSON fallback npx server also unavailable; Monaco JSON diagnostics remain active:",
          errorText(failure),
        );
      }
      const script = resources
        ? `${resources.replace(/\/+$/, "")}/node_modules/vscode-langservers-extracted/bin/vscode-json-language-server`
        : null;
      if (script && (await this.deps.exists(script).catch(() => false))) {
        console.info("[LspManager] Falling back JSON language server to bundled app resource...");
        try {
          return await start("node", [script, "--stdio"]);
        } catch (failure) {
          console.info(
            "[LspManager] Bundled JSON language server resource unavailable; Monaco JSON diagnostics remain active:",
            errorText(failure),
          );
        }
      }
    }
    if (NPX_FALLBACK.has(language)) {
      console.info(`[LspManager] Falling back ${language} language server to local npx package...`);
      try {
        return await runner(byName.program, byName.args);
      } catch (failure) {
        console.info(`[LspManager] ${language} fallback npx server unavailable:`, errorText(failure));
      }
      return this.tryBundled(language, key, root, options);
    }
    return null;
  }

  /** The first candidate that exists (R standing for the resource folder), and every path tried. */
  private async firstExisting(resources: string | null, candidates: string[], tail: string) {
    const tried: string[] = [];
    if (resources === null) return { found: null, tried };
    for (const candidate of candidates) {
      const path = `${candidate.replace(/^R/, resources)}${tail}`;
      tried.push(path);
      if (await this.deps.exists(path).catch(() => false)) return { found: path, tried };
    }
    return { found: null, tried };
  }

  private async tryBundled(
    language: string,
    key: string,
    root: string,
    start: StartOptions,
  ): Promise<LspClient | null> {
    const config = RESOURCE_SERVERS[language];
    if (!config) return null;
    let paths: { serverPath: string | null; bridgePath: string | null } = { serverPath: null, bridgePath: null };
    try {
      paths = await this.deps.bundledPaths(language);
    } catch {
      // No answer: the candidate paths are probed instead.
    }
    let resources: string | null | undefined;
    const resourceFolder = async () => {
      if (resources === undefined) {
        const folder = await this.deps.resourceDir().catch(() => null);
        resources = folder ? folder.replace(/\\/g, "/").replace(/\/+$/, "") : null;
      }
      return resources;
    };
    let serverPath = paths.serverPath;
    if (!serverPath) {
      const probe = await this.firstExisting(await resourceFolder(), SCRIPT_CANDIDATES, `/${config.script}`);
      if (!probe.found) {
        const checked = probe.tried.length > 0 ? probe.tried.join(" | ") : "no resource paths available";
        this.bundledResourceDetails.set(
          key,
          `Bundled ${language} server was not found in app resources. Checked: ${checked}.`,
        );
        return null;
      }
      serverPath = probe.found;
    }
    let bridgePath = paths.bridgePath;
    if (!bridgePath) {
      const probe = await this.firstExisting(await resourceFolder(), BRIDGE_CANDIDATES, "");
      if (!probe.found) {
        this.bundledResourceDetails.set(key, `LSP stdio bridge was not found. Checked: ${probe.tried.join(" | ")}.`);
        return null;
      }
      bridgePath = probe.found;
    }
    console.info(`[LspManager] Starting bundled ${language} language server from app resources...`);
    const args = [bridgePath, serverPath, ...config.args];
    try {
      return await this.tryStart(key, {
        languageId: language,
        program: "binaries/node",
        args,
        rootPath: root,
        sidecar: true,
        ...start,
      });
    } catch (failure) {
      console.info(`[LspManager] Bundled node sidecar unavailable for ${language}; trying system node.`);
      this.bundledResourceDetails.set(
        key,
        `Bundled ${language} server was found at ${serverPath}, but the Node sidecar could not start it: ${errorText(failure)}.`,
      );
    }
    for (const candidate of ["/opt/homebrew/bin/node", "/usr/local/bin/node"]) {
      if (!(await this.deps.exists(candidate).catch(() => false))) continue;
      try {
        return await this.tryStart(key, { languageId: language, program: candidate, args, rootPath: root, ...start });
      } catch {
        break;
      }
    }
    try {
      return await this.tryStart(key, { languageId: language, program: "node", args, rootPath: root, ...start });
    } catch (failure) {
      console.info(`[LspManager] Bundled ${language} language server resource unavailable:`, errorText(failure));
      return null;
    }
  }

  /**
   * Opens the document on its server. A text given as a function is read once
   * the server is there, so an open that waited for a start sends the newest text.
   */
  async openDocument(uri: string, languageId: string, text: string | (() => string)) {
    const language = normaliseLanguage(languageId);
    const folder = await this.findProjectRootForFile(pathOfUri(uri), language);
    if (language === "rust" && !folder) {
      console.info("[LspManager] Rust file is outside a Cargo project; skipping rust-analyzer diagnostics.");
      return;
    }
    const timing = perfMonitor.mark("lsp.openDocument.total");
    const client = await this.getClientForLanguage(language, folder);
    if (!client) {
      console.info(
        `[LspManager] No ${language} language server available; using editor fallback diagnostics where possible.`,
      );
      perfMonitor.measure("lsp.openDocument.skipped", timing.start, { language });
      return;
    }
    this.docToClient.set(uri, client);
    const current = typeof text === "string" ? text : text();
    await client.openDocument(uri, current);
    timing.end({ language, length: current.length });
  }

  getClientForUri(uri: string): LspClient | null {
    const bound = this.docToClient.get(uri);
    if (bound) return bound;
    const language = languageOfPath(pathOfUri(uri));
    for (const [key, client] of this.clients) if (key.startsWith(`${language}:`)) return client;
    return null;
  }

  /**
   * Sends the whole text after 250 ms of quiet; a server that went away is
   * started again with the document. The text is read only when it is sent.
   */
  changeDocument(uri: string, text: () => string, languageId?: string) {
    const client = this.getClientForUri(uri);
    if (!client) return;
    clearTimeout(this.pendingChanges.get(uri));
    const sendNow = () => {
      clearTimeout(this.pendingChanges.get(uri));
      this.pendingChanges.delete(uri);
      this.pendingTexts.delete(uri);
      const send =
        client.isReady() || !languageId ? client.changeDocument(uri, text) : this.openDocument(uri, languageId, text);
      send.catch((failure: unknown) =>
        console.info(
          "[LspManager] Ignoring transient LSP change error; server will be retried on next open/action:",
          errorText(failure),
        ),
      );
    };
    this.pendingTexts.set(uri, sendNow);
    this.pendingChanges.set(uri, setTimeout(sendNow, CHANGE_DEBOUNCE_MS));
  }

  async saveDocument(uri: string) {
    await this.getClientForUri(uri)?.saveDocument(uri);
  }

  async closeDocument(uri: string) {
    const client = this.docToClient.get(uri);
    clearTimeout(this.pendingChanges.get(uri));
    this.pendingChanges.delete(uri);
    this.pendingTexts.delete(uri);
    this.docToClient.delete(uri);
    if (client?.isReady()) await client.closeDocument(uri);
  }

  replayDiagnostics(uri: string) {
    this.getClientForUri(uri)?.replayDiagnostics(uri);
  }

  private readonly pendingTexts = new Map<string, () => void>();

  private readyClient(uri: string): LspClient | null {
    // A question about a place goes after the text it is asked on.
    this.pendingTexts.get(uri)?.();
    const client = this.getClientForUri(uri);
    return client?.isReady() ? client : null;
  }

  definition = (uri: string, line: number, column: number) =>
    this.readyClient(uri)?.definition(uri, line, column) ?? Promise.resolve(null);
  hover = (uri: string, line: number, column: number) =>
    this.readyClient(uri)?.hover(uri, line, column) ?? Promise.resolve(null);
  references = (uri: string, line: number, column: number) =>
    this.readyClient(uri)?.references(uri, line, column) ?? Promise.resolve(null);
  rename = (uri: string, line: number, column: number, newName: string) =>
    this.readyClient(uri)?.rename(uri, line, column, newName) ?? Promise.resolve(null);
  formatting = (uri: string, tabSize = 2, insertSpaces = true) =>
    this.readyClient(uri)?.formatting(uri, tabSize, insertSpaces) ?? Promise.resolve(null);
  completion = (
    uri: string,
    line: number,
    column: number,
    context?: { triggerKind: number; triggerCharacter?: string },
  ) => this.readyClient(uri)?.completion(uri, line, column, context) ?? Promise.resolve(null);
  prepareRename = (uri: string, line: number, column: number) =>
    this.readyClient(uri)?.prepareRename(uri, line, column) ?? Promise.resolve(null);
  resolveCompletion = (uri: string, item: unknown) =>
    this.readyClient(uri)?.resolveCompletion(item) ?? Promise.resolve(null);

  /** Whether the ready server of the document offers a feature. */
  offers(uri: string, capability: string, member?: string): boolean {
    return this.readyClient(uri)?.offers(capability, member) ?? false;
  }

  /** Tells every ready server that these files changed on disk. */
  filesChanged(uris: string[]) {
    for (const client of this.clients.values()) if (client.isReady()) void client.filesChanged(uris);
  }

  /** Whether a ready server serves this language (any root). */
  serves(language: string): boolean {
    for (const [key, client] of this.clients) if (key.startsWith(`${language}:`) && client.isReady()) return true;
    return false;
  }

  getServerStatuses(): LanguageServerStatus[] {
    const split = (key: string) => {
      const colon = key.indexOf(":");
      return { language: key.slice(0, colon), root: key.slice(colon + 1) };
    };
    const active: LanguageServerStatus[] = [];
    const missing = new Map(this.unavailableServers);
    for (const [key, client] of this.clients) {
      if (client.isReady()) {
        const { language, root } = split(key);
        active.push({
          language,
          root,
          status: "active",
          server: client.program,
          detail: `${client.program} is running for ${language}.`,
        });
        continue;
      }
      const error = client.getLastError();
      if (error && !this.starting.has(key))
        missing.set(
          key,
          `Language server became inactive: ${error}. Tovrane will retry it the next time a matching file is opened.`,
        );
    }
    const activeKeys = new Set(active.map((entry) => `${entry.language}:${entry.root}`));
    const rest: LanguageServerStatus[] = [...missing]
      .filter(([key]) => !activeKeys.has(key))
      .map(([key, detail]) => ({ ...split(key), status: "missing", server: "Unavailable", detail }));
    return [...active, ...rest].sort((a, b) => a.language.localeCompare(b.language));
  }
}
