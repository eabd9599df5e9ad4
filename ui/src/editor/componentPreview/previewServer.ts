// One preview server per project: the runner script started with the
// script runtime, its one-line handshake, its lifetime while panes use it,
// and the token-guarded requests the panes make. Every address of a run lies
// below "/<token>", so the page's address itself carries the run's secret.

import { createStore } from "../../base/store";
import { errorText } from "../../base/errorText";
import { isRecord } from "../../base/records";
import { summariseOutput } from "./previewPaths";

export type PreviewServerState =
  | { status: "idle" }
  | { status: "starting" }
  | { status: "ready"; url: string; vite: string; previewConfig: string }
  | { status: "error"; code: string; message: string };

export const START_TIMEOUT_MS = 90_000;
export const PING_EVERY_MS = 30_000;
export const STOP_AFTER_MS = 120_000;
export const MEMORY_OPTION = "--max-old-space-size=1536";
export const NOT_RUNNING = "The preview server is not running.";

export const MESSAGES = {
  NO_RUNNER: "The preview runtime is missing from this Tovrane build. Reinstall or update Tovrane.",
  TIMEOUT: "The preview server took too long to start.",
  NO_NODE: (error: string) => `Could not start Node for the preview: ${error}`,
  STOPPED: "The preview server stopped.",
};

export interface RunningProcess {
  kill(): Promise<unknown>;
}

export type ProcessEvent =
  { event: "stdout" | "stderr"; data: string } | { event: "terminated"; code: number | null; signal: number | null };

export interface HttpAnswer {
  status: number;
  body: string;
}

/** The doors a server needs; the page passes the shell's, tests their own. */
export interface PreviewServerDoors {
  runnerPath(): Promise<string | null>;
  spawn(program: string, args: string[], cwd: string, onEvent: (event: ProcessEvent) => void): Promise<RunningProcess>;
  exists(path: string): Promise<boolean>;
  request(request: {
    url: string;
    method: string;
    headers: Record<string, string>;
    body?: string;
  }): Promise<HttpAnswer>;
  randomBytes(count: number): Uint8Array;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const SYSTEM_NODES = ["/opt/homebrew/bin/node", "/usr/local/bin/node", "C:/Program Files/nodejs/node.exe"];

export class PreviewServer {
  private readonly store = createStore<PreviewServerState>({ status: "idle" });
  private token = "";
  private users = 0;
  private stopTimer: unknown = null;
  private pingTimer: unknown = null;
  private startTimer: unknown = null;
  private starting: Promise<void> | null = null;
  private process: RunningProcess | null = null;
  private run = 0;
  private errorTail: string[] = [];

  constructor(
    readonly projectPath: string,
    private readonly doors: PreviewServerDoors,
  ) {}

  getState = () => this.store.getSnapshot();

  /** Calls the listener now and on every change; answers the end of the subscription. */
  subscribe = (listener: (state: PreviewServerState) => void) => {
    listener(this.store.getSnapshot());
    return this.store.subscribe(() => listener(this.store.getSnapshot()));
  };

  get currentToken() {
    return this.token;
  }

  acquire() {
    this.users += 1;
    this.cancelStopTimer();
    const status = this.getState().status;
    if (status === "idle" || status === "error") void this.start();
  }

  release() {
    this.users = Math.max(0, this.users - 1);
    if (this.users > 0 || this.stopTimer !== null) return;
    this.stopTimer = this.doors.setTimeout(() => {
      this.stopTimer = null;
      if (this.users === 0) this.stop();
    }, STOP_AFTER_MS);
  }

  async retry() {
    this.stop();
    await this.start();
  }

  start(): Promise<void> {
    this.starting ??= this.startOnce().finally(() => {
      this.starting = null;
    });
    return this.starting;
  }

  stop() {
    this.run += 1;
    this.stopPinging();
    this.clearStartTimer();
    const process = this.process;
    this.process = null;
    if (process) void process.kill().catch(() => undefined);
    this.store.set({ status: "idle" });
  }

  private async startOnce() {
    const run = ++this.run;
    this.store.set({ status: "starting" });
    this.errorTail = [];
    this.token = Array.from(this.doors.randomBytes(24), (byte) => byte.toString(16).padStart(2, "0")).join("");
    let runner: string | null = null;
    try {
      runner = await this.doors.runnerPath();
    } catch {
      runner = null;
    }
    if (run !== this.run) return;
    if (!runner) {
      this.store.set({ status: "error", code: "NO_RUNNER", message: MESSAGES.NO_RUNNER });
      return;
    }
    const args = [MEMORY_OPTION, runner, "--root", this.projectPath, "--token", this.token];
    this.startTimer = this.doors.setTimeout(() => {
      this.startTimer = null;
      if (run !== this.run || this.getState().status !== "starting") return;
      this.store.set({ status: "error", code: "TIMEOUT", message: MESSAGES.TIMEOUT });
      const process = this.process;
      this.process = null;
      if (process) void process.kill().catch(() => undefined);
    }, START_TIMEOUT_MS);
    const process = await this.spawnNode(args, run);
    if (run !== this.run) {
      if (process) void process.kill().catch(() => undefined);
      return;
    }
    if (process) this.process = process;
  }

  private async spawnNode(args: string[], run: number): Promise<RunningProcess | null> {
    const onEvent = this.outputHandler(run);
    try {
      return await this.doors.spawn("binaries/node", args, this.projectPath, onEvent);
    } catch (failure) {
      let last = failure;
      let program = "node";
      for (const candidate of SYSTEM_NODES) {
        if (await this.doors.exists(candidate).catch(() => false)) {
          program = candidate;
          break;
        }
      }
      try {
        return await this.doors.spawn(program, args, this.projectPath, onEvent);
      } catch (second) {
        last = second;
      }
      if (run === this.run) {
        this.clearStartTimer();
        this.store.set({ status: "error", code: "NO_NODE", message: MESSAGES.NO_NODE(errorText(last)) });
      }
      return null;
    }
  }

  private outputHandler(run: number) {
    let pending = "";
    return (event: ProcessEvent) => {
      if (run !== this.run) return;
      if (event.event === "stderr") {
        this.errorTail.push(event.data);
        if (this.errorTail.length > 40) this.errorTail.shift();
        return;
      }
      if (event.event === "stdout") {
        const lines = (pending + event.data).split(/\r?\n/);
        pending = lines.pop() ?? "";
        for (const line of lines) this.handleLine(line);
        return;
      }
      if (pending) this.handleLine(pending);
      pending = "";
      this.process = null;
      this.stopPinging();
      this.clearStartTimer();
      const status = this.getState().status;
      if (status !== "ready" && status !== "starting") return;
      if (this.users > 0) {
        const message = summariseOutput(this.errorTail.join("")) || MESSAGES.STOPPED;
        this.store.set({ status: "error", code: "EXITED", message });
      } else {
        this.store.set({ status: "idle" });
      }
    };
  }

  private handleLine(raw: string) {
    const line = raw.trim();
    if (!line.startsWith("{")) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(line);
    } catch {
      return;
    }
    if (!isRecord(parsed) || this.getState().status !== "starting") return;
    if (parsed.type === "ready" && Number.isInteger(parsed.port) && (parsed.port as number) > 0) {
      this.clearStartTimer();
      this.store.set({
        status: "ready",
        url: `http://127.0.0.1:${String(parsed.port)}/${this.token}`,
        vite: typeof parsed.vite === "string" ? parsed.vite : "",
        previewConfig: typeof parsed.previewConfig === "string" ? parsed.previewConfig : "",
      });
      this.startPinging();
    } else if (parsed.type === "error") {
      this.clearStartTimer();
      const code = typeof parsed.code === "string" && parsed.code ? parsed.code : "START_FAILED";
      const text = typeof parsed.message === "string" ? parsed.message : "";
      this.store.set({ status: "error", code, message: code === "START_FAILED" ? summariseOutput(text) : text });
    }
  }

  private startPinging() {
    this.stopPinging();
    this.pingTimer = this.doors.setInterval(() => {
      void this.call("POST", "ping").catch(() => undefined);
    }, PING_EVERY_MS);
  }

  private stopPinging() {
    if (this.pingTimer !== null) this.doors.clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  private clearStartTimer() {
    if (this.startTimer !== null) this.doors.clearTimeout(this.startTimer);
    this.startTimer = null;
  }

  private cancelStopTimer() {
    if (this.stopTimer !== null) this.doors.clearTimeout(this.stopTimer);
    this.stopTimer = null;
  }

  private async call(method: string, endpoint: string, body?: unknown): Promise<HttpAnswer> {
    const state = this.getState();
    if (state.status !== "ready") throw new Error(NOT_RUNNING);
    const headers: Record<string, string> = { "x-tovrane-token": this.token };
    if (body !== undefined) headers["content-type"] = "application/json";
    return this.doors.request({
      url: `${state.url}/__tovrane/${endpoint}`,
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }

  /** Shows the editor's text for a file instead of the saved one; null ends that. Failures are ignored. */
  async pushBuffer(path: string, content: string | null) {
    if (this.getState().status !== "ready") return;
    await this.call("POST", "buffer", { path, content }).catch(() => undefined);
  }

  async fetchSetup(missing: string): Promise<PreviewSetup> {
    const answer = await this.call("GET", `setup?missing=${encodeURIComponent(missing)}`);
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(`Could not prepare the preview setup (${answer.status}).`);
    }
    const value = parseObject(answer.body);
    return {
      existing: typeof value.existing === "string" ? value.existing : undefined,
      path: String(value.path ?? ""),
      fileName: String(value.fileName ?? ""),
      content: String(value.content ?? ""),
      providers: Array.isArray(value.providers) ? value.providers.filter((entry) => typeof entry === "string") : [],
    };
  }

  async addMock(mock: { method: string; url: string; body?: string }): Promise<AddedMock> {
    const answer = await this.call("POST", "add-mock", mock);
    let value: Record<string, unknown> = {};
    try {
      value = parseObject(answer.body);
    } catch {
      // A bad answer is reported by its status below.
    }
    if (answer.status < 200 || answer.status > 299 || typeof value.error === "string") {
      throw new Error(typeof value.error === "string" ? value.error : `Could not save the mock (${answer.status}).`);
    }
    return {
      key: String(value.key ?? ""),
      path: String(value.path ?? ""),
      placeholder: value.placeholder === true,
      created: value.created === true,
    };
  }

  async endpointContext(request: { method: string; url: string }): Promise<{ file: string; text: string }[]> {
    const answer = await this.call("POST", "endpoint-context", request);
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(`Could not read the code for this request (${answer.status}).`);
    }
    const value = parseObject(answer.body);
    const excerpts = Array.isArray(value.excerpts) ? value.excerpts : [];
    return excerpts.flatMap((entry: unknown) =>
      isRecord(entry) && typeof entry.file === "string" && typeof entry.text === "string"
        ? [{ file: entry.file, text: entry.text }]
        : [],
    );
  }
}

export interface PreviewSetup {
  existing?: string;
  path: string;
  fileName: string;
  content: string;
  providers: string[];
}

export interface AddedMock {
  key: string;
  path: string;
  placeholder: boolean;
  created: boolean;
}

function parseObject(text: string): Record<string, unknown> {
  const value: unknown = JSON.parse(text);
  if (!isRecord(value)) throw new Error("The preview server answered something unexpected.");
  return value;
}
