// Following the room: reading its log and members, the service's events as
// they come (peers, messages, stops, errors), presence, the agent's wake-ups,
// and telling the room once who this member is.

import type { LanCollabMessage, LanCollabPeer, LanCollabStatus } from "../invoke/generated/contract";
import { agentName, roleLabel } from "./roomBodies";
import { memberNameProblem, normaliseMemberName, readRoomNames, sameMemberName } from "./roomIdentity";
import { readContextRecord } from "./roomContext";
import { readControl, readLedger } from "./roomTasks";
import { isLead } from "./roomRules";
import { followPresence } from "./roomPresence";
import { followWakeups } from "./roomWake";
import { loadNotificationPrefs, mentionNotice } from "./roomMentions";
import type { RoomCore } from "./roomCore";
import { mergeMessages, repositoryProblem } from "./roomState";

/** Reads the room's members and what this device keeps for the room (handled tasks, context). */
async function readRoomSide(core: RoomCore) {
  const { doors, set, roomKey } = core;
  set({
    members: await doors.members(),
    handled: [...readLedger(roomKey(), doors.storage)],
    context: readContextRecord(roomKey(), doors.storage),
  });
}

/** Reads the room's log and members afresh. */
export async function reload(core: RoomCore) {
  const [messages] = await Promise.all([core.doors.messages(), readRoomSide(core)]);
  core.takeMessages(mergeMessages([], messages), false);
  messages.forEach((message) => notifyMention(core, message));
}

function putPeer({ get, set }: RoomCore, peer: LanCollabPeer) {
  const status = get().status;
  if (!status) return;
  const peers = [peer, ...status.peers.filter((entry) => entry.deviceId !== peer.deviceId)];
  set({ status: { ...status, peers } });
}

function dropPeer({ get, set }: RoomCore, deviceId: string) {
  const status = get().status;
  if (status) set({ status: { ...status, peers: status.peers.filter((entry) => entry.deviceId !== deviceId) } });
}

/** Warns once per room when another device in it uses this member's name. */
function warnSameName({ get, set, ownId, flags }: RoomCore, message: LanCollabMessage) {
  const room = get().status?.room;
  const mine = normaliseMemberName(get().status?.deviceName ?? "");
  if (!room || message.senderId === ownId() || message.kind === "AGENT_CONTROL" || mine === "") return;
  if (flags.warnedSameName.has(room.id) || !sameMemberName(message.senderName, mine)) return;
  flags.warnedSameName.add(room.id);
  set({
    notice: {
      text: `Another device in this room also uses “${mine}”. Agents tell you apart by role, but teammates may not. Agree on different names before your next room.`,
      tone: "warning",
    },
  });
}

function notifyMention({ get, doors, ownId, flags }: RoomCore, message: LanCollabMessage) {
  const room = get().status?.room;
  if (!room || !doors.notify) return;
  const me = { deviceId: ownId(), name: get().status?.deviceName ?? "", role: get().role, roomId: room.id };
  const notice = mentionNotice(message, me, loadNotificationPrefs(), flags.openedAtMs);
  if (notice) doors.notify(notice);
}

/** A message of this room arrived: it joins the log, and may admit this member or stop its turn. */
function hear(core: RoomCore, message: LanCollabMessage) {
  const { get, doors, flags } = core;
  if (message.roomId !== get().status?.room?.id) return;
  core.takeMessages(mergeMessages(get().messages, [message]), true);
  notifyMention(core, message);
  if (flags.entryPending && message.senderId === get().status?.room?.hostDeviceId) {
    flags.entryPending = false;
    void announceEntry(core);
  }
  warnSameName(core, message);
  const control = readControl(message);
  const running = get().running;
  // A stop from the task's sender or the lead ends the turn; stopping never widens anything. The
  // sender is the one of the message the turn runs: another may reuse its id, never its sender.
  if (
    control?.action === "STOP" &&
    running &&
    control.taskId === running.taskId &&
    control.messageId === running.messageId &&
    (message.senderId === running.senderId || message.senderId === get().status?.room?.hostDeviceId)
  )
    doors.agent()?.stop();
}

/**
 * A status event (from this window or another) replaces the status, the
 * peers and the log: a room entered elsewhere comes with its messages and
 * members, a room left elsewhere takes its messages with it.
 */
function takeStatus(core: RoomCore, status: LanCollabStatus) {
  const { get, set } = core;
  const before = get().status?.room?.id ?? null;
  const now = status.room?.id ?? null;
  set({ status });
  if (now === null) {
    // A turn for a room no longer open has no one to answer.
    if (get().running) core.doors.agent()?.stop();
    core.flags.entryPending = false;
    set({ members: [], refused: [], running: null, presences: {} });
    core.takeMessages([], false);
    return;
  }
  core.takeMessages(mergeMessages([], status.messages), now === before);
  if (now !== before) void readRoomSide(core).catch(core.fail);
}

/** Keeps this device's Git presence told to the room, and the others' kept. */
function followRoomPresence(core: RoomCore) {
  const { get, set, doors, store, pushProblem } = core;
  return followPresence({
    view: () => ({
      ...get(),
      deviceId: core.ownId(),
      name: get().status?.deviceName ?? "",
      room: get().status?.room ?? null,
      pushProblem: pushProblem.current(),
    }),
    subscribe: (listener) => {
      const stopState = store.subscribe(listener);
      const stopProblem = pushProblem.subscribe(listener);
      return () => {
        stopState();
        stopProblem();
      };
    },
    git: () => doors.git?.() ?? null,
    send: (body) => doors.send(get().role, "AGENT_CONTROL", body),
    keep: (presence) => set({ presences: { ...get().presences, [presence.deviceId]: presence } }),
    forget: () => set({ presences: {} }),
  });
}

/** Starts discovery when it is off, reads the room and follows the events; answers the function that stops. */
export function openRoom(core: RoomCore): () => void {
  const { set, doors } = core;
  core.flags.openedAtMs = Date.now();
  void (async () => {
    try {
      set({ status: await doors.status() });
      await reload(core);
      await startDiscovery(core);
    } catch (failure) {
      core.fail(failure);
    }
  })();
  const pending = [
    doors.listen.status((status) => takeStatus(core, status)),
    doors.listen.peer((peer) => putPeer(core, peer)),
    doors.listen.lost((deviceId) => dropPeer(core, String(deviceId))),
    doors.listen.message((message) => hear(core, message)),
    doors.listen.error((text) => set({ notice: { text: String(text), tone: "warning" } })),
  ];
  const stopPresence = followRoomPresence(core);
  const stopWakeups = followWakeups(core);
  return () => {
    stopPresence();
    stopWakeups();
    pending.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => undefined));
  };
}

/** Tells the room who this member is, once per room, device and role. */
export async function announceEntry(core: RoomCore) {
  const { get, doors, flags } = core;
  const state = get();
  const room = state.status?.room;
  const deviceId = core.ownId();
  if (!room || deviceId === "") return;
  const key = `${room.id}:${deviceId}:${state.role}`;
  if (flags.announced.has(key)) return;
  // Control records (a presence sent while waiting to be admitted) tell no one who joined.
  const spoke = (message: LanCollabMessage) =>
    message.senderId === deviceId && message.senderRole === state.role && message.kind !== "AGENT_CONTROL";
  if (state.messages.some(spoke)) {
    flags.announced.add(key);
    return;
  }
  flags.announced.add(key);
  // The room's lead is its host, whatever role it took (see `isLead`).
  const lead = isLead({ senderId: deviceId, senderRole: state.role }, room) ? " (lead)" : "";
  const who = readRoomNames(doors.storage)[room.id] || state.name.trim() || state.status?.deviceName || "A teammate";
  try {
    const message = await doors.send(
      state.role,
      "SYSTEM",
      `${normaliseMemberName(who)} is here as ${roleLabel(state.role)}${lead}. Tag @${agentName(state.role)} for their agent.`,
    );
    core.takeSent([message]);
  } catch (failure) {
    flags.announced.delete(key);
    core.fail(failure, "warning");
  }
}

/**
 * Starts looking for nearby rooms when the lobby is on the nearby tile and the service is off; only from
 * a checkout a room could share: a branch with an upstream.
 */
export async function startDiscovery(core: RoomCore) {
  const { get, set, doors } = core;
  // Before the first status the opening's own check follows.
  const status = get().status;
  if (get().transport !== "wlan" || !status || status.enabled || core.flags.startingDiscovery) return;
  core.flags.startingDiscovery = true;
  try {
    if (repositoryProblem((await doors.repository?.().catch(() => null)) ?? null) === null)
      set({ status: await doors.start(discoveryName(core)).catch(() => get().status) });
  } finally {
    core.flags.startingDiscovery = false;
  }
}

/** Discovery goes by the member's name when it is a valid one, else by the device's. */
export function discoveryName({ get, doors }: RoomCore) {
  const name = normaliseMemberName(get().name);
  return memberNameProblem(name) === null ? name : doors.deviceName();
}
