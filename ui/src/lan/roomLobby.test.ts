import { describe, expect, it, vi } from "vitest";
import { UnskippableSettingError } from "../frame/gitSettingsTrust";
import type { LanCollabPeer, LanCollabStatus } from "../invoke/generated/contract";
import { fakeRoomDoors } from "../testing/roomDoors";
import type { RoomAgentChannel, RoomAgentModel } from "./roomAgent";
import { memberNameProblem, readRoomNames, readTrusted, recordRoomName, ROOM_NAMES_KEY } from "./roomIdentity";
import { createRoomModel } from "./roomModel";
import { isLead } from "./roomRules";

vi.mock("../invoke", () => ({}));

describe("a member's name in a room", () => {
  it.each([
    ["", "Choose the name teammates will see in this room."],
    ["  \t ", "Choose the name teammates will see in this room."],
    ["B", "Use 2 to 40 characters."],
    ["x".repeat(41), "Use 2 to 40 characters."],
    ["-Ben", "Use letters, numbers, spaces and . - _ ' only."],
    ["Ben <script>", "Use letters, numbers, spaces and . - _ ' only."],
    ["Ben\u202eevil", "Use letters, numbers, spaces and . - _ ' only."],
    ["  Ana   María O'Neil-2 ", null],
    ["Zoë_b.", null],
  ])("%j gives %j", (name, problem) => {
    expect(memberNameProblem(name)).toBe(problem);
  });
});

const lead: LanCollabPeer = {
  deviceId: "lead-device",
  deviceName: "Ana",
  host: "10.0.0.1",
  port: 1,
  roomId: "r1",
  roomName: "Sprint",
  branchName: "main",
  leadRole: "FRONTEND",
  lastSeenMs: 1,
};
const other: LanCollabPeer = { ...lead, deviceId: "other", deviceName: "ben", host: "10.0.0.3" };
const lobby: LanCollabStatus = {
  enabled: true,
  deviceId: "me",
  deviceName: "Ben",
  port: 2,
  room: null,
  peers: [lead, other],
  messages: [],
};
const inRoom: LanCollabStatus = {
  ...lobby,
  room: {
    id: "r1",
    name: "Sprint",
    projectName: "shop",
    remoteUrl: null,
    branchName: "main",
    leadRole: "FRONTEND",
    hostDeviceId: "lead-device",
    hostDeviceName: "Ana",
    createdAtMs: 1,
  },
};

type Repository = { projectName: string | null; upstream?: string | null; branchName?: string | null };

function setUp(
  repository: Repository | null = { projectName: "shop" },
  agentModel: RoomAgentModel | null = { id: "local:local", label: "Local", ready: true },
  first: LanCollabStatus = lobby,
) {
  let status = first;
  // The room is hosted here, in the lead role asked for.
  const start = vi.fn(
    async (...args: unknown[]) =>
      (status = {
        ...inRoom,
        room: { ...inRoom.room!, leadRole: String(args[5]), hostDeviceId: "me", hostDeviceName: "Ben" },
      }),
  );
  const join = vi.fn(async (..._args: unknown[]) => (status = inRoom));
  const { doors, sent, hear } = fakeRoomDoors({
    status: lobby,
    deviceName: "Tovrane Device",
    agent: { model: () => agentModel } as RoomAgentChannel,
    echo: (role, kind, body) => ({
      id: `sent-${body.length}`,
      roomId: "r1",
      senderId: "me",
      senderName: "Ben",
      senderRole: role,
      kind,
      body,
      createdAtMs: Date.now(),
    }),
    extra: {
      status: async () => status,
      start,
      join,
      repository: async () =>
        repository ? { remoteUrl: null, branchName: "main", upstream: "origin/main", ...repository } : null,
    },
  });
  const model = createRoomModel(doors);
  model.open();
  // Presence heartbeats are another suite's.
  const told = () => sent.filter((entry) => entry.kind !== "AGENT_CONTROL");
  return { model, doors, sent: { told }, hear, start, join };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("creating and joining a nearby room", () => {
  it("waits for the page to lend the agent before checking its model", async () => {
    // The assistant that lends the agent loads after the first screen; the panel can open before it.
    let lent: RoomAgentChannel | null = null;
    let finishLoad = () => undefined as void;
    const loadAgent = vi.fn(
      () =>
        new Promise<void>((resolve) => {
          finishLoad = () => {
            lent = { model: () => ({ id: "local:local", label: "Local", ready: true }) } as RoomAgentChannel;
            resolve();
          };
        }),
    );
    const start = vi.fn(async () => inRoom);
    const { doors } = fakeRoomDoors({
      status: lobby,
      deviceName: "Ben",
      agent: null as unknown as RoomAgentChannel,
      echo: () => {
        throw new Error("nothing is sent");
      },
      extra: {
        agent: () => lent,
        loadAgent,
        start,
        repository: async () => ({ projectName: "shop", remoteUrl: null, branchName: "main", upstream: "origin/main" }),
      },
    });
    const model = createRoomModel(doors);
    expect(loadAgent).toHaveBeenCalledTimes(1);
    model.setName("B");
    const creating = model.create("Sprint");
    await flush();
    expect(model.getState().notice).toBeNull();
    finishLoad();
    await creating;
    expect(model.getState().notice?.text).toBe("Use 2 to 40 characters.");
    await model.join(lead);
    expect(model.getState().notice?.text).toBe("Use 2 to 40 characters. Enter it under “Joining as” below.");
    expect(start).not.toHaveBeenCalled();
    expect(loadAgent).toHaveBeenCalledTimes(1);
  });

  it("creates under the project's default room name with the member's name, then says who is here", async () => {
    const { model, doors, start, sent } = setUp();
    await flush();
    await model.create("");
    expect(model.getState().notice?.text).toBe("Choose the name teammates will see in this room.");
    expect(start).toHaveBeenCalledTimes(0);
    model.setRole("FRONTEND");
    model.setName("  Ben   Ortiz ");
    await model.create("  ");
    expect(start).toHaveBeenCalledWith("Ben Ortiz", "shop agent room", "shop", null, "main", "FRONTEND");
    expect(readRoomNames(doors.storage)).toEqual({ r1: "Ben Ortiz" });
    expect(sent.told()).toEqual([
      { kind: "SYSTEM", body: "Ben Ortiz is here as Frontend (lead). Tag @frontend-agent for their agent." },
    ]);
    expect(model.getState().transition).toMatchObject({ title: "Your room is live", done: true });
  });

  it("hosts in the lead role chosen in the form, and the host stays the lead after a change of role", async () => {
    const { model, start, sent } = setUp();
    await flush();
    model.setRole("BACKEND");
    model.setName("Ben");
    await model.create("Sprint", "REVIEWER");
    expect(start).toHaveBeenCalledWith("Ben", "Sprint", "shop", null, "main", "REVIEWER");
    expect(model.getState().role).toBe("REVIEWER");
    expect(sent.told()).toEqual([
      { kind: "SYSTEM", body: "Ben is here as Reviewer (lead). Tag @reviewer-agent for their agent." },
    ]);
    // The room answered for this test is hosted by "lead-device"; hosted here, this device leads it.
    const hosted = { ...inRoom.room!, hostDeviceId: "me", leadRole: "REVIEWER" };
    model.setRole("DESIGNER");
    expect(isLead({ senderId: "me", senderRole: model.getState().role }, hosted)).toBe(true);
    expect(isLead({ senderId: "other", senderRole: "REVIEWER" }, hosted)).toBe(false);
  });

  it("refuses a bad or taken name before joining, and keeps the name first used in a room", async () => {
    const { model, doors, join, sent, hear } = setUp();
    await flush();
    model.setName("B");
    await model.join(lead);
    expect(model.getState().notice?.text).toBe("Use 2 to 40 characters. Enter it under “Joining as” below.");
    model.setName("BEN");
    await model.join(lead);
    expect(model.getState().notice?.text).toBe(
      "Someone in Sprint already uses “BEN”. Choose another name under “Joining as”.",
    );
    expect(join).not.toHaveBeenCalled();

    // A name recorded for the room is the one used there, whatever the identity says now.
    recordRoomName(doors.storage, "r1", "Benito");
    await model.join(lead);
    expect(join).toHaveBeenCalledWith(lead, "Benito");
    expect(readTrusted(doors.storage)).toEqual(["lead-device"]);
    expect(JSON.parse(doors.storage.getItem(ROOM_NAMES_KEY)!)).toEqual({ r1: "Benito" });

    // The entry is told once the host's first message shows this device was admitted;
    // its own presence, sent while it waited, does not count as having told the room.
    expect(sent.told()).toEqual([]);
    hear({
      id: "own-presence",
      roomId: "r1",
      senderId: "me",
      senderName: "Benito",
      senderRole: "FULLSTACK",
      kind: "AGENT_CONTROL",
      body: "{}",
      createdAtMs: 4,
    });
    const fromHost = {
      id: "h1",
      roomId: "r1",
      senderId: "lead-device",
      senderName: "Ana",
      senderRole: "FRONTEND",
      kind: "HUMAN",
      body: "hi",
      createdAtMs: 5,
    };
    hear(fromHost);
    hear({ ...fromHost, id: "h2" });
    await flush();
    expect(sent.told()).toEqual([
      { kind: "SYSTEM", body: "Benito is here as Fullstack. Tag @fullstack-agent for their agent." },
    ]);
    // A joiner who takes the room's lead role is not its lead: the host is.
    model.setRole("FRONTEND");
    await flush();
    expect(sent.told().at(-1)).toEqual({
      kind: "SYSTEM",
      body: "Benito is here as Frontend. Tag @frontend-agent for their agent.",
    });
  });

  it.each([
    ["outside a Git repository", null, undefined, "Open a Git repository before creating an agent room."],
    [
      "on a branch without an upstream",
      { projectName: "shop", upstream: null },
      undefined,
      "Set an upstream branch before creating an agent room.",
    ],
    [
      "on a detached head",
      { projectName: "shop", branchName: null, upstream: null },
      undefined,
      "Set an upstream branch before creating an agent room.",
    ],
    ["without a model", undefined, null, "Choose a model for your agent before creating the room."],
    [
      "with a model this device cannot reach",
      undefined,
      { id: "local:qwen", label: "Qwen", ready: false },
      "Choose a model for your agent before creating the room.",
    ],
  ])("refuses to create a room %s", async (_case, repository, agentModel, text) => {
    const { model, start } = setUp(repository, agentModel);
    await flush();
    model.setName("Ben Ortiz");
    await model.create("Sprint");
    expect(model.getState().notice?.text).toBe(text);
    expect(start).not.toHaveBeenCalled();
    expect(model.getState().status?.room).toBeNull();
  });

  it("says Git waits for the folder's trust, and asks again on each Create room", async () => {
    const { model, doors, start } = setUp();
    const asked: unknown[] = [];
    doors.repository = async (options) => {
      asked.push(options);
      throw new UnskippableSettingError("core.gitproxy");
    };
    await flush();
    model.setName("Ben Ortiz");
    await model.create("Sprint");
    expect(model.getState().notice?.text).toBe(
      'Git waits for this folder\'s trust. Its settings name "core.gitproxy", which Git cannot be told to skip. ' +
        "Choose Create room again to be asked.",
    );
    expect(asked).toEqual([{ askAgain: true }]);
    expect(start).not.toHaveBeenCalled();
  });

  it.each([
    [null, "Choose a model for your agent before sending to it. Use the model button under the message box."],
    [
      { id: "local:qwen", label: "Qwen", ready: false },
      "Qwen isn’t available on this device. Choose another model for your agent before sending to it.",
    ],
  ])("refuses to join without a ready model (%j)", async (agentModel, text) => {
    const { model, join } = setUp(undefined, agentModel);
    await flush();
    model.setName("Benito");
    await model.join(lead);
    expect(model.getState().notice?.text).toBe(text);
    expect(join).not.toHaveBeenCalled();
  });
});

describe("discovery when the panel opens", () => {
  const off: LanCollabStatus = { ...lobby, enabled: false, peers: [] };
  it.each([
    ["outside a Git repository", null, 0],
    ["on a branch without an upstream", { projectName: "shop", upstream: null }, 0],
    ["on a branch with an upstream", { projectName: "shop" }, 1],
  ])(
    "%s: the cloud tile it opens on starts nothing; the nearby tile starts it %i time(s)",
    async (_case, repository, times) => {
      const { model, start } = setUp(repository, undefined, off);
      await vi.waitFor(() => expect(model.getState().status).not.toBeNull());
      await flush();
      expect(model.getState().transport).toBe("cloud");
      expect(start).not.toHaveBeenCalled();
      model.setTransport("wlan");
      model.setTransport("wlan");
      await vi.waitFor(() => expect(start).toHaveBeenCalledTimes(times));
      await flush();
      expect(start).toHaveBeenCalledTimes(times);
      if (times) expect(start).toHaveBeenCalledWith("Tovrane Device");
    },
  );

  it("leaves a service that already runs alone", async () => {
    const { start } = setUp({ projectName: "shop" });
    await flush();
    await flush();
    expect(start).not.toHaveBeenCalled();
  });
});
