// The chat view's queue of actions that wait for the user: at most one file
// action per session, and at most one command per session and terminal. The
// user's decision re-enters the agent with a marker message that continues
// the same task.

import type { RunMode, TerminalCommandResult } from "../toolTypes";
import { errorText } from "../../../base/errorText";
import { createEmitter } from "../../../base/store";

export type ApprovalType = "file-change" | "command" | "delete" | "terminal-input";

export interface PendingApproval {
  id: string;
  sessionId: string;
  type: ApprovalType;
  /** file-change, delete */
  path?: string;
  /** file-change: the full new text */
  content?: string;
  /** file-change: hash of the text the change was made against, when the proposer knew it */
  baseHash?: string;
  /** command */
  command?: string;
  description?: string;
  /** command, terminal-input */
  terminalId?: string;
  runMode?: RunMode;
  /** terminal-input: what is typed into the running program */
  input?: string;
  appendNewline?: boolean;
  status: "pending";
}

export const FILE_ACTION_PENDING =
  "Another file edit or deletion is already awaiting user approval. Wait for the user to approve or reject it before proposing another file action.";
export const COMMAND_PENDING =
  "Another command or deletion is already awaiting user approval for this terminal. Wait for the user to approve or reject it before proposing another approval-gated action.";
export const DELETE_PENDING =
  "Another command or deletion is already awaiting user approval. Wait for the user to approve or reject it before proposing another approval-gated action.";

// ---------------------------------------------------------------- the store

type Listener = () => void;

let queue: readonly PendingApproval[] = [];
const changes = createEmitter();

function publish(next: readonly PendingApproval[]): void {
  queue = next;
  changes.emit();
}

export const approvalQueue = {
  subscribe(listener: Listener): () => void {
    return changes.subscribe(listener);
  },
  getSnapshot(): readonly PendingApproval[] {
    return queue;
  },
  forSession(sessionId: string): PendingApproval[] {
    return queue.filter((entry) => entry.sessionId === sessionId);
  },
  hasPending(sessionId: string): boolean {
    return queue.some((entry) => entry.sessionId === sessionId);
  },
  get(id: string): PendingApproval | undefined {
    return queue.find((entry) => entry.id === id);
  },
  /** Drops a session's entries (the session was deleted or its project closed). */
  dropSession(sessionId: string): void {
    if (queue.some((entry) => entry.sessionId === sessionId))
      publish(queue.filter((entry) => entry.sessionId !== sessionId));
  },
  clear(): void {
    if (queue.length) publish([]);
  },
};

function take(id: string): PendingApproval | undefined {
  const entry = queue.find((item) => item.id === id);
  if (entry) publish(queue.filter((item) => item.id !== id));
  return entry;
}

function newApprovalId(): string {
  return `approval-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

function add(entry: Omit<PendingApproval, "id" | "status">): PendingApproval {
  const full: PendingApproval = { ...entry, id: newApprovalId(), status: "pending" };
  publish([...queue, full]);
  return full;
}

const terminalKey = (terminalId: string | undefined | null) => (terminalId ? terminalId : "active");

// ---------------------------------------------------------------- proposals (checked and queued synchronously)

export function proposeFileChange(
  sessionId: string,
  path: string,
  content: string,
  baseHash?: string,
): PendingApproval {
  const pending = approvalQueue.forSession(sessionId);
  if (pending.some((entry) => entry.type === "file-change" || entry.type === "delete"))
    throw new Error(FILE_ACTION_PENDING);
  return add({ sessionId, type: "file-change", path, content, ...(baseHash ? { baseHash } : {}) });
}

function commandSlotTaken(sessionId: string, terminalId: string | undefined): boolean {
  const key = terminalKey(terminalId);
  return approvalQueue
    .forSession(sessionId)
    .some(
      (entry) =>
        entry.type === "delete" ||
        entry.type === "file-change" ||
        ((entry.type === "command" || entry.type === "terminal-input") && terminalKey(entry.terminalId) === key),
    );
}

export function proposeCommand(
  sessionId: string,
  command: string,
  terminalId: string | undefined,
  description: string,
  runMode: RunMode,
): PendingApproval {
  if (commandSlotTaken(sessionId, terminalId)) throw new Error(COMMAND_PENDING);
  return add({ sessionId, type: "command", command, description, terminalId, runMode });
}

/** Input for a program already running in a terminal; it waits like a command of that terminal. */
export function proposeTerminalInput(
  sessionId: string,
  input: string,
  terminalId: string | undefined,
  appendNewline: boolean,
): PendingApproval {
  if (commandSlotTaken(sessionId, terminalId)) throw new Error(COMMAND_PENDING);
  return add({ sessionId, type: "terminal-input", input, terminalId, appendNewline });
}

export function proposeDelete(sessionId: string, path: string): PendingApproval {
  if (approvalQueue.hasPending(sessionId)) throw new Error(DELETE_PENDING);
  return add({ sessionId, type: "delete", path });
}

export interface ProposalOptions {
  /** The hash of the file as it is now, so that approving after the file changed is refused. */
  readBaseHash?: (path: string) => Promise<string>;
}

/** The proposal callbacks of one session's agent. */
export function proposalCallbacks(sessionId: string, options: ProposalOptions = {}) {
  return {
    onProposeFileChange: async (path: string, content: string, base?: { hash?: string }): Promise<void> => {
      const baseHash = base?.hash ?? (options.readBaseHash ? await options.readBaseHash(path) : undefined);
      // Checked and queued in one synchronous step after the read, so two proposals never both pass.
      proposeFileChange(sessionId, path, content, baseHash);
    },
    onProposeCommand: (command: string, terminalId: string | undefined, description: string, runMode: RunMode) => {
      proposeCommand(sessionId, command, terminalId, description, runMode);
    },
    onProposeDelete: (path: string) => {
      proposeDelete(sessionId, path);
    },
    onProposeTerminalInput: (input: string, terminalId: string | undefined, appendNewline: boolean) => {
      proposeTerminalInput(sessionId, input, terminalId, appendNewline);
    },
  };
}

// ---------------------------------------------------------------- marker messages

/**
 * First lines of the messages a decision re-enters the agent with. Every one
 * continues the task it belongs to, failures included.
 */
export const APPROVAL_CONTINUATION_MARKERS: readonly string[] = [
  "[FILE CHANGE APPROVED]",
  "[FILE CHANGE REJECTED]",
  "[FILE CHANGE FAILED]",
  "[DELETE APPROVED]",
  "[DELETE REJECTED]",
  "[DELETE FAILED]",
  "[COMMAND STATE]",
  "[BACKGROUND COMMAND HANDED OFF]",
  "[COMMAND REJECTED]",
  "[COMMAND EXECUTION FAILED]",
  "[TERMINAL INPUT APPROVED]",
  "[TERMINAL INPUT REJECTED]",
  "[TERMINAL INPUT FAILED]",
];

/** The failure markers; each continues the task rather than starting a new one. */
export const APPROVAL_FAILURE_MARKERS: readonly string[] = APPROVAL_CONTINUATION_MARKERS.filter((marker) =>
  marker.endsWith("FAILED]"),
);

export function isApprovalContinuation(text: string): boolean {
  const start = text.trimStart().toUpperCase();
  return APPROVAL_CONTINUATION_MARKERS.some((marker) => start.startsWith(marker));
}

const fence = (text: string) => "```\n" + text + "\n```";

export function rejectionMessage(entry: PendingApproval): string {
  switch (entry.type) {
    case "command":
      return (
        `[COMMAND REJECTED]\nCommand: ${entry.command ?? ""}\n\n` +
        "The user rejected running this command. If it is essential, explain why and give the exact command for the user to run manually, " +
        "or continue with a safe alternative. Do not propose it again unless the user asks."
      );
    case "terminal-input":
      return (
        `[TERMINAL INPUT REJECTED]\nInput: ${JSON.stringify(entry.input ?? "")}\n\n` +
        "The user rejected sending this input to the running program. Continue without it, or explain why it is essential. " +
        "Do not propose it again unless the user asks."
      );
    case "file-change":
      return (
        `[FILE CHANGE REJECTED]\nPath: ${entry.path ?? ""}\n\n` +
        "The user rejected this edit, so it was not written. Continue without it, choose another approach, or explain why it is essential. " +
        "Do not propose it again unless the user asks."
      );
    case "delete":
      return (
        `[DELETE REJECTED]\nPath: ${entry.path ?? ""}\n\n` +
        "The user rejected this deletion. Continue without deleting, or explain why it is essential. Do not propose it again unless the user asks."
      );
  }
}

export function approvedFileChangeMessage(path: string): string {
  return (
    `[FILE CHANGE APPROVED]\nPath: ${path}\n\n` +
    "The user approved the change and it was written to disk; later reads show it. Continue the task."
  );
}

export function approvedDeleteMessage(path: string): string {
  return (
    `[DELETE APPROVED]\nPath: ${path}\n\n` +
    "The user approved the deletion and the file or folder was deleted from disk. Continue the task with the updated project."
  );
}

export function approvedInputMessage(entry: PendingApproval, result: TerminalCommandResult): string {
  const output = result.output || result.latestOutput || result.unreadOutput || "(input sent; no new output yet)";
  return [
    "[TERMINAL INPUT APPROVED]",
    `Input: ${JSON.stringify(entry.input ?? "")}`,
    ...(result.cwd ? [`Current Directory: ${result.cwd}`] : []),
    "",
    "The user approved the input and it was sent to the running program.",
    "Latest output:",
    fence(output),
    "",
    "Continue the task from this output.",
  ].join("\n");
}

export function failureMessage(entry: PendingApproval, error: string): string {
  switch (entry.type) {
    case "command":
      return (
        `[COMMAND EXECUTION FAILED]\nCommand: ${entry.command ?? ""}\nError: ${error}\n\n` +
        "The approved command could not start or complete. Check the terminal state before retrying, or continue another way; " +
        "do not mention terminal ids to the user."
      );
    case "terminal-input":
      return (
        `[TERMINAL INPUT FAILED]\nInput: ${JSON.stringify(entry.input ?? "")}\nError: ${error}\n\n` +
        "The approved input could not be sent. Check the terminal state before retrying, or continue another way; " +
        "do not mention terminal ids to the user."
      );
    case "file-change":
      return (
        `[FILE CHANGE FAILED]\nPath: ${entry.path ?? ""}\nError: ${error}\n\n` +
        "Nothing changed on disk. Read the file again and retry with a fresh edit, or choose another approach."
      );
    case "delete":
      return (
        `[DELETE FAILED]\nPath: ${entry.path ?? ""}\nError: ${error}\n\n` +
        "Nothing was deleted. Continue from the current project state, or explain why the deletion is needed."
      );
  }
}

/** The short result of an approved command for its activity row. */
export function commandResultSummary(result: TerminalCommandResult): string {
  if (result.started === false) return "Command launch was not confirmed. Inspect terminal state before retrying.";
  const failed =
    result.status === "error" ||
    result.status === "failed" ||
    (typeof result.exitCode === "number" && result.exitCode !== 0);
  if (failed) return "Command failed. Inspect the terminal output for details.";
  if (result.backgroundTaskId) return "Background task started.";
  if (typeof result.exitCode === "number") return "Command finished.";
  return "Command is running.";
}

// ---------------------------------------------------------------- decisions

/** An activity row change for the chat view. */
export interface ApprovalActivity {
  approvalId: string;
  sessionId: string;
  type: ApprovalType;
  phase: "approved" | "running" | "result" | "error" | "rejected";
  text: string;
  result?: TerminalCommandResult;
}

/** What a decision needs of the chat view and the agent of the session. */
export interface ApprovalRunner {
  /** Re-enters the session's agent with a marker message; `status` is the session's busy line meanwhile. */
  execute(sessionId: string, message: string, status: string): Promise<void>;
  runCommand(
    command: string,
    terminalId: string | undefined,
    options: { runMode: RunMode; description: string; ownerSessionId: string },
  ): Promise<TerminalCommandResult>;
  /** The command state text the agent reads after a command ran. */
  commandStateText(command: string, result: TerminalCommandResult, runMode: RunMode): string;
  /** Writes the approved text; refuses when the file no longer has `baseHash`. Resolves once on disk. */
  applyFileChange(path: string, content: string, sessionId: string, baseHash?: string): Promise<void>;
  applyDelete(path: string, sessionId: string): Promise<void>;
  sendTerminalInput?(
    input: string,
    terminalId: string | undefined,
    appendNewline: boolean,
  ): Promise<TerminalCommandResult>;
  /** The session's status while the approved action is applied. */
  setBusy?(sessionId: string, status: string): void;
  activity?(entry: ApprovalActivity): void;
  /** A background task started by an approved command belongs to the session. */
  rememberTaskOwner?(taskId: string, sessionId: string): void;
  /** The chat's last word when even the failure report could not re-enter the agent. */
  showFinalAnswer?(sessionId: string, text: string): void;
}

const BUSY_TEXT: Record<ApprovalType, string> = {
  command: "Running approved command...",
  "terminal-input": "Sending approved input...",
  "file-change": "Applying approved file edit...",
  delete: "Applying approved deletion...",
};

/** Applies a pending action the user approved and re-enters the agent. False for an unknown id. */
export async function approveApproval(id: string, runner: ApprovalRunner): Promise<boolean> {
  const entry = take(id);
  if (!entry) return false;
  const sessionId = entry.sessionId;
  runner.setBusy?.(sessionId, BUSY_TEXT[entry.type]);
  const activity = (phase: ApprovalActivity["phase"], text: string, result?: TerminalCommandResult) =>
    runner.activity?.({
      approvalId: entry.id,
      sessionId,
      type: entry.type,
      phase,
      text,
      ...(result ? { result } : {}),
    });

  let message: string;
  let status: string;
  try {
    if (entry.type === "command") {
      const command = entry.command ?? "";
      const runMode = entry.runMode ?? "foreground";
      activity("running", command);
      const result = await runner.runCommand(command, entry.terminalId, {
        runMode,
        description: entry.description ?? "",
        ownerSessionId: sessionId,
      });
      if (result.backgroundTaskId) runner.rememberTaskOwner?.(result.backgroundTaskId, sessionId);
      activity("result", commandResultSummary(result), result);
      message = runner.commandStateText(command, result, runMode);
      status = "Reading terminal output...";
    } else if (entry.type === "terminal-input") {
      if (!runner.sendTerminalInput) throw new Error("No terminal input handler is connected.");
      const result = await runner.sendTerminalInput(entry.input ?? "", entry.terminalId, entry.appendNewline !== false);
      activity("result", "Input sent.", result);
      message = approvedInputMessage(entry, result);
      status = "Reading terminal output...";
    } else if (entry.type === "delete") {
      await runner.applyDelete(entry.path ?? "", sessionId);
      activity("result", `Deleted ${entry.path ?? ""}`);
      message = approvedDeleteMessage(entry.path ?? "");
      status = "Reading approved deletion...";
    } else {
      await runner.applyFileChange(entry.path ?? "", entry.content ?? "", sessionId, entry.baseHash);
      activity("result", `Applied edit to ${entry.path ?? ""}`);
      message = approvedFileChangeMessage(entry.path ?? "");
      status = "Reading approved file change...";
    }
  } catch (error) {
    activity("error", errorText(error));
    try {
      await runner.execute(sessionId, failureMessage(entry, errorText(error)), "Handling approval failure...");
    } catch (continuation) {
      runner.showFinalAnswer?.(
        sessionId,
        `Final Answer: I could not continue after the approval failure: ${errorText(continuation)}`,
      );
    }
    return true;
  }
  await runner.execute(sessionId, message, status);
  return true;
}

/** Drops a pending action the user rejected and re-enters the agent. False for an unknown id. */
export async function rejectApproval(
  id: string,
  runner: Pick<ApprovalRunner, "execute" | "setBusy" | "activity">,
): Promise<boolean> {
  const entry = take(id);
  if (!entry) return false;
  runner.activity?.({
    approvalId: entry.id,
    sessionId: entry.sessionId,
    type: entry.type,
    phase: "rejected",
    text: "Rejected",
  });
  runner.setBusy?.(entry.sessionId, "Handling rejection...");
  await runner.execute(entry.sessionId, rejectionMessage(entry), "Handling rejection...");
  return true;
}
