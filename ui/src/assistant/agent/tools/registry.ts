// The agent's tool handlers by name, in the order they were registered.

import type { ToolHandler, ToolHandlers, ToolResult } from "../toolTypes";
import {
  AGENT_TOOLS,
  type AgentToolDeclaration,
  type AgentToolName,
  type DeclaredNames,
  type HandlerGroup,
  type ToolsHandledBy,
} from "../../tools/declarations";
import type { ToolArguments } from "../../tools/arguments";

/** The order the agent registers its handlers in (41, `apply_diff` included, `final_answer` not). */
export const TOOL_REGISTRATION_ORDER: readonly string[] = AGENT_TOOLS.filter(
  (tool: AgentToolDeclaration) => tool.registration !== null,
)
  .sort((a, b) => a.registration! - b.registration!)
  .map((tool) => tool.name);

/** The handler of one declared tool: it reads the arguments that tool declares. */
export type DeclaredHandler<N extends AgentToolName> = (args: ToolArguments<N>) => Promise<ToolResult>;

/** The handlers one group's factory makes: one for each tool the declarations give that group. */
export type GroupHandlers<G extends HandlerGroup> = { [N in ToolsHandledBy<G>]: DeclaredHandler<N> };

/** The handlers of part of a group, named by what the declarations say of them. */
export type DeclaredHandlers<Where> = { [N in DeclaredNames<Where>]: DeclaredHandler<N> };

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
