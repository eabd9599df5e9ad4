// Entering and leaving: creating a room on this network, joining one found
// nearby, leaving, and the host's word on a device that asks to be admitted.

import type { LanCollabPeer } from "../invoke/generated/contract";
import {
  addTrusted,
  memberNameProblem,
  normaliseMemberName,
  readRoomNames,
  readTrusted,
  recordRoomName,
  sameMemberName,
  writeIdentityName,
  writeIdentityRole,
} from "./roomIdentity";
import type { Role } from "./roomBodies";
import { modelProblem } from "./roomAgent";
import { peerText } from "./shareText";
import { firstName, type RoomCore } from "./roomCore";
import { announceEntry, reload } from "./roomFollow";
import { GitNotRunError } from "../frame/gitSettingsTrust";
import { gitNotRunProblem, repositoryProblem } from "./roomState";

/** A run keeps the name it started with: one under another name ends before the room is entered. */
async function renameRun({ get, set, doors }: RoomCore, member: string) {
  const status = get().status;
  if (!status?.enabled || status.room || status.deviceName === member || !doors.stop) return;
  set({ status: await doors.stop() });
}

/**
 * Hosts a room led in `leadRole`: the host is the room's lead, so it takes that role for the room
 * (the form's choice, "FRONTEND" until changed).
 */
export const createRoom = (core: RoomCore, roomName: string, leadRole: Role = "FRONTEND") =>
  core.run(async () => {
    const { get, set, doors } = core;
    let notRun: GitNotRunError | null = null;
    // Creating is the user's own step: a trust question answered "no" for now is asked again.
    const repository =
      (await doors.repository?.({ askAgain: true }).catch((failure: unknown) => {
        if (failure instanceof GitNotRunError) notRun = failure;
        return null;
      })) ?? null;
    const name = roomName.trim() || (repository?.projectName ? `${repository.projectName} agent room` : "");
    const problem =
      (notRun ? gitNotRunProblem(notRun) : null) ??
      repositoryProblem(repository) ??
      (modelProblem(await core.loadedAgent(), get().model)
        ? "Choose a model for your agent before creating the room."
        : null) ??
      // Any name goes; the service refuses one too long to announce.
      (name === "" ? "Give the room a name." : null) ??
      memberNameProblem(get().name);
    if (problem) {
      set({ notice: { text: problem, tone: "error" } });
      return;
    }
    const member = normaliseMemberName(get().name);
    writeIdentityName(doors.storage, member);
    writeIdentityRole(doors.storage, leadRole);
    set({ role: leadRole });
    const steps = ["Checking your repository", "Starting the room on this network", "Letting nearby devices find it"];
    set({ transition: { title: `Creating ${name}`, steps, done: false } });
    await renameRun(core, member);
    const status = await doors.start(
      member,
      name,
      repository?.projectName ?? null,
      repository?.remoteUrl ?? null,
      repository?.branchName ?? null,
      leadRole,
    );
    if (status.room) recordRoomName(doors.storage, status.room.id, member);
    set({
      status,
      refused: [],
      name: member,
      transition: { title: "Your room is live", note: "Nearby Tovrane devices can join it now.", steps, done: true },
    });
    await reload(core);
    await announceEntry(core);
  });

/** Why this member cannot join under `member`: a bad name or one already used in the room; null when it can. */
function joinNameProblem({ get }: RoomCore, peer: LanCollabPeer, member: string, recorded: string | undefined) {
  const roomId = peer.roomId ?? "";
  const roomText = peer.roomName ? peerText(peer.roomName, 40) : "that room";
  const problem = memberNameProblem(member);
  if (problem) return `${problem} Enter it under “Joining as” below.`;
  const clash =
    recorded === undefined &&
    (get().status?.peers ?? []).some(
      (other) => other.roomId === roomId && roomId !== "" && sameMemberName(other.deviceName, member),
    );
  return clash ? `Someone in ${roomText} already uses “${member}”. Choose another name under “Joining as”.` : null;
}

export const joinRoom = (core: RoomCore, peer: LanCollabPeer) =>
  core.run(async () => {
    const { get, set, doors } = core;
    const roomId = peer.roomId ?? "";
    const roomText = peer.roomName ? peerText(peer.roomName, 40) : "that room";
    const recorded = readRoomNames(doors.storage)[roomId];
    const member = normaliseMemberName(recorded ?? get().name);
    const problem =
      joinNameProblem(core, peer, member, recorded) ?? modelProblem(await core.loadedAgent(), get().model);
    if (problem) {
      set({ notice: { text: problem, tone: "warning" } });
      return;
    }
    writeIdentityName(doors.storage, recorded === undefined ? member : get().name);
    const host = peerText(peer.deviceName);
    const steps = [`Reaching ${host}`, "Joining the room", "Syncing the conversation"];
    set({
      transition: { title: `Joining ${roomText}`, note: `Hosted by ${host} on this network.`, steps, done: false },
    });
    try {
      await renameRun(core, member);
      const status = await doors.join(peer, member);
      recordRoomName(doors.storage, status.room?.id ?? roomId, member);
      addTrusted(doors.storage, peer.deviceId);
      set({
        status,
        refused: [],
        trusted: readTrusted(doors.storage),
        transition: { title: `You’re in ${roomText}`, steps, done: true },
      });
      // Messages reach the room once the host admits this device; the first one from the host shows that.
      core.flags.entryPending = true;
      await reload(core);
    } catch (failure) {
      // The peer list may have changed (a host that left is dropped).
      set({ status: await doors.status().catch(() => get().status), transition: null });
      throw failure;
    }
  });

export const leaveRoom = (core: RoomCore) =>
  core.run(async () => {
    const { get, set, doors } = core;
    // The running task is forgotten: its turn ends, and its reply is not posted to a room this member left.
    if (get().running) doors.agent()?.stop();
    set({ running: null, draft: "", replyTo: null, attachments: [], target: null });
    const status = get().status?.room || get().status?.enabled ? await doors.leave() : get().status;
    core.flags.entryPending = false;
    set({
      transport: "wlan",
      lobbyTab: "join",
      name: firstName(doors),
      trusted: readTrusted(doors.storage),
      status,
      messages: [],
      presences: {},
      members: [],
      refused: [],
      notice: null,
      transition: {
        title: "You left the room",
        note: "Nearby rooms are still listed in the lobby.",
        steps: [],
        done: true,
      },
    });
  });

export const admitMember = (core: RoomCore, deviceId: string, yes: boolean) =>
  core.run(async () => {
    const { get, set, doors } = core;
    const members = await doors.admit(deviceId, yes);
    set({ members, refused: yes ? get().refused.filter((id) => id !== deviceId) : [...get().refused, deviceId] });
  });
