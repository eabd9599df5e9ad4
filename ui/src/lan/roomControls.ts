// A member's controls over the room's messages: stopping a task's turn (on
// this device or a teammate's), withdrawing a message and restoring it, and
// running this member's own failed or stopped reply again.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { isShown } from "./roomBodies";
import { peerText } from "./shareText";
import {
  answeredTask,
  isSuperseded,
  readReply,
  readTask,
  supersededReplies,
  tasksRunningElsewhere,
  withdrawals,
  withdrawnBy,
  withdrawnMessages,
  keyOf,
} from "./roomTasks";
import { confirmTask } from "./roomTaskSteps";
import type { RoomCore } from "./roomCore";
import type { RoomState } from "./roomState";

const hostOf = (state: RoomState) => state.status?.room?.hostDeviceId ?? "";
const ownIdOf = (state: RoomState) => state.status?.deviceId ?? "";

/** The task id of a task message, or of the task an agent's answer replies to. */
const taskIdOf = (message: LanCollabMessage) => readTask(message)?.taskId ?? readReply(message)?.taskId;

/** A member withdraws its own messages; the host any. */
export function canWithdraw(state: RoomState, message: LanCollabMessage): boolean {
  const own = ownIdOf(state);
  return own !== "" && message.kind !== "SYSTEM" && (message.senderId === own || own === hostOf(state));
}

/** Whether this member may undo the message's withdrawal: a member its own, the host any. */
export function canRestore(state: RoomState, message: LanCollabMessage): boolean {
  const by = withdrawnBy(withdrawals(state.messages, hostOf(state)), message);
  const own = ownIdOf(state);
  return by !== undefined && own !== "" && (own === hostOf(state) || (by === own && message.senderId === own));
}

/**
 * The task id of a teammate's running turn this member may stop: the task's
 * sender and the room's host may; null otherwise.
 */
export function stoppableTask(state: RoomState, message: LanCollabMessage): string | null {
  const own = ownIdOf(state);
  if (own === "" || message.kind !== "AGENT_TASK") return null;
  const taskId = tasksRunningElsewhere(state.messages, own).get(message.id);
  if (taskId === undefined) return null;
  return message.senderId === own || own === hostOf(state) ? taskId : null;
}

/**
 * The mode this member's own failed or stopped reply may run again in on this
 * device ("retry" for a failed one also offers "continue"); null when it is
 * another's, a later run took it over, or its task is gone.
 */
export function ownRerun(state: RoomState, message: LanCollabMessage): { failed: boolean } | null {
  const reply = readReply(message);
  if (!reply || message.senderId !== ownIdOf(state) || reply.agentRole !== state.role) return null;
  if (!reply.failed && !reply.stopped) return null;
  if (isSuperseded(supersededReplies(state.messages), message)) return null;
  return taskMessageOf(state, reply.taskId) ? { failed: Boolean(reply.failed) } : null;
}

/** Whether a later run of its task took over a failed or stopped reply. */
export const isSupersededReply = (state: RoomState, message: LanCollabMessage) =>
  isSuperseded(supersededReplies(state.messages), message);

/** The task message this device's reply of `taskId` answered (see `answeredTask`). */
function taskMessageOf(state: RoomState, taskId: string): LanCollabMessage | null {
  return answeredTask(state.messages, taskId, new Set(state.handled), withdrawnMessages(state.messages, hostOf(state)));
}

/**
 * The messages the panel lists, in order: those shown (a failed or stopped
 * reply a later reply of its task replaced is not), and as a stub each
 * withdrawn message this member may restore.
 */
export function listedMessages(state: RoomState): { message: LanCollabMessage; withdrawn: boolean }[] {
  const withdrawn = withdrawals(state.messages, hostOf(state));
  const replaced = supersededReplies(state.messages, { repliedOnly: true });
  const listed: { message: LanCollabMessage; withdrawn: boolean }[] = [];
  for (const message of state.messages) {
    if (!isShown(message) || isSuperseded(replaced, message)) continue;
    if (withdrawnBy(withdrawn, message) === undefined) listed.push({ message, withdrawn: false });
    else if (canRestore(state, message)) listed.push({ message, withdrawn: true });
  }
  return listed;
}

/** Stops this device's running turn and tells the room, as a teammate's stop would. */
export async function stopOwnTask(core: RoomCore) {
  const running = core.get().running;
  core.doors.agent()?.stop();
  if (!running) return;
  try {
    core.takeSent([
      await core.sendControl({
        action: "STOP",
        messageId: running.messageId,
        taskId: running.taskId,
        createdAtMs: Date.now(),
      }),
    ]);
  } catch (failure) {
    core.fail(failure, "warning");
  }
}

/** Asks the device that runs a teammate's task to stop its turn. */
export const stopTeammateTask = (core: RoomCore, message: LanCollabMessage) =>
  core.run(async () => {
    const taskId = stoppableTask(core.get(), message);
    if (taskId === null) return;
    core.takeSent([await core.sendControl({ action: "STOP", messageId: message.id, taskId, createdAtMs: Date.now() })]);
    const agent = peerText(readTask(message)?.targetAgent ?? "", 40);
    core.set({ notice: { text: `Asked @${agent} to stop.`, tone: "info" } });
  });

/** Withdraws a message from the room; it stays reachable here to be restored. */
export const withdrawMessage = (core: RoomCore, message: LanCollabMessage) =>
  core.run(async () => {
    if (!canWithdraw(core.get(), message)) return;
    const taskId = taskIdOf(message);
    core.takeSent([
      await core.sendControl({
        action: "DELETE",
        messageId: message.id,
        ...(taskId ? { taskId } : {}),
        createdAtMs: Date.now(),
      }),
    ]);
  });

/** Shows a withdrawn message again. */
export const restoreMessage = (core: RoomCore, message: LanCollabMessage) =>
  core.run(async () => {
    if (!canRestore(core.get(), message)) return;
    core.takeSent([
      await core.sendControl({
        action: "RESTORE",
        messageId: message.id,
        taskId: taskIdOf(message) ?? "",
        createdAtMs: Date.now(),
      }),
    ]);
  });

/** Runs this member's own failed or stopped reply's task again on this device. */
export async function rerunOwnReply(core: RoomCore, message: LanCollabMessage, mode: "continue" | "retry") {
  const state = core.get();
  const allowed = ownRerun(state, message);
  const reply = readReply(message);
  if (!allowed || !reply || (mode === "retry" && !allowed.failed)) return;
  const taskMessage = taskMessageOf(state, reply.taskId);
  const task = taskMessage ? readTask(taskMessage) : null;
  if (!taskMessage || !task) return;
  await confirmTask(core, {
    message: taskMessage,
    task,
    resume: { mode, requestedBy: state.status?.deviceName ?? "", controlId: keyOf(message) },
  });
}
