import { describe, expect, it } from "vitest";

import { isNonToolName, KnownToolNames, suggestToolName, unknownToolObservation } from "./toolNames";

const REGISTERED = [
  "list_files",
  "read_images",
  "search_code",
  "read_file",
  "write_file",
  "replace_in_file",
  "run_command",
  "search_files_regex",
];
const tools = new KnownToolNames(REGISTERED);

describe("tool names", () => {
  it.each([
    ["read_file", "read_file"],
    ["Bash", "run_command"],
    ["str_replace_editor", "replace_in_file"],
    ["write_to_file", "write_file"],
    ["CREATE_FILE", "write_file"],
    ["grep", "search_files_regex"],
    ["list_directory", "list_files"],
    ["Read_File", "read_file"],
    ["read_files", undefined],
    ["final_answer", undefined],
  ])("%s resolves to %s", (name, tool) => {
    expect(tools.resolve(name)).toBe(tool);
  });

  it("knows registered tools, aliases and the final-answer names only", () => {
    expect(["final_answer", "respond_to_user", "cat", "run_command"].every((name) => tools.isKnown(name))).toBe(true);
    // An alias of a tool that is not registered is not known.
    expect(new KnownToolNames(["read_file"]).isKnown("bash")).toBe(false);
    expect(tools.isKnown("my-app")).toBe(false);
  });

  it.each(["none", "NULL", "undefined", " Thought "])("never runs %j", (name) => {
    expect(isNonToolName(name)).toBe(true);
  });

  it.each([
    ["read_files", "read_file"],
    ["readfile", "read_file"],
    ["list_file", "list_files"],
    ["search_regex", "search_files_regex"],
    ["run_commands_now", "run_command"],
    ["image_reader", "read_images"],
    ["mv", undefined],
    ["deploy_site", undefined],
  ])("suggests for %s: %s", (requested, suggestion) => {
    expect(suggestToolName(requested, REGISTERED)).toBe(suggestion);
  });

  it("answers an unknown native call with the suggestion and the registered tools", () => {
    expect(unknownToolObservation("read_files", ["list_files", "read_file"])).toBe(
      'Observation: [UNKNOWN TOOL] There is no tool named "read_files", so nothing ran. Did you mean read_file? Available tools: list_files, read_file.',
    );
    expect(unknownToolObservation("deploy", ["read_file"])).toBe(
      'Observation: [UNKNOWN TOOL] There is no tool named "deploy", so nothing ran. Available tools: read_file.',
    );
  });
});
