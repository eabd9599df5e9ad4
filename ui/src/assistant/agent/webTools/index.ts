// The agent's web, project memory, plan and draft tools.

import type { ToolHandlers } from "../toolTypes";
import { createDocumentTools } from "./documentTools";
import type { WebToolHost } from "./host";

export { isRunEndedError, NO_PROJECT_PATH, RunEndedError } from "./host";
export type { WebToolHost } from "./host";

export function createWebTools(host: WebToolHost): ToolHandlers {
  return { ...createDocumentTools(host) };
}
