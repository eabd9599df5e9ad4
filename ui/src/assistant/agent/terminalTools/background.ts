// Background tasks as the turn loop sees them: the hand-off, the proof of
// real output before anything else, delivery of finished tasks inside a turn,
// the one wake-up after it, and the final-answer checks and cleaning.
//
// Rules:
// - A task's result is delivered once: the first delivery ("turn" or
//   "wakeup") is registered process-wide and every later one is refused; the
//   register keeps the 500 newest task ids.
// - While proof is required only the four inspection tools run; while a
//   hand-off is pending those four are answered with "handoff complete"
//   instead (the agent must not poll).
// - Only a wake notice this program wrote puts the agent under the proof
//   rule: text that merely quotes the markers (a teammate's task) does not.

import { TERMINAL_INSPECTION_TOOLS } from "../../tools/catalogue";
import type { BackgroundTaskRecord, TerminalState } from "../toolTypes";
import type { TerminalToolHost } from "./host";

export { TERMINAL_INSPECTION_TOOLS };

export type DeliveryKind = "turn" | "wakeup";
export const DELIVERY_REGISTER_LIMIT = 500;
const deliveries = new Map<string, DeliveryKind>();

/** Registers the first delivery of a task's result; false when it was delivered already. */
export function registerBackgroundDelivery(taskId: string, kind: DeliveryKind): boolean {
  if (deliveries.has(taskId)) return false;
  deliveries.set(taskId, kind);
  while (deliveries.size > DELIVERY_REGISTER_LIMIT) {
    const oldest = deliveries.keys().next().value;
    if (oldest === undefined) break;
    deliveries.delete(oldest);
  }
  return true;
}

export function backgroundDeliveryOf(taskId: string): DeliveryKind | undefined {
  return deliveries.get(taskId);
}

/** The wake notices written here, the 500 newest. */
const issuedNotices = new Set<string>();

function issueNotice(notice: string): void {
  issuedNotices.add(notice);
  while (issuedNotices.size > DELIVERY_REGISTER_LIMIT) issuedNotices.delete(issuedNotices.values().next().value!);
}

/** The wake notice this program wrote that `text` begins with; null for any other text. */
export function ownWakeNotice(text: string): string | null {
  const start = text.trimStart();
  for (const notice of issuedNotices) if (start.startsWith(notice)) return notice;
  return null;
}

/** Empties the registers; for tests. */
export function clearBackgroundDeliveries(): void {
  deliveries.clear();
  issuedNotices.clear();
}

export type BackgroundHost = Pick<
  TerminalToolHost,
  | "callbacks"
  | "getProjectPath"
  | "getBackgroundTaskOwnerId"
  | "getBackgroundHandoff"
  | "setBackgroundHandoff"
  | "getTerminalProofRequirement"
  | "setTerminalProofRequirement"
  | "emit"
>;

export function readTerminalState(host: Pick<TerminalToolHost, "callbacks" | "getProjectPath">): TerminalState {
  const state = host.callbacks.onGetTerminalState?.();
  if (state) return state;
  return { cwd: host.getProjectPath() ?? "", isRunning: false, terminals: [], backgroundTasks: [] };
}

export const taskLabel = (task: Pick<BackgroundTaskRecord, "description" | "command">) =>
  task.description?.trim() || task.command?.trim() || "Background task";

/** A pending hand-off whose task stopped running becomes a proof requirement for that task. */
export function refreshBackgroundHandoff(host: BackgroundHost): void {
  const handoff = host.getBackgroundHandoff();
  if (!handoff) return;
  const tasks = readTerminalState(host).backgroundTasks;
  const task =
    (handoff.taskId ? tasks.find((candidate) => candidate.id === handoff.taskId) : undefined) ??
    tasks.filter((candidate) => candidate.command === handoff.command).sort((a, b) => b.startedAt - a.startedAt)[0];
  if (!task || task.status === "running") return;
  host.setBackgroundHandoff(null);
  host.setTerminalProofRequirement({ terminalId: task.terminalId, taskLabel: taskLabel(task) });
}

export interface BackgroundGateRefusal {
  observation: string;
  /** Counts as a protocol repair. */
  repair: boolean;
}

/** The background gates before a tool runs; a refusal means the tool does not run. */
export function backgroundGate(host: BackgroundHost, tool: string): BackgroundGateRefusal | null {
  refreshBackgroundHandoff(host);
  const proof = host.getTerminalProofRequirement();
  const inspection = TERMINAL_INSPECTION_TOOLS.has(tool);
  if (proof && !inspection) {
    host.emit({
      type: "status",
      content: "Checking background task output...",
      metadata: { type: "background-task-proof-required", terminalId: proof.terminalId, taskLabel: proof.taskLabel },
    });
    return {
      observation: [
        `[BACKGROUND TASK OUTPUT PROOF REQUIRED] ${proof.taskLabel}`,
        `No real output of this background task was inspected in this turn, so the ${tool} call was not executed.`,
        `Call wait_command {"terminalId": ${JSON.stringify(proof.terminalId)}, "waitSeconds": 1} or get_terminal_state now.`,
      ].join("\n"),
      repair: true,
    };
  }
  const handoff = host.getBackgroundHandoff();
  if (!proof && handoff && inspection) {
    host.emit({
      type: "status",
      content: "Background task handed off...",
      metadata: { type: "background-task-handoff", description: handoff.description || handoff.command },
    });
    return {
      observation: [
        "[BACKGROUND TASK HANDOFF COMPLETE]",
        "The background task was started and handed off. Do not poll it: its result arrives in this turn or by one wake-up after it.",
        "Answer the user now with a brief hand-off, without task or terminal ids.",
      ].join("\n"),
      repair: false,
    };
  }
  return null;
}

/** After a tool ran: an inspection tool satisfies the proof requirement. */
export function noteToolRan(host: Pick<TerminalToolHost, "setTerminalProofRequirement">, tool: string): void {
  if (TERMINAL_INSPECTION_TOOLS.has(tool)) host.setTerminalProofRequirement(null);
}

export interface LoopMessage {
  role: "assistant" | "user";
  content: string;
}

const fenced = (text: string) => text || "(no output captured)";

/**
 * Finished tasks of this agent not yet delivered, as messages for the turn
 * (at the start of a model call, and at the final answer with `heldAnswer`).
 * When anything is delivered the final answer is not shown.
 */
export function deliverFinishedBackgroundTasks(
  host: BackgroundHost,
  heldAnswer: string | null = null,
): { messages: LoopMessage[]; delivered: boolean } {
  const owner = host.getBackgroundTaskOwnerId();
  const messages: LoopMessage[] = [];
  let held = heldAnswer;
  for (const task of readTerminalState(host).backgroundTasks) {
    if (!owner || task.ownerSessionId !== owner || task.status === "running") continue;
    if (task.completionDeliveredInline || backgroundDeliveryOf(task.id) !== undefined) continue;
    if (!registerBackgroundDelivery(task.id, "turn")) continue;
    const holding = held !== null;
    if (held !== null) {
      messages.push({ role: "assistant", content: `Final Answer: ${held}` });
      held = null;
    }
    const label = taskLabel(task);
    const handoff = host.getBackgroundHandoff();
    if (handoff && (handoff.taskId === task.id || (!handoff.taskId && handoff.command === task.command)))
      host.setBackgroundHandoff(null);
    const proof = host.getTerminalProofRequirement();
    if (proof && (proof.terminalId === task.terminalId || proof.taskLabel === label))
      host.setTerminalProofRequirement(null);
    const lines = [
      `[BACKGROUND TASK RESULT ${task.status.toUpperCase()}]`,
      `Task: ${label}`,
      `Command: ${task.command || "(unknown)"}`,
    ];
    if (task.cwd) lines.push(`Current Directory: ${task.cwd}`);
    lines.push(
      `Exit Code: ${task.exitCode ?? "(unknown)"}`,
      "This is the final result of a background task you started, delivered in this turn; there will be no further reminder.",
      "Use its real output below and continue the task.",
      "Real terminal output (last part):",
      fenced(task.lastOutput),
    );
    let content = lines.join("\n");
    if (holding)
      content +=
        "\n\nYour previous answer was not shown to the user, because this result arrived first. Answer again using it.";
    messages.push({ role: "user", content });
    host.emit({
      type: "status",
      content: "Background task finished...",
      metadata: {
        type: "background-task-delivered-in-turn",
        backgroundTaskId: task.id,
        taskLabel: label,
        status: task.status,
      },
    });
  }
  return { messages, delivered: messages.length > 0 };
}

const NEGATIONS = /\b(?:not|never|cannot|can't|couldn't|didn't|failed|unable|finished|completed|will|would|could)\b/;
const FIRST_PERSON_START = /\bi(?:'ve| have)?\s+(?:scheduled|started|launched|queued)\b/;
const TASK_RUNNING =
  /\b(?:the\s+)?(?:task|command|job|process)\s+(?:is|was|has been)\s+(?:running|scheduled|started|launched|queued)\b/;

/** Whether an answer claims a background hand-off (one sentence says so without a negation). */
export function claimsBackgroundHandoff(answer: string): boolean {
  return answer
    .replace(/’/g, "'")
    .split(/(?<=[.!?]) |\n/)
    .some((sentence) => {
      const text = sentence.toLowerCase();
      if (!text.includes("background") || NEGATIONS.test(text)) return false;
      return FIRST_PERSON_START.test(text) || TASK_RUNNING.test(text);
    });
}

/** The background checks of the final-answer gate: messages to add instead of showing the answer, or null. */
export function checkFinalAnswerBackground(
  host: BackgroundHost,
  answer: string,
  source = "final-answer",
): LoopMessage[] | null {
  const proof = host.getTerminalProofRequirement();
  if (proof) {
    host.emit({
      type: "status",
      content: "Checking background task output...",
      metadata: {
        type: "background-task-proof-required",
        terminalId: proof.terminalId,
        taskLabel: proof.taskLabel,
        source,
      },
    });
    return [
      { role: "assistant", content: `Final Answer: ${answer}` },
      {
        role: "user",
        content: [
          `[BACKGROUND TASK OUTPUT PROOF REQUIRED] ${proof.taskLabel}`,
          "Your answer about this background task was not shown: its real output has not been inspected.",
          `Call wait_command {"terminalId": ${JSON.stringify(proof.terminalId)}, "waitSeconds": 1} or get_terminal_state first, then answer from that output.`,
        ].join("\n"),
      },
    ];
  }
  if (!host.getBackgroundHandoff() && claimsBackgroundHandoff(answer)) {
    return [
      { role: "assistant", content: `Final Answer: ${answer}` },
      {
        role: "user",
        content:
          "[BACKGROUND HANDOFF NOT VERIFIED] That answer was not shown.\nNo background task was confirmed in this turn. Check the latest command result and continue from it, or correct the claim. Do not invent a scheduled task.",
      },
    ];
  }
  return null;
}

const ID_LINE =
  /^\s*(?:(?:background |source |new |active )?task id|(?:active )?terminal id)\s*:.*$|^\s*(?:id|terminalId|backgroundTaskId|taskId)\s*[:=]\s*["'`]?(?:terminal-|bg-).*$/gim;

/** An answer as the user sees it: no task or terminal ids. */
export function cleanBackgroundIds(answer: string): string {
  return answer
    .replace(ID_LINE, "")
    .replace(/\bbg-\d+-[a-z0-9]+\b/gi, "the background task")
    .replace(/\bterminal-\d+-\d+\b/g, "the terminal")
    .replace(/\n{3,}/g, "\n\n");
}

/** Whether the chat view should wake the owning session for a task. */
export function needsBackgroundWakeup(task: BackgroundTaskRecord, sessionId: string): boolean {
  if (task.ownerSessionId !== sessionId || task.status === "running") return false;
  if (!task.handedOff && task.completionDeliveredInline) return false;
  return backgroundDeliveryOf(task.id) === undefined;
}

export interface BackgroundWakeup {
  activity: string;
  notice: string;
}

/** Registers the wake-up delivery of a task; null when it was delivered already. */
export function claimBackgroundWakeup(task: BackgroundTaskRecord): BackgroundWakeup | null {
  if (!registerBackgroundDelivery(task.id, "wakeup")) return null;
  const label = taskLabel(task);
  const notice = [
    `[BACKGROUND TASK ${task.status.toUpperCase()}]`,
    `Task: ${label}`,
    `Command: ${task.command || "(unknown)"}`,
    `Current Directory: ${task.cwd || "(unknown)"}`,
    `Exit Code: ${task.exitCode ?? "(unknown)"}`,
    "",
    "Mandatory: inspect the real terminal output first (get_terminal_state, inspect_background_task or wait_command). Status and exit code are routing metadata only.",
    "Then continue the original task. Do not answer, edit files or run unrelated commands before that output is seen, and do not mention task or terminal ids.",
  ].join("\n");
  issueNotice(notice);
  return { activity: `${label} · ${task.status}`, notice };
}

/** The proof requirement a wake notice stands for, from the task it names. */
export function proofRequirementFromWakeNotice(
  notice: string,
  tasks: BackgroundTaskRecord[],
): { terminalId: string; taskLabel: string } | null {
  if (!/^\[BACKGROUND TASK (?:FINISHED|FAILED|KILLED|RUNNING)\]/.test(notice.trimStart())) return null;
  const command = /^Command: (.*)$/m.exec(notice)?.[1];
  const label = /^Task: (.*)$/m.exec(notice)?.[1];
  const task = tasks.find((candidate) => candidate.command === command && taskLabel(candidate) === label);
  return task ? { terminalId: task.terminalId, taskLabel: taskLabel(task) } : null;
}
