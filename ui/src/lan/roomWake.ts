// A background task this device's agent handed off during a room task wakes
// the agent when it ends: the task that started the command is run again here
// in continue mode (its Git branch resumed, its reply posted to the room), the
// agent reading the wake notice after its kept memory of that task. It is the
// very message the local user confirmed for that run, by sender and id; only
// while that task's room is open here: a wake-up for a room left or changed,
// or for a task gone from it, runs nothing, anywhere.

import { keyOf, readTask, sameMessage, withdrawnMessages } from "./roomTasks";
import { confirmTask } from "./roomTaskSteps";
import type { TaskCard } from "./roomTasks";
import type { RoomCore } from "./roomCore";

const DROPPED =
  "[room] A background task of the room's agent ended, but the room task that started it is no longer open here.";

/** The card of the task run here as `taskId`, while its room is open and it is still this member's task. */
function ranTaskCard(core: RoomCore, taskId: string): TaskCard | null {
  const ran = core.flags.ranTasks.get(taskId);
  const state = core.get();
  const room = state.status?.room;
  if (!ran || !room || room.id !== ran.roomId) return null;
  const withdrawn = withdrawnMessages(state.messages, room.hostDeviceId ?? "");
  const message = state.messages.find((entry) => sameMessage(entry, ran) && !withdrawn(entry));
  const task = message ? readTask(message) : null;
  if (!message || !task || task.targetRole !== state.role || (task.taskId || message.id) !== taskId) return null;
  return {
    message,
    task,
    resume: { mode: "continue", requestedBy: state.status?.deviceName ?? "", controlId: keyOf(message) },
  };
}

/** Runs the oldest waiting wake-up once no turn runs or is being set up. */
async function runWaiting(core: RoomCore): Promise<void> {
  const { flags } = core;
  if (flags.waking || flags.checking || core.get().running || flags.wakeups.length === 0) return;
  const wakeup = flags.wakeups.shift()!;
  const card = ranTaskCard(core, wakeup.taskId);
  if (!card) {
    console.warn(DROPPED);
    return runWaiting(core);
  }
  flags.waking = true;
  try {
    await confirmTask(core, card, wakeup.notice);
  } finally {
    flags.waking = false;
  }
  await runWaiting(core);
}

/** The wake function the room registers with its agent: `taskId` started the background command. */
export async function wakeRoomAgent(core: RoomCore, notice: string, taskId: string): Promise<void> {
  if (!ranTaskCard(core, taskId)) {
    console.warn(DROPPED);
    return;
  }
  core.flags.wakeups.push({ notice, taskId });
  await runWaiting(core);
}

/**
 * Registers the room's wake function with the agent while a room is open here, and runs the
 * wake-ups that waited for a turn once it ends. Answers the function that stops following.
 */
export function followWakeups(core: RoomCore): () => void {
  const wake = (notice: string, taskId: string) => wakeRoomAgent(core, notice, taskId);
  let registered = false;
  async function register() {
    const channel = await core.loadedAgent();
    // The room may have been left while the agent loaded.
    if (registered) channel?.setWakeup?.(wake);
  }
  function unregister() {
    core.doors.agent()?.setWakeup?.(null);
    if (core.flags.wakeups.splice(0).length > 0) console.warn(DROPPED);
  }
  function check() {
    const open = Boolean(core.get().status?.room);
    if (open !== registered) {
      registered = open;
      if (open) void register();
      else unregister();
    }
    if (core.flags.wakeups.length > 0) runWaiting(core).catch((failure: unknown) => core.fail(failure));
  }
  const stop = core.store.subscribe(check);
  check();
  return () => {
    stop();
    if (registered) {
      registered = false;
      unregister();
    }
  };
}
