// This device's agent as the room panel sees it. The page lends it once at
// start; the panel hands it a task only after the local user confirmed that
// task on its card, and the agent's own permissions and approvals still apply.

import type { RoomAgentUsage, RoomTurn } from "./roomContext";

export interface RoomAgentTask {
  taskId: string;
  /** The task with the room's rules sections; it reaches the model marked as a peer's words. */
  text: string;
  history: RoomTurn[];
  /** A refusal text for a write outside the lane, else null. */
  writePathGuard(tool: string, path: string): string | null;
  compactionPercent?: number;
}

export interface RoomAgentStep {
  type: string;
  content: string;
  tool?: string;
  /** The agent's context use as it last measured it (its run summary reports it). */
  usage?: RoomAgentUsage;
}

export interface RoomAgentChannel {
  subscribe(listener: () => void): () => void;
  isReady(): boolean;
  /** Runs a task the local user confirmed; answers the agent's final reply. */
  run(task: RoomAgentTask, onStep: (step: RoomAgentStep) => void): Promise<string>;
  stop(): void;
  /** Feeds the local user's message into the running turn; false when no turn runs. */
  steer?(text: string): boolean;
  /** Takes back the steering messages the ended turn never read, oldest first. */
  takeUnreadSteering?(): string[];
  /** Settles the pending reviews of these files as kept: the room's Git steps committed them. */
  keepChanges?(paths: string[]): Promise<void>;
  /** The threshold the agent compacts at when the room picks none, in percent of its window. */
  defaultCompactionPercent?(): number | undefined;
}

/** The code a run's rejection carries when the agent is still finishing another turn. */
export const AGENT_BUSY_CODE = "COLLABORATION_BUSY";

let channel: RoomAgentChannel | null = null;

export function provideRoomAgent(next: RoomAgentChannel | null) {
  channel = next;
}

export const roomAgent = (): RoomAgentChannel | null => channel;
