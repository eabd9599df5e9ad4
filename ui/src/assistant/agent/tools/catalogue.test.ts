import { afterEach, describe, expect, it, vi } from "vitest";
import { clearSettings, setSettings } from "../../../testing/settings";
import {
  COMPACT_TOOLS,
  EXPLORATION_TOOLS,
  FILE_CHANGE_TOOLS,
  GUARDED_TOOLS,
  HOUSEKEEPING_TOOLS,
  TERMINAL_INSPECTION_TOOLS,
  TOOL_DEFINITION_NAMES,
  TOOL_DEFINITIONS,
  toolLabel,
  WORK_TOOLS,
  WRITE_TOOLS,
} from "../../tools/catalogue";
import { AGENT_TOOLS } from "../../tools/declarations";
import { PERMISSION_GROUPS } from "../approvals/modes";
import { availableToolSchemas, CHECKLIST_MODE_EVENT, isSmallModel, type ModelOffer, setChecklistMode } from "./offer";
import { TOOL_REGISTRATION_ORDER, ToolRegistry } from "./registry";

afterEach(clearSettings);

interface ObjectSchema {
  type: string;
  properties: Record<string, { type?: string; enum?: string[] }>;
  required: string[];
  additionalProperties: boolean;
}
const schemaOf = (name: string) =>
  TOOL_DEFINITIONS.find((definition) => definition.function.name === name)!.function.parameters as ObjectSchema;

describe("the catalogue", () => {
  it("has 41 distinct definitions, each a closed object schema whose required fields exist", () => {
    expect(TOOL_DEFINITIONS).toHaveLength(41);
    expect(new Set(TOOL_DEFINITION_NAMES).size).toBe(41);
    for (const definition of TOOL_DEFINITIONS) {
      const schema = definition.function.parameters as ObjectSchema;
      expect(definition.type).toBe("function");
      expect(definition.function.description?.length).toBeGreaterThan(10);
      expect(schema.type).toBe("object");
      expect(schema.additionalProperties).toBe(false);
      for (const field of schema.required) expect(Object.keys(schema.properties)).toContain(field);
    }
  });

  it.each([
    ["final_answer", ["content"], ["content", "responseType", "saveMemory"]],
    ["read_file", ["path"], ["path", "startLine", "endLine"]],
    ["analyze_file", ["path", "startLine", "endLine"], ["path", "startLine", "endLine"]],
    ["replace_in_file", ["path", "target", "replacement"], ["path", "target", "replacement"]],
    [
      "replace_lines",
      ["path", "startLine", "endLine", "replacement", "expectedHash"],
      ["path", "startLine", "endLine", "replacement", "expectedHash"],
    ],
    ["write_file", ["path", "content"], ["path", "content"]],
    [
      "run_command",
      ["command"],
      ["command", "description", "terminalId", "runMode", "busyStrategy", "inputOnly", "input", "appendNewline"],
    ],
    ["search_files_regex", ["pattern"], ["pattern", "path", "mode", "caseSensitive"]],
    ["get_last_command_output", [], ["id", "startLine", "endLine"]],
    ["list_project_plans", [], []],
    ["rerun_background_task", ["taskId"], ["taskId", "command", "description"]],
    ["read_project_memory", [], ["entryId", "originalRequestIndex", "startCharacter", "query", "scope", "maxEntries"]],
  ])("%s requires %j of %j in that order", (name, required, properties) => {
    const schema = schemaOf(name);
    expect(schema.required).toEqual(required);
    expect(Object.keys(schema.properties)).toEqual(properties);
  });

  it("offers the choices the handlers accept", () => {
    expect(schemaOf("create_project_plan").properties.status!.enum).toHaveLength(8);
    expect(schemaOf("git_status").properties.subcommand!.enum).toEqual(["status", "diff", "log", "branch", "show"]);
    expect(schemaOf("run_command").properties.busyStrategy!.enum).toEqual(["open_new", "fail", "kill_then_run"]);
  });

  it("names only catalogue tools in its subsets", () => {
    expect(COMPACT_TOOLS.size).toBe(24);
    expect(EXPLORATION_TOOLS.size).toBe(12);
    for (const name of [...COMPACT_TOOLS, ...EXPLORATION_TOOLS]) expect(TOOL_DEFINITION_NAMES).toContain(name);
    for (const name of WORK_TOOLS) expect(TOOL_REGISTRATION_ORDER).toContain(name);
  });

  it("registers every defined tool but final_answer, plus apply_diff, in the agent's order", () => {
    expect(TOOL_REGISTRATION_ORDER).toHaveLength(41);
    expect(new Set(TOOL_REGISTRATION_ORDER)).toEqual(
      new Set([...TOOL_DEFINITION_NAMES.filter((name) => name !== "final_answer"), "apply_diff"]),
    );
    const handler = async () => "ok";
    const registry = ToolRegistry.fromGroups(
      { search_files_regex: handler, extra_tool: handler },
      { list_files: handler },
    );
    expect(registry.getAllToolNames()).toEqual(["list_files", "search_files_regex", "extra_tool"]);
    expect(registry.get("list_files")).toBe(handler);
    expect(registry.get("read_file")).toBeUndefined();
  });
});

describe("the declarations", () => {
  it("give each tool one registration place, in the order the agent has always registered them", () => {
    const places = AGENT_TOOLS.map((tool) => tool.registration).filter((place) => place !== null);
    expect([...places].sort((a, b) => a - b)).toEqual(Array.from({ length: 41 }, (_, index) => index + 1));
    expect(TOOL_REGISTRATION_ORDER).toEqual([
      ...["list_files", "read_images", "search_code", "read_file", "analyze_file", "get_cached_file_context"],
      ...["update_todo", "get_cached_tool_result", "get_last_command_output", "search_project_memory"],
      ...["read_project_memory", "create_project_plan", "update_project_plan", "read_project_plan"],
      ...["list_project_plans", "create_project_draft", "update_project_draft", "read_project_draft"],
      ...["list_project_drafts", "mkdir", "write_file", "apply_diff", "replace_in_file", "replace_lines"],
      ...["run_command", "wait_command", "inspect_background_task", "stop_background_task"],
      ...["rerun_background_task", "kill_command", "get_terminal_cwd", "create_terminal", "close_terminal"],
      ...["get_terminal_state", "delete_file", "git_status", "search_web", "read_web_page", "get_workspace_map"],
      ...["find_directories", "search_files_regex"],
    ]);
  });

  it("derive the file-changing subsets from the kinds: content writes, deletes, folders", () => {
    const content = ["write_file", "apply_diff", "replace_in_file", "replace_lines"];
    expect(new Set(WRITE_TOOLS)).toEqual(new Set(content));
    expect(PERMISSION_GROUPS.map((group) => [group.capability, new Set(group.tools)])).toEqual([
      ["canWriteFiles", new Set(content)],
      ["canDeleteFiles", new Set(["delete_file"])],
      [
        "canExecuteCommands",
        new Set([
          "run_command",
          "create_terminal",
          "close_terminal",
          "stop_background_task",
          "rerun_background_task",
          "kill_command",
        ]),
      ],
    ]);
    expect(new Set(FILE_CHANGE_TOOLS)).toEqual(new Set([...content, "delete_file"]));
    expect(new Set(GUARDED_TOOLS)).toEqual(new Set([...content, "delete_file", "mkdir"]));
    expect(new Set(WORK_TOOLS)).toEqual(new Set([...GUARDED_TOOLS, ...PERMISSION_GROUPS[2]!.tools]));
    expect(new Set(TERMINAL_INSPECTION_TOOLS)).toEqual(
      new Set(["get_terminal_state", "wait_command", "get_last_command_output", "inspect_background_task"]),
    );
    expect(new Set(HOUSEKEEPING_TOOLS)).toEqual(
      new Set(["wait_command", "get_terminal_state", "get_terminal_cwd", "create_terminal", "close_terminal"]),
    );
  });

  it.each([
    ["run_command", "Running a command"],
    ["apply_diff", "Preparing file changes"],
    ["read_project_plan", "Reading the project plan"],
    ["list_project_drafts", undefined],
    ["constructor", undefined],
  ])("labels %s as %j", (name, label) => {
    expect(toolLabel(name)).toBe(label);
  });
});

const offer = (
  overrides: Partial<ModelOffer["config"]> = {},
  window = 200_000,
  entry: ModelOffer["entry"] = null,
): ModelOffer => ({
  config: { provider: "cloud", model: "anthropic/claude-sonnet-4.6", supportsImages: true, ...overrides },
  contextWindowTokens: window,
  entry,
});
const names = (o: ModelOffer) => availableToolSchemas(o).map((definition) => definition.function.name);

describe("availableToolSchemas", () => {
  it.each([
    ["a cloud model with a large window", offer(), false],
    ["a local model", offer({ provider: "local" }), true],
    ["an own-key model", offer({ provider: "openai" }), true],
    ["a cloud model with a 64,000 window", offer({}, 64_000), true],
    ["a cloud model with a 64,001 window", offer({}, 64_001), false],
    ["a model id ending :free", offer({ model: "vendor/m:free" }), true],
    ["a model id with /free-", offer({ model: "vendor/free-m" }), true],
    ["a free badge", offer({}, 200_000, { badge: "Free" }), true],
    ["zero prices", offer({}, 200_000, { pricing: { prompt: "0", completion: 0 } }), true],
    ["one zero price", offer({}, 200_000, { pricing: { prompt: 0, completion: 2 } }), false],
  ])("%s is small: %s", (_label, o, small) => {
    expect(isSmallModel(o)).toBe(small);
  });

  it("offers a capable model everything but the checklist by default, in catalogue order", () => {
    const offered = names(offer());
    expect(offered).toEqual(TOOL_DEFINITION_NAMES.filter((name) => name !== "update_todo"));
  });

  it("offers a small model only the compact set, filtered by permissions and image support", () => {
    const offered = names(
      offer({ provider: "local", supportsImages: false, capabilities: { canExecuteCommands: false } }),
    );
    expect(offered.every((name) => COMPACT_TOOLS.has(name))).toBe(true);
    for (const gone of ["read_images", "run_command", "kill_command", "update_todo", "get_workspace_map"])
      expect(offered).not.toContain(gone);
    expect(offered).toContain("wait_command");
    expect(offered).toContain("write_file");
  });

  it.each([
    ["all", false, true],
    ["all", true, true],
    ["capable", false, true],
    ["capable", true, false],
    ["off", false, false],
    ["sometimes", false, false],
  ])("checklist mode %s offers update_todo to a small=%s model: %s", async (mode, small, offered) => {
    await setSettings({ "tovrane-task-checklist-mode": mode });
    expect(names(small ? offer({ provider: "local" }) : offer()).includes("update_todo")).toBe(offered);
  });

  it("announces a changed checklist mode", async () => {
    const heard = vi.fn();
    window.addEventListener(CHECKLIST_MODE_EVENT, heard);
    await setChecklistMode("all");
    window.removeEventListener(CHECKLIST_MODE_EVENT, heard);
    expect((heard.mock.calls[0]![0] as CustomEvent).detail).toBe("all");
    expect(names(offer())).toContain("update_todo");
  });
});
