// The agent's terminal and background-task tools. Commands run in the
// window's terminals through the chat view's callbacks; outside "yolo" mode
// starting a command, input to a running program and a rerun with a changed
// command are proposals the user approves.
//
// After every await the run's currency is checked: a handler of a run that
// was aborted or replaced records and emits nothing more.

import type { GroupHandlers } from "../tools/registry";
import type { AgentTerminalInfo, BackgroundTaskRecord, RunMode, TerminalCommandResult } from "../toolTypes";
import type { ToolArguments } from "../../tools/arguments";
import { showsDevServerReady } from "../../../terminal";
import { readTerminalState, taskLabel } from "./background";
import { commandStateText, confirmsBackgroundHandoff, isInstallLikeCommand } from "./commandState";
import type { TerminalToolHost } from "./host";
import { errorText } from "../../../base/errorText";

export class StaleRunError extends Error {
  constructor() {
    super("The agent run was stopped before this tool finished.");
    this.name = "StaleRunError";
  }
}

export const ALREADY_AWAITING_APPROVAL = "already awaiting user approval";
const SHOWN_OUTPUT_TAIL = 1_200;

const text = (value: unknown): string => (typeof value === "string" ? value : value == null ? "" : String(value));
const optionalText = (value: unknown): string | undefined => {
  const result = text(value).trim();
  return result ? result : undefined;
};
const flag = (value: unknown, fallback: boolean): boolean => {
  if (typeof value === "boolean") return value;
  if (value === "true") return true;
  if (value === "false") return false;
  return fallback;
};
const seconds = (value: unknown): number | undefined => {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) ? number : undefined;
};
const fence = (body: string) => ["```", body, "```"].join("\n");
const tail = (body: string, count: number) => (body.length > count ? body.slice(-count) : body);

function outputOf(result: TerminalCommandResult): string {
  return (result.output || result.latestOutput || result.unreadOutput || "").trim();
}

export function createTerminalTools(host: TerminalToolHost): GroupHandlers<"terminal"> {
  const callbacks = host.callbacks;
  const current = () => {
    if (!host.isRunCurrent()) throw new StaleRunError();
  };
  const findTask = (taskId: string): BackgroundTaskRecord | undefined =>
    readTerminalState(host).backgroundTasks.find((task) => task.id === taskId);
  const taskNotFound =
    "[BACKGROUND TASK NOT FOUND]\nCall get_terminal_state to list currently tracked background tasks.";

  async function proposeCommand(
    command: string,
    terminalId: string | undefined,
    description: string,
    runMode: RunMode,
  ) {
    if (!callbacks.onProposeCommand) throw new Error("No command approval handler is connected.");
    try {
      await callbacks.onProposeCommand(command, terminalId, description, runMode);
    } catch (failure) {
      current();
      if (!errorText(failure).includes(ALREADY_AWAITING_APPROVAL)) throw failure;
      host.markAwaitingApproval("command", command);
      return `Command was not queued because another approval is already pending. Await the user's approve/reject choice before proposing another command: ${command}`;
    }
    current();
    host.markAwaitingApproval("command", command);
    const cwd = (await callbacks.onGetTerminalCwd?.()) || host.getProjectPath() || "";
    current();
    const lines = [
      `Command proposed and awaiting user approval: ${command}`,
      `Run mode: ${runMode}`,
      `Current terminal directory: ${cwd}`,
    ];
    if (runMode === "background") {
      lines.push(
        "This will be handed off as a background task after approval. Do not poll after it starts; the runtime will notify you when it finishes or changes status.",
      );
    }
    return lines.join("\n");
  }

  async function runNow(command: string, terminalId: string | undefined, description: string, runMode: RunMode) {
    if (!callbacks.onRunCommand) throw new Error("No terminal runner is connected.");
    const result = await callbacks.onRunCommand(command, terminalId, {
      runMode,
      description,
      ownerSessionId: host.getBackgroundTaskOwnerId(),
    });
    current();
    if (runMode === "background" && confirmsBackgroundHandoff(result)) {
      host.setBackgroundHandoff({ command, description, taskId: result.backgroundTaskId });
    }
    return commandStateText(command, runMode, result);
  }

  async function sendInput(
    args: ToolArguments<"run_command">,
    terminalId: string | undefined,
    terminals: AgentTerminalInfo[],
  ) {
    if (!callbacks.onSendTerminalInput) return "No terminal input handler is connected.";
    const target = terminalId ? terminals.find((terminal) => terminal.id === terminalId) : undefined;
    const runningAgent = terminals.filter((terminal) => terminal.isRunning && terminal.agentManaged);
    const receiver =
      target && target.isRunning && target.agentManaged
        ? target
        : !terminalId && runningAgent.length === 1
          ? runningAgent[0]
          : undefined;
    if (!receiver) {
      return "[TERMINAL INPUT NOT SENT]\nInput goes only to a confirmed running command the agent started. Call get_terminal_state and pass the terminalId of that command.";
    }
    const input =
      args.input !== undefined && args.input !== null && text(args.input) !== ""
        ? text(args.input)
        : text(args.command);
    const appendNewline = flag(args.appendNewline, true);
    if (host.getOperatingMode() !== "yolo") {
      // Input to a running program can be a command of its own (a shell, a REPL): the user approves it.
      if (!host.onProposeTerminalInput) {
        return "[TERMINAL INPUT NOT SENT]\nInput to a running program needs the user's approval, and no approval handler is connected. The input was not sent.";
      }
      const label = `input to ${receiver.name || receiver.id}: ${JSON.stringify(input)}`;
      try {
        await host.onProposeTerminalInput(input, receiver.id, appendNewline);
      } catch (failure) {
        current();
        if (!errorText(failure).includes(ALREADY_AWAITING_APPROVAL)) throw failure;
        host.markAwaitingApproval("command", label);
        return `Input was not queued because another approval is already pending. Await the user's approve/reject choice first: ${JSON.stringify(input)}`;
      }
      current();
      host.markAwaitingApproval("command", label);
      return `Input proposed and awaiting user approval: ${JSON.stringify(input)}\nTerminal: ${receiver.name || receiver.id}`;
    }
    const result = await callbacks.onSendTerminalInput(input, receiver.id, appendNewline);
    current();
    return [
      "[TERMINAL INPUT SENT]",
      `Terminal: ${receiver.name || receiver.id}`,
      `Terminal ID: ${receiver.id}`,
      `Input: ${JSON.stringify(input)}`,
      `Current Directory: ${result.cwd || receiver.cwd}`,
      "",
      "Latest output:",
      fence(outputOf(result) || "(input sent; no new output yet)"),
    ].join("\n");
  }

  const run_command = async (args: ToolArguments<"run_command">) => {
    const project = host.getProjectPath();
    if (!project) throw new Error("No project path set");
    const command = text(args.command).trim();
    const inputOnly = flag(args.inputOnly, false);
    if (!command && !(inputOnly && text(args.input))) throw new Error("Missing command.");
    const description = text(args.description).trim();
    const terminalId = optionalText(args.terminalId);
    const runMode: RunMode =
      args.runMode === "background" || isInstallLikeCommand(command) ? "background" : "foreground";
    const busyStrategy = text(args.busyStrategy) || "open_new";
    const state = readTerminalState(host);
    const target = terminalId ? state.terminals.find((terminal) => terminal.id === terminalId) : undefined;

    if (inputOnly) return sendInput(args, terminalId, state.terminals);
    host.setBackgroundHandoff(null);

    if (target?.isRunning) {
      if (busyStrategy === "fail") {
        return [
          "[TERMINAL RUNNING]",
          `Terminal: ${target.name || target.id}`,
          `Terminal ID: ${target.id}`,
          `A command is already running: ${target.command ?? "(unknown)"}`,
          `Current Directory: ${target.cwd}`,
          "",
          'Use busyStrategy "open_new", create_terminal, or wait_command; use "kill_then_run" only when the user asked to stop the running command.',
          "",
          "Latest output:",
          fence(target.unreadOutput || target.latestOutput || "(no output yet)"),
        ].join("\n");
      }
      if (busyStrategy === "kill_then_run") {
        if (!callbacks.onKillCommand)
          return "[TERMINAL BUSY]\nNo interrupt handler is connected. The command was not sent.";
        const killed = await callbacks.onKillCommand(target.id);
        current();
        if (killed.status === "error" || killed.status === "failed") {
          return "[TERMINAL BUSY]\nCould not interrupt the running command. The new command was not sent.";
        }
      }
    }

    if (host.getOperatingMode() === "yolo") return runNow(command, terminalId, description, runMode);
    return proposeCommand(command, terminalId, description, runMode);
  };

  const wait_command = async (args: ToolArguments<"wait_command">) => {
    if (!callbacks.onWaitCommand) return "No terminal wait handler is connected.";
    const result = await callbacks.onWaitCommand(optionalText(args.terminalId), seconds(args.waitSeconds));
    current();
    const output = outputOf(result);
    if (result.exitCode === "RUNNING") {
      if (showsDevServerReady(output)) {
        return [
          "[TERMINAL RUNNING]",
          "Additional output:",
          fence(output || "(no new output)"),
          "The process looks like a healthy long-running development server. Do not kill or restart it; continue with the task.",
        ].join("\n");
      }
      return [
        "[TERMINAL STILL RUNNING]",
        "Additional output:",
        fence(output || "(no new output)"),
        "Call wait_command again to keep waiting, or kill_command to interrupt it.",
      ].join("\n");
    }
    return [
      "[TERMINAL EXECUTION FINISHED]",
      `Exit Code: ${result.exitCode ?? "unknown"}`,
      "",
      "Final output:",
      fence(output || "(no output)"),
    ].join("\n");
  };

  const kill_command = async (args: ToolArguments<"kill_command">) => {
    if (!callbacks.onKillCommand) return "No terminal kill handler is connected.";
    const result = await callbacks.onKillCommand(optionalText(args.terminalId));
    current();
    const failed = result.reason === "no-active-terminal";
    const lines = [
      failed ? "[TERMINAL KILL FAILED]" : "[TERMINAL KILLED]",
      `Exit Code: ${result.exitCode ?? "unknown"}`,
    ];
    if (result.cwd) lines.push(`Current Directory: ${result.cwd}`);
    if (result.terminalId) lines.push(`Terminal ID: ${result.terminalId}`);
    if (result.reason) lines.push(`Runtime State: ${result.reason}`);
    const output = outputOf(result);
    lines.push("", "Output:");
    if (failed) {
      lines.push(
        fence(output || "No active terminal session is available to interrupt."),
        "Do not claim that a server or process was stopped. If a process on a known port must stop, propose an explicit command for it.",
      );
    } else {
      lines.push(fence(output || "(interrupt sent)"));
    }
    return lines.join("\n");
  };

  const get_terminal_cwd = async () => {
    const cwd = (await callbacks.onGetTerminalCwd?.()) || host.getProjectPath() || "";
    current();
    return `Current terminal directory: ${cwd}`;
  };

  const create_terminal = async (args: ToolArguments<"create_terminal">) => {
    if (!callbacks.onCreateTerminal) return "No terminal creation handler is connected.";
    const created = await callbacks.onCreateTerminal(optionalText(args.name), optionalText(args.cwd));
    current();
    return [
      "[TERMINAL CREATED]",
      `Terminal ID: ${created?.id || "(unknown)"}`,
      `Name: ${created?.name || "(unnamed)"}`,
      `Current Directory: ${created?.cwd ?? ""}`,
      "",
      "Use this terminalId in run_command({ command, terminalId }) to target this terminal.",
    ].join("\n");
  };

  const close_terminal = async (args: ToolArguments<"close_terminal">) => {
    if (!callbacks.onCloseTerminal) return "[TERMINAL CLOSE FAILED]\nNo terminal close handler is connected.";
    const terminalId = optionalText(args.terminalId);
    if (!terminalId) {
      return "[TERMINAL CLOSE FAILED]\nMissing terminalId. Call get_terminal_state first and choose the terminal to close.";
    }
    const terminal = readTerminalState(host).terminals.find((candidate) => candidate.id === terminalId);
    if (terminal?.isRunning) {
      return [
        "[TERMINAL CLOSE BLOCKED]",
        `Terminal ID: ${terminalId}`,
        `Running command: ${terminal.command ?? "(unknown)"}`,
        "",
        "Interrupt the running command with kill_command first, then close the terminal.",
      ].join("\n");
    }
    await callbacks.onCloseTerminal(terminalId);
    current();
    const lines = ["[TERMINAL CLOSED]", `Terminal ID: ${terminalId}`];
    if (terminal?.name) lines.push(`Name: ${terminal.name}`);
    return lines.join("\n");
  };

  const get_terminal_state = async () => terminalStateText(readTerminalState(host));

  const inspect_background_task = async (args: ToolArguments<"inspect_background_task">) => {
    const taskId = text(args.taskId).trim();
    const task = findTask(taskId);
    if (!task) return taskNotFound;
    let waited: TerminalCommandResult | null = null;
    // A finished task's output is its own; the terminal may run something else by now.
    if (task.status === "running" && callbacks.onWaitCommand) {
      waited = await callbacks.onWaitCommand(task.terminalId, seconds(args.waitSeconds) ?? 1);
      current();
    }
    const state = readTerminalState(host);
    const latest = state.backgroundTasks.find((candidate) => candidate.id === task.id) ?? task;
    const terminal = state.terminals.find((candidate) => candidate.id === latest.terminalId);
    const exitCode = latest.exitCode ?? waited?.exitCode ?? "(unknown)";
    const terminalRunning = waited ? waited.exitCode === "RUNNING" : (terminal?.isRunning ?? false);
    const output =
      (waited ? outputOf(waited) : "") ||
      (latest.status === "running" ? terminal?.unreadOutput || terminal?.latestOutput || "" : "") ||
      latest.lastOutput ||
      "(no output captured)";
    return [
      "[BACKGROUND TASK INSPECTION]",
      `Description: ${latest.description || "(none)"}`,
      `Status: ${latest.status}`,
      `Command: ${latest.command}`,
      `Terminal: ${latest.terminalName || terminal?.name || latest.terminalId}`,
      `Current Directory: ${latest.cwd || terminal?.cwd || "(unknown)"}`,
      `Exit Code: ${exitCode}`,
      `Terminal Running: ${terminalRunning ? "yes" : "no"}`,
      "",
      "Real terminal output:",
      fence(output.trim() || "(no output captured)"),
    ].join("\n");
  };

  const stop_background_task = async (args: ToolArguments<"stop_background_task">) => {
    const task = findTask(text(args.taskId).trim());
    if (!task) return taskNotFound;
    if (!callbacks.onKillCommand) return "[BACKGROUND TASK STOP FAILED]\nNo terminal kill handler is connected.";
    const result = await callbacks.onKillCommand(task.terminalId);
    current();
    return [
      "[BACKGROUND TASK STOP REQUESTED]",
      `Command: ${task.command}`,
      `Exit Code: ${result.exitCode ?? "unknown"}`,
      "",
      "Terminal output:",
      fence(outputOf(result) || "(interrupt sent)"),
    ].join("\n");
  };

  const rerun_background_task = async (args: ToolArguments<"rerun_background_task">) => {
    host.setBackgroundHandoff(null);
    const taskId = text(args.taskId).trim();
    const task = findTask(taskId);
    if (!task) return taskNotFound;
    if (!callbacks.onRunCommand) return "[BACKGROUND TASK RERUN FAILED]\nNo terminal run handler is connected.";
    const command = text(args.command).trim() || task.command.trim();
    if (!command) return "[BACKGROUND TASK RERUN FAILED]\nNo command is available to rerun.";
    const description = text(args.description).trim() || task.description || `Rerun ${task.id}`;
    // Only the recorded command reruns unasked; another command is a new one and needs approval.
    if (command !== task.command.trim() && host.getOperatingMode() !== "yolo") {
      return proposeCommand(command, undefined, description, "background");
    }
    return runNow(command, undefined, description, "background");
  };

  return {
    run_command,
    wait_command,
    kill_command,
    get_terminal_cwd,
    create_terminal,
    close_terminal,
    get_terminal_state,
    inspect_background_task,
    stop_background_task,
    rerun_background_task,
  };
}

/** The terminal state as the agent reads it; never shortened. */
export function terminalStateText(state: ReturnType<typeof readTerminalState>): string {
  const terminals = state.terminals ?? [];
  const tasks = state.backgroundTasks ?? [];
  const yesNo = (value: boolean | undefined) => (value === undefined ? "unknown" : value ? "yes" : "no");
  const lines = [
    "[TERMINAL STATE]",
    `Active terminal id: ${state.activeTerminalId || "none"}`,
    `Terminal tabs: ${terminals.length}`,
    `Running commands: ${terminals.filter((terminal) => terminal.isRunning).length}`,
    `Background tasks: ${tasks.length}`,
    "",
  ];
  if (terminals.length === 0) lines.push("No terminal tabs are currently open.");
  terminals.forEach((terminal, index) => {
    lines.push(
      `Terminal ${index + 1}: ${terminal.name || terminal.id}`,
      `  id: ${terminal.id}`,
      `  cwd: ${terminal.cwd}`,
      `  active: ${terminal.isActive ? "yes" : "no"}`,
      `  running: ${terminal.isRunning ? "yes" : "no"}`,
      `  shell start confirmed: ${yesNo(terminal.commandStarted)}`,
      `  command: ${terminal.command || "(none tracked)"}`,
      `  last command: ${terminal.lastCommand || "(none captured)"}`,
      `  latest output: ${terminal.latestOutput ? tail(terminal.latestOutput, SHOWN_OUTPUT_TAIL) : "(no output captured)"}`,
    );
  });
  lines.push("", "Background tasks:");
  if (tasks.length === 0) lines.push("No background tasks are currently tracked.");
  tasks.forEach((task, index) => {
    lines.push(
      `Task ${index + 1}: ${taskLabel(task)}`,
      `  status: ${task.status}`,
      `  shell start confirmed: ${task.startConfirmed ? "yes" : "no"}`,
      `  cwd: ${task.cwd || "(unknown)"}`,
      `  command: ${task.command}`,
      `  exit code: ${task.exitCode ?? "(unknown)"}`,
      `  last output: ${task.lastOutput ? tail(task.lastOutput, SHOWN_OUTPUT_TAIL) : "(read terminal output if proof is needed)"}`,
    );
  });
  const snapshot = {
    cwd: state.cwd,
    isRunning: state.isRunning,
    command: state.command ?? null,
    terminalId: state.terminalId ?? null,
    latestOutput: state.latestOutput ?? "",
    unreadOutput: state.unreadOutput ?? "",
    exitCode: state.exitCode ?? null,
    activeTerminalId: state.activeTerminalId ?? null,
    terminals,
    backgroundTasks: tasks,
  };
  lines.push("", "JSON snapshot:", JSON.stringify(snapshot, null, 2));
  return lines.join("\n");
}
