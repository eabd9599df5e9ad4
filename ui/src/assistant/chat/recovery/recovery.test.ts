import { describe, expect, it, vi } from "vitest";
import {
  CANCELLED_TURN_TEXT,
  cancelledTurnMetadata,
  requestErrorMetadata,
  type TurnFailure,
  turnFailureOf,
} from "../../sessions/turnFailures";
import type { SessionMessage } from "../../sessions/types";
import { abortError } from "../../models/types";
import {
  CONTINUE_AFTER_CANCELLATION,
  CONTINUE_AFTER_UNFINISHED_TURN,
  REPAIR_AFTER_INTERRUPTION,
  continuationAgentText,
  createOutcomeNotifier,
  planContinue,
  planRetry,
  retryAgentText,
  retryNoteEntry,
  taskRequestAt,
  workSummary,
  type RetryPlan,
} from "./index";

let nextId = 0;
const at = "2026-01-01T00:00:00.000Z";
const user = (content: string): SessionMessage => ({ id: `m${nextId++}`, role: "user", content, timestamp: at });
const assistant = (content: string, metadata?: Record<string, unknown>): SessionMessage => ({
  id: `m${nextId++}`,
  role: "assistant",
  content,
  timestamp: at,
  metadata,
});
const activity = (metadata: Record<string, unknown>, content = ""): SessionMessage => ({
  id: `m${nextId++}`,
  role: "activity",
  content,
  timestamp: at,
  metadata,
});
const toolCall = (tool: string, args: Record<string, unknown>) =>
  activity({ type: "tool-call", tool, args }, `Calling ${tool}`);
const steer = (text: string) => activity({ type: "user-steer", kind: "steer" }, text);
const cancelled = () => assistant(CANCELLED_TURN_TEXT, cancelledTurnMetadata());
const failed = (failure: TurnFailure, source: "agent-turn" | "background-resume", attempt: number) =>
  assistant("The model request ended unexpectedly.", requestErrorMetadata(failure, source, attempt));

describe("continuation after a stop", () => {
  const stopped = [
    user("add tests"),
    toolCall("read_file", { path: "a.ts" }),
    cancelled(),
    activity({ type: "status" }),
  ];

  it.each<[string, boolean]>([
    ["ok, continue", true],
    ["continue with the tests please", true],
    ["  Yes   please   carry on ", true],
    ["sure go ahead", true],
    ["Could you please keep going?", true],
    ["okay,resume", true],
    ["please fix the build", false],
    ["continued work is fine", false],
    ["can you go ahead", false],
    ["   ", false],
    [`continue ${"x".repeat(240)}`, false],
  ])("%j continues: %s", (text, continues) => {
    const agentText = continuationAgentText(text, stopped, false);
    if (!continues) return expect(agentText).toBeNull();
    expect(agentText).toBe(`${CONTINUE_AFTER_CANCELLATION}\nThe user's current continuation instruction is: ${text}`);
  });

  it("applies only right after a cancelled turn and without a hidden agent message", () => {
    expect(continuationAgentText("ok, continue", stopped, true)).toBeNull();
    expect(continuationAgentText("ok, continue", [...stopped, assistant("Done.")], false)).toBeNull();
    expect(
      continuationAgentText(
        "ok, continue",
        [user("x"), failed({ message: "x", thrown: true }, "agent-turn", 0)],
        false,
      ),
    ).toBeNull();
    expect(continuationAgentText("ok, continue", [], false)).toBeNull();
  });

  it("opens every instruction with its marked first line", () => {
    expect(CONTINUE_AFTER_CANCELLATION.split("\n")[0]).toBe("[USER-AUTHORIZED CONTINUE AFTER CANCELLATION]");
    expect(REPAIR_AFTER_INTERRUPTION.split("\n")[0]).toBe("[USER-AUTHORIZED REPAIR AFTER A TASK INTERRUPTION]");
    expect(CONTINUE_AFTER_UNFINISHED_TURN.split("\n")[0]).toBe("[USER-AUTHORIZED CONTINUE AFTER AN UNFINISHED TURN]");
  });
});

describe("retry planning", () => {
  it("raises the attempt with every failed retry and keeps the source", () => {
    const failure: TurnFailure = { message: "Request failed with status 503.", status: 503, thrown: true };
    let messages = [user("build the page"), failed(failure, "background-resume", 0)];
    const attempts: number[] = [];
    for (let round = 0; round < 2; round += 1) {
      const plan = planRetry(messages, messages[messages.length - 1]!.id)!;
      expect(plan).toMatchObject({
        source: "background-resume",
        instruction: REPAIR_AFTER_INTERRUPTION,
        status: "Reconnecting and continuing...",
      });
      expect(plan.removeMessageId).toBe(messages[messages.length - 1]!.id);
      attempts.push(plan.attempt);
      // The retry run consumed the message and failed again with this attempt.
      messages = [...messages.slice(0, -1), failed(failure, plan.source, plan.attempt)];
    }
    expect(attempts).toEqual([1, 2]);
    expect(messages[1]!.metadata).toMatchObject({ retryAttempt: 2, retrySource: "background-resume" });
  });

  it("continues a cancelled turn with the task as it stood, steering included", () => {
    const stop = cancelled();
    const messages = [
      user("old task"),
      assistant("done"),
      user("refactor auth"),
      steer("keep the API"),
      toolCall("read_file", { path: "a" }),
      stop,
    ];
    expect(planRetry(messages, stop.id)).toEqual<RetryPlan>({
      removeMessageId: stop.id,
      attempt: 1,
      source: "agent-turn",
      instruction: CONTINUE_AFTER_CANCELLATION,
      status: "Continuing cancelled operation...",
      taskRequest: "refactor auth\nAdded while you were working: keep the API",
      extraParts: [],
    });
  });

  it("refuses a message that is missing, not retryable or followed by a user message", () => {
    const stop = cancelled();
    const answer = assistant("All good.");
    const messages = [user("a"), stop, user("something new"), answer];
    expect(planRetry(messages, stop.id)).toBeNull();
    expect(planRetry(messages, answer.id)).toBeNull();
    expect(planRetry(messages, "nope")).toBeNull();
  });

  it("shortens a long task request", () => {
    const request = taskRequestAt([user("x".repeat(9000))], 1);
    expect(request).toBe(`${"x".repeat(8000)}\n...[shortened]`);
    expect(taskRequestAt([], 0)).toBe("");
  });

  it("builds the retry text from its parts and shows a note as a steering entry", () => {
    const plan: RetryPlan = {
      attempt: 1,
      source: "agent-turn",
      instruction: "[I]",
      status: "s",
      taskRequest: "do it",
      extraParts: ["[Work this turn already did]\nChanged: a.ts"],
    };
    expect(retryAgentText(plan, "use pnpm")).toBe(
      "[I]\n\n[The user's request for this task]\ndo it\n\n[Work this turn already did]\nChanged: a.ts\n\n[Extra note from the user for this attempt]\nuse pnpm",
    );
    expect(retryAgentText({ ...plan, taskRequest: "", extraParts: [] }, "  ")).toBe("[I]");
    const entry = retryNoteEntry("use pnpm", 1700000000000);
    expect(entry).toMatchObject({
      role: "activity",
      content: "use pnpm",
      metadata: { type: "user-steer", kind: "retry-note" },
    });
    expect(entry.id).toMatch(/^retry-note-1700000000000-[a-z0-9]+$/);
  });
});

describe("continuing an unfinished turn", () => {
  it("answers null when the newest turn was answered or there is no request", () => {
    expect(planContinue([user("a"), assistant("b")])).toBeNull();
    expect(planContinue([user("a"), assistant("b"), toolCall("read_file", { path: "x" })])).toBeNull();
    expect(planContinue([])).toBeNull();
  });

  it("continues a stopped or failed turn from under its own message, which it takes the place of", () => {
    const stop = cancelled();
    const plan = planContinue([
      user("add tests"),
      toolCall("read_file", { path: "a.ts" }),
      stop,
      activity({ type: "status" }),
    ]);
    expect(plan).toMatchObject({
      instruction: CONTINUE_AFTER_UNFINISHED_TURN,
      removeMessageId: stop.id,
      extraParts: ["[Work this turn already did]\nRead: a.ts"],
    });
    // Only the newest such message; an answer before it still ends the search.
    expect(planContinue([user("a"), assistant("done"), cancelled(), cancelled()])).toBeNull();
  });

  it("summarises the work the turn did after its real user message", () => {
    const messages = [
      user("earlier"),
      assistant("ok"),
      user("make the tests pass"),
      toolCall("read_file", { path: "src/a.ts" }),
      toolCall("write_file", { path: "src/a.ts" }),
      toolCall("read_file", { path: "src/b.ts" }),
      toolCall("delete_file", { path: "old.ts" }),
      toolCall("read_images", { sources: ["shot.png"] }),
      toolCall("run_command", { command: "npm   test\n  -- --run" }),
      toolCall("read_file", { path: "src/b.ts" }),
      activity({ type: "status" }, "Thinking"),
      user("[TERMINAL OUTPUT] ..."),
    ];
    const plan = planContinue(messages)!;
    const summary = "Changed: src/a.ts, old.ts (deleted)\nRead: shot.png, src/b.ts\nCommands run: npm test -- --run";
    expect(workSummary(messages, 2)).toBe(summary);
    expect(plan).toMatchObject({
      attempt: 1,
      source: "agent-turn",
      instruction: CONTINUE_AFTER_UNFINISHED_TURN,
      status: "Continuing where the task stopped...",
      extraParts: [`[Work this turn already did]\n${summary}`],
    });
    expect(plan.removeMessageId).toBeUndefined();
    expect(planContinue([user("just asked")])!.extraParts).toEqual([]);
  });

  it("keeps the last ten commands and the last thirty reads", () => {
    const calls = [
      ...Array.from({ length: 12 }, (_, index) => toolCall("run_command", { command: `step ${index}` })),
      ...Array.from({ length: 35 }, (_, index) => toolCall("read_file", { path: `f${index}` })),
    ];
    const summary = workSummary([user("go"), ...calls], 0);
    expect(summary).toContain("Commands run: step 2 | step 3");
    expect(summary).not.toContain("step 1 |");
    expect(summary).toMatch(/Read: f5, f6, .*f34\n/);
  });
});

describe("outcome notifications", () => {
  it("notifies once per session and run, and never for a silent failure", () => {
    const dispatch = vi.fn();
    const notifier = createOutcomeNotifier(dispatch);
    notifier.completed("a b", 3);
    notifier.completed("a b", 3);
    notifier.failed("a b", 3, { message: "rate limit", thrown: true });
    notifier.failed("s2", 1, turnFailureOf(abortError()));
    notifier.failed("s2", 1, turnFailureOf(new Error("The request was cancelled.")));
    notifier.failed(null, 7, { message: "Failed to fetch", thrown: true });
    notifier.failed("s3", 1, { message: "x", code: "RATE_LIMITED", thrown: true });
    notifier.failed("s4", 1, { message: "boom", thrown: true });
    notifier.completed("s5", 1, true);
    expect(dispatch.mock.calls.map(([detail]) => detail)).toEqual([
      {
        id: "agent-outcome-a%20b-3",
        kind: "info",
        title: "Agent task completed",
        body: "The agent finished its turn and sent a final answer.",
        nativePolicy: "unattended",
        agentOutcome: true,
        sessionId: "a b",
      },
      expect.objectContaining({
        id: "agent-outcome-s2-1",
        kind: "error",
        title: "Agent task couldn\u2019t complete",
        sessionId: "s2",
      }),
      {
        id: "agent-outcome-__collaboration__-7",
        kind: "error",
        title: "Agent task couldn\u2019t complete",
        body: "A network or connection issue interrupted the task. Check your connection, then retry.",
        nativePolicy: "unattended",
        agentOutcome: true,
      },
      expect.objectContaining({ body: "The model provider is rate-limited. Wait a moment, then retry." }),
      expect.objectContaining({
        body: "An error interrupted the task. Open Tovrane to review the chat details and retry.",
      }),
      expect.objectContaining({
        id: "agent-outcome-s5-1",
        title: "Sample reply sent",
        body: "No model is set up: the reply is a sample, and no task was done.",
      }),
    ]);
  });

  it("reaches the notification centre through the window event", () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener("tovrane-app-notification", listener);
    createOutcomeNotifier().completed("s", 1);
    window.removeEventListener("tovrane-app-notification", listener);
    expect(seen).toEqual([expect.objectContaining({ id: "agent-outcome-s-1", agentOutcome: true })]);
  });
});
