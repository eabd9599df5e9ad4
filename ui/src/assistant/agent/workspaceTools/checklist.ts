// The task checklist: steps read from whatever form a model sends them in,
// merged with the current list so that a shorter list of the same steps only
// ticks them off.

import { undeclaredArgument, type ToolArguments } from "../../tools/arguments";
import type { Checklist, ChecklistStep, WorkspaceToolHost } from "./host";

const MAX_STEPS = 12;
const TEXT_KEYS = ["text", "content", "step", "title", "task", "description", "name"];
const DONE_STATES = new Set(["done", "complete", "completed", "finished", "checked", "x", "true"]);

/** Cleans one text step: list marks, quotes and tick boxes; a tick or strike-through marks it done. */
export function parseTextStep(raw: string): ChecklistStep {
  let text = raw.trim();
  let done = false;
  for (let round = 0; round < 4; round += 1) {
    const before = text;
    text = text.replace(/,$/, "").trim();
    const quoted = /^["'`“”‘’](.*)["'`“”‘’]$/s.exec(text);
    if (quoted) text = quoted[1]!.trim();
    text = text.replace(/^(?:[-*•]|\d+[.)])\s+/, "").trim();
    const box = /^\[([ xX✓✔]?)\]\s*/.exec(text);
    if (box) {
      if (box[1]!.trim() !== "") done = true;
      text = text.slice(box[0].length).trim();
    }
    const tick = /^(?:✅|☑️?|✔️?|✓)\s*/u.exec(text);
    if (tick) {
      done = true;
      text = text.slice(tick[0].length).trim();
    }
    text = text.replace(/^(?:☐|⬜)\s*/u, "").trim();
    const struck = /^~~(.*)~~$/s.exec(text);
    if (struck) {
      done = true;
      text = struck[1]!.trim();
    }
    if (text === before) break;
  }
  return { text, done };
}

function objectStep(value: Record<string, unknown>): ChecklistStep {
  const key = TEXT_KEYS.find((name) => typeof value[name] === "string");
  const state = typeof value.status === "string" ? value.status : typeof value.state === "string" ? value.state : "";
  const done =
    value.done === true ||
    value.completed === true ||
    value.checked === true ||
    DONE_STATES.has(state.trim().toLowerCase());
  const parsed = key ? parseTextStep(value[key] as string) : { text: "", done: false };
  return { text: parsed.text, done: done || parsed.done };
}

function rawSteps(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value === "string") {
    const trimmed = value.trim();
    if (trimmed.startsWith("[")) {
      try {
        const parsed: unknown = JSON.parse(trimmed);
        if (Array.isArray(parsed)) return parsed;
      } catch {
        // Not JSON: one step a line.
      }
    }
    return trimmed.split(/\r?\n/);
  }
  if (value !== null && typeof value === "object") return [value];
  return [];
}

/** Up to 12 steps with text, from a list, a JSON list text, lines of text or one object. */
export function readSteps(args: ToolArguments<"update_todo">): ChecklistStep[] {
  const source =
    args.items ??
    undeclaredArgument(args, "todos") ??
    undeclaredArgument(args, "steps") ??
    undeclaredArgument(args, "checklist");
  return rawSteps(source)
    .slice(0, MAX_STEPS)
    .map((step) =>
      typeof step === "string"
        ? parseTextStep(step)
        : step !== null && typeof step === "object"
          ? objectStep(step as Record<string, unknown>)
          : { text: "", done: false },
    )
    .filter((step) => step.text !== "");
}

const comparable = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();

/** A shorter list whose steps are all current ones only ticks them; anything else replaces the list. */
export function mergeSteps(current: ChecklistStep[], next: ChecklistStep[]): ChecklistStep[] {
  if (current.length === 0 || next.length >= current.length) return next;
  const finished = new Map<string, boolean>();
  for (const step of next) finished.set(comparable(step.text), step.done);
  const known = new Set(current.map((step) => comparable(step.text)));
  if (![...finished.keys()].every((text) => known.has(text))) return next;
  return current.map((step) => ({ text: step.text, done: step.done || finished.get(comparable(step.text)) === true }));
}

export const checklistText = (checklist: Checklist) =>
  [
    `[TASK CHECKLIST v${checklist.version}]`,
    ...checklist.steps.map((step) => `- [${step.done ? "x" : " "}] ${step.text}`),
  ].join("\n");

export function updateTodo(host: WorkspaceToolHost, args: ToolArguments<"update_todo">): string {
  const steps = readSteps(args);
  if (steps.length === 0) return "update_todo needs at least one step in items.";
  const current = host.checklist();
  const checklist = { steps: mergeSteps(current.steps, steps), version: current.version + 1 };
  host.setChecklist(checklist);
  return checklistText(checklist);
}
