// Sending a task while agents work: a task for this member's own agent while
// that agent runs a turn is fed into the turn (steering) instead of waiting
// for a turn of its own; a task for another agent that runs a turn waits in
// the room until it ends. What the panel says after each send is chosen here.
//
// Rules:
// - Only this member's own words steer this member's own agent: a peer's
//   message never enters a running turn unconfirmed, it waits on its card.
// - Another device's agent runs a turn from its START until its reply for
//   that task, while that device is still seen in the room; a device runs one
//   turn at a time, so only its latest START counts.
// - A steering message the turn never read is handed back to its card, so it
//   can run after the turn instead of being lost.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { AGENT_BUSY_CODE, agentFailureCode } from "./roomAgent";
import { agentName } from "./roomBodies";
import { readControl, readReply } from "./roomTasks";

export type TaskRoute =
  /** Into this member's running turn. */
  | { kind: "steer"; agent: string; taskId: string }
  /** For this member's own agent, which is idle. */
  | { kind: "own"; agent: string }
  /** For another agent that runs a turn now. */
  | { kind: "queued"; agent: string }
  | { kind: "plain"; agent: string };

export interface RouteInput {
  targetRole: string;
  ownRole: string;
  /** This member's running turn, if any. */
  running: { taskId: string } | null;
  /** Agents that run a turn on other devices (see `agentsInTurn`). */
  agentsInTurn: ReadonlySet<string>;
}

export function routeTask({ targetRole, ownRole, running, agentsInTurn }: RouteInput): TaskRoute {
  const agent = agentName(targetRole);
  if (targetRole === ownRole)
    return running ? { kind: "steer", agent, taskId: running.taskId } : { kind: "own", agent };
  return agentsInTurn.has(agent) ? { kind: "queued", agent } : { kind: "plain", agent };
}

/**
 * The agents running a turn on other devices, read from the room's log: the
 * latest START of each device still seen in the room, without a reply from
 * that device for its task yet.
 */
export function agentsInTurn(
  messages: readonly LanCollabMessage[],
  ownId: string,
  liveDevices: ReadonlySet<string>,
): Set<string> {
  const latest = new Map<string, { taskId: string; agent: string }>();
  const answered = new Set<string>();
  for (const message of messages) {
    if (message.senderId === ownId || !liveDevices.has(message.senderId)) continue;
    const control = readControl(message);
    if (control?.action === "START" && typeof control.taskId === "string") {
      latest.set(message.senderId, { taskId: control.taskId, agent: agentName(message.senderRole) });
      continue;
    }
    const reply = readReply(message);
    if (reply) answered.add(`${message.senderId}\n${reply.taskId}`);
  }
  const busy = new Set<string>();
  for (const [device, turn] of latest) if (!answered.has(`${device}\n${turn.taskId}`)) busy.add(turn.agent);
  return busy;
}

/** What the panel says once the task was sent; `steered` tells whether the running turn took it. */
export function sentText(route: TaskRoute, steered: boolean): string | null {
  switch (route.kind) {
    case "steer":
      return steered
        ? `Sent to @${route.agent}'s running turn. It reads it at its next step.`
        : `${route.agent} received the request and will pick it up on this device.`;
    case "own":
      return `${route.agent} received the request and will pick it up on this device.`;
    case "queued":
      return `Queued. @${route.agent} takes it after the current turn.`;
    case "plain":
      return null;
  }
}

export const finishingText = (agent: string) => `@${agent} is finishing another turn. This message will run after it.`;

/** A run refused because the agent is still finishing another turn: the task is released, not failed. */
export function isFinishingAnotherTurn(failure: unknown): boolean {
  return agentFailureCode(failure) === AGENT_BUSY_CODE;
}

/**
 * The steering messages of one turn, in the order they were fed in. When the
 * turn ends, the agent hands back the ones it never read: always the newest,
 * since it reads them oldest first.
 */
export function createSteeringLog() {
  let fed: string[] = [];
  return {
    /** Notes a message fed into the turn, by its key (`keyOf`). */
    add(key: string) {
      fed.push(key);
    },
    /** The message keys of the `unread` newest steering messages; the log starts over. */
    finish(unread: number): string[] {
      const back = unread > 0 ? fed.slice(-unread) : [];
      fed = [];
      return back;
    },
  };
}
