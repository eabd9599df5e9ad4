// The text protocol's name and argument rules, as the dispatch uses them.
// Until the protocol module lands these are its plain forms; the dispatch
// imports them only from here.

import type { ToolArgs } from "../toolTypes";

const ALIASES: Readonly<Record<string, string>> = {
  edit_file: "replace_in_file",
  str_replace: "replace_in_file",
  str_replace_editor: "replace_in_file",
  replace: "replace_in_file",
  search_replace: "replace_in_file",
  create_file: "write_file",
  write: "write_file",
  write_to_file: "write_file",
  read: "read_file",
  open_file: "read_file",
  view_file: "read_file",
  cat: "read_file",
  bash: "run_command",
  shell: "run_command",
  execute_command: "run_command",
  run_terminal_command: "run_command",
  terminal: "run_command",
  grep: "search_files_regex",
  ls: "list_files",
  list_dir: "list_files",
  list_directory: "list_files",
};

export function isNonToolName(name: string): boolean {
  return ["none", "null", "undefined", "thought"].includes(name.trim().toLowerCase());
}

export function resolveToolName(name: string, registered: ReadonlySet<string>): string | undefined {
  if (registered.has(name)) return name;
  const lower = name.trim().toLowerCase();
  const alias = ALIASES[lower];
  if (alias !== undefined && registered.has(alias)) return alias;
  return registered.has(lower) ? lower : undefined;
}

export function unknownToolObservation(requested: string, registered: readonly string[]): string {
  return (
    `Observation: [UNKNOWN TOOL] There is no tool named "${requested}", so nothing ran.` +
    ` Available tools: ${registered.join(", ")}.`
  );
}

export function parseToolArguments(text: string): ToolArgs {
  const trimmed = text.trim();
  const value: unknown = trimmed ? JSON.parse(trimmed) : {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Error("Tool arguments must be a JSON object. Retry with valid JSON.");
  }
  return value as ToolArgs;
}
