// The agent's tool handlers by name, in the order they were registered.

import type { ToolHandler, ToolHandlers } from "../toolTypes";

/** The order the agent registers its handlers in (41, `apply_diff` included, `final_answer` not). */
export const TOOL_REGISTRATION_ORDER: readonly string[] = [
  "list_files",
  "read_images",
  "search_code",
  "read_file",
  "analyze_file",
  "get_cached_file_context",
  "update_todo",
  "get_cached_tool_result",
  "get_last_command_output",
  "search_project_memory",
  "read_project_memory",
  "create_project_plan",
  "update_project_plan",
  "read_project_plan",
  "list_project_plans",
  "create_project_draft",
  "update_project_draft",
  "read_project_draft",
  "list_project_drafts",
  "mkdir",
  "write_file",
  "apply_diff",
  "replace_in_file",
  "replace_lines",
  "run_command",
  "wait_command",
  "inspect_background_task",
  "stop_background_task",
  "rerun_background_task",
  "kill_command",
  "get_terminal_cwd",
  "create_terminal",
  "close_terminal",
  "get_terminal_state",
  "delete_file",
  "git_status",
  "search_web",
  "read_web_page",
  "get_workspace_map",
  "find_directories",
  "search_files_regex",
];

export class ToolRegistry {
  private readonly handlers = new Map<string, ToolHandler>();

  register(name: string, handler: ToolHandler): void {
    this.handlers.set(name, handler);
  }

  get(name: string): ToolHandler | undefined {
    return this.handlers.get(name);
  }

  has(name: string): boolean {
    return this.handlers.has(name);
  }

  getAllToolNames(): string[] {
    return [...this.handlers.keys()];
  }

  /**
   * Registers the groups' handlers in the agent's fixed order; a handler a
   * group answers outside that order follows at the end.
   */
  static fromGroups(...groups: ToolHandlers[]): ToolRegistry {
    const merged: Record<string, ToolHandler> = Object.assign({}, ...groups);
    const registry = new ToolRegistry();
    for (const name of TOOL_REGISTRATION_ORDER) if (merged[name]) registry.register(name, merged[name]);
    for (const [name, handler] of Object.entries(merged)) if (!registry.has(name)) registry.register(name, handler);
    return registry;
  }
}
