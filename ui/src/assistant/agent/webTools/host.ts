// What the web, memory, plan and draft tools need of the agent that runs them.

import type { ProjectMemory } from "../../memory";
import type { DraftStore, PlanStore } from "../../plans";
import type { AgentEventSink } from "../toolTypes";

export interface WebToolHost {
  /** The open project's folder, or null (or "") when none is open. */
  getProjectPath(): string | null;
  /**
   * Called when a handler starts; the answered check stays true while that
   * same run goes on and turns false once it is aborted or another run starts.
   */
  runCheck(): () => boolean;
  onEvent: AgentEventSink;
  /** The stores to use (the shared ones when absent). */
  memory?: ProjectMemory;
  plans?: PlanStore;
  drafts?: DraftStore;
}

/**
 * Raised by a handler that finds, after waiting, that its run has ended: it
 * then records and emits nothing, and the loop drops the call.
 */
export class RunEndedError extends Error {
  constructor() {
    super("The agent run that made this tool call has ended.");
    this.name = "RunEndedError";
  }
}

export function isRunEndedError(value: unknown): value is RunEndedError {
  return value instanceof Error && value.name === "RunEndedError";
}

/** Waits for `work`, then raises `RunEndedError` when the run is no longer current. */
export async function whileCurrent<T>(current: () => boolean, work: Promise<T>): Promise<T> {
  let value: T;
  try {
    value = await work;
  } catch (failure) {
    if (!current()) throw new RunEndedError();
    throw failure;
  }
  if (!current()) throw new RunEndedError();
  return value;
}

export const NO_PROJECT_PATH = "No project path set";

export function requireProjectPath(host: WebToolHost): string {
  const path = host.getProjectPath()?.trim() ?? "";
  if (path === "") throw new Error(NO_PROJECT_PATH);
  return path;
}
