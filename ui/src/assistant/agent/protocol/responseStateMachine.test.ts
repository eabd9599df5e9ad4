import { describe, expect, it } from "vitest";

import {
  AgentResponseStateMachine,
  clampProtocolRepairs,
  textToolCallsAllowed,
  type AgentResponseState,
} from "./responseStateMachine";

const STATES: AgentResponseState[] = [
  "awaiting-model",
  "validating",
  "executing-tool",
  "repairing-protocol",
  "finalizing",
  "failed",
];
// A path from the initial state to each state.
const PATH_TO: Record<AgentResponseState, AgentResponseState[]> = {
  "awaiting-model": [],
  validating: ["validating"],
  "executing-tool": ["validating", "executing-tool"],
  "repairing-protocol": ["validating", "repairing-protocol"],
  finalizing: ["validating", "finalizing"],
  failed: ["failed"],
};
const ALLOWED: Record<AgentResponseState, AgentResponseState[]> = {
  "awaiting-model": ["validating", "failed"],
  validating: ["executing-tool", "repairing-protocol", "finalizing", "awaiting-model", "failed"],
  "executing-tool": ["awaiting-model", "repairing-protocol", "finalizing", "failed"],
  "repairing-protocol": ["awaiting-model", "failed"],
  finalizing: ["awaiting-model", "repairing-protocol", "failed"],
  failed: [],
};

function machineAt(state: AgentResponseState, options = {}): AgentResponseStateMachine {
  const machine = new AgentResponseStateMachine(options);
  for (const step of PATH_TO[state]) machine.transition(step);
  return machine;
}

describe("AgentResponseStateMachine transitions", () => {
  const pairs = STATES.flatMap((from) => STATES.filter((to) => to !== from).map((to) => [from, to] as const));

  it.each(pairs)("%s -> %s", (from, to) => {
    const machine = machineAt(from);
    if (ALLOWED[from].includes(to)) {
      machine.transition(to);
      expect(machine.state).toBe(to);
    } else {
      expect(() => machine.transition(to)).toThrow(`Invalid agent response-state transition: ${from} -> ${to}`);
      expect(machine.state).toBe(from);
    }
  });

  it("ignores a move to the current state, even when failed, and begins model calls from anywhere live", () => {
    const machine = machineAt("failed");
    machine.transition("failed");
    expect(machine.state).toBe("failed");
    const live = machineAt("finalizing");
    live.beginModelCall();
    live.beginModelCall();
    expect(live.state).toBe("awaiting-model");
  });
});

describe("repair limits", () => {
  it.each([
    [undefined, 4],
    [0, 0],
    [2.7, 2],
    [12, 8],
    [-3, 0],
    ["6", 4],
  ])("maxProtocolRepairs %j is %i", (given, limit) => {
    expect(clampProtocolRepairs(given)).toBe(limit);
    const machine = machineAt("validating", { maxProtocolRepairs: given });
    const kinds = Array.from({ length: limit + 1 }, () => {
      const outcome = machine.malformedCall(
        { tool: "read_file", reason: "incomplete-embedded-react-call" },
        "Action: read_file",
      );
      if (outcome.kind === "repair") {
        machine.beginModelCall();
        machine.transition("validating");
      }
      return outcome.kind;
    });
    expect(kinds).toEqual([...Array(limit).fill("repair"), "fail"]);
  });

  it("writes both sides of a malformed repair and the failure that ends the run", () => {
    const machine = machineAt("validating", { maxProtocolRepairs: 1, protocolMode: "native-strict" });
    const repair = machine.malformedCall(
      { tool: "write_file", reason: "serialized-tool-call-in-content" },
      "x".repeat(5000),
    );
    expect(repair).toMatchObject({
      kind: "repair",
      assistantMessage: "[Malformed write_file tool call omitted; no tool was executed.]",
      status: {
        type: "status",
        content: "Resolving action...",
        metadata: {
          type: "agent-protocol-repair",
          reason: "malformed-tool-call-text",
          tool: "write_file",
          detail: "serialized-tool-call-in-content",
          attempts: 1,
        },
      },
      auditRepairs: 1,
    });
    if (repair.kind !== "repair") return;
    expect(repair.userMessage).toMatch(/^\[TOOL CALL FORMAT ERROR\]\nProtocol profile: native-strict/);
    expect(repair.userMessage).toContain("non-empty final answer");
    expect(repair.userMessage).toContain("...[3800 characters omitted");
    expect(repair.userMessage.length).toBeLessThan(2500);

    machine.beginModelCall();
    machine.transition("validating");
    const failure = machine.malformedCall({ tool: "unknown", reason: "empty-model-response" }, "");
    expect(failure).toMatchObject({
      kind: "fail",
      closeTurnReason:
        "The model response protocol was invalid and the turn stopped before any malformed action was executed.",
      error: {
        message:
          "The model repeatedly returned an invalid tool protocol. Retry the same turn or choose a different protocol profile for this model.",
        code: "MODEL_PROTOCOL_ERROR",
        auditReason: "model-protocol-error",
      },
    });
    expect(machine.state).toBe("failed");
  });

  it("counts unusable tool input toward the malformed limit", () => {
    const machine = machineAt("executing-tool", { maxProtocolRepairs: 2 });
    const input = {
      tool: "read_file",
      form: "text" as const,
      error: "Tool arguments must be a JSON object.",
      cleanedText: "read it",
    };
    const first = machine.unusableToolInput(input);
    expect(first).toMatchObject({ kind: "repair", assistantMessage: "read it" });
    if (first.kind === "repair")
      expect(first.userMessage).toBe(
        'Error: Tool input was not usable. Retry with a native tool call or ReAct format:\nAction: read_file\nAction Input: {"path": "src/index.ts"}\nTool arguments must be a JSON object.',
      );
    machine.beginModelCall();
    machine.transition("validating");
    machine.malformedCall({ tool: "unknown", reason: "empty-model-response" }, "");
    machine.beginModelCall();
    machine.transition("validating");
    expect(machine.unusableToolInput({ ...input, form: "react-header" }).kind).toBe("fail");
  });
});

describe("output limit", () => {
  function run(reasons: (string | null)[]) {
    const machine = machineAt("awaiting-model");
    return reasons.map((reason) => {
      machine.beginModelCall();
      machine.transition("validating");
      const outcome = machine.outputLimit(reason, "");
      return outcome?.kind ?? "none";
    });
  }

  it.each([
    [
      ["length", "MAX_TOKENS"],
      ["repair", "fail"],
    ],
    [
      ["length", "stop", "length"],
      ["repair", "none", "repair"],
    ],
    [
      ["stop", null, "tool_calls"],
      ["none", "none", "none"],
    ],
  ])("%j", (reasons, kinds) => {
    expect(run(reasons)).toEqual(kinds);
  });

  it("keeps the cut content, or a placeholder, and fails the second time with the billing reason", () => {
    const machine = machineAt("validating");
    expect(machine.outputLimit("length", "  ")).toMatchObject({
      assistantMessage: "[The previous tool call was truncated before it could be executed.]",
      userMessage: expect.stringMatching(
        /^\[OUTPUT LIMIT\] Your previous response was cut off and no partial tool call was executed\./,
      ),
      status: {
        content: "The model response was truncated; requesting one smaller continuation.",
        metadata: { finishReason: "length" },
      },
    });
    machine.beginModelCall();
    machine.transition("validating");
    expect(machine.outputLimit("max_tokens", "partial")).toMatchObject({
      kind: "fail",
      error: {
        message: expect.stringMatching(/^The model hit its output limit twice/),
        auditReason: "repeated-output-limit",
      },
    });
  });
});

describe("local stop", () => {
  it("continues a local model a bounded number of times, never twice for the same text", () => {
    const machine = machineAt("validating", { maxProtocolRepairs: 2 });
    const first = machine.localStop("Working on it", true);
    expect(first).toMatchObject({
      userMessage: expect.stringContaining('finish_reason "stop"'),
      status: { metadata: { reason: "lm-studio-stop-without-final-answer" } },
    });
    expect(first?.assistantMessage).toBeUndefined();
    machine.beginModelCall();
    machine.transition("validating");
    expect(machine.localStop("  working ON it ", true)).toBeUndefined();
    expect(machine.localStop("Other text", false)).toBeUndefined();
    expect(machine.localStop("Other text", true)).toBeDefined();
    machine.beginModelCall();
    machine.transition("validating");
    expect(machine.localStop("Third text", true)).toBeUndefined();
    // Local-stop repairs share the malformed counter.
    expect(machine.counters.malformed).toBe(2);
  });
});

describe("protocol profiles", () => {
  it.each([
    ["auto", false, true],
    ["text-validated", false, true],
    ["native-strict", false, false],
    ["native-strict", true, true],
  ] as const)("%s with fallback %s allows text calls: %s", (mode, fallback, allowed) => {
    expect(textToolCallsAllowed(mode, fallback)).toBe(allowed);
  });
});
