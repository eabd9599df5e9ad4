// What a retry or continue run sends: which failure message it consumes, its
// attempt and source, the instruction, and the task it picks up again.

import { declaredToolName, FILE_CHANGE_TOOLS, FILE_READ_TOOLS } from "../../tools/catalogue";
import { newMessageId } from "../../sessions/ids";
import type { RetrySource } from "../../sessions/turnFailures";
import type { SessionMessage } from "../../sessions/types";
import { isCancelledTurnMessage } from "./continuation";
import { CONTINUE_AFTER_CANCELLATION, CONTINUE_AFTER_UNFINISHED_TURN, REPAIR_AFTER_INTERRUPTION } from "./instructions";
import { asRecord } from "../../../base/records";

export interface RetryPlan {
  /** The failure message the run consumes. */
  removeMessageId?: string;
  attempt: number;
  source: RetrySource;
  instruction: string;
  status: string;
  taskRequest: string;
  extraParts: string[];
}

const TASK_REQUEST_LIMIT = 8000;
const READ_LIMIT = 30;
const COMMAND_LIMIT = 10;
const COMMAND_LENGTH = 200;

const isSteeringEntry = (message: SessionMessage) =>
  message.role === "activity" && message.metadata?.type === "user-steer";

/** Injected context, not something the user asked for. */
export const isRealUserMessage = (message: SessionMessage) =>
  message.role === "user" && !/^\s*\[(?:TERMINAL|RELEVANT|CONTEXTUAL)/.test(message.content);

/** The user's request as it stood at a position: the newest user message before it and what was steered in since. */
export function taskRequestAt(messages: SessionMessage[], index: number): string {
  const end = Math.min(Math.max(index, 0), messages.length);
  let start = end - 1;
  while (start >= 0 && messages[start]!.role !== "user") start -= 1;
  const lines: string[] = [];
  if (start >= 0) lines.push(messages[start]!.content);
  for (let position = start + 1; position < end; position += 1) {
    const message = messages[position]!;
    if (isSteeringEntry(message)) lines.push(`Added while you were working: ${message.content}`);
  }
  const request = lines.join("\n");
  return request.length > TASK_REQUEST_LIMIT ? `${request.slice(0, TASK_REQUEST_LIMIT)}\n...[shortened]` : request;
}

function argsOf(message: SessionMessage): Record<string, unknown> {
  const args = message.metadata?.args;
  return asRecord(args);
}

function pathsOf(args: Record<string, unknown>): string[] {
  const paths: string[] = [];
  for (const key of ["path", "file_path", "paths", "sources"]) {
    const value = args[key];
    const values = Array.isArray(value) ? value : [value];
    for (const item of values) if (typeof item === "string" && item.trim() !== "") paths.push(item.trim());
  }
  return paths;
}

/** Keeps the last occurrence of each value, in order of those last occurrences. */
function lastDistinct(values: string[]): string[] {
  const seen = new Set<string>();
  const kept: string[] = [];
  for (let index = values.length - 1; index >= 0; index -= 1) {
    if (seen.has(values[index]!)) continue;
    seen.add(values[index]!);
    kept.unshift(values[index]!);
  }
  return kept;
}

/** What the tool calls after a position already did, so a continuation does not do it twice. */
export function workSummary(messages: SessionMessage[], fromIndex: number): string {
  const changed: string[] = [];
  const changedPaths = new Set<string>();
  const reads: string[] = [];
  const commands: string[] = [];
  for (const message of messages.slice(fromIndex + 1)) {
    if (message.role !== "activity" || message.metadata?.type !== "tool-call") continue;
    const tool = typeof message.metadata.tool === "string" ? declaredToolName(message.metadata.tool) : "";
    const args = argsOf(message);
    if (FILE_CHANGE_TOOLS.has(tool)) {
      for (const path of pathsOf(args)) {
        changedPaths.add(path);
        const shown = tool === "delete_file" ? `${path} (deleted)` : path;
        if (!changed.includes(shown)) changed.push(shown);
      }
    } else if (FILE_READ_TOOLS.has(tool)) {
      reads.push(...pathsOf(args));
    } else if (tool === "run_command" && typeof args.command === "string") {
      const command = args.command.replace(/\s+/g, " ").trim().slice(0, COMMAND_LENGTH);
      if (command !== "") commands.push(command);
    }
  }
  const readOnly = lastDistinct(reads.filter((path) => !changedPaths.has(path))).slice(-READ_LIMIT);
  const lines = [
    changed.length > 0 ? `Changed: ${changed.join(", ")}` : "",
    readOnly.length > 0 ? `Read: ${readOnly.join(", ")}` : "",
    commands.length > 0 ? `Commands run: ${commands.slice(-COMMAND_LIMIT).join(" | ")}` : "",
  ];
  return lines.filter((line) => line !== "").join("\n");
}

/** The retry of a failed or stopped turn's message, or null when it cannot be retried. */
export function planRetry(messages: SessionMessage[], messageId: string): RetryPlan | null {
  const index = messages.findIndex((message) => message.id === messageId);
  if (index < 0) return null;
  const message = messages[index]!;
  if (message.metadata?.retryableRequestError !== true) return null;
  if (messages.slice(index + 1).some((later) => later.role === "user")) return null;
  const previous = message.metadata.retryAttempt;
  const cancelled = isCancelledTurnMessage(message);
  return {
    removeMessageId: message.id,
    attempt: (typeof previous === "number" && Number.isFinite(previous) ? previous : 0) + 1,
    source: message.metadata.retrySource === "background-resume" ? "background-resume" : "agent-turn",
    instruction: cancelled ? CONTINUE_AFTER_CANCELLATION : REPAIR_AFTER_INTERRUPTION,
    status: cancelled ? "Continuing cancelled operation..." : "Reconnecting and continuing...",
    taskRequest: taskRequestAt(messages, index),
    extraParts: [],
  };
}

/**
 * Continuing a turn that ended without an answer, or null when the newest turn
 * was answered. A stopped or failed turn's own message is no answer: the
 * interrupted-turn bar offers Continue under exactly that message, which the
 * continuation then takes the place of.
 */
export function planContinue(messages: SessionMessage[]): RetryPlan | null {
  let unfinished = -1;
  let interruption: string | undefined;
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index]!;
    if (
      message.role === "assistant" &&
      message.metadata?.retryableRequestError === true &&
      interruption === undefined
    ) {
      interruption = message.id;
      continue;
    }
    if (message.role === "assistant") return null;
    if (isRealUserMessage(message)) {
      unfinished = index;
      break;
    }
  }
  if (unfinished < 0) return null;
  const summary = workSummary(messages, unfinished);
  return {
    attempt: 1,
    source: "agent-turn",
    instruction: CONTINUE_AFTER_UNFINISHED_TURN,
    status: "Continuing where the task stopped...",
    taskRequest: taskRequestAt(messages, messages.length),
    extraParts: summary ? [`[Work this turn already did]\n${summary}`] : [],
    ...(interruption ? { removeMessageId: interruption } : {}),
  };
}

/** The text a retry run sends to the agent. */
export function retryAgentText(plan: RetryPlan, note?: string): string {
  const parts = [plan.instruction];
  if (plan.taskRequest !== "") parts.push(`[The user's request for this task]\n${plan.taskRequest}`);
  parts.push(...plan.extraParts);
  if (note !== undefined && note.trim() !== "") parts.push(`[Extra note from the user for this attempt]\n${note}`);
  return parts.join("\n\n");
}

/** The activity entry that shows a retry's note in the chat. */
export function retryNoteEntry(note: string, now = Date.now()): SessionMessage {
  return {
    // A random part beside the time: two retries in one millisecond must not share an id.
    id: `retry-note-${newMessageId(now)}`,
    role: "activity",
    content: note,
    timestamp: new Date(now).toISOString(),
    metadata: { type: "user-steer", kind: "retry-note" },
  };
}
