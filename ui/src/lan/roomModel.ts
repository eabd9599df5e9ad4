// The nearby room panel's state: the lobby of rooms announced nearby, the
// room this device is in, its admitted members and those waiting to be
// admitted, and the message log that the service's events keep current.

import type { LanCollabMessage, LanCollabPeer, LanCollabStatus } from "../invoke/generated/contract";
import {
  lanCollabAdmitMember,
  lanCollabJoinRoom,
  lanCollabLeaveRoom,
  lanCollabMembers,
  lanCollabMessages,
  lanCollabSendMessage,
  lanCollabStart,
  lanCollabStatus,
  onLanCollabError,
  onLanCollabMessageReceived,
  onLanCollabPeerLost,
  onLanCollabPeerSeen,
  onLanCollabStatus,
} from "../invoke";
import { errorText } from "../base/errorText";
import { createStore } from "../base/store";
import { buildHumanBody, DEFAULT_ROLE, type Role } from "./roomBodies";
import { DEVICE_NAME_KEY } from "./shareModel";
import { ownName } from "./shareText";
import { getWindowProject } from "../frame/project";
import { projectGitRunner } from "./roomGitModel";

export interface RoomNotice {
  text: string;
  tone: "info" | "warning" | "error";
}

export interface RoomState {
  status: LanCollabStatus | null;
  messages: LanCollabMessage[];
  members: string[];
  refused: string[];
  role: Role;
  busy: boolean;
  notice: RoomNotice | null;
}

export interface RoomDoors {
  status: typeof lanCollabStatus;
  start: typeof lanCollabStart;
  join: typeof lanCollabJoinRoom;
  leave: typeof lanCollabLeaveRoom;
  messages: typeof lanCollabMessages;
  members: typeof lanCollabMembers;
  admit: typeof lanCollabAdmitMember;
  send: typeof lanCollabSendMessage;
  listen: {
    status: typeof onLanCollabStatus;
    peer: typeof onLanCollabPeerSeen;
    lost: typeof onLanCollabPeerLost;
    message: typeof onLanCollabMessageReceived;
    error: typeof onLanCollabError;
  };
  deviceName: () => string;
  /** The open project's name, remote address and current branch, which a new room shares. */
  repository?: () => Promise<RoomRepository | null>;
}

export interface RoomRepository {
  projectName: string | null;
  remoteUrl: string | null;
  branchName: string | null;
}

/** The window's project as a room shares it; null without a project. */
async function projectRepository(): Promise<RoomRepository | null> {
  const folder = getWindowProject().path;
  if (!folder) return null;
  const git = projectGitRunner(folder);
  const read = (args: string[]) =>
    git(args)
      .then((text) => text.trim() || null)
      .catch(() => null);
  const branchName = await read(["rev-parse", "--abbrev-ref", "HEAD"]);
  return {
    projectName:
      folder
        .replace(/[\\/]+$/, "")
        .split(/[\\/]/)
        .pop() || null,
    remoteUrl: await read(["remote", "get-url", "origin"]),
    branchName: branchName === "HEAD" ? null : branchName,
  };
}

export const shellRoomDoors = (): RoomDoors => ({
  status: lanCollabStatus,
  start: lanCollabStart,
  join: lanCollabJoinRoom,
  leave: lanCollabLeaveRoom,
  messages: lanCollabMessages,
  members: lanCollabMembers,
  admit: lanCollabAdmitMember,
  send: lanCollabSendMessage,
  listen: {
    status: onLanCollabStatus,
    peer: onLanCollabPeerSeen,
    lost: onLanCollabPeerLost,
    message: onLanCollabMessageReceived,
    error: onLanCollabError,
  },
  deviceName: () => ownName(localStorage.getItem(DEVICE_NAME_KEY)),
  repository: projectRepository,
});

/** One message per id, in time order. */
export function mergeMessages(known: LanCollabMessage[], added: LanCollabMessage[]): LanCollabMessage[] {
  const byId = new Map(known.map((message) => [message.id, message]));
  for (const message of added) byId.set(message.id, message);
  return [...byId.values()].sort((left, right) => left.createdAtMs - right.createdAtMs);
}

/** A room name: 2 to 40 characters, not starting with "-". */
export function roomNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if ([...trimmed].length < 2 || [...trimmed].length > 40) return "Use 2 to 40 characters.";
  // eslint-disable-next-line no-control-regex
  if (trimmed.startsWith("-") || /[\u0000-\u001f\u007f]/.test(trimmed))
    return "Start with a letter or digit, and use no control characters.";
  return null;
}

export function createRoomModel(doors: RoomDoors) {
  const store = createStore<RoomState>({
    status: null,
    messages: [],
    members: [],
    refused: [],
    role: DEFAULT_ROLE,
    busy: false,
    notice: null,
  });
  const get = store.getSnapshot;
  const set = (change: Partial<RoomState>) => store.set({ ...get(), ...change });
  const fail = (failure: unknown, tone: RoomNotice["tone"] = "error") =>
    set({ notice: { text: errorText(failure), tone } });

  async function reload() {
    const [messages, members] = await Promise.all([doors.messages(), doors.members()]);
    set({ messages: mergeMessages([], messages), members });
  }

  function putPeer(peer: LanCollabPeer) {
    const status = get().status;
    if (!status) return;
    const peers = [peer, ...status.peers.filter((entry) => entry.deviceId !== peer.deviceId)];
    set({ status: { ...status, peers } });
  }

  function dropPeer(deviceId: string) {
    const status = get().status;
    if (status) set({ status: { ...status, peers: status.peers.filter((entry) => entry.deviceId !== deviceId) } });
  }

  /** Starts discovery when it is off, reads the room and follows the events; answers the function that stops. */
  function open(): () => void {
    void (async () => {
      try {
        let status = await doors.status();
        if (!status.enabled) status = await doors.start(doors.deviceName());
        set({ status });
        await reload();
      } catch (failure) {
        fail(failure);
      }
    })();
    const pending = [
      doors.listen.status((status) => set({ status })),
      doors.listen.peer(putPeer),
      doors.listen.lost((deviceId) => dropPeer(String(deviceId))),
      doors.listen.message((message) => {
        if (message.roomId === get().status?.room?.id) set({ messages: mergeMessages(get().messages, [message]) });
      }),
      doors.listen.error((text) => set({ notice: { text: String(text), tone: "warning" } })),
    ];
    return () => pending.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => undefined));
  }

  async function run(work: () => Promise<void>) {
    if (get().busy) return;
    set({ busy: true, notice: null });
    try {
      await work();
    } catch (failure) {
      fail(failure);
    } finally {
      set({ busy: false });
    }
  }

  const create = (name: string) =>
    run(async () => {
      const problem = roomNameProblem(name);
      if (problem) {
        set({ notice: { text: problem, tone: "error" } });
        return;
      }
      const repository = (await doors.repository?.().catch(() => null)) ?? null;
      const status = await doors.start(
        doors.deviceName(),
        name.trim(),
        repository?.projectName ?? null,
        repository?.remoteUrl ?? null,
        repository?.branchName ?? null,
        get().role,
      );
      set({ status, refused: [] });
      await reload();
    });

  const join = (peer: LanCollabPeer) =>
    run(async () => {
      try {
        const status = await doors.join(peer, doors.deviceName());
        set({ status, refused: [] });
        await reload();
      } catch (failure) {
        // The peer list may have changed (a host that left is dropped).
        set({ status: await doors.status().catch(() => get().status) });
        throw failure;
      }
    });

  const send = (text: string) =>
    run(async () => {
      if (text.trim() === "") return;
      const message = await doors.send(get().role, "HUMAN", buildHumanBody(text));
      set({ messages: mergeMessages(get().messages, [message]) });
    });

  const leave = () =>
    run(async () => {
      const status = await doors.leave();
      set({
        status,
        messages: [],
        members: [],
        refused: [],
        notice: { text: "Nearby rooms are still listed in the lobby.", tone: "info" },
      });
    });

  const admit = (deviceId: string, yes: boolean) =>
    run(async () => {
      const members = await doors.admit(deviceId, yes);
      set({ members, refused: yes ? get().refused.filter((id) => id !== deviceId) : [...get().refused, deviceId] });
    });

  return {
    getState: get,
    subscribe: store.subscribe,
    open,
    create,
    join,
    send,
    leave,
    admit,
    setRole: (role: Role) => set({ role }),
  };
}

export type RoomModel = ReturnType<typeof createRoomModel>;

/** Rooms announced nearby that this device is not in. */
export function lobbyRooms(state: RoomState): LanCollabPeer[] {
  const current = state.status?.room?.id;
  return (state.status?.peers ?? []).filter((peer) => peer.roomId && peer.roomId !== current);
}

/** Devices announcing this device's room that are neither admitted nor refused. */
export function waitingMembers(state: RoomState): LanCollabPeer[] {
  const current = state.status?.room?.id;
  if (!current) return [];
  return (state.status?.peers ?? []).filter(
    (peer) =>
      peer.roomId === current && !state.members.includes(peer.deviceId) && !state.refused.includes(peer.deviceId),
  );
}

/** Admitted devices announcing this room. */
export function roomMembers(state: RoomState): LanCollabPeer[] {
  const current = state.status?.room?.id;
  return (state.status?.peers ?? []).filter((peer) => peer.roomId === current && state.members.includes(peer.deviceId));
}
