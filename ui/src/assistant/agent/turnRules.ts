// The turn loop's text rules: which messages continue a task, the markers the
// loop adds to the conversation, and the words that let a final answer pass
// the verification and checklist nudges. Pure functions, tested as tables.

import { isApprovalContinuation } from "./approvals/approvalQueue";

export const ORIGINAL_TASK_MARKER = "[ORIGINAL USER TASK]";
export const STEER_HEADER = "[Message from the user while you were working]";
export const STEER_TAIL = "Take this into account now and carry on with the task.";
export const STEER_TAIL_AT_ANSWER =
  " Your previous answer was not shown to the user yet; answer again with this in mind.";
export const TURN_CLOSED_MARKER = "[TOVRANE_INTERNAL_TURN_CLOSED]";
/** A hard cap per task: the step budget message comes first, at 60 calls. */
export const STEP_BUDGET_CALLS = 60;
export const MAX_TASK_TOOL_CALLS = 250;
export const MAX_TASK_MODEL_CALLS = 300;

// Approval results and failures, command states and background notices all
// continue the task that asked for them.
const BACKGROUND_NOTICE = /^\[(?:BACKGROUND COMMAND HANDED OFF|BACKGROUND TASK [^\]\n]*)\]/i;

export function isContinuation(text: string): boolean {
  const trimmed = text.trim();
  return isApprovalContinuation(trimmed) || BACKGROUND_NOTICE.test(trimmed);
}

export interface ContinuationFacts {
  changedPath?: string;
  deletedPath?: string;
  command?: string;
}

/** What an approval result says was done: a written or deleted path, or a command run. */
export function continuationFacts(text: string): ContinuationFacts {
  const lines = text.trim().split(/\r?\n/);
  const first = (lines[0] ?? "").trim().toUpperCase();
  const value = (prefix: string) => {
    const line = lines.slice(1).find((entry) => entry.trim().startsWith(prefix));
    return line ? line.trim().slice(prefix.length).trim() : undefined;
  };
  if (first === "[FILE CHANGE APPROVED]") return { changedPath: value("Path:") };
  if (first === "[DELETE APPROVED]") {
    const path = value("Path:");
    return { changedPath: path, deletedPath: path };
  }
  if (first === "[COMMAND STATE]" || first === "[BACKGROUND COMMAND HANDED OFF]") return { command: value("Command:") };
  return {};
}

/** The message of a continuation: the original request travels with it unless it is already close by. */
export function continuationMessage(text: string, request: string, recentTexts: string[]): string {
  if (!request) return text;
  const carried = recentTexts.some((entry) => entry.includes(`${ORIGINAL_TASK_MARKER}\n${request}`));
  if (carried)
    return `${text}\n\nContinue the original user task from this verified result; do not wait for another reminder.`;
  return `${text}\n\n${ORIGINAL_TASK_MARKER}\n${request}\nContinue this task from the verified result; do not wait for another reminder.`;
}

export interface PlanRef {
  id: string;
  title: string;
  status: string;
}

export function openPlanBlock(plan: PlanRef): string {
  return [
    "[OPEN PLAN]",
    `Title: ${plan.title}`,
    `ID: ${plan.id}`,
    `Status: ${plan.status}`,
    'If this message continues that plan, keep working on it. When it is done mark it "implemented"; mark it "superseded" or "stale" when it no longer applies. Leave it alone for unrelated messages.',
  ].join("\n");
}

export function openChecklistBlock(checklist: string): string {
  return [
    "[OPEN CHECKLIST]",
    checklist,
    "If this message continues that work, keep ticking the checklist with update_todo. Replace it for a new task, or leave it alone for unrelated messages.",
  ].join("\n");
}

export const hasUntickedLine = (checklist: string | null): boolean => !!checklist && checklist.includes("- [ ] ");

export function stepBudgetMessage(calls: number): string {
  return `[STEP BUDGET] This task has used ${calls} tool calls. Finish with one or two more calls, or stop now with a final answer that says what is done, what remains and what blocks it.`;
}

export function stepCapAnswer(toolCalls: number, modelCalls: number): string {
  return `I stopped this task after ${toolCalls} tool calls and ${modelCalls} model requests, the most one task may use. The work so far is kept; send a new message to continue from here, or split the task into smaller steps.`;
}

export const CHECKLIST_REQUIRED =
  '[CHECKLIST REQUIRED] This task has grown past a couple of steps. Call update_todo now with every step of the task, marking finished ones "[x] ", then continue.';

export function verifyBeforeFinishing(): string {
  return "[VERIFY BEFORE FINISHING] Files changed since the last check. Run the quickest relevant check (build, test or type check) or re-read the changed part, then give the final answer. If you cannot verify, give the final answer again and say what was not verified.";
}

export function checklistStatusMessage(checklist: string): string {
  return `[CHECKLIST STATUS]\n${checklist}\nCall update_todo with the finished steps ticked, then give the final answer again.`;
}

export function planStatusMessage(plan: PlanRef): string {
  return `[PLAN STATUS] The plan "${plan.title}" (${plan.id}) is still in progress. If all of it is done, update its status to "implemented"; otherwise list what remains, then give the final answer again.`;
}

const UNVERIFIED_WORDS = [
  "blocked",
  "unable",
  "cannot",
  "can't",
  "could not",
  "couldn't",
  "not verified",
  "didn't verify",
  "did not verify",
  "untested",
  "failed",
];
const OPEN_WORK_WORDS = [
  "blocked",
  "unable",
  "cannot",
  "can't",
  "could not",
  "couldn't",
  "remain",
  "remaining",
  "still to do",
  "not yet",
  "left to do",
];

export const admitsUnverified = (answer: string): boolean => includesAny(answer, UNVERIFIED_WORDS);
export const admitsOpenWork = (answer: string): boolean => includesAny(answer, OPEN_WORK_WORDS);

function includesAny(text: string, words: string[]): boolean {
  const lower = text.toLowerCase();
  return words.some((word) => lower.includes(word));
}

export function steeringContent(text: string): string {
  return `${STEER_HEADER}\n${text}`;
}

/** Endpoint errors that mean native tools are not accepted. */
export function saysToolsUnsupported(error: string): boolean {
  const lower = error.toLowerCase();
  if (
    [
      "enable-auto-tool-choice",
      "tool-call-parser",
      "does not support tools",
      "support tool use",
      "function calling is not enabled",
      "function calling is not supported",
    ].some((phrase) => lower.includes(phrase))
  )
    return true;
  return /\btools?\b[^.\n]{0,40}not supported/.test(lower) || /unsupported[^.\n]{0,40}\btools?\b/.test(lower);
}

export const saysToolChoiceRejected = (error: string): boolean => /tool_choice|tool choice/i.test(error);

export function autoToolChoiceHelp(): string {
  return [
    'The OpenAI-compatible server rejected tool_choice "auto" for native tool calls.',
    "A vLLM server must be relaunched with native tool support: --enable-auto-tool-choice --tool-call-parser <qwen-compatible-parser>.",
    "Choose the tool-call parser that matches the Qwen model you serve.",
    "Then set Local Agent Tool Calls to Native tools in AI Settings.",
  ].join("\n");
}

export function formatElapsed(milliseconds: number): string {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, "0")}s`;
}

const RETRY_REASONS: Record<string, string> = {
  timeout: "Model connection timed out",
  "rate-limit": "Model provider is rate limited",
  "provider-busy": "Model provider is temporarily unavailable",
  network: "Network connection failed",
};

export const retryReasonText = (kind: string): string => RETRY_REASONS[kind] ?? RETRY_REASONS.network!;

/** Collects reasoning deltas and hands them on in pieces of about 480 characters or at paragraph ends. */
export class ReasoningChunker {
  private buffer = "";
  private emittedAny = false;
  constructor(private readonly emit: (piece: string, first: boolean) => void) {}

  push(delta: string): void {
    this.buffer += delta;
    if (this.buffer.length >= 480 || this.buffer.includes("\n\n")) this.flush();
  }

  flush(): void {
    if (!this.buffer) return;
    const piece = this.buffer;
    this.buffer = "";
    this.emit(piece, !this.emittedAny);
    this.emittedAny = true;
  }

  get streamedAny(): boolean {
    return this.emittedAny;
  }
}

/** The last plan marker of a text: a plan tool's observation head, or the request to carry out a plan. */
export function planMarkerIn(text: string): PlanRef | null {
  let found: { at: number; plan: PlanRef } | null = null;
  const observation =
    /\[PROJECT PLAN (?:CREATED|UPDATED|READ)\]\s*\nid: *([^\n]*)\ntitle: *([^\n]*)\nstatus: *([^\n]*)/g;
  for (const match of text.matchAll(observation))
    found = { at: match.index ?? 0, plan: { id: match[1]!.trim(), title: match[2]!.trim(), status: match[3]!.trim() } };
  const proceed = /Proceed with this implementation plan: *([^\n]+)\nPlan title: *([^\n]*)/g;
  for (const match of text.matchAll(proceed))
    if (!found || (match.index ?? 0) > found.at)
      found = { at: match.index ?? 0, plan: { id: match[1]!.trim(), title: match[2]!.trim(), status: "in_progress" } };
  return found?.plan ?? null;
}

const CHECKLIST_HEAD = /\[TASK CHECKLIST v(\d+)\]/;

/** The newest checklist block in a list of texts (newest last), with its version. */
export function latestChecklist(texts: string[]): { text: string; version: number } | null {
  for (let index = texts.length - 1; index >= 0; index -= 1) {
    const text = texts[index]!;
    const at = text.lastIndexOf("[TASK CHECKLIST v");
    if (at < 0) continue;
    const block = text.slice(at);
    const head = CHECKLIST_HEAD.exec(block);
    const lines = block.split("\n");
    const kept = [lines[0]!];
    for (const line of lines.slice(1)) {
      if (!/^\s*- \[[ xX]\] /.test(line)) break;
      kept.push(line);
    }
    return { text: kept.join("\n"), version: head ? Number(head[1]) : 1 };
  }
  return null;
}
