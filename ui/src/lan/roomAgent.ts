// This device's agent as the room panel sees it. The page lends it once at
// start; the panel hands it a task only after the local user confirmed that
// task on its card, and the agent's own permissions and approvals still apply.

import { createSeam } from "../base/seam";
import type { RoomAgentUsage, RoomTurn } from "./roomContext";

export interface RoomAgentTask {
  taskId: string;
  /** The task with the room's rules sections; it reaches the model marked as a peer's words. */
  text: string;
  history: RoomTurn[];
  /** A refusal text for a write outside the lane, else null. */
  writePathGuard(tool: string, path: string): string | null;
  compactionPercent?: number;
  /** The task's images, prepared as the model takes them. */
  images?: RoomAgentImage[];
  /** Finds an attachment of the room's messages up to the task by its id ("attachment:{id}"). */
  resolveAttachment?: (id: string) => Promise<RoomAttachmentContent | null>;
  /** The model chosen for the room's agent; the chat's while none is chosen. */
  model?: string;
  /**
   * Set only by this device when a background task the agent started ends: the agent continues the
   * task from its kept memory and reads this notice as it is, not as a peer's words.
   */
  wakeNotice?: string;
}

export interface RoomAgentImage {
  attachmentId: string;
  name: string;
  mimeType: string;
  size: number;
  dataUrl: string;
}

export type RoomAttachmentContent =
  { kind: "image"; name: string; mimeType: string; dataUrl: string } | { kind: "file"; name: string; text: string };

export interface RoomAgentStep {
  type: string;
  content: string;
  tool?: string;
  /** The agent's context use as it last measured it (its run summary reports it). */
  usage?: RoomAgentUsage;
}

/** The model this device's agent runs on: its label and whether it can answer here. */
export interface RoomAgentModel {
  /** The choice it is known by ("{category}:{id}"), as the room's preference stores it. */
  id: string;
  label: string;
  ready: boolean;
}

/** A model the room's model button offers. */
export interface RoomModelChoice {
  id: string;
  label: string;
}

/** Takes the wake notice of a finished background task of the room's agent, and the task that started it. */
export type RoomWakeup = (notice: string, taskId: string) => Promise<void> | void;

export interface RoomAgentChannel {
  subscribe(listener: () => void): () => void;
  isReady(): boolean;
  /** The model chosen for the room (`chosen`), else the chat's; null when there is none. */
  model(chosen?: string): RoomAgentModel | null;
  /** The models this device can run the room's agent on. */
  models?(): RoomModelChoice[];
  /** Runs a task the local user confirmed; answers the agent's final reply. */
  run(task: RoomAgentTask, onStep: (step: RoomAgentStep) => void): Promise<string>;
  stop(): void;
  /** Feeds the local user's message into the running turn; false when no turn runs. */
  steer?(text: string): boolean;
  /** Takes back the steering messages the ended turn never read, oldest first. */
  takeUnreadSteering?(): string[];
  /** Settles the pending reviews of these files as kept: the room's Git steps committed them. */
  keepChanges?(paths: string[]): Promise<void>;
  /** Registers what wakes the room's agent when a background task it started ends; null unregisters. */
  setWakeup?(wake: RoomWakeup | null): void;
  /** The threshold the agent compacts at when the room picks none, in percent of its window. */
  defaultCompactionPercent?(): number | undefined;
}

/** The code a run's rejection carries when the agent is still finishing another turn. */
export const AGENT_BUSY_CODE = "COLLABORATION_BUSY";
/** The code a run's rejection carries when the task was stopped. */
export const AGENT_STOPPED_CODE = "COLLABORATION_STOPPED";

/** The code a rejected run carries, if any. */
export function agentFailureCode(failure: unknown): string | undefined {
  const code = failure !== null && typeof failure === "object" ? (failure as { code?: unknown }).code : undefined;
  return typeof code === "string" ? code : undefined;
}

const channel = createSeam<RoomAgentChannel>();

export const provideRoomAgent = channel.provide;

export const roomAgent = channel.get;

const loader = createSeam<() => Promise<unknown>>();

/** How the page loads what lends the agent, for a room used before the page lent it. */
export const provideRoomAgentLoader = loader.provide;

/** Waits for the page to lend the agent when it has not yet (the assistant loads after the first screen). */
export async function loadRoomAgent(): Promise<void> {
  if (channel.get() === null)
    await loader
      .get()?.()
      .catch(() => undefined);
}

/** Why this device's agent cannot take a task yet for want of a model, or null when its model is ready. */
export function modelProblem(channel: RoomAgentChannel | null, model: string | null = null): string | null {
  const chosen = channel?.model(model ?? undefined) ?? null;
  if (chosen?.ready) return null;
  return chosen
    ? `${chosen.label} isn’t available on this device. Choose another model for your agent before sending to it.`
    : "Choose a model for your agent before sending to it. Use the model button under the message box.";
}
