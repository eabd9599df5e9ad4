// The room model's doors for unit tests: the native service answers with the
// given status, sent messages are recorded and come back as `echo` makes
// them, the test delivers incoming messages through `hear` and status events
// through `emitStatus`, and page storage
// is an in-memory map.

import type { LanCollabMessage, LanCollabStatus } from "../invoke/generated/contract";
import type { RoomAgentChannel } from "../lan/roomAgent";
import type { RoomDoors } from "../lan/roomModel";

export interface FakeRoomDoorsOptions {
  status: LanCollabStatus;
  deviceName: string;
  agent: RoomAgentChannel;
  /** The message the service answers for one this device sends. */
  echo: (role: string, kind: string, body: string) => LanCollabMessage;
  /** Doors the test replaces or adds (git, notify, …). */
  extra?: Partial<RoomDoors>;
}

export function fakeRoomDoors(options: FakeRoomDoorsOptions) {
  let hear: (message: LanCollabMessage) => void = () => undefined;
  let statusEvent: (status: LanCollabStatus) => void = () => undefined;
  const sent: { kind: string; body: string }[] = [];
  const listen = () => Promise.resolve(() => undefined);
  const store = new Map<string, string>();
  const doors = {
    status: async () => options.status,
    start: async () => options.status,
    join: async () => options.status,
    leave: async () => options.status,
    messages: async () => [],
    members: async () => ["lead"],
    admit: async () => [],
    send: async (role: string, kind: string, body: string) => {
      sent.push({ kind, body });
      return options.echo(role, kind, body);
    },
    listen: {
      status: (handler: (status: LanCollabStatus) => void) => {
        statusEvent = handler;
        return listen();
      },
      peer: listen,
      lost: listen,
      message: (handler: (message: LanCollabMessage) => void) => {
        hear = handler;
        return listen();
      },
      error: listen,
    },
    deviceName: () => options.deviceName,
    agent: () => options.agent,
    projectRoot: () => "/p",
    storage: {
      getItem: (key: string) => store.get(key) ?? null,
      setItem: (key: string, value: string) => void store.set(key, value),
    } as unknown as Storage,
    ...options.extra,
  } as unknown as RoomDoors;
  return {
    doors,
    sent,
    hear: (message: LanCollabMessage) => hear(message),
    /** Delivers a "lan-collab-status" event. */
    emitStatus: (status: LanCollabStatus) => statusEvent(status),
  };
}
