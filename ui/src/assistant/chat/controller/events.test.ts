import { describe, expect, it } from "vitest";
import type { AgentEvent } from "../../agent/toolTypes";
import type { SessionMessage } from "../../sessions/types";
import {
  applyToolResult,
  changeCounts,
  joinReasoning,
  mergeHeldReasoning,
  projectPlanOf,
  statusLineFor,
} from "./events";

const thought = (content: string, metadata: Record<string, unknown> = {}): AgentEvent => ({
  type: "thought",
  content,
  metadata: { type: "provider-reasoning", ...metadata },
});

describe("reasoning", () => {
  it.each([
    ["", "b", false, false, "b"],
    ["a", "", false, false, "a"],
    ["word", "next", true, false, "wordnext"],
    ["word ", "next", false, false, "word next"],
    ["word", ", next", false, false, "word, next"],
    ["word", ") next", false, false, "word) next"],
    ["word", "next", false, false, "word next"],
    ["first part", "second", true, true, "first part\n\nsecond"],
  ])("joining %j and %j (exact %s, segment %s) gives %j", (a, b, exact, segment, expected) => {
    expect(joinReasoning(a, b, exact, segment)).toBe(expected);
  });

  it("merges consecutive held chunks of one session and id only, the later metadata winning", () => {
    const held = [
      { sessionId: "s", event: thought("Think", { reasoningActivityId: "r1", reasoningStartedAt: 1 }) },
      { sessionId: "s", event: thought("ing", { reasoningActivityId: "r1", reasoningStartedAt: 2 }) },
      { sessionId: "t", event: thought("other", { reasoningActivityId: "r1" }) },
      { sessionId: "s", event: { type: "status", content: "Working" } as AgentEvent },
      { sessionId: "s", event: thought("more", { reasoningActivityId: "r1" }) },
      { sessionId: "s", event: thought("new", { reasoningActivityId: "r2" }) },
    ];
    const merged = mergeHeldReasoning(held);
    expect(merged.map((item) => `${item.sessionId}:${item.event.content}`)).toEqual([
      "s:Thinking",
      "t:other",
      "s:Working",
      "s:more",
      "s:new",
    ]);
    expect(merged[0]!.event.metadata?.reasoningStartedAt).toBe(2);
  });
});

describe("status lines", () => {
  const audit = (phase: string): AgentEvent => ({
    type: "status",
    content: "Run summary updated",
    metadata: { type: "agent-audit", audit: { phase } },
  });
  it.each<[AgentEvent, string | null]>([
    [{ type: "thought", content: "x".repeat(50) }, `Thinking: ${"x".repeat(40)}...`],
    [{ type: "thought", content: "plan", metadata: { type: "assistant-progress" } }, "Working..."],
    [{ type: "tool-call", content: "Calling read_file", metadata: { tool: "read_file" } }, "Using read_file..."],
    [{ type: "tool-call", content: "Calling" }, "Using Tool..."],
    [audit("started"), "Working..."],
    [audit("completed"), "Finishing up..."],
    [audit("awaiting-approval"), "Awaiting approval"],
    [audit("cancelled"), "Stopped"],
    [{ type: "status", content: "Analyzing project structure..." }, "Loading project context..."],
    [
      { type: "status", content: "Context kept", metadata: { type: "internal-project-context" } },
      "Loading project context...",
    ],
    [{ type: "status", content: "Compacted 40%", metadata: { compaction: { reason: "manual" } } }, "Context compacted"],
    [{ type: "status", content: `[Term]: ${"y".repeat(130)}` }, "y".repeat(120)],
    [{ type: "status", content: "> Executing: npm test" }, "npm test"],
    [{ type: "status", content: "Model is responding…" }, "Model is responding…"],
  ])("%j shows %j", (event, expected) => {
    expect(statusLineFor(event)).toBe(expected);
  });
});

describe("tool results", () => {
  const entry = (id: string, tool: string, toolCallId?: string): SessionMessage => ({
    id,
    role: "activity",
    content: `Calling ${tool}`,
    timestamp: "2026-01-01T00:00:00Z",
    metadata: { type: "tool-call", tool, ...(toolCallId ? { toolCallId } : {}) },
  });

  it("fold into the newest call of their id, or of their tool when they carry none; housekeeping calls are passed over", () => {
    const entries = [entry("1", "read_file", "c1"), entry("2", "read_file", "c2"), entry("3", "wait_command")];
    const byId = applyToolResult(entries, {
      type: "tool-result",
      content: "Read 'a'",
      metadata: { toolCallId: "c1", tool: "read_file", detail: "full" },
    });
    expect(byId[0]!.metadata).toMatchObject({ result: "Read 'a'", detail: "full" });
    expect(byId[1]).toBe(entries[1]);
    const byName = applyToolResult(entries, { type: "tool-result", content: "done", metadata: { tool: "read_file" } });
    expect(byName[1]!.metadata).toMatchObject({ result: "done", detail: "done" });
    const housekeeping = applyToolResult(entries, {
      type: "tool-result",
      content: "state",
      metadata: { tool: "wait_command" },
    });
    expect(housekeeping).toBe(entries);
  });

  it("take change counts from the metadata, else from the first (+a -d) of the text", () => {
    expect(changeCounts("Edited (+4 -2) then (+9 -9)")).toEqual({ linesAdded: 4, linesDeleted: 2 });
    expect(changeCounts("Edited (+4 -2)", { linesAdded: 1, diffStats: { linesAdded: 1 } })).toEqual({
      linesAdded: 1,
      diffStats: { linesAdded: 1 },
    });
    expect(changeCounts("nothing")).toEqual({});
  });
});

describe("the plan of a final answer", () => {
  const message = (role: SessionMessage["role"], metadata?: Record<string, unknown>): SessionMessage => ({
    id: Math.random().toString(36),
    role,
    content: "",
    timestamp: "2026-01-01T00:00:00Z",
    ...(metadata ? { metadata } : {}),
  });
  const plan = (kind: string, title: string) => ({
    projectPlan: { kind, id: "p1", title, status: "", revision: 2, path: "plans/p1.md", summary: "" },
  });

  it("is the newest created or updated plan since the last user message", () => {
    const messages = [
      message("user"),
      message("activity", { type: "tool-call", ...plan("created", "First") }),
      message("activity", { type: "tool-call", ...plan("updated", "Second") }),
      message("activity", { type: "tool-call", ...plan("read", "Read only") }),
      message("activity", { type: "tool-call", error: true, ...plan("updated", "Failed") }),
    ];
    expect(projectPlanOf(messages)).toEqual({
      kind: "updated",
      id: "p1",
      title: "Second",
      status: "draft",
      revision: "2",
      path: "plans/p1.md",
      summary: "",
      count: 0,
    });
    expect(projectPlanOf([...messages, message("user")])).toBeNull();
  });
});
