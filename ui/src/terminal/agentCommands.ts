// The agent's commands in the window's own terminals: choosing an idle
// agent terminal, sending a wrapped command, following its markers in the
// raw output, answering early for long runs, background tasks, waiting,
// interrupting and input, and what the user types meanwhile.
//
// Rules:
// - A terminal takes agent commands only while it is agent-managed, alive,
//   has never seen the user's input and runs nothing; one tracked command per
//   terminal, and a terminal is reserved while a run is being set up.
// - Every refusal answers exit code 1 with a reason; only a send that fails
//   and cannot be recovered rejects.
// - A run answers once: early (still running) or when it finishes; a
//   finished run stays readable through `waitCommand` and the cache.

import type { BackgroundTaskRecord, RunMode, TerminalCommandResult, TerminalState } from "./agentTypes";
import {
  buildPosixWrapper,
  echoHoldLimit,
  cleanCommandOutput,
  cleanTerminalText,
  createRunMarkers,
  DisplayFilter,
  endsAtPrompt,
  exitCodeOf,
  folderOf,
  hasStartMarkerLine,
  isDevServerCommand,
  leadingCdFolder,
  normalizeForDuplicate,
  randomBase36,
  resolveFolder,
  showsDevServerReady,
  stripEscapes,
  type RunMarkers,
} from "./agentCommandText";
import { errorText } from "../base/errorText";
import { perfMonitor } from "../frame/perfMonitor";

export const TRACKER_BUFFER_CHARACTERS = 120_000;
export const INSPECTION_WINDOW = 16_000;
export const COMPLETION_WINDOW = 32_000;
export const EXCERPT_CHARACTERS = 4_000;
export const INSPECT_EVERY_MS = 100;
export const COMPLETION_POLL_MS = 750;
export const PROMPT_CHECK_MS = 250;
export const PROMPT_CHECK_WINDOW = 8_000;
export const EARLY_ANSWER_MS = 1_200;
export const BACKGROUND_HANDOFF_MS = 2_500;
export const TERMINAL_CLOSED_TASK_TEXT = "Terminal was closed before the background task finished.";
export const START_TIMEOUT_MS = 30_000;
export const WAIT_POLL_MS = 1_000;
export const INPUT_SETTLE_MS = 500;
const TICK_MS = 250;

export const AGENT_TERMINAL_NAME = "Agent Command";
export const INTERRUPT = "\x03";

export interface AgentCommandTracker {
  terminalId: string;
  command: string;
  markers: RunMarkers;
  hasStarted: boolean;
  buffer: string;
  lastReadIndex: number;
  isDone: boolean;
  finalExitCode: number | null;
  finalOutput: string;
  finalCwd: string;
  lastInspectionAt: number;
  stopRequested: boolean;
}

interface Run {
  tracker: AgentCommandTracker;
  runMode: RunMode;
  sentAt: number;
  folderBefore: string;
  lastPollAt: number;
  answered: boolean;
  answer: (result: TerminalCommandResult) => void;
  task: BackgroundTaskRecord | null;
  timer: ReturnType<typeof setInterval> | null;
  inspectTimer: ReturnType<typeof setTimeout> | null;
}

export interface UserCommandRecord {
  command: string;
  buffer: string;
  lastReadIndex: number;
  isRunning: boolean;
  startedAt: number;
  lastOutputAt: number;
  lastPromptCheckAt: number;
}

export interface CompletedCommand {
  terminalId: string;
  command: string;
  output: string;
  exitCode: number | null;
  cwd: string;
  backgroundTaskId: string | null;
  completedAt: number;
}

export interface RunCommandOptions {
  runMode?: RunMode;
  description?: string;
  ownerSessionId?: string | null;
  recoveryAttempted?: boolean;
}

/** A terminal as the agent commands see it. */
export interface AgentTerminal {
  id: string;
  name: string;
  cwd: string;
  agentManaged: boolean;
  process?: string;
  backendError?: string;
  /** The user has typed into it. */
  userInput?: boolean;
  lastCommand?: string;
}

/** The window's terminals, as the agent commands use them. */
export interface AgentTerminalsHost {
  terminals(): AgentTerminal[];
  activeTerminalId(): string | null;
  setActiveTerminalId(id: string): void;
  projectPath(): string | null;
  reconcile(): Promise<void>;
  createAgentTerminal(name: string, folder: string | undefined): Promise<AgentTerminal>;
  write(id: string, data: string): Promise<unknown>;
  /** Draws text as if the terminal printed it (the echoed command). */
  echo(id: string, text: string): void;
  changed(): void;
  now?: () => number;
}

const lastCharacters = (text: string, count: number) => (text.length > count ? text.slice(-count) : text);

export const SESSION_RECOVERED_NOTICE =
  "[TERMINAL SESSION RECOVERED]\nThe previous terminal backend was stale, so Tovrane created a fresh terminal and reran the command.\n\n";
export const START_UNCONFIRMED_TEXT =
  "[COMMAND START UNCONFIRMED]\nThe isolated terminal accepted the input, but its shell has not emitted the unique command start marker. Inspect this terminal before retrying; the command may still start later.";
export const INPUT_BEFORE_START_ERROR =
  "This terminal received user input before the agent command could start. The command was not sent.";
export const INPUT_WHILE_PREPARING_ERROR =
  "This terminal received user input while the agent command was being prepared. The command was not sent.";

/** The hand-off text of a background run. */
export function backgroundHandoffText(command: string, cwd: string, output: string): string {
  const lines = ["[BACKGROUND COMMAND STARTED]", `Command: ${command}`, `Current Directory: ${cwd}`];
  lines.push(
    output
      ? "Initial terminal output was observed, so the task has been handed off and is tracked internally."
      : "The command was accepted by the terminal and is tracked internally. No terminal output arrived during the initial handoff window.",
  );
  lines.push("Do not poll it now; the app will notify the agent when it finishes or changes status.");
  if (output) lines.push("", "Initial terminal output:", "```", lastCharacters(output, EXCERPT_CHARACTERS), "```");
  return lines.join("\n");
}

export class AgentCommands {
  private readonly runs = new Map<string, Run>();
  private readonly filters = new Map<string, DisplayFilter>();
  private readonly userCommands = new Map<string, UserCommandRecord>();
  private readonly typedLines = new Map<string, string>();
  private readonly completed = new Map<string, CompletedCommand>();
  private readonly reserved = new Set<string>();
  private readonly userTouched = new Set<string>();
  /** Newest first. */
  backgroundTasks: BackgroundTaskRecord[] = [];

  constructor(private readonly host: AgentTerminalsHost) {}

  private changed(): void {
    this.backgroundTasks = [...this.backgroundTasks];
    this.host.changed();
  }

  private now(): number {
    return (this.host.now ?? Date.now)();
  }

  private terminal(id: string): AgentTerminal | undefined {
    return this.host.terminals().find((terminal) => terminal.id === id);
  }

  tracker(terminalId: string): AgentCommandTracker | undefined {
    return this.runs.get(terminalId)?.tracker;
  }

  hasUserInput(terminalId: string): boolean {
    return this.userTouched.has(terminalId) || this.terminal(terminalId)?.userInput === true;
  }

  // ---- output ----

  /** Every raw slice of a terminal, before it is drawn; answers what to draw. */
  observe(terminalId: string, raw: string): string {
    const run = this.runs.get(terminalId);
    if (run && !run.tracker.isDone) {
      const tracker = run.tracker;
      tracker.buffer += raw;
      if (tracker.buffer.length > TRACKER_BUFFER_CHARACTERS) {
        const cut = tracker.buffer.length - TRACKER_BUFFER_CHARACTERS;
        tracker.buffer = tracker.buffer.slice(cut);
        tracker.lastReadIndex = Math.max(0, tracker.lastReadIndex - cut);
      }
      if (
        !tracker.hasStarted &&
        hasStartMarkerLine(lastCharacters(tracker.buffer, INSPECTION_WINDOW), tracker.markers)
      ) {
        tracker.hasStarted = true;
        if (run.task && !run.task.startConfirmed) {
          run.task.startConfirmed = true;
          this.changed();
        }
      }
      this.inspectSoon(run);
    }
    const filter = this.filters.get(terminalId);
    const shown = filter ? filter.filter(raw) : raw;
    if (!run || run.tracker.isDone) this.followUserCommand(terminalId, shown);
    return shown;
  }

  private inspectSoon(run: Run): void {
    const due = run.tracker.lastInspectionAt + INSPECT_EVERY_MS - this.now();
    if (due <= 0) {
      this.inspect(run, false);
      return;
    }
    run.inspectTimer ??= setTimeout(() => {
      run.inspectTimer = null;
      if (!run.tracker.isDone) this.inspect(run, false);
    }, due);
  }

  /** The output rules of a running command; `poll` adds the completion search of the last 32000 characters. */
  private inspect(run: Run, poll: boolean): void {
    const tracker = run.tracker;
    if (tracker.isDone) return;
    tracker.lastInspectionAt = this.now();
    const recent = lastCharacters(tracker.buffer, INSPECTION_WINDOW);
    const code = exitCodeOf(recent, tracker.markers);
    const devServer = isDevServerCommand(tracker.command);
    if (tracker.hasStarted && !run.answered && devServer && code === null) {
      const output = this.cleaned(tracker, recent);
      if (showsDevServerReady(output)) {
        if (run.task) run.task.handedOff = true;
        this.answerEarly(run, { output, reason: "ready-output-detected" });
        return;
      }
    }
    if (code !== null && folderOf(recent, tracker.markers) !== null) {
      this.finish(run);
      return;
    }
    if (poll) {
      const wider = lastCharacters(tracker.buffer, COMPLETION_WINDOW);
      if (exitCodeOf(wider, tracker.markers) !== null && folderOf(wider, tracker.markers) !== null) this.finish(run);
    }
  }

  private cleaned(tracker: AgentCommandTracker, raw: string): string {
    const afterStart = tracker.hasStarted && !raw.includes(tracker.markers.start) && raw !== tracker.buffer;
    return cleanCommandOutput(raw, tracker.command, tracker.markers, afterStart);
  }

  /** Cleaned output the agent has not seen yet. */
  private unreadOutput(tracker: AgentCommandTracker): string {
    const startAt = tracker.buffer.indexOf(tracker.markers.start);
    const from = tracker.lastReadIndex;
    if (startAt >= 0 && from <= startAt) return this.cleaned(tracker, tracker.buffer);
    return cleanCommandOutput(tracker.buffer.slice(from), tracker.command, tracker.markers, tracker.hasStarted);
  }

  private markRead(tracker: AgentCommandTracker): void {
    tracker.lastReadIndex = tracker.buffer.length;
  }

  private tick(run: Run): void {
    const tracker = run.tracker;
    if (tracker.isDone) return;
    const now = this.now();
    const poll = now - run.lastPollAt >= COMPLETION_POLL_MS;
    if (poll) run.lastPollAt = now;
    this.inspect(run, poll);
    if (tracker.isDone || run.answered) return;
    const elapsed = now - run.sentAt;
    const background = run.runMode === "background";
    const output = () => this.cleaned(tracker, lastCharacters(tracker.buffer, INSPECTION_WINDOW));
    if (elapsed >= EARLY_ANSWER_MS && tracker.hasStarted) {
      const text = output();
      if (text) {
        this.answerEarly(run, {
          output: background ? this.handoffText(run, text) : text,
          reason: "initial-output-observed",
        });
        return;
      }
    }
    if (background && elapsed >= BACKGROUND_HANDOFF_MS && tracker.hasStarted) {
      const text = output();
      this.answerEarly(run, {
        output: this.handoffText(run, text),
        reason: text ? "initial-output-observed" : "initial-output-timeout",
      });
      return;
    }
    if (elapsed >= START_TIMEOUT_MS) {
      if (tracker.hasStarted) {
        const text = output();
        this.answerEarly(run, {
          output: background ? this.handoffText(run, text) : text,
          reason: "initial-output-timeout",
        });
      } else {
        run.answered = true;
        this.markRead(tracker);
        run.answer({
          output: START_UNCONFIRMED_TEXT,
          exitCode: 1,
          started: false,
          cwd: run.folderBefore,
          status: "error",
          reason: "start-unconfirmed",
          terminalId: tracker.terminalId,
          backgroundTaskId: run.task?.id,
        });
      }
    }
  }

  private handoffText(run: Run, output: string): string {
    if (run.task) run.task.handedOff = true;
    return backgroundHandoffText(run.tracker.command, run.folderBefore, output);
  }

  private answerEarly(run: Run, answer: { output: string; reason: string }): void {
    if (run.answered || run.tracker.isDone) return;
    run.answered = true;
    this.markRead(run.tracker);
    if (run.task)
      run.task.lastOutput = lastCharacters(this.cleaned(run.tracker, run.tracker.buffer), EXCERPT_CHARACTERS);
    this.changed();
    run.answer({
      output: answer.output,
      exitCode: "RUNNING",
      started: run.tracker.hasStarted,
      cwd: run.folderBefore,
      status: "running",
      reason: answer.reason,
      terminalId: run.tracker.terminalId,
      backgroundTaskId: run.task?.id,
    });
  }

  private finish(run: Run): void {
    const tracker = run.tracker;
    if (tracker.isDone) return;
    this.stopTimers(run);
    const code = exitCodeOf(tracker.buffer, tracker.markers);
    const reported = folderOf(tracker.buffer, tracker.markers);
    const cdFolder = leadingCdFolder(tracker.command);
    const cwd = reported ?? (cdFolder ? resolveFolder(run.folderBefore, cdFolder) : run.folderBefore);
    tracker.isDone = true;
    perfMonitor.measure("terminal.command.finished", performance.now() - (this.now() - run.sentAt), {
      exitCode: code,
    });
    tracker.finalExitCode = code;
    tracker.finalCwd = cwd;
    tracker.finalOutput = cleanCommandOutput(tracker.buffer, tracker.command, tracker.markers);
    const terminal = this.terminal(tracker.terminalId);
    if (terminal) terminal.cwd = cwd;
    this.completed.set(tracker.terminalId, {
      terminalId: tracker.terminalId,
      command: tracker.command,
      output: tracker.finalOutput,
      exitCode: code,
      cwd,
      backgroundTaskId: run.task?.id ?? null,
      completedAt: this.now(),
    });
    if (run.task) {
      const task = run.task;
      task.status = tracker.stopRequested && code !== 0 ? "killed" : code === 0 ? "finished" : "failed";
      task.finishedAt = this.now();
      task.exitCode = code;
      task.completionDeliveredInline = !run.answered;
      task.cwd = cwd;
      task.lastOutput = lastCharacters(tracker.finalOutput, EXCERPT_CHARACTERS);
    }
    this.changed();
    if (!run.answered) {
      run.answered = true;
      this.markRead(tracker);
      run.answer({
        output: tracker.finalOutput,
        exitCode: code ?? 0,
        started: true,
        cwd,
        status: code === 0 || code === null ? "finished" : "error",
        terminalId: tracker.terminalId,
        backgroundTaskId: run.task?.id,
      });
    }
  }

  private stopTimers(run: Run): void {
    if (run.timer !== null) clearInterval(run.timer);
    if (run.inspectTimer !== null) clearTimeout(run.inspectTimer);
    run.timer = null;
    run.inspectTimer = null;
  }

  // ---- user input ----

  /** Every piece of data the user types into a terminal. */
  handleTerminalInput(terminalId: string, data: string): void {
    // Reports the widget answers by itself (focus, cursor position, device attributes) are not typing.
    // eslint-disable-next-line no-control-regex
    if (/^(?:\x1b\[[IO]|\x1b\[\d+;\d+R|\x1b\[[?>][\d;]*c)+$/.test(data)) return;
    if (!this.userTouched.has(terminalId)) {
      this.userTouched.add(terminalId);
      const terminal = this.terminal(terminalId);
      if (terminal) terminal.userInput = true;
      this.changed();
    }
    let line = this.typedLines.get(terminalId) ?? "";
    const text = stripEscapes(data);
    for (const character of text) {
      if (character === "\r" || character === "\n") {
        const typed = line.trim();
        line = "";
        if (!typed) continue;
        const terminal = this.terminal(terminalId);
        if (terminal) terminal.lastCommand = typed;
        const run = this.runs.get(terminalId);
        if (!run || run.tracker.isDone) {
          const now = this.now();
          this.userCommands.set(terminalId, {
            command: typed,
            buffer: "",
            lastReadIndex: 0,
            isRunning: true,
            startedAt: now,
            lastOutputAt: now,
            lastPromptCheckAt: 0,
          });
        }
        this.changed();
      } else if (character === "\x7f" || character === "\b") {
        line = line.slice(0, -1);
      } else if (character === "\x03") {
        line = "";
        const user = this.userCommands.get(terminalId);
        if (user) user.isRunning = false;
      } else if (character >= " ") {
        line += character;
      }
    }
    this.typedLines.set(terminalId, line);
  }

  private followUserCommand(terminalId: string, shown: string): void {
    const user = this.userCommands.get(terminalId);
    if (!user || !user.isRunning || !shown) return;
    // Appending is cheap and cutting copies the whole buffer, so it is cut only
    // once it has doubled; what is read of it is never more than its last 8000.
    user.buffer += shown;
    if (user.buffer.length > 2 * TRACKER_BUFFER_CHARACTERS)
      user.buffer = lastCharacters(user.buffer, TRACKER_BUFFER_CHARACTERS);
    const now = this.now();
    user.lastOutputAt = now;
    if (now - user.lastPromptCheckAt < PROMPT_CHECK_MS) return;
    user.lastPromptCheckAt = now;
    if (endsAtPrompt(lastCharacters(user.buffer, PROMPT_CHECK_WINDOW), user.command)) {
      user.isRunning = false;
      this.changed();
    }
  }

  // ---- choosing and sending ----

  private isEligible(terminal: AgentTerminal): boolean {
    if (!terminal.process || terminal.backendError || !terminal.agentManaged) return false;
    if (this.hasUserInput(terminal.id) || this.reserved.has(terminal.id)) return false;
    const run = this.runs.get(terminal.id);
    if (run && !run.tracker.isDone) return false;
    return !this.userCommands.get(terminal.id)?.isRunning;
  }

  /** The folder of the active tracker's terminal, else of the active terminal, else the project's, else "". */
  getActiveTerminalCwd(): string {
    const active = this.host.activeTerminalId();
    const running = [...this.runs.values()].find((run) => run.tracker.terminalId === active && !run.tracker.isDone);
    const terminal =
      (running && this.terminal(running.tracker.terminalId)) ?? (active ? this.terminal(active) : undefined);
    return terminal?.cwd || this.host.projectPath() || "";
  }

  async syncActiveTerminalCwd(): Promise<string> {
    await this.host.reconcile();
    return this.getActiveTerminalCwd();
  }

  async runCommand(
    command: string,
    terminalId?: string,
    options: RunCommandOptions = {},
  ): Promise<TerminalCommandResult> {
    await this.host.reconcile();
    const runMode: RunMode = options.runMode === "background" ? "background" : "foreground";
    const given = terminalId ? this.terminal(terminalId) : undefined;
    if (given) {
      const refusal = this.refusalFor(given);
      if (refusal) return refusal;
    }
    const startFolder = given?.cwd || this.getActiveTerminalCwd();
    const duplicate = this.duplicateOf(command, startFolder);
    if (duplicate) return duplicate;

    let text = command.replace(/\r\n?/g, "\n").replace(/\s+$/, "");
    if (runMode === "background" && text.endsWith("&")) {
      const stripped = text.slice(0, -1).replace(/\s+$/, "");
      if (stripped) text = stripped;
    }

    let target = given && this.isEligible(given) ? given : undefined;
    if (!target && !terminalId) target = this.host.terminals().find((terminal) => this.isEligible(terminal));
    let reservedNew: string | null = null;
    if (target) {
      this.reserved.add(target.id);
    } else {
      const created = await this.host.createAgentTerminal(AGENT_TERMINAL_NAME, startFolder || undefined);
      if (created.backendError) throw new Error(created.backendError);
      target = created;
      reservedNew = created.id;
      this.reserved.add(created.id);
    }
    try {
      return await this.send(target, text, runMode, options);
    } catch (failure) {
      const message = errorText(failure);
      if (/terminal session not found/i.test(message) && !options.recoveryAttempted) {
        const fresh = await this.host.createAgentTerminal(AGENT_TERMINAL_NAME, startFolder || undefined);
        if (fresh.backendError) throw new Error(fresh.backendError);
        const result = await this.runCommand(text, fresh.id, { ...options, recoveryAttempted: true });
        return { ...result, output: SESSION_RECOVERED_NOTICE + (result.output ?? "") };
      }
      throw failure;
    } finally {
      this.reserved.delete(target.id);
      if (reservedNew) this.reserved.delete(reservedNew);
    }
  }

  private refusalFor(terminal: AgentTerminal): TerminalCommandResult | null {
    const run = this.runs.get(terminal.id);
    const user = this.userCommands.get(terminal.id);
    if (user?.isRunning && (!run || run.tracker.isDone)) {
      return {
        output: `[TERMINAL BUSY]\nTerminal ${terminal.id} is already running: ${user.command}\nThe command was not sent. Create or select an idle terminal and retry.`,
        exitCode: 1,
        started: false,
        cwd: terminal.cwd,
        status: "error",
        reason: "terminal-busy",
        terminalId: terminal.id,
      };
    }
    if (run && !run.tracker.isDone) {
      return {
        output: `Error: Cannot run command. Terminal ${terminal.id} is already running a process: ${run.tracker.command}\nPlease use wait_command, send input, or target a different terminal.`,
        exitCode: 1,
        started: run.tracker.hasStarted,
        cwd: terminal.cwd,
        status: "error",
        reason: "already-running-same-terminal",
        terminalId: terminal.id,
      };
    }
    return null;
  }

  private duplicateOf(command: string, folder: string): TerminalCommandResult | null {
    const wanted = normalizeForDuplicate(command);
    for (const run of this.runs.values()) {
      const tracker = run.tracker;
      if (tracker.isDone || normalizeForDuplicate(tracker.command) !== wanted) continue;
      const terminal = this.terminal(tracker.terminalId);
      if (!terminal || terminal.cwd !== folder) continue;
      const output = this.cleaned(tracker, tracker.buffer);
      this.markRead(tracker);
      return {
        output,
        exitCode: "RUNNING",
        started: tracker.hasStarted,
        cwd: terminal.cwd,
        status: "running",
        reason: "duplicate-running-command",
        terminalId: tracker.terminalId,
        backgroundTaskId: run.task?.id,
      };
    }
    return null;
  }

  private async send(
    terminal: AgentTerminal,
    command: string,
    runMode: RunMode,
    options: RunCommandOptions,
  ): Promise<TerminalCommandResult> {
    terminal.lastCommand = command;
    this.host.setActiveTerminalId(terminal.id);
    const now = this.now();
    const markers = createRunMarkers(now);
    const tracker: AgentCommandTracker = {
      terminalId: terminal.id,
      command,
      markers,
      hasStarted: false,
      buffer: "",
      lastReadIndex: 0,
      isDone: false,
      finalExitCode: null,
      finalOutput: "",
      finalCwd: "",
      lastInspectionAt: 0,
      stopRequested: false,
    };
    const task: BackgroundTaskRecord | null =
      runMode === "background"
        ? {
            id: `bg-${now}-${randomBase36(6)}`,
            command,
            description: options.description ?? "",
            ownerSessionId: options.ownerSessionId ?? null,
            terminalId: terminal.id,
            terminalName: terminal.name,
            cwd: terminal.cwd,
            status: "running",
            startConfirmed: false,
            startedAt: now,
            finishedAt: null,
            exitCode: "RUNNING",
            lastOutput: "",
            handedOff: false,
            completionDeliveredInline: false,
          }
        : null;
    const previous = this.runs.get(terminal.id);
    if (previous) this.stopTimers(previous);
    this.userCommands.delete(terminal.id);
    let answer!: (result: TerminalCommandResult) => void;
    const answered = new Promise<TerminalCommandResult>((resolve) => (answer = resolve));
    const run: Run = {
      tracker,
      runMode,
      sentAt: now,
      folderBefore: terminal.cwd,
      lastPollAt: now,
      answered: false,
      answer,
      task,
      timer: null,
      inspectTimer: null,
    };
    this.runs.set(terminal.id, run);
    if (task) this.backgroundTasks = [task, ...this.backgroundTasks];
    this.changed();
    this.host.echo(terminal.id, `${command.replace(/\n/g, "\r\n")}\r\n`);

    try {
      if (this.hasUserInput(terminal.id)) throw new Error(INPUT_BEFORE_START_ERROR);
      const wrapper = buildPosixWrapper(command, markers, terminal.cwd || null);
      if (this.hasUserInput(terminal.id)) throw new Error(INPUT_WHILE_PREPARING_ERROR);
      this.filterOf(terminal.id).arm(markers, echoHoldLimit(wrapper));
      await this.host.write(terminal.id, `${wrapper}\n`);
    } catch (failure) {
      this.dropRun(terminal.id, run);
      if (task) {
        task.status = "failed";
        task.finishedAt = this.now();
        task.exitCode = null;
        task.lastOutput = errorText(failure);
      }
      this.changed();
      throw failure;
    }
    run.timer = setInterval(() => this.tick(run), TICK_MS);
    this.inspect(run, true);
    return answered;
  }

  private filterOf(terminalId: string): DisplayFilter {
    let filter = this.filters.get(terminalId);
    if (!filter) {
      filter = new DisplayFilter();
      this.filters.set(terminalId, filter);
    }
    return filter;
  }

  private dropRun(terminalId: string, run: Run): void {
    this.stopTimers(run);
    if (this.runs.get(terminalId) === run) this.runs.delete(terminalId);
    this.filters.delete(terminalId);
  }

  // ---- waiting, interrupting, input ----

  /** The run of the given terminal, else of the active terminal, else the first one of the window. */
  private runFor(terminalId?: string): Run | undefined {
    if (terminalId) return this.runs.get(terminalId);
    const active = this.host.activeTerminalId();
    return (active ? this.runs.get(active) : undefined) ?? this.runs.values().next().value;
  }

  private finishedAnswer(run: Run): TerminalCommandResult {
    const tracker = run.tracker;
    this.completed.set(tracker.terminalId, {
      terminalId: tracker.terminalId,
      command: tracker.command,
      output: tracker.finalOutput,
      exitCode: tracker.finalExitCode,
      cwd: tracker.finalCwd,
      backgroundTaskId: run.task?.id ?? null,
      completedAt: this.now(),
    });
    this.dropRun(tracker.terminalId, run);
    this.changed();
    return {
      output: tracker.finalOutput,
      exitCode: tracker.finalExitCode ?? 0,
      started: true,
      cwd: tracker.finalCwd,
      status: "finished",
      terminalId: tracker.terminalId,
      backgroundTaskId: run.task?.id,
    };
  }

  async waitCommand(terminalId?: string, seconds?: number): Promise<TerminalCommandResult> {
    const limit = Math.min(120, Math.max(1, typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 30));
    const run = this.runFor(terminalId);
    if (!run) {
      const cached =
        (terminalId ? this.completed.get(terminalId) : undefined) ??
        [...this.completed.values()].sort((a, b) => b.completedAt - a.completedAt)[0];
      if (!cached) {
        return {
          output: "No active command running and no completed command output is cached for this terminal.",
          exitCode: 1,
          status: "finished",
          terminalId,
        };
      }
      return {
        output: cached.output,
        exitCode: cached.exitCode ?? 0,
        started: true,
        cwd: cached.cwd,
        status: "finished",
        terminalId: cached.terminalId,
        backgroundTaskId: cached.backgroundTaskId ?? undefined,
      };
    }
    const id = run.tracker.terminalId;
    const deadline = this.now() + limit * 1000;
    for (;;) {
      if (run.tracker.isDone) return this.finishedAnswer(run);
      if (this.runs.get(id) !== run)
        return { output: "Command tracking lost.", exitCode: 1, status: "error", terminalId: id };
      if (this.now() >= deadline) break;
      await new Promise((resolve) => setTimeout(resolve, Math.min(WAIT_POLL_MS, Math.max(1, deadline - this.now()))));
      if (!run.tracker.isDone && this.runs.get(id) === run) this.inspect(run, true);
    }
    const tracker = run.tracker;
    let output = this.unreadOutput(tracker);
    if (!output)
      output = lastCharacters(this.cleaned(tracker, tracker.buffer), EXCERPT_CHARACTERS) || "(no new output)";
    this.markRead(tracker);
    return {
      output,
      exitCode: "RUNNING",
      started: tracker.hasStarted,
      cwd: this.terminal(id)?.cwd ?? run.folderBefore,
      status: "running",
      reason: "wait-timeout",
      terminalId: id,
      backgroundTaskId: run.task?.id,
    };
  }

  async killCommand(terminalId?: string): Promise<TerminalCommandResult> {
    const run = this.runFor(terminalId);
    if (!run || run.tracker.isDone) {
      return {
        output: "No running agent command is available to interrupt. No terminal was changed.",
        exitCode: 1,
        status: "error",
        reason: "no-active-terminal",
        terminalId,
      };
    }
    const tracker = run.tracker;
    const terminal = this.terminal(tracker.terminalId);
    if (!terminal || !terminal.agentManaged || this.hasUserInput(terminal.id)) {
      return {
        output: "The terminal is not agent-owned. No interrupt was sent.",
        exitCode: 1,
        status: "error",
        reason: "terminal-busy",
        terminalId: tracker.terminalId,
      };
    }
    tracker.stopRequested = true;
    try {
      await this.host.write(terminal.id, INTERRUPT);
    } catch (failure) {
      return {
        output: `Could not send the interrupt: ${errorText(failure)}`,
        exitCode: 1,
        started: tracker.hasStarted,
        cwd: terminal.cwd,
        status: "error",
        terminalId: terminal.id,
        backgroundTaskId: run.task?.id,
      };
    }
    const output =
      `${this.cleaned(tracker, tracker.buffer)}\nInterrupt sent. The command is still tracked until it exits.`.trim();
    this.markRead(tracker);
    return {
      output,
      exitCode: "RUNNING",
      started: tracker.hasStarted,
      cwd: terminal.cwd,
      status: "running",
      reason: "interrupt-sent",
      terminalId: terminal.id,
      backgroundTaskId: run.task?.id,
    };
  }

  async sendTerminalInput(text: string, terminalId?: string, appendNewline = true): Promise<TerminalCommandResult> {
    await this.host.reconcile();
    const targetId = terminalId ?? this.runFor()?.tracker.terminalId ?? this.host.activeTerminalId() ?? undefined;
    const terminal = targetId ? this.terminal(targetId) : undefined;
    if (!terminal) {
      return {
        output: "No terminal session is available to receive input.",
        exitCode: 1,
        status: "finished",
        reason: "no-active-terminal",
        terminalId,
      };
    }
    const run = this.runs.get(terminal.id);
    if (
      !terminal.agentManaged ||
      this.hasUserInput(terminal.id) ||
      !run ||
      run.tracker.isDone ||
      !run.tracker.hasStarted
    ) {
      return {
        output:
          "The selected terminal is not an agent-owned session with a confirmed running command. Input was not sent.",
        exitCode: 1,
        status: "error",
        reason: "terminal-busy",
        terminalId: terminal.id,
      };
    }
    await this.host.write(terminal.id, appendNewline ? `${text}\n` : text);
    // Give the program a moment to answer, so the reply carries its reaction.
    await new Promise((resolve) => setTimeout(resolve, INPUT_SETTLE_MS));
    const output = this.unreadOutput(run.tracker);
    this.markRead(run.tracker);
    return {
      output,
      exitCode: run.tracker.isDone ? (run.tracker.finalExitCode ?? 0) : "RUNNING",
      started: true,
      cwd: terminal.cwd,
      status: run.tracker.isDone ? "finished" : "running",
      terminalId: terminal.id,
      backgroundTaskId: run.task?.id,
    };
  }

  // ---- state ----

  getTerminalState(): TerminalState {
    const activeId = this.host.activeTerminalId();
    const terminals = this.host.terminals().map((terminal) => this.terminalInfo(terminal, terminal.id === activeId));
    const activeRun = this.runFor();
    const focus = activeRun
      ? this.terminal(activeRun.tracker.terminalId)
      : activeId
        ? this.terminal(activeId)
        : undefined;
    const focusInfo = focus ? terminals.find((info) => info.id === focus.id) : undefined;
    return {
      cwd: this.getActiveTerminalCwd(),
      isRunning: focusInfo?.isRunning ?? false,
      command: focusInfo?.command,
      terminalId: focus?.id,
      latestOutput: focusInfo?.latestOutput ?? "",
      unreadOutput: focusInfo?.unreadOutput ?? "",
      exitCode: focusInfo?.exitCode ?? null,
      activeTerminalId: activeId,
      terminals,
      backgroundTasks: this.backgroundTasks.map((task) => ({ ...task })),
    };
  }

  private terminalInfo(terminal: AgentTerminal, isActive: boolean) {
    const run = this.runs.get(terminal.id);
    const user = this.userCommands.get(terminal.id);
    const cached = this.completed.get(terminal.id);
    const tracker = run?.tracker;
    const running = !!tracker && !tracker.isDone;
    const userRunning = !running && !!user?.isRunning;
    let latest = "";
    let unread = "";
    if (tracker) {
      latest = lastCharacters(this.cleaned(tracker, lastCharacters(tracker.buffer, 5000)), EXCERPT_CHARACTERS);
      unread = lastCharacters(this.unreadOutput(tracker), EXCERPT_CHARACTERS);
    } else if (user) {
      latest = lastCharacters(cleanTerminalText(lastCharacters(user.buffer, 5000)), EXCERPT_CHARACTERS);
      unread = latest;
    } else if (cached) {
      latest = lastCharacters(cached.output, EXCERPT_CHARACTERS);
    }
    let exitCode: number | "RUNNING" | null;
    if (tracker?.isDone) exitCode = tracker.finalExitCode;
    else if (running || userRunning) exitCode = "RUNNING";
    else exitCode = cached?.exitCode ?? null;
    return {
      id: terminal.id,
      name: terminal.name,
      agentManaged: terminal.agentManaged && !this.hasUserInput(terminal.id),
      cwd: terminal.cwd,
      isActive,
      isRunning: running || userRunning,
      commandStarted: tracker ? tracker.hasStarted : undefined,
      command: running ? tracker!.command : userRunning ? user!.command : undefined,
      lastCommand: terminal.lastCommand,
      latestOutput: latest,
      unreadOutput: unread,
      exitCode,
    };
  }

  // ---- lifecycle ----

  /** A terminal left the window: its runs end, its running background tasks fail. */
  terminalRemoved(terminalId: string): void {
    const run = this.runs.get(terminalId);
    if (run) {
      this.dropRun(terminalId, run);
      if (!run.answered) {
        run.answered = true;
        run.answer({
          output:
            cleanCommandOutput(run.tracker.buffer, run.tracker.command, run.tracker.markers) ||
            "The terminal was closed.",
          exitCode: 1,
          started: run.tracker.hasStarted,
          cwd: run.folderBefore,
          status: "error",
          terminalId,
          backgroundTaskId: run.task?.id,
        });
      }
    }
    let changed = !!run;
    for (const task of this.backgroundTasks) {
      if (task.terminalId === terminalId && task.status === "running") {
        task.status = "failed";
        task.finishedAt = this.now();
        task.exitCode = null;
        task.lastOutput = TERMINAL_CLOSED_TASK_TEXT;
        changed = true;
      }
    }
    this.filters.delete(terminalId);
    this.userCommands.delete(terminalId);
    this.typedLines.delete(terminalId);
    this.completed.delete(terminalId);
    this.userTouched.delete(terminalId);
    if (changed) this.changed();
  }

  dispose(): void {
    for (const [id, run] of [...this.runs]) this.dropRun(id, run);
  }
}
