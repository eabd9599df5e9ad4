// The tools the model is offered, in the order the model sees them, and the
// named subsets the dispatch and the offer rules use: all derived from the
// tools' declarations.

import { resolveToolName } from "./toolNames";
import { AGENT_TOOLS, toolDeclaration, type AgentToolDeclaration, toolsOfKind, toolsWithTrait } from "./declarations";

/** A tool as a model is offered it. */
export interface ToolSchema {
  type: "function";
  function: { name: string; description?: string; parameters?: unknown };
}

export const TOOL_DEFINITIONS: readonly ToolSchema[] = AGENT_TOOLS.filter(
  (tool: AgentToolDeclaration) => tool.offered !== false,
).map((tool) => ({
  type: "function",
  function: {
    name: tool.name,
    description: tool.description,
    parameters: {
      type: "object",
      properties: tool.properties,
      required: [...tool.required],
      additionalProperties: false,
    },
  },
}));

export const TOOL_DEFINITION_NAMES: readonly string[] = TOOL_DEFINITIONS.map((definition) => definition.function.name);

const DECLARED_NAMES: ReadonlySet<string> = new Set(AGENT_TOOLS.map((tool) => tool.name));

/** The declared tool a recorded name stands for (the aliases models write included), else the name itself. */
export function declaredToolName(name: string): string {
  return resolveToolName(name, DECLARED_NAMES) ?? name;
}

/** A tool the catalogue knows (handler or not, offered or not). */
export function isCatalogueTool(name: string): boolean {
  return toolDeclaration(name) !== undefined;
}

export const COMPACT_TOOLS: ReadonlySet<string> = new Set(
  AGENT_TOOLS.filter((tool: AgentToolDeclaration) => tool.compact === true).map((tool) => tool.name),
);

/** Reads and searches: repeated ones are watched, and they do not change the workspace. */
export const EXPLORATION_TOOLS: ReadonlySet<string> = toolsOfKind("read", "explore");

/** Tools that do work: file changes, folders and terminal commands. */
export const WORK_TOOLS: ReadonlySet<string> = toolsOfKind("write", "delete", "folder", "command");

/** Tools that write file content; their arguments are checked for display placeholders. */
export const WRITE_TOOLS: ReadonlySet<string> = toolsOfKind("write");

/** Tools a collaboration room's write path guard is asked about. */
export const GUARDED_TOOLS: ReadonlySet<string> = toolsOfKind("write", "delete", "folder");

/** Inspections that show real terminal output. */
export const TERMINAL_INSPECTION_TOOLS: ReadonlySet<string> = toolsOfKind("inspect");

/** Tools that change or remove files (a created folder is not a file change). */
export const FILE_CHANGE_TOOLS: ReadonlySet<string> = toolsOfKind("write", "delete");

/** Reads of files. */
export const FILE_READ_TOOLS: ReadonlySet<string> = toolsOfKind("read");

/** Terminal housekeeping: their calls and results are not shown as activity. */
export const HOUSEKEEPING_TOOLS: ReadonlySet<string> = toolsWithTrait("housekeeping");

/** The label the chat shows while a tool runs, or undefined for one without a label of its own. */
export function toolLabel(name: string): string | undefined {
  return toolDeclaration(name)?.label;
}
