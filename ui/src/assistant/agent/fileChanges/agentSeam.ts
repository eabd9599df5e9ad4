// How an agent anywhere in the window reaches the window's file-change and
// deletion handlers: a slot the mounted handlers fill. With none lent, the
// agent gets the missing-handler text at once.

import { createSeam } from "../../../base/seam";

export const NO_FILE_CHANGE_HANDLER = "No file change handler is connected.";
export const NO_DELETE_HANDLER = "No delete handler is connected.";

export interface AgentFileRequest {
  path: string;
  /** The new text (file changes only). */
  content?: string;
  sessionId?: string;
  /** The proposal's base hash (`proposalBaseHash`), for approved changes. */
  baseHash?: string;
}

export interface AgentFileHandlers {
  applyFileChange(request: AgentFileRequest): Promise<void>;
  applyDelete(request: AgentFileRequest): Promise<void>;
}

const handlers = createSeam<AgentFileHandlers>();

async function ask(run: (lent: AgentFileHandlers) => Promise<void>, missing: string): Promise<void> {
  const lent = handlers.get();
  if (!lent) throw new Error(missing);
  try {
    await run(lent);
  } catch (failure) {
    throw failure ?? new Error("The file change failed.");
  }
}

/** Writes an agent's file change; resolves once it is on disk and pending for review. */
export function applyAgentFileChange(
  path: string,
  content: string,
  options: { sessionId?: string; baseHash?: string } = {},
): Promise<void> {
  return ask((lent) => lent.applyFileChange({ path, content, ...options }), NO_FILE_CHANGE_HANDLER);
}

/** Deletes a file for an agent; resolves once it is gone. */
export function applyAgentDelete(path: string, options: { sessionId?: string } = {}): Promise<void> {
  return ask((lent) => lent.applyDelete({ path, ...options }), NO_DELETE_HANDLER);
}

/** Answers the agents' requests with the given handlers until the returned function is called. */
export const answerAgentFileRequests = handlers.provide;
