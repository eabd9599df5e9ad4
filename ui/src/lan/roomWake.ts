// A background task this device's agent handed off during a room task wakes
// the agent when it ends: the task the agent ran last is run again here in
// continue mode (its Git branch resumed, its reply posted to the room), the
// agent reading the wake notice after its kept memory of that task. Only while
// that task's room is open here: a wake-up for a room left or changed runs
// nothing, anywhere.

import { readTask, withdrawnMessages } from "./roomTasks";
import { confirmTask } from "./roomTaskSteps";
import type { TaskCard } from "./roomTasks";
import type { RoomCore } from "./roomCore";

const DROPPED = "[room] A background task of the room's agent ended, but the room of its task is no longer open here.";

/** The card of the task the agent ran last, while its room is open and it is still this member's task. */
function lastTaskCard(core: RoomCore): TaskCard | null {
  const last = core.flags.lastTask;
  const state = core.get();
  const room = state.status?.room;
  if (!last || !room || room.id !== last.roomId) return null;
  const withdrawn = withdrawnMessages(state.messages, room.hostDeviceId ?? "");
  const message = state.messages.find((entry) => entry.id === last.messageId && !withdrawn(entry));
  const task = message ? readTask(message) : null;
  if (!message || !task || task.targetRole !== state.role) return null;
  return {
    message,
    task,
    resume: { mode: "continue", requestedBy: state.status?.deviceName ?? "", controlId: message.id },
  };
}

/** Runs the oldest waiting wake-up once no turn runs or is being set up. */
async function runWaiting(core: RoomCore): Promise<void> {
  const { flags } = core;
  if (flags.waking || flags.checking || core.get().running || flags.wakeups.length === 0) return;
  const notice = flags.wakeups.shift()!;
  const card = lastTaskCard(core);
  if (!card) {
    console.warn(DROPPED);
    return;
  }
  flags.waking = true;
  try {
    await confirmTask(core, card, notice);
  } finally {
    flags.waking = false;
  }
  await runWaiting(core);
}

/** The wake function the room registers with its agent. */
export async function wakeRoomAgent(core: RoomCore, notice: string): Promise<void> {
  if (!lastTaskCard(core)) {
    console.warn(DROPPED);
    return;
  }
  core.flags.wakeups.push(notice);
  await runWaiting(core);
}

/**
 * Registers the room's wake function with the agent while a room is open here, and runs the
 * wake-ups that waited for a turn once it ends. Answers the function that stops following.
 */
export function followWakeups(core: RoomCore): () => void {
  const wake = (notice: string) => wakeRoomAgent(core, notice);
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
