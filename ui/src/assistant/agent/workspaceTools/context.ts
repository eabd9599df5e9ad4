// What every handler works with: the host, the doors, path resolution and
// the run-currency check taken when the call started.

import { agentHash } from "../../../base/editWorkers/hashes";
import type { WorkspaceToolDoors, WorkspaceToolHost } from "./host";
import { PathResolver } from "./paths";
import { lineCount } from "./text";

export const STALE_RUN = "The run ended before this tool finished; nothing was recorded.";

export interface ToolContext {
  host: WorkspaceToolHost;
  doors: WorkspaceToolDoors;
  paths: PathResolver;
}

/** Waits for the work, then refuses to go on once the run that started the call is over. */
export type Step = <T>(work: Promise<T>) => Promise<T>;

export function stepFor(host: WorkspaceToolHost): Step {
  const current = host.runTicket();
  return async (work) => {
    const value = await work;
    if (!current()) throw new Error(STALE_RUN);
    return value;
  };
}

/** Remembers a file's text under the path the model used. */
export function rememberFile(host: WorkspaceToolHost, path: string, content: string, hash = agentHash(content)): void {
  host.fileContext.set({ path, content, hash, lines: lineCount(content), updatedAt: Date.now() });
}
