// One language server run through the shell's process service: JSON-RPC with
// the base protocol's framing, the server's output read in the bridge's
// base64 lines or as raw framed text, the server's own requests answered,
// and published diagnostics handed to the editor as markers.

import { errorText } from "../../base/errorText";
import { perfMonitor } from "../../frame/perfMonitor";
import { fileUriOf } from "./uris";

export const BRIDGE_PREFIX = "TOVRANE_LSP_B64:";
export const MAX_DRAWN_DIAGNOSTICS = 300;

export interface LspDiagnostic {
  range: { start: { line: number; character: number }; end: { line: number; character: number } };
  severity?: number;
  message: string;
  source?: string;
  code?: string | number;
}

/** What a client needs of the page: a process, and a place to draw markers. */
export interface LspHost {
  spawn(
    program: string,
    args: string[],
    cwd: string | undefined,
    sidecar: boolean,
    handlers: {
      stdout(text: string): void;
      stderr(text: string): void;
      close(code: number | null): void;
      error(message: string): void;
    },
  ): Promise<{ pid: number; write(data: string): Promise<unknown>; kill(): Promise<unknown> }>;
  /** Draws the diagnostics of a document, when the editor has it; false when it has not. */
  setDiagnostics(uri: string, owner: string, diagnostics: LspDiagnostic[]): boolean;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
  timer: ReturnType<typeof setTimeout>;
}

export interface LspClientOptions {
  languageId: string;
  program: string;
  args: string[];
  rootPath: string | null;
  /** Where the process starts; the root when absent. */
  cwd?: string;
  sidecar?: boolean;
  /** Sent with "initialize" (the manager's choices of what a server may load). */
  initializationOptions?: Record<string, unknown>;
  /** Answers to "workspace/configuration" by section; other sections get an empty object. */
  settings?: Record<string, unknown>;
  /** Notifications sent after "initialized". */
  afterInitialized?: { method: string; params: unknown }[];
  host: LspHost;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** "Content-Length: n\r\n\r\n" and the JSON text. */
export function frame(message: unknown): string {
  const json = JSON.stringify(message);
  return `Content-Length: ${encoder.encode(json).length}\r\n\r\n${json}`;
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const joined = new Uint8Array(a.length + b.length);
  joined.set(a);
  joined.set(b, a.length);
  return joined;
}

function indexOfSeparator(bytes: Uint8Array): number {
  for (let at = 0; at + 3 < bytes.length; at++)
    if (bytes[at] === 13 && bytes[at + 1] === 10 && bytes[at + 2] === 13 && bytes[at + 3] === 10) return at;
  return -1;
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let at = 0; at < binary.length; at++) bytes[at] = binary.charCodeAt(at);
  return bytes;
}

/** The "languageId" a document is opened with; script files take theirs from the extension. */
export function documentLanguageId(clientLanguage: string, uri: string): string {
  if (clientLanguage !== "typescript" && clientLanguage !== "javascript") return clientLanguage;
  const extension = (uri.split(".").pop() ?? "").toLowerCase();
  if (extension === "tsx") return "typescriptreact";
  if (extension === "jsx") return "javascriptreact";
  return extension.startsWith("t") ? "typescript" : "javascript";
}

/** What the client tells every server it handles. */
export const CLIENT_CAPABILITIES = {
  textDocument: {
    synchronization: { dynamicRegistration: true, willSave: true, willSaveWaitUntil: false, didSave: true },
    hover: { dynamicRegistration: true },
    definition: { dynamicRegistration: true },
    references: { dynamicRegistration: true },
    rename: { dynamicRegistration: true, prepareSupport: true },
    publishDiagnostics: { relatedInformation: true },
  },
  workspace: { configuration: true, didChangeConfiguration: { dynamicRegistration: true } },
};

export class LspClient {
  readonly languageId: string;
  readonly program: string;
  readonly args: string[];
  readonly rootPath: string | null;
  private readonly cwd: string | undefined;
  readonly sidecar: boolean;
  private readonly initializationOptions: Record<string, unknown> | undefined;
  private readonly settings: Record<string, unknown>;
  private readonly afterInitialized: { method: string; params: unknown }[];
  private readonly host: LspHost;
  private child: Awaited<ReturnType<LspHost["spawn"]>> | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private buffer = "";
  private rawBuffer: Uint8Array = new Uint8Array(0);
  private lineBuffer = "";
  private initPromise: Promise<void> | null = null;
  private running = false;
  private initialized = false;
  private lastError: string | null = null;
  private readonly docs = new Map<string, { version: number }>();
  readonly latestDiagnostics = new Map<string, LspDiagnostic[]>();
  /** What the server said it offers, once started. */
  capabilities: Record<string, unknown> = {};
  /** Called once the process has gone (closed or failed), for the manager's state. */
  onInactive: (() => void) | null = null;

  constructor(options: LspClientOptions) {
    this.languageId = options.languageId;
    this.program = options.program;
    this.args = options.args;
    this.rootPath = options.rootPath;
    this.cwd = options.cwd;
    this.sidecar = options.sidecar ?? false;
    this.initializationOptions = options.initializationOptions;
    this.settings = options.settings ?? {};
    this.afterInitialized = options.afterInitialized ?? [];
    this.host = options.host;
  }

  isReady(): boolean {
    return this.running && this.initialized && this.child !== null;
  }

  getLastError(): string | null {
    return this.lastError;
  }

  ensureStarted(): Promise<void> {
    return this.initialize();
  }

  initialize(): Promise<void> {
    this.initPromise ??= this.start();
    return this.initPromise;
  }

  private async start(): Promise<void> {
    const shown = this.sidecar ? `sidecar:${this.program}` : this.program;
    console.info(`[LSP Client: ${this.languageId}] Starting language server using '${shown}'...`);
    const root = this.rootPath ?? undefined;
    const timing = perfMonitor.mark("lsp.initialize");
    try {
      this.child = await this.host
        .spawn(this.program, this.args, this.cwd ?? root, this.sidecar, {
          stdout: (text) => this.onStdout(text),
          stderr: (text) => this.onStderr(text),
          close: (code) => this.onClose(code),
          error: (message) => this.onError(message),
        })
        .catch((failure: unknown) => {
          console.info(`[LSP Client: ${this.languageId}] ${shown} did not start:`, errorText(failure));
          return null;
        });
      if (!this.child) throw new Error(`Failed to spawn LSP process for '${this.program}'`);
      this.running = true;
      const folderName = root?.split(/[\\/]/).filter(Boolean).pop() || "workspace";
      const answer = await this.request<{ capabilities?: Record<string, unknown> } | null>("initialize", {
        processId: null,
        rootPath: root ?? null,
        rootUri: root ? fileUriOf(root) : null,
        ...(root ? { workspaceFolders: [{ name: folderName, uri: fileUriOf(root) }] } : {}),
        capabilities: CLIENT_CAPABILITIES,
        trace: "off",
        ...(this.initializationOptions ? { initializationOptions: this.initializationOptions } : {}),
      });
      this.capabilities = answer?.capabilities ?? {};
      await this.notify("initialized", {});
      for (const { method, params } of this.afterInitialized) await this.notify(method, params);
      this.initialized = true;
      this.lastError = null;
      timing.end({ language: this.languageId, program: this.program });
      console.info(`[LSP Client: ${this.languageId}] Initialization successful`);
    } catch (failure) {
      perfMonitor.measure("lsp.initialize.failed", timing.start, { language: this.languageId, program: this.program });
      console.warn(`[LSP Client: ${this.languageId}] unavailable; editor fallback diagnostics remain active.`);
      const child = this.child;
      this.child = null;
      this.running = false;
      this.initialized = false;
      this.initPromise = null;
      this.lastError = errorText(failure);
      void child?.kill().catch(() => {});
      throw failure;
    }
  }

  private async send(message: unknown): Promise<void> {
    if (!this.child) return;
    await this.child.write(frame(message));
  }

  request<T = unknown>(method: string, params: unknown): Promise<T> {
    const child = this.child;
    if (!child) return Promise.reject(new Error(`LSP for ${this.languageId} not running`));
    if (typeof child.write !== "function")
      return Promise.reject(new Error(`Child process stdin write function unavailable for ${this.languageId}`));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(
        () => {
          this.pending.delete(id);
          reject(new Error(`LSP request timed out: ${method}`));
        },
        method === "initialize" ? 30000 : 10000,
      );
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject, timer });
      child.write(frame({ jsonrpc: "2.0", id, method, params })).catch((failure: unknown) => {
        clearTimeout(timer);
        this.pending.delete(id);
        reject(failure instanceof Error ? failure : new Error(errorText(failure)));
      });
    });
  }

  notify(method: string, params: unknown): Promise<void> {
    return this.send({ jsonrpc: "2.0", method, params }).catch(() => {});
  }

  // Output arrives in pieces of any size; bridge lines are whole lines, any
  // other text is the server's own framing and goes to the text parser as is.
  private onStdout(text: string) {
    this.lineBuffer += text;
    for (;;) {
      const end = this.lineBuffer.indexOf("\n");
      if (end < 0) break;
      const line = this.lineBuffer.slice(0, end + 1);
      this.lineBuffer = this.lineBuffer.slice(end + 1);
      this.onLine(line);
    }
    const rest = this.lineBuffer;
    const head = rest.trimStart();
    if (rest !== "" && !head.startsWith(BRIDGE_PREFIX) && !BRIDGE_PREFIX.startsWith(head)) {
      this.lineBuffer = "";
      this.buffer += rest;
      this.parseText();
    }
  }

  private onLine(line: string) {
    const trimmed = line.trim();
    if (trimmed.startsWith(BRIDGE_PREFIX)) {
      this.rawBuffer = concat(this.rawBuffer, base64Bytes(trimmed.slice(BRIDGE_PREFIX.length)));
      this.parseBytes();
      return;
    }
    this.buffer += line;
    this.parseText();
  }

  private parseBytes() {
    for (;;) {
      const separator = indexOfSeparator(this.rawBuffer);
      if (separator < 0) return;
      const header = decoder.decode(this.rawBuffer.subarray(0, separator));
      const length = /Content-Length:\s*(\d+)/i.exec(header);
      if (!length) {
        this.rawBuffer = this.rawBuffer.slice(separator + 4);
        continue;
      }
      const size = Number(length[1]);
      const start = separator + 4;
      if (this.rawBuffer.length < start + size) return;
      const body = decoder.decode(this.rawBuffer.subarray(start, start + size));
      this.rawBuffer = this.rawBuffer.slice(start + size);
      this.dispatchText(body, "byte-framed ");
    }
  }

  private parseText() {
    for (;;) {
      const separator = this.buffer.indexOf("\r\n\r\n");
      if (separator < 0) return;
      const length = /Content-Length: (\d+)/i.exec(this.buffer.slice(0, separator));
      if (!length) {
        this.buffer = this.buffer.slice(separator + 4);
        continue;
      }
      const bytes = encoder.encode(this.buffer.slice(separator + 4));
      const size = Number(length[1]);
      if (bytes.length < size) return;
      const body = decoder.decode(bytes.subarray(0, size));
      this.buffer = decoder.decode(bytes.subarray(size));
      this.dispatchText(body, "");
    }
  }

  private dispatchText(body: string, kind: string) {
    let message: unknown;
    try {
      message = JSON.parse(body);
    } catch {
      console.warn(`Failed to parse ${kind}LSP response for ${this.languageId}`);
      return;
    }
    this.dispatch(message as Record<string, unknown>);
  }

  /** One message from the server. */
  dispatch(message: Record<string, unknown>) {
    const hasId = message.id !== undefined && message.id !== null;
    if (hasId && typeof message.method === "string") {
      void this.send({
        jsonrpc: "2.0",
        id: message.id,
        result: serverRequestResult(message.method, message.params, this.settings),
      });
      return;
    }
    if (hasId) {
      const entry = this.pending.get(message.id as number);
      if (!entry) return;
      this.pending.delete(message.id as number);
      clearTimeout(entry.timer);
      if (message.error) entry.reject(message.error);
      else entry.resolve(message.result);
      return;
    }
    if (message.method === "textDocument/publishDiagnostics") {
      const { uri, diagnostics } = message.params as { uri: string; diagnostics: LspDiagnostic[] };
      this.latestDiagnostics.set(uri, diagnostics);
      this.host.setDiagnostics(uri, this.program, diagnostics.slice(0, MAX_DRAWN_DIAGNOSTICS));
    }
  }

  private onStderr(text: string) {
    for (const line of text.split("\n"))
      if (/error/i.test(line)) console.warn(`[LSP Client: ${this.languageId} stderr]`, redact(line));
  }

  private onError(message: string) {
    this.running = false;
    this.initialized = false;
    this.lastError = message;
    this.initPromise = null;
    this.onInactive?.();
  }

  private onClose(code: number | null) {
    console.info(`[LSP Client: ${this.languageId} closed] exit code:`, code);
    this.child = null;
    this.running = false;
    this.initialized = false;
    this.initPromise = null;
    this.lastError = `Language server closed with exit code ${code}`;
    this.rejectAll("Language server closed");
    this.onInactive?.();
  }

  private rejectAll(reason: string) {
    for (const entry of this.pending.values()) {
      clearTimeout(entry.timer);
      entry.reject(new Error(reason));
    }
    this.pending.clear();
  }

  dispose() {
    this.running = false;
    this.initialized = false;
    this.initPromise = null;
    this.docs.clear();
    this.latestDiagnostics.clear();
    this.rejectAll("Language server disposed");
    const child = this.child;
    this.child = null;
    this.onInactive = null;
    void child?.kill().catch(() => {});
  }

  async openDocument(uri: string, text: string): Promise<void> {
    await this.ensureStarted();
    if (this.docs.has(uri)) return this.changeDocument(uri, () => text);
    const timing = perfMonitor.mark("lsp.openDocument");
    this.docs.set(uri, { version: 1 });
    await this.notify("textDocument/didOpen", {
      textDocument: { uri, languageId: documentLanguageId(this.languageId, uri), version: 1, text },
    });
    timing.end({ language: this.languageId, length: text.length });
  }

  /** The document's new text, read when it is sent: one change holding the whole text. */
  async changeDocument(uri: string, text: () => string): Promise<void> {
    const doc = this.docs.get(uri);
    if (!doc) return this.openDocument(uri, text());
    doc.version += 1;
    await this.notify("textDocument/didChange", {
      textDocument: { uri, version: doc.version },
      contentChanges: [{ text: text() }],
    });
  }

  saveDocument(uri: string) {
    return this.notify("textDocument/didSave", { textDocument: { uri } });
  }

  closeDocument(uri: string) {
    if (!this.docs.delete(uri)) return Promise.resolve();
    this.latestDiagnostics.delete(uri);
    return this.notify("textDocument/didClose", { textDocument: { uri } });
  }

  hasDocument(uri: string) {
    return this.docs.has(uri);
  }

  private async at(method: string, uri: string, line: number, column: number, extra: object = {}) {
    await this.ensureStarted();
    return this.request(method, {
      textDocument: { uri },
      position: { line: line - 1, character: column - 1 },
      ...extra,
    });
  }

  definition = (uri: string, line: number, column: number) => this.at("textDocument/definition", uri, line, column);
  hover = (uri: string, line: number, column: number) => this.at("textDocument/hover", uri, line, column);
  references = (uri: string, line: number, column: number) =>
    this.at("textDocument/references", uri, line, column, { context: { includeDeclaration: true } });
  rename = (uri: string, line: number, column: number, newName: string) =>
    this.at("textDocument/rename", uri, line, column, { newName });

  /** The server's completion items at a place; servers answer without the client declaring the feature. */
  completion = (
    uri: string,
    line: number,
    column: number,
    context?: { triggerKind: number; triggerCharacter?: string },
  ) => this.at("textDocument/completion", uri, line, column, context ? { context } : {});
  prepareRename = (uri: string, line: number, column: number) =>
    this.at("textDocument/prepareRename", uri, line, column);

  /** The server's full form of one of its completion items, as it answered it. */
  async resolveCompletion(item: unknown) {
    await this.ensureStarted();
    return this.request("completionItem/resolve", item);
  }

  async formatting(uri: string, tabSize: number, insertSpaces: boolean) {
    await this.ensureStarted();
    return this.request("textDocument/formatting", {
      textDocument: { uri },
      options: { tabSize, insertSpaces, trimTrailingWhitespace: true, insertFinalNewline: true },
    });
  }

  /** Whether the server offers a feature: its capability, or one member of it, is present and not false. */
  offers(capability: string, member?: string): boolean {
    let value = this.capabilities[capability];
    if (member !== undefined)
      value = value && typeof value === "object" ? (value as Record<string, unknown>)[member] : undefined;
    return value !== undefined && value !== null && value !== false;
  }

  /** Files changed on disk by us (edits to files not open), so the server reads them again. */
  filesChanged(uris: string[]) {
    if (uris.length === 0) return Promise.resolve();
    return this.notify("workspace/didChangeWatchedFiles", { changes: uris.map((uri) => ({ uri, type: 2 })) });
  }

  replayDiagnostics(uri: string) {
    const diagnostics = this.latestDiagnostics.get(uri);
    if (diagnostics) this.host.setDiagnostics(uri, this.program, diagnostics.slice(0, MAX_DRAWN_DIAGNOSTICS));
  }
}

/** The answer to a request the server sends us. */
export function serverRequestResult(method: string, params: unknown, settings: Record<string, unknown> = {}): unknown {
  if (method === "workspace/configuration") {
    const items = (params as { items?: unknown } | null)?.items;
    if (!Array.isArray(items)) return [];
    return items.map((item: unknown) => {
      const section = (item as { section?: unknown } | null)?.section;
      return typeof section === "string" && Object.hasOwn(settings, section) ? settings[section] : {};
    });
  }
  return null;
}

/** Tokens and keys a server may print in its errors stay out of the log. */
export function redact(line: string): string {
  return line
    .replace(/\b(Bearer|token|api[_-]?key|password|secret)(\s*[:=]\s*|\s+)\S+/gi, "$1$2[redacted]")
    .replace(/\b(sk|ghp|gho|xox[abp])[-_][A-Za-z0-9_-]{8,}/g, "[redacted]");
}
