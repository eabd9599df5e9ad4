import { afterEach, describe, expect, it } from "vitest";
import { contentText } from "../../models/historyDigest";
import { clearSettings, setSettings } from "../../../testing/settings";
import type { ChatMessage } from "../../models/types";
import type { AgentEvent, PlanMarker, ToolHandler } from "../toolTypes";
import { AgentToolCaches } from "./caches";
import {
  type BackgroundGateRefusal,
  createDispatchCounters,
  type DispatchHost,
  executeToolCall,
  isToolFailure,
  normaliseToolArguments,
  recordToolFailure,
} from "./dispatch";
import { earlierContentNote } from "./observation";
import { ToolRegistry } from "./registry";

afterEach(clearSettings);

interface FakeHost extends DispatchHost {
  events: AgentEvent[];
  calls: Array<{ tool: string; args: unknown }>;
  current: boolean;
  plan: PlanMarker | null;
  checklistText: string | null;
  offered: boolean;
  gate: BackgroundGateRefusal | null;
  inspections: string[];
  compactions: number;
  caps: Record<string, boolean>;
}

function fakeHost(handlers: Record<string, ToolHandler> = {}, options: Partial<FakeHost> = {}): FakeHost {
  const memory: ChatMessage[] = [{ role: "system", content: "prompt" }];
  const calls: FakeHost["calls"] = [];
  const recorded =
    (name: string, handler?: ToolHandler): ToolHandler =>
    async (args) => {
      calls.push({ tool: name, args });
      return handler ? handler(args) : `ran ${name}`;
    };
  const registry = new ToolRegistry();
  const names = [
    "list_files",
    "read_file",
    "write_file",
    "replace_in_file",
    "replace_lines",
    "read_images",
    "run_command",
    "wait_command",
    "delete_file",
    "search_files_regex",
    "update_todo",
    "update_project_plan",
    "get_terminal_state",
    "mkdir",
  ];
  for (const name of names) registry.register(name, recorded(name, handlers[name]));
  for (const [name, handler] of Object.entries(handlers))
    if (!registry.has(name)) registry.register(name, recorded(name, handler));
  const host: FakeHost = {
    registry,
    caches: new AgentToolCaches(),
    counters: createDispatchCounters(),
    audit: { toolCalls: [], preventedLoops: 0, protocolRepairs: 0, explorationRepairs: 0 },
    runChanges: { changedFiles: new Set(), deletedFiles: new Set(), commands: new Set() },
    events: [],
    calls,
    current: true,
    plan: null,
    checklistText: null,
    offered: false,
    gate: null,
    inspections: [],
    compactions: 0,
    caps: {},
    memory: () => memory,
    emit: (event) => host.events.push(event),
    isCurrent: () => host.current,
    capabilities: () => host.caps,
    projectPath: () => "/project",
    usesNativeTools: () => false,
    checklistsOffered: () => host.offered,
    checklist: () => host.checklistText,
    clearChecklist: () => {
      host.checklistText = null;
    },
    activePlan: () => host.plan,
    setActivePlan: (plan) => {
      host.plan = plan;
    },
    backgroundGate: () => host.gate,
    noteTerminalInspection: (tool) => host.inspections.push(tool),
    compactIfDue: () => {
      host.compactions += 1;
    },
    ...options,
  };
  return host;
}

const lastObservation = (host: DispatchHost) => contentText(host.memory().at(-1)!.content);
const statusTypes = (host: FakeHost) =>
  host.events.filter((event) => event.type === "status").map((event) => event.metadata?.type);
const run = (host: DispatchHost, tool: string, args: unknown = {}, mode: "native" | "text" = "native") =>
  executeToolCall(host, tool, args, "", mode, { callId: `c-${Math.random()}` });

describe("names", () => {
  it.each(["none", "NULL", "undefined", "Thought"])("never runs %s", async (name) => {
    const host = fakeHost();
    expect(await run(host, name)).toBe(false);
    expect(host.memory()).toHaveLength(1);
  });

  it.each([
    ["Bash", "run_command"],
    ["str_replace", "replace_in_file"],
    ["write_to_file", "write_file"],
    ["LS", "list_files"],
    ["grep", "search_files_regex"],
  ])("runs the alias %s as %s", async (alias, tool) => {
    const host = fakeHost();
    expect(
      await run(host, alias, { path: "a", command: "x", target: "t", replacement: "r", content: "c", pattern: "p" }),
    ).toBe(true);
    expect(host.calls[0]!.tool).toBe(tool);
  });

  it("answers an unknown native call with the unknown-tool observation and leaves an unknown text call unrun", async () => {
    const host = fakeHost();
    expect(await run(host, "frobnicate", {}, "text")).toBe(false);
    expect(host.memory()).toHaveLength(1);
    expect(await run(host, "frobnicate", {}, "native")).toBe(true);
    expect(lastObservation(host)).toMatch(
      /^Observation: \[UNKNOWN TOOL\] There is no tool named "frobnicate", so nothing ran\..* Available tools: list_files, /,
    );
    expect(host.calls).toHaveLength(0);
  });

  it.each(["native", "text"] as const)(
    "answers a catalogue tool without a handler clearly in %s mode",
    async (mode) => {
      const host = fakeHost();
      expect(await run(host, "git_status", {}, mode)).toBe(true);
      expect(lastObservation(host)).toMatch(
        /^Observation: \[UNKNOWN TOOL\] The tool "git_status" is not available in this session, so nothing ran\./,
      );
    },
  );
});

describe("argument aliases", () => {
  it.each([
    ["read_file", { file_path: "a.ts" }, { path: "a.ts" }],
    ["read_file", { targetFile: "a.ts", path: "b.ts" }, { path: "b.ts" }],
    [
      "replace_in_file",
      { filePath: "a", old_string: "x", new_string: "y" },
      { path: "a", target: "x", replacement: "y" },
    ],
    ["replace_in_file", { path: "a", search: "x", replace: "y" }, { target: "x", replacement: "y" }],
    [
      "replace_lines",
      { path: "a", start_line: 2, line_end: 4, content: "z", hash: "1:1" },
      { startLine: 2, endLine: 4, replacement: "z", expectedHash: "1:1" },
    ],
    ["write_file", { filepath: "a", code: "c" }, { path: "a", content: "c" }],
    ["write_to_file", { path: "a", file_content: "c" }, { content: "c" }],
    ["replace_lines", { path: "a", line_start: 7, replacement: "z" }, { startLine: 7, endLine: 7 }],
    ["read_images", { path: "shot.png" }, { sources: ["shot.png"] }],
    ["read_images", { file_path: "shot.png" }, { sources: ["shot.png"] }],
    ["read_images", { urls: ["a.png", "b.png"] }, { sources: ["a.png", "b.png"] }],
  ])("%s %j", (tool, raw, expected) => {
    expect(normaliseToolArguments(tool, raw)).toMatchObject(expected);
  });

  it("parses string arguments and passes other non-objects on", () => {
    expect(normaliseToolArguments("read_file", '{"file_path":"a.ts"}')).toMatchObject({ path: "a.ts" });
    expect(normaliseToolArguments("read_file", 7)).toBe(7);
  });

  it("turns unreadable argument text into a tool failure that counts as unusable input", async () => {
    const host = fakeHost();
    const failure = await run(host, "read_file", "[1, 2]").catch((error: unknown) => error);
    expect(isToolFailure(failure) && failure.unusableInput).toBe(true);
    expect(host.calls).toHaveLength(0);
  });
});

describe("gates before the handler", () => {
  it("refuses a tool whose switch is off, with an event and an observation", async () => {
    const host = fakeHost();
    host.caps = { canExecuteCommands: false };
    expect(await run(host, "run_command", { command: "ls" }, "text")).toBe(true);
    expect(host.calls).toHaveLength(0);
    expect(host.events.map((event) => event.type)).toEqual(["tool-call", "tool-result"]);
    expect(host.events[1]).toMatchObject({
      content: "[PERMISSION DENIED]\nTerminal execution is disabled in Settings → Permissions.",
      metadata: { permissionDenied: true },
    });
    expect(lastObservation(host)).toBe(
      "Observation: [PERMISSION DENIED]\nTerminal execution is disabled in Settings → Permissions. Do not call this tool again unless the user changes the permission.",
    );
  });

  it("hands a background gate's refusal to the model", async () => {
    const host = fakeHost();
    host.gate = {
      observation: "[BACKGROUND TASK OUTPUT PROOF REQUIRED]",
      countsAsRepair: true,
      status: { content: "Checking background task output...", metadata: { type: "background-task-proof-required" } },
    };
    expect(await run(host, "read_file", { path: "a" })).toBe(true);
    expect(host.calls).toHaveLength(0);
    expect(lastObservation(host)).toBe("Observation: [BACKGROUND TASK OUTPUT PROOF REQUIRED]");
    expect(host.audit.protocolRepairs).toBe(1);
    expect(statusTypes(host)).toEqual(["background-task-proof-required"]);
  });

  it.each([
    ["write_file", { path: "a.ts", content: earlierContentNote(400) }, "content"],
    [
      "replace_in_file",
      { path: "a.ts", target: { characters: 9, omittedFromActivity: true }, replacement: "x" },
      "target",
    ],
  ])("refuses %s with a placeholder for real content", async (tool, args, key) => {
    const host = fakeHost();
    expect(await run(host, tool, args)).toBe(true);
    expect(host.calls).toHaveLength(0);
    expect(lastObservation(host)).toBe(
      `Observation: [WRITE REFUSED] "${key}" holds a note about earlier content, not real content, so nothing was written. Send the complete text you want instead.`,
    );
    expect(host.audit.protocolRepairs).toBe(1);
  });

  it("asks once for a checklist before the first work action, then runs the repeated call", async () => {
    const host = fakeHost();
    host.offered = true;
    expect(await run(host, "write_file", { path: "a", content: "x" })).toBe(true);
    expect(host.calls).toHaveLength(0);
    expect(lastObservation(host)).toMatch(/^Observation: \[CHECKLIST FIRST\] This call was not run\./);
    expect(statusTypes(host)).toEqual(["agent-checklist-required"]);
    expect(host.counters.checklistNudgeSent).toBe(true);
    await run(host, "write_file", { path: "a", content: "x" });
    expect(host.calls).toHaveLength(1);
  });

  it.each([
    ["checklists are not offered", { offered: false }],
    ["a checklist exists", { offered: true, checklistText: "[TASK CHECKLIST v1]" }],
    ["an approved plan covers the work", { offered: true, plan: { id: "p", title: "P", status: "approved" } }],
  ])("skips the checklist gate when %s", async (_label, state) => {
    const host = fakeHost();
    Object.assign(host, state);
    await run(host, "mkdir", { path: "a" });
    expect(host.calls).toHaveLength(1);
  });

  it("stops an identical exploration call until the workspace changes", async () => {
    const host = fakeHost();
    await run(host, "read_file", { path: "a.ts" });
    await run(host, "read_file", { path: "a.ts" });
    expect(host.calls).toHaveLength(1);
    expect(lastObservation(host)).toMatch(
      /^Observation: \[AGENT EXPLORATION CHECKPOINT\]\nThe requested read_file call was not executed/,
    );
    expect(host.events.at(-1)).toMatchObject({
      content: "Redirecting repetitive exploration...",
      metadata: {
        type: "agent-exploration-repair",
        reason: "repeated-identical-exploration-call",
        tool: "read_file",
        repairs: 1,
      },
    });
    expect(host.audit.preventedLoops).toBe(1);
    await run(host, "write_file", { path: "a.ts", content: "new" });
    await run(host, "read_file", { path: "a.ts" });
    expect(host.calls.map((call) => call.tool)).toEqual(["read_file", "write_file", "read_file"]);
  });

  it("stops the seventh identical call with the loop watchdog, but never wait_command", async () => {
    const host = fakeHost();
    for (let index = 0; index < 7; index++) await run(host, "run_command", { command: "npm test" });
    for (let index = 0; index < 8; index++) await run(host, "wait_command", { terminalId: "t1" });
    expect(host.calls.filter((call) => call.tool === "run_command")).toHaveLength(6);
    expect(host.calls.filter((call) => call.tool === "wait_command")).toHaveLength(8);
    const watchdog = host.events.find((event) => event.metadata?.type === "loop-watchdog")!;
    expect(watchdog).toMatchObject({ metadata: { tool: "run_command", count: 7 } });
    expect(watchdog.content).toBe(
      "Loop watchdog: run_command was requested with the same arguments 7 times. Do not call it again unchanged. Refine the query/path, use a cached result, make the code change if enough evidence exists, or provide Final Answer if blocked.",
    );
  });

  it("checkpoints the 18th exploration call of a run even with new arguments", async () => {
    const host = fakeHost();
    for (let index = 1; index <= 18; index++) await run(host, "read_file", { path: `f${index}.ts` });
    expect(host.calls).toHaveLength(17);
    expect(host.events.at(-1)?.metadata).toMatchObject({ reason: "exploration-checkpoint", tool: "read_file" });
    await run(host, "read_file", { path: "f19.ts" });
    expect(host.calls).toHaveLength(18);
  });

  it("asks a room's write guard before a write and keeps a refused write out of the run's changes", async () => {
    const host = fakeHost();
    host.writePathGuard = (_tool, path) => (path.startsWith("docs/") ? null : "This role writes only under docs/.");
    await run(host, "write_file", { path: "src/a.ts", content: "x" });
    expect(host.calls).toHaveLength(0);
    expect(lastObservation(host)).toBe("Observation: [ROOM LANE RULE] This role writes only under docs/.");
    expect(host.runChanges.changedFiles.size).toBe(0);
    await run(host, "write_file", { path: "docs/a.md", content: "x" });
    expect(host.calls).toHaveLength(1);
  });
});

describe("running and recording", () => {
  it("records a native exchange with its call record and a text exchange without one", async () => {
    const host = fakeHost();
    await executeToolCall(host, "list_files", { path: "src" }, "Looking around", "native", {
      callId: "call-1",
      batch: "b1",
      reasoning: "r".repeat(30_000),
    });
    const [, assistant, user] = host.memory();
    expect(assistant).toMatchObject({ role: "assistant", content: 'Action: list_files\nAction Input: {"path":"src"}' });
    expect(assistant!.toolCall).toMatchObject({
      id: "call-1",
      name: "list_files",
      args: { path: "src" },
      batch: "b1",
      preamble: "Looking around",
    });
    expect(assistant!.toolCall!.reasoning).toHaveLength(24_000);
    expect(user).toEqual({ role: "user", content: "Observation: ran list_files", toolResult: { id: "call-1" } });

    await executeToolCall(
      host,
      "read_file",
      { path: "a" },
      "Thought: look\nAction: read_file\nFinal Answer: done",
      "text",
    );
    const [textCall, textResult] = host.memory().slice(-2);
    expect(textCall).toEqual({ role: "assistant", content: "Thought: look\nAction: read_file" });
    expect(textResult).toEqual({ role: "user", content: "Observation: ran read_file" });
  });

  it("emits the call and its result with display text, and counts the call", async () => {
    const host = fakeHost();
    await run(host, "read_file", { path: "src/a.ts" });
    const [call, result] = host.events;
    expect(call).toMatchObject({
      type: "tool-call",
      content: "Calling read_file",
      metadata: { tool: "read_file", mode: "native" },
    });
    expect(call!.metadata!.toolCallId).toMatch(/^tool-\d+-[a-z0-9]+$/);
    expect(result).toMatchObject({
      type: "tool-result",
      content: "Read 'src/a.ts'",
      metadata: { toolCallId: call!.metadata!.toolCallId, result: "ran read_file" },
    });
    expect(host.counters.taskToolCalls).toBe(1);
    expect(host.audit.toolCalls[0]).toMatchObject({ tool: "read_file", mode: "native", repeated: false });
    expect(host.compactions).toBe(1);
  });

  it("raises a handler failure as a tool failure after a failed tool-result event", async () => {
    const host = fakeHost({ read_file: async () => Promise.reject(new Error("Unable to read a.ts")) });
    const failure = await run(host, "read_file", { path: "a.ts" }).catch((error: unknown) => error);
    expect(isToolFailure(failure)).toBe(true);
    expect(host.events.at(-1)).toMatchObject({
      type: "tool-result",
      content: "Tool failed: Unable to read a.ts",
      metadata: { error: true },
    });
    recordToolFailure(host, failure);
    expect(lastObservation(host)).toBe(
      "Observation: Tool execution failed: Unable to read a.ts\nFix what the error points at and retry the same tool. Switch approach only if the error says this tool cannot do it.",
    );
  });

  it("records and emits nothing once the run went stale during the handler", async () => {
    const host = fakeHost({
      read_file: async () => {
        host.current = false;
        return "late";
      },
    });
    expect(await run(host, "read_file", { path: "a" })).toBe(true);
    expect(host.memory()).toHaveLength(1);
    expect(host.events.map((event) => event.type)).toEqual(["tool-call"]);
  });

  it("tracks a plan result and clears the checklist when the plan is under way", async () => {
    const plan = { id: "plan-1", title: "Port", status: "in_progress" };
    const host = fakeHost({
      update_project_plan: async () => ({
        __tovraneProjectPlan: true,
        observation: "Plan updated.",
        projectPlan: plan,
      }),
    });
    host.checklistText = "[TASK CHECKLIST v1]\n- [ ] a";
    await run(host, "update_project_plan", { idOrPath: "plan-1", status: "in_progress" });
    expect(host.plan).toEqual({ id: "plan-1", title: "Port", status: "in_progress" });
    expect(host.checklistText).toBeNull();
    expect(host.counters.planUpdatedThisTask).toBe(true);
    expect(lastObservation(host)).toBe("Observation: Plan updated.");
    expect(host.events.at(-1)!.metadata).toMatchObject({ projectPlan: plan, detail: "Plan updated." });
  });

  it("sends images after the summary as content parts", async () => {
    const host = fakeHost({
      read_images: async () => ({
        __tovraneImageTool: true,
        summary: "Loaded 1 image.",
        images: [{ source: "a.png", url: "data:image/png;base64,AA" }],
      }),
    });
    await run(host, "read_images", { sources: ["a.png"] });
    expect(host.memory().at(-1)!.content).toEqual([
      {
        type: "text",
        text: "Observation: Loaded 1 image.\nThe requested images follow. Inspect them visually before continuing.",
      },
      { type: "image_url", image_url: { url: "data:image/png;base64,AA", detail: "auto" } },
    ]);
    expect(host.events.at(-1)).toMatchObject({
      content: "Loaded 1 image.",
      metadata: { imagePreviews: [{ source: "a.png" }] },
    });
  });

  it("sends any other value as its JSON text", async () => {
    const host = fakeHost({ get_terminal_state: async () => ({ cwd: "/p", terminals: [] }) });
    await run(host, "get_terminal_state");
    expect(lastObservation(host)).toBe('Observation: {"cwd":"/p","terminals":[]}');
    expect(host.inspections).toEqual(["get_terminal_state"]);
  });

  it("caches command output as the last command output and shortens it for the model", async () => {
    const output = "o".repeat(10_000);
    const host = fakeHost({ run_command: async () => output });
    await run(host, "run_command", { command: "npm test" });
    const id = host.caches.lastCommandOutputId!;
    expect(host.caches.toolResults.get(id)).toMatchObject({ label: "npm test", content: output });
    expect(host.caches.toolResults.size).toBe(1);
    expect(lastObservation(host)).toContain(`[TRUNCATED COMMAND OUTPUT]\ncache_id: ${id}\n`);
    expect(host.runChanges.commands).toEqual(new Set(["npm test"]));
  });

  it.each([
    ["write_file", { path: "a.ts", content: "x" }, "Successfully wrote to a.ts (+1 -0)", ["a.ts"], [], true],
    ["write_file", { path: "a.ts", content: "x" }, "Successfully proposed changes to a.ts (+1 -0)", [], [], false],
    [
      "replace_in_file",
      { path: "a.ts", target: "x", replacement: "y" },
      "[FILE CHANGE REFUSED]\nPath: a.ts",
      [],
      [],
      false,
    ],
    ["delete_file", { path: "a.ts" }, "Deleted: a.ts", ["a.ts"], ["a.ts"], false],
    ["delete_file", { path: "a.ts" }, "Deletion proposed and awaiting user approval: a.ts", [], [], false],
    [
      "delete_file",
      { path: "a.ts" },
      "Deletion was not queued because another approval is already pending.",
      [],
      [],
      false,
    ],
  ])(
    "%s answering %j records changed %j, deleted %j",
    async (tool, args, answer, changed, deleted, changedSinceCheck) => {
      const host = fakeHost({ [tool]: async () => answer });
      await run(host, tool, args);
      expect([...host.runChanges.changedFiles]).toEqual(changed);
      expect([...host.runChanges.deletedFiles]).toEqual(deleted);
      expect(host.counters.changedSinceCheck).toBe(changedSinceCheck);
    },
  );

  it.each(["pwd", "LS", " cd ", "clear"])("does not record the trivial command %j", async (command) => {
    const host = fakeHost();
    await run(host, "run_command", { command });
    expect(host.runChanges.commands.size).toBe(0);
  });

  it("attaches the edit's file action snapshot to the result event", async () => {
    const host = fakeHost({
      write_file: async () => {
        host.caches.fileActionSnapshots.set("write_file:src/a.ts", {
          actionKind: "edit",
          linesAdded: 2,
          linesDeleted: 1,
          isNew: false,
          originalHash: "1:1",
          modifiedHash: "2:2",
        });
        return "Successfully wrote to src/a.ts (+2 -1)";
      },
    });
    await run(host, "write_file", { path: "src\\a.ts", content: "x" });
    expect(host.events.at(-1)!.metadata).toMatchObject({
      actionKind: "edit",
      diffStats: { linesAdded: 2, linesDeleted: 1, originalHash: "1:1", modifiedHash: "2:2" },
    });
    expect(host.caches.fileActionSnapshots.size).toBe(0);
  });

  it("replaces long arguments of older calls after each exchange", async () => {
    const host = fakeHost();
    const big = "B".repeat(3000);
    for (let index = 0; index < 5; index++) await run(host, "write_file", { path: `f${index}.ts`, content: big });
    const calls = host.memory().filter((message) => message.toolCall);
    expect(calls[0]!.toolCall!.args).toEqual({ path: "f0.ts", content: earlierContentNote(3000) });
    expect(calls[1]!.toolCall!.args).toEqual({ path: "f1.ts", content: big });
    expect(host.events.find((event) => event.type === "tool-call")!.metadata!.args).toEqual({
      path: "f0.ts",
      content: { characters: 3000, omittedFromActivity: true },
    });
  });

  it("reads Budget Mode at call time", async () => {
    await setSettings({ "tovrane-agent-budget-settings": { enabled: true } });
    const host = fakeHost({ read_file: async () => "r".repeat(5000) });
    await run(host, "read_file", { path: "big.ts" });
    expect(lastObservation(host)).toMatch(
      /^Observation: \[TRUNCATED TOOL OUTPUT\]\ntool: read_file\ncache_id: tool-1\n/,
    );
  });
});
