import { afterEach, describe, expect, it, vi } from "vitest";
import type { LanCollabMessage, LanCollabStatus } from "../invoke/generated/contract";
import type { RoomAgentTask } from "./roomAgent";
import { ROOM_NOTIFICATION_PREFS_KEY } from "./roomMentions";
import { fakeRoomDoors } from "../testing/roomDoors";
import { createRoomModel } from "./roomModel";
import { buildTask } from "./roomTasks";

const status: LanCollabStatus = {
  enabled: true,
  deviceId: "me",
  deviceName: "Ben Ortiz",
  port: 1,
  room: {
    id: "room",
    name: "Sprint",
    projectName: null,
    remoteUrl: null,
    branchName: "main",
    leadRole: "FULLSTACK",
    hostDeviceId: "lead",
    hostDeviceName: "Ana",
    createdAtMs: 1,
  },
  peers: [],
  messages: [],
};

let serial = 0;
const fromAna = (kind: string, body: string): LanCollabMessage => {
  serial += 1;
  return {
    id: `m${serial}`,
    roomId: "room",
    senderId: "lead",
    senderName: "Ana",
    senderRole: "FULLSTACK",
    kind,
    body,
    createdAtMs: Date.now(),
  };
};

function setUp() {
  const runs: RoomAgentTask[] = [];
  const notices: unknown[] = [];
  const { doors, sent, hear } = fakeRoomDoors({
    status,
    deviceName: "Ben Ortiz",
    agent: {
      subscribe: () => () => undefined,
      isReady: () => true,
      model: () => ({ id: "local:local", label: "Local", ready: true }),
      run: async (task: RoomAgentTask) => {
        runs.push(task);
        return "Done.";
      },
      stop: () => undefined,
    },
    echo: (role, kind, body) => ({ ...fromAna(kind, body), senderId: "me", senderName: "Ben Ortiz", senderRole: role }),
    extra: {
      git: () => async (args: string[]) => (args[0] === "rev-parse" ? "main\n" : ""),
      notify: (notice) => void notices.push(notice),
    },
  });
  const model = createRoomModel(doors);
  model.setRole("BACKEND");
  const close = model.open();
  return { model, runs, sent, notices, close, hear };
}

afterEach(() => localStorage.removeItem(ROOM_NOTIFICATION_PREFS_KEY));

describe("presence and mentions in a room", () => {
  it("sends this device's presence, shows others', and tells a confirmed task which files their agents edit", async () => {
    const { model, runs, sent, hear, close } = setUp();
    await vi.waitFor(() => expect(sent.some((entry) => entry.body.includes('"PRESENCE"'))).toBe(true));
    const own = JSON.parse(sent.find((entry) => entry.body.includes('"PRESENCE"'))!.body);
    expect(own).toMatchObject({
      action: "PRESENCE",
      messageId: "git-presence",
      presence: { deviceId: "me", name: "Ben Ortiz", role: "BACKEND", roomBranch: "main", branch: "main" },
    });

    hear(
      fromAna(
        "AGENT_CONTROL",
        JSON.stringify({
          action: "PRESENCE",
          messageId: "git-presence",
          createdAtMs: Date.now(),
          presence: {
            deviceId: "lead",
            name: "Ana",
            role: "FULLSTACK",
            roomBranch: "main",
            branch: "room/fullstack/t0",
            working: { agent: "fullstack-agent", taskId: "t0", paths: ["server/routes.ts"], sinceMs: 1 },
            updatedAtMs: Date.now(),
          },
        }),
      ),
    );
    expect(model.getState().presences.lead?.working?.paths).toEqual(["server/routes.ts"]);
    expect(model.getState().presences.me?.deviceId).toBe("me");

    hear(
      fromAna(
        "AGENT_TASK",
        buildTask({
          taskId: "t1",
          message: "Add the status route",
          targetRole: "BACKEND",
          senderRole: "FULLSTACK",
          senderName: "Ana",
          leadRole: "FULLSTACK",
          modelId: "",
          modelLabel: "",
          branchName: "main",
          remoteUrl: "",
          createdAtMs: 1,
        }),
      ),
    );
    await model.confirm(model.waiting()[0]!);
    expect(runs[0]!.text).toContain(
      "Files other agents are editing right now:\n- @fullstack-agent (on Ana's device): server/routes.ts",
    );
    close();
  });

  it("a tag of the member's first name notifies; with the room muted nothing is raised", async () => {
    const { model, notices, hear, close } = setUp();
    await vi.waitFor(() => expect(model.getState().status).not.toBeNull());
    hear(fromAna("HUMAN", "@Ben could you check the login?"));
    expect(notices).toEqual([expect.objectContaining({ title: "Ana tagged you", kind: "info" })]);
    localStorage.setItem(ROOM_NOTIFICATION_PREFS_KEY, JSON.stringify({ mutedRooms: ["wlan:room"] }));
    hear(fromAna("HUMAN", "@Ben again?"));
    expect(notices).toHaveLength(1);
    close();
  });
});
