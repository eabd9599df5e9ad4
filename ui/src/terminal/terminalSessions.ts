// One window's terminals: creating and closing the back end's sessions,
// feeding their output through the scheduler into the widgets, and
// reconciling the list with what the back end still runs.
//
// Rules:
// - A terminal is known from the moment its creation is asked for (the
//   pending map), so its own first output, which may arrive before
//   `create_terminal` answers, is drawn and never closes it.
// - Output of a pending terminal waits until the banner is drawn, so the
//   banner comes first.
// - A project change, the workspace becoming unavailable and tear-down close
//   every session and empty the list.

import { noteOutputDrawn } from "../frame/settle";
import type { TerminalSessionInfo } from "../invoke";
import { AgentCommands } from "./agentCommands";
import { TerminalOutputScheduler, type SchedulerClock } from "./outputScheduler";
import { errorText } from "../base/errorText";
import { createEmitter } from "../base/store";

export const OUTPUT_KEPT_CHARACTERS = 10_000;
export const LISTENER_NOT_READY_ERROR = "Terminal output listener is not ready. Retry opening the terminal.";
export const PROCESS_DID_NOT_START_ERROR = "The native terminal process did not start.";
export const OUT_OF_DESCRIPTORS_MESSAGE =
  "Tovrane ran out of file descriptors. Close unused terminals/windows, then retry after workspace scanning settles.";
const RETRY_DELAY_MS = 150;

/** What the sessions need of a terminal widget. */
export interface TerminalWidget {
  write(data: string, callback?: () => void): void;
  dispose(): void;
}

export interface TerminalRecord<W extends TerminalWidget = TerminalWidget> {
  id: string;
  name: string;
  cwd: string;
  terminal: W;
  output: string;
  agentManaged: boolean;
  process?: string;
  backendError?: string;
  /** The user has typed into it: it never takes agent commands again. */
  userInput?: boolean;
  lastCommand?: string;
}

export interface CreateOptions {
  quiet?: boolean;
  agentManaged?: boolean;
  /** Takes the active place only when no other terminal holds it (a panel's own first terminal). */
  unlessActive?: boolean;
}

/** The back end, as the sessions use it; the invoke wrappers in the app. */
export interface TerminalBackend {
  create(id: string, cwd: string): Promise<string>;
  write(id: string, data: string): Promise<unknown>;
  close(id: string): Promise<unknown>;
  list(): Promise<TerminalSessionInfo[]>;
  acknowledge(id: string, sequence: number): Promise<unknown>;
  listenOutput(handler: (payload: unknown) => void): Promise<() => void>;
}

export interface SessionDependencies<W extends TerminalWidget> {
  backend: TerminalBackend;
  createWidget: () => W;
  /** The user's home folder, or null when unknown. */
  homeFolder: () => Promise<string | null>;
  /** False outside the desktop shell: no session is started. */
  desktop: boolean;
  clock?: SchedulerClock;
  wait?: (ms: number) => Promise<void>;
  now?: () => number;
}

const BOLD_GREEN = "\x1b[1;32m";
const BOLD_RED = "\x1b[1;31m";
const RESET = "\x1b[0m";

/** The working folder of a new terminal. */
export function resolveTerminalFolder(folder: string | undefined, project: string | null, home: string | null): string {
  let resolved: string;
  if (folder && folder.trim() !== "") {
    if (folder.startsWith("/") || /^[A-Za-z]:[\\/]/.test(folder) || folder.startsWith("\\\\") || folder.startsWith("~"))
      resolved = folder;
    else if (project) resolved = `${project}/${folder}`.replace(/\/{2,}/g, "/");
    else resolved = folder;
  } else if (project) {
    resolved = project;
  } else {
    return home ?? "/";
  }
  if (home && (resolved === "~" || resolved.startsWith("~/"))) resolved = home + resolved.slice(1);
  return resolved;
}

/** A start failure as the user reads it. */
export function startFailureText(message: string): string {
  return /too many open files|os error 24/i.test(message) ? OUT_OF_DESCRIPTORS_MESSAGE : message;
}

export class TerminalSessions<W extends TerminalWidget = TerminalWidget> {
  terminals: TerminalRecord<W>[] = [];
  activeTerminalId: string | null = null;
  private readonly pending = new Map<string, TerminalRecord<W>>();
  /** Writes held while a terminal's banner is not drawn yet. */
  private readonly held = new Map<string, { text: string; done: () => void }[]>();
  private readonly changes = createEmitter();
  private readonly scheduler: TerminalOutputScheduler;
  private readonly listening: Promise<boolean>;
  private stopListening: (() => void) | null = null;
  private plainCreation: Promise<TerminalRecord<W>> | null = null;
  private counter = 0;
  private torn = false;
  project: string | null = null;
  /** The agent's commands in these terminals. */
  readonly agent: AgentCommands;

  constructor(private readonly deps: SessionDependencies<W>) {
    this.agent = new AgentCommands({
      terminals: () => this.terminals,
      activeTerminalId: () => this.activeTerminalId,
      setActiveTerminalId: (id) => this.setActiveTerminalId(id),
      projectPath: () => this.project,
      reconcile: () => this.reconcile(),
      createAgentTerminal: (name, folder) => this.createTerminal(name, folder, { agentManaged: true }),
      write: (id, data) => this.deps.backend.write(id, data),
      echo: (id, text) => {
        const record = this.find(id);
        if (record) record.output = (record.output + text).slice(-OUTPUT_KEPT_CHARACTERS);
        this.scheduler.enqueueLocal(id, text);
      },
      changed: () => this.changed(),
      now: deps.now,
    });
    this.scheduler = new TerminalOutputScheduler(
      {
        hasTerminal: (id) => this.find(id) !== undefined,
        prepare: (id, raw) => {
          const shown = this.agent.observe(id, raw);
          const record = this.find(id);
          if (record) record.output = (record.output + shown).slice(-OUTPUT_KEPT_CHARACTERS);
          return shown;
        },
        write: (id, text, done) => this.writeToWidget(id, text, done),
        // A flood keeps the window's deferred start-up work (the editor library) from landing mid-stream.
        onFrame: () => noteOutputDrawn(),
        acknowledge: (id, sequence) => {
          this.deps.backend.acknowledge(id, sequence).catch((failure: unknown) => {
            console.error("Terminal output acknowledgement failed:", failure);
            this.closeSession(id);
          });
        },
        onMissingTerminal: (id) => this.closeSession(id),
        onError: (id, error) => {
          console.error("Terminal output stopped safely:", error);
          const record = this.find(id);
          if (record) {
            record.backendError = error;
            this.changed();
          }
          this.closeSession(id);
        },
      },
      deps.clock,
    );
    this.listening = deps.backend
      .listenOutput((payload) => this.scheduler.receive(payload))
      .then((stop) => {
        if (this.torn) stop();
        else this.stopListening = stop;
        return true;
      })
      .catch((failure: unknown) => {
        console.error("Failed to listen for terminal output:", failure);
        return false;
      });
  }

  subscribe(listener: () => void): () => void {
    return this.changes.subscribe(listener);
  }

  private changed(): void {
    this.terminals = [...this.terminals];
    this.changes.emit();
  }

  private find(id: string): TerminalRecord<W> | undefined {
    return this.terminals.find((record) => record.id === id) ?? this.pending.get(id);
  }

  /** Draws text, holding it while the terminal's creation is still pending. */
  private writeToWidget(id: string, text: string, done: () => void): void {
    const record = this.find(id);
    if (!record) return done();
    const held = this.held.get(id);
    if (held) {
      held.push({ text, done });
      return;
    }
    record.terminal.write(text, done);
  }

  private closeSession(id: string): void {
    this.deps.backend.close(id).catch((failure: unknown) => {
      console.warn("Failed to close terminal session:", failure);
    });
  }

  setActiveTerminalId(id: string | null): void {
    if (this.activeTerminalId === id) return;
    this.activeTerminalId = id;
    this.changed();
  }

  /** Local echo (an agent's command) drawn like output. */
  enqueueLocal(id: string, text: string): void {
    this.scheduler.enqueueLocal(id, text);
  }

  createTerminal(name?: string, folder?: string, options: CreateOptions = {}): Promise<TerminalRecord<W>> {
    const plain = name === undefined && folder === undefined && !options.quiet;
    if (plain && this.plainCreation) return this.plainCreation;
    const creation = this.create(name, folder, options);
    if (plain) {
      this.plainCreation = creation;
      const clear = () => {
        if (this.plainCreation === creation) this.plainCreation = null;
      };
      creation.then(clear, clear);
    }
    return creation;
  }

  private async create(name: string | undefined, folder: string | undefined, options: CreateOptions) {
    const now = this.deps.now ?? Date.now;
    this.counter += 1;
    const id = `terminal-${now()}-${this.counter}`;
    const project = this.project;
    const home = await this.deps.homeFolder().catch(() => null);
    const record: TerminalRecord<W> = {
      id,
      name: name ?? `Terminal ${this.terminals.length + 1}`,
      cwd: resolveTerminalFolder(folder, project, home),
      terminal: this.deps.createWidget(),
      output: "",
      agentManaged: options.agentManaged ?? false,
    };
    this.pending.set(id, record);
    this.held.set(id, []);
    try {
      if (!this.deps.desktop) {
        record.terminal.write(
          `${BOLD_RED}Terminal preview only${RESET}\r\nInteractive shell functionality is available in the packaged Tovrane desktop app.\r\n`,
        );
      } else {
        try {
          record.process = await this.startProcess(id, record.cwd);
          if (!options.quiet) {
            record.terminal.write(`${BOLD_GREEN}${record.name}${RESET}\r\nWorking directory: ${record.cwd}\r\n\r\n`);
          }
        } catch (failure) {
          const message = startFailureText(errorText(failure));
          console.error("Failed to create terminal process:", failure);
          record.backendError = message;
          record.terminal.write(`${BOLD_RED}Shell failed to start${RESET} ${message}\r\n`);
        }
      }
    } finally {
      this.pending.delete(id);
      const held = this.held.get(id) ?? [];
      this.held.delete(id);
      for (const write of held) record.terminal.write(write.text, write.done);
    }
    if (this.torn || this.project !== project) {
      // The window moved on while this terminal started.
      this.removeLocally(record);
      if (record.process) this.closeSession(id);
      return record;
    }
    if (!this.terminals.includes(record)) this.terminals.push(record);
    // An agent's terminal made while this one started keeps the place it was given.
    const holder = this.activeTerminalId;
    if (!options.unlessActive || holder === null || !this.terminals.some((other) => other.id === holder))
      this.activeTerminalId = id;
    this.changed();
    return record;
  }

  private async startProcess(id: string, cwd: string): Promise<string> {
    if (!(await this.listening)) throw new Error(LISTENER_NOT_READY_ERROR);
    const wait = this.deps.wait ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
    let lastError: unknown = null;
    for (let attempt = 0; attempt < 2; attempt += 1) {
      if (attempt > 0) await wait(RETRY_DELAY_MS);
      try {
        const answer = await this.deps.backend.create(id, cwd);
        if (answer) return answer;
      } catch (failure) {
        lastError = failure;
      }
    }
    throw lastError ?? new Error(PROCESS_DID_NOT_START_ERROR);
  }

  private removeLocally(record: TerminalRecord<W>): void {
    this.scheduler.remove(record.id);
    this.agent.terminalRemoved(record.id);
    try {
      record.terminal.dispose();
    } catch (failure) {
      console.error("Failed to dispose terminal widget:", failure);
    }
  }

  /** Removes terminals locally; the active one falls to the first left. */
  private removeRecords(ids: Set<string>): void {
    if (ids.size === 0) return;
    const removed = this.terminals.filter((record) => ids.has(record.id));
    this.terminals = this.terminals.filter((record) => !ids.has(record.id));
    for (const record of removed) this.removeLocally(record);
    if (this.activeTerminalId !== null && ids.has(this.activeTerminalId)) {
      this.activeTerminalId = this.terminals[0]?.id ?? null;
    }
    this.changed();
  }

  async closeTerminal(id: string): Promise<void> {
    const record = this.terminals.find((candidate) => candidate.id === id);
    if (!record) return;
    this.removeRecords(new Set([id]));
    if (record.process) {
      try {
        await this.deps.backend.close(id);
      } catch (failure) {
        console.error("Failed to close terminal:", failure);
      }
    }
  }

  /** Drops terminals whose session the back end no longer lists. */
  async reconcile(): Promise<void> {
    let listed: TerminalSessionInfo[];
    try {
      listed = await this.deps.backend.list();
    } catch (failure) {
      console.error("Failed to reconcile terminal sessions:", failure);
      return;
    }
    const live = new Set(listed.map((session) => session.id));
    const gone = new Set(
      this.terminals.filter((record) => record.process && !live.has(record.id)).map((record) => record.id),
    );
    this.removeRecords(gone);
  }

  /** Closes every session and empties the list. */
  closeAll(): void {
    const all = this.terminals;
    this.terminals = [];
    this.activeTerminalId = null;
    for (const record of all) {
      this.removeLocally(record);
      if (record.process) this.closeSession(record.id);
    }
    this.changed();
  }

  setProject(project: string | null): void {
    if (project === this.project) return;
    this.project = project;
    this.closeAll();
  }

  dispose(): void {
    if (this.torn) return;
    this.torn = true;
    this.closeAll();
    this.stopListening?.();
    this.scheduler.dispose();
    this.agent.dispose();
  }
}

/**
 * Keystrokes of one terminal, sent one write at a time: what is typed while a
 * write is out goes together in the next, so input reaches the shell in the
 * order it was typed whatever order the back end runs its calls in.
 */
export class TerminalInputQueue {
  private pending = "";
  private sending = false;

  constructor(private readonly send: (data: string) => Promise<unknown>) {}

  push(data: string): void {
    this.pending += data;
    if (!this.sending) void this.flush();
  }

  private async flush(): Promise<void> {
    this.sending = true;
    while (this.pending !== "") {
      const data = this.pending;
      this.pending = "";
      try {
        await this.send(data);
      } catch (failure) {
        console.error("Terminal input failed:", failure);
      }
    }
    this.sending = false;
  }
}
