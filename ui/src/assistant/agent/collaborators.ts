// The project services an agent of the window works with, made by whoever
// makes the agent: the project's plans, its memory, and its code index.

import { createProjectMemory } from "../memory";
import { createPlanStore } from "../plans";
import { ProjectIndexer } from "../semantic/projectIndexer";
import type { PellaroAgentOptions } from "./agentCore";

export type AgentCollaborators = Required<Pick<PellaroAgentOptions, "plans" | "projectMemory" | "semanticIndex">>;

export function projectCollaborators(): AgentCollaborators {
  return {
    plans: createPlanStore(),
    projectMemory: createProjectMemory(),
    // The index is the window's one instance, reached when a search first needs it.
    semanticIndex: { searchSemantic: (query, limit) => ProjectIndexer.getInstance().searchSemantic(query, limit) },
  };
}
