// The project services an agent of the window works with, made by whoever
// makes the agent: the project's plans, its memory, and the code index the
// page lent.

import { createProjectMemory } from "../memory";
import { createPlanStore } from "../plans";
import { searchWindowIndex } from "../semantic/windowIndex";
import type { PellaroAgentOptions } from "./agentCore";

export type AgentCollaborators = Required<Pick<PellaroAgentOptions, "plans" | "projectMemory" | "semanticIndex">>;

export function projectCollaborators(): AgentCollaborators {
  return {
    plans: createPlanStore(),
    projectMemory: createProjectMemory(),
    semanticIndex: { searchSemantic: searchWindowIndex },
  };
}
