// How an agent anywhere in the window reaches the window's file-change and
// deletion handlers: a window event that the mounted handlers answer. With
// none mounted, the agent gets the missing-handler text at once.

import { dispatchWindowEvent, onWindowEvent } from "../../../base/windowEvents";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-agent-apply-file-change": AgentFileRequest;
    "tovrane-agent-apply-delete": AgentFileRequest;
  }
}

export const APPLY_FILE_CHANGE_EVENT = "tovrane-agent-apply-file-change";
export const APPLY_DELETE_EVENT = "tovrane-agent-apply-delete";
export const NO_FILE_CHANGE_HANDLER = "No file change handler is connected.";
export const NO_DELETE_HANDLER = "No delete handler is connected.";

export interface AgentFileRequest {
  path: string;
  /** The new text (file changes only). */
  content?: string;
  sessionId?: string;
  /** The proposal's base hash (`proposalBaseHash`), for approved changes. */
  baseHash?: string;
  /** Set by the handler that takes the request. */
  taken?: boolean;
  settle(failure?: unknown): void;
}

function ask(
  event: typeof APPLY_FILE_CHANGE_EVENT | typeof APPLY_DELETE_EVENT,
  request: Omit<AgentFileRequest, "settle" | "taken">,
  missing: string,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const detail: AgentFileRequest = {
      ...request,
      settle: (failure) => (failure === undefined ? resolve() : reject(failure)),
    };
    dispatchWindowEvent(event, detail);
    if (!detail.taken) reject(new Error(missing));
  });
}

/** Writes an agent's file change; resolves once it is on disk and pending for review. */
export function applyAgentFileChange(
  path: string,
  content: string,
  options: { sessionId?: string; baseHash?: string } = {},
): Promise<void> {
  return ask(APPLY_FILE_CHANGE_EVENT, { path, content, ...options }, NO_FILE_CHANGE_HANDLER);
}

/** Deletes a file for an agent; resolves once it is gone. */
export function applyAgentDelete(path: string, options: { sessionId?: string } = {}): Promise<void> {
  return ask(APPLY_DELETE_EVENT, { path, ...options }, NO_DELETE_HANDLER);
}

/** Answers the agents' requests with the given handlers until the returned function is called. */
export function answerAgentFileRequests(handlers: {
  applyFileChange(request: AgentFileRequest): Promise<void>;
  applyDelete(request: AgentFileRequest): Promise<void>;
}): () => void {
  const take = (run: (request: AgentFileRequest) => Promise<void>) => (request: AgentFileRequest | null) => {
    if (!request || request.taken || typeof request.settle !== "function") return;
    request.taken = true;
    run(request).then(
      () => request.settle(),
      (failure) => request.settle(failure ?? new Error("The file change failed.")),
    );
  };
  const stops = [
    onWindowEvent(APPLY_FILE_CHANGE_EVENT, take(handlers.applyFileChange)),
    onWindowEvent(APPLY_DELETE_EVENT, take(handlers.applyDelete)),
  ];
  return () => stops.forEach((stop) => stop());
}
