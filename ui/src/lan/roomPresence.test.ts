import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LanCollabMessage } from "../invoke/generated/contract";
import { defaultRules } from "./roomRules";
import {
  buildPresence,
  followPresence,
  latestPresences,
  othersFilesFor,
  type Presence,
  presenceBody,
  type PresenceView,
  readPresence,
  startPresenceHeartbeat,
  teamRows,
} from "./roomPresence";

const base = {
  deviceId: "dev-b",
  name: "Beta",
  role: "BACKEND",
  roomBranch: "main",
  branch: "main",
  ahead: 0,
  behind: 0,
  dirty: 0,
  working: null,
  updatedAtMs: 1_000,
};

const presenceMessage = (senderId: string, presence: unknown, id = `m-${Math.random()}`): LanCollabMessage => ({
  id,
  roomId: "room",
  senderId,
  senderName: "Beta",
  senderRole: "BACKEND",
  kind: "AGENT_CONTROL",
  body: JSON.stringify({ action: "PRESENCE", messageId: "git-presence", createdAtMs: 1, presence }),
  createdAtMs: 1,
});

describe("reading a presence record", () => {
  it.each<[string, unknown, Partial<Presence> | null]>([
    ["a whole record stands as sent", base, base],
    ["no device id", { ...base, deviceId: undefined }, null],
    ["a device id that is not text", { ...base, deviceId: 7 }, null],
    ["no room branch", { ...base, roomBranch: null }, null],
    ["not an object", "presence", null],
    ["a blank name reads as Teammate", { ...base, name: "  " }, { name: "Teammate" }],
    ["long texts are cut", { ...base, name: "n".repeat(130), deviceId: "d".repeat(210) }, { name: "n".repeat(120) }],
    [
      "counts that are not whole and non-negative read as 0",
      { ...base, ahead: -1, behind: 1.5, dirty: "3" },
      { ahead: 0, behind: 0, dirty: 0 },
    ],
    ["an address is lower-cased", { ...base, email: " Ana@Example.COM " }, { email: "ana@example.com" }],
    ["a text that is no address is dropped", { ...base, email: "ana at example" }, {}],
    ["a branch that is not text is none", { ...base, branch: 3 }, { branch: null }],
    ["working without an agent is none", { ...base, working: { taskId: "t", paths: [] } }, { working: null }],
  ])("%s", (_title, raw, expected) => {
    const read = readPresence(raw);
    if (expected === null) expect(read).toBeNull();
    else expect(read).toMatchObject(expected);
    if (read && !expected?.email) expect("email" in read).toBe(false);
  });

  it("keeps at most 40 working paths of at most 300 characters, texts only", () => {
    const paths = [7, "", ...Array.from({ length: 45 }, (_, index) => `src/${index}.ts`), "x".repeat(400)];
    const read = readPresence({ ...base, working: { agent: "backend-agent", taskId: "t1", paths, sinceMs: "soon" } });
    expect(read?.working?.paths).toHaveLength(40);
    expect(read?.working?.paths[0]).toBe("src/0.ts");
    expect(read?.working?.sinceMs).toBe(0);
    const long = readPresence({ ...base, working: { agent: "a", taskId: "t", paths: ["x".repeat(400)] } });
    expect(long?.working?.paths[0]).toHaveLength(300);
  });

  it("a device speaks only for itself, and a newer record replaces an older one", () => {
    const older = presenceMessage("dev-b", { ...base, updatedAtMs: 5 });
    const newer = presenceMessage("dev-b", { ...base, branch: "dev", updatedAtMs: 9 });
    const forged = presenceMessage("dev-c", { ...base, branch: "evil", updatedAtMs: 99 });
    const latest = latestPresences([older, newer, forged, presenceMessage("dev-b", { ...base, updatedAtMs: 7 })]);
    expect(Object.keys(latest)).toEqual(["dev-b"]);
    expect(latest["dev-b"]?.branch).toBe("dev");
    // Nothing new keeps the same map, so the state does not change.
    expect(latestPresences([older], latest)).toBe(latest);
  });
});

describe("this device's presence", () => {
  it("tells the checkout and the running task, with the task branch when it is one of its role", () => {
    const presence = buildPresence({
      deviceId: "dev-a",
      name: "Alpha",
      role: "FRONTEND",
      email: "Alpha@Example.com",
      roomBranch: "main",
      repo: "web",
      sync: { branch: "room/frontend/t1", ahead: 2, behind: 1, changed: 3 },
      running: { agent: "frontend-agent", taskId: "t1" },
      paths: ["web/a.ts"],
      sinceMs: 50,
      nowMs: 100,
    });
    expect(presence).toEqual({
      deviceId: "dev-a",
      name: "Alpha",
      role: "FRONTEND",
      email: "alpha@example.com",
      roomBranch: "main",
      repo: "web",
      branch: "room/frontend/t1",
      ahead: 2,
      behind: 1,
      dirty: 3,
      working: {
        agent: "frontend-agent",
        taskId: "t1",
        taskBranch: "room/frontend/t1",
        paths: ["web/a.ts"],
        sinceMs: 50,
      },
      updatedAtMs: 100,
    });
    expect(JSON.parse(presenceBody(presence, 100))).toMatchObject({
      action: "PRESENCE",
      messageId: "git-presence",
      presence,
    });
  });
});

describe("the heartbeat", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it("sends at once, 2.5 s later and every 90 s, but an unchanged record only every 5 minutes", async () => {
    let branch = "main";
    const sent: { atMs: number; branch: string | null }[] = [];
    const beat = startPresenceHeartbeat({
      build: async () => readPresence({ ...base, branch, updatedAtMs: Date.now() }),
      send: async (presence) => void sent.push({ atMs: Date.now(), branch: presence.branch }),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([{ atMs: 0, branch: "main" }]);
    branch = "dev";
    await vi.advanceTimersByTimeAsync(2_500);
    expect(sent.at(-1)).toEqual({ atMs: 2_500, branch: "dev" });
    // Unchanged at 90, 180 and 270 s; at 360 s the last send is more than 5 minutes old.
    await vi.advanceTimersByTimeAsync(270_000 - 2_500);
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(90_000);
    expect(sent.at(-1)).toEqual({ atMs: 360_000, branch: "dev" });
    // A change goes at the next beat.
    branch = "main";
    await vi.advanceTimersByTimeAsync(90_000);
    expect(sent.at(-1)).toEqual({ atMs: 450_000, branch: "main" });
    // A nudge sends even an unchanged record; a stopped heartbeat sends nothing.
    beat.nudge();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(5);
    beat.stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(sent).toHaveLength(5);
  });

  it("runs while a room with a known branch is open, restarts with the branch, and stops when the room is left", async () => {
    let view: PresenceView = {
      deviceId: "dev-a",
      name: "Alpha",
      role: "FRONTEND",
      room: null,
      rules: defaultRules(),
      running: null,
      members: [],
      presences: {},
    };
    const listeners = new Set<() => void>();
    const change = (next: Partial<PresenceView>) => {
      view = { ...view, ...next };
      listeners.forEach((listener) => listener());
    };
    const bodies: Presence[] = [];
    const forget = vi.fn();
    const git = async (args: string[]) => {
      if (args[0] === "rev-parse") return "main\n";
      if (args[0] === "rev-list") return "0\t1\n";
      if (args[0] === "status") return " M a.ts\0";
      if (args[0] === "config") return "alpha@example.com\n";
      return "";
    };
    const stop = followPresence({
      view: () => view,
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      git: () => git,
      send: async (body) => void bodies.push((JSON.parse(body) as { presence: Presence }).presence),
      keep: (presence) => change({ presences: { ...view.presences, [presence.deviceId]: presence } }),
      forget,
    });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bodies).toEqual([]);

    change({ room: { id: "r1", branchName: "main" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(bodies).toHaveLength(1);
    expect(bodies[0]).toMatchObject({ branch: "main", ahead: 1, behind: 0, dirty: 1, email: "alpha@example.com" });
    expect(view.presences["dev-a"]?.roomBranch).toBe("main");

    // A member admitted, or a device heard from for the first time, gets the presence at once.
    change({ members: ["dev-b"] });
    await vi.advanceTimersByTimeAsync(0);
    expect(bodies).toHaveLength(2);
    // A presence from before this device came in (the room's log) is no sign of that.
    change({ presences: { ...view.presences, "dev-b": { ...base } } });
    await vi.advanceTimersByTimeAsync(0);
    expect(bodies).toHaveLength(2);
    change({ presences: { ...view.presences, "dev-b": { ...base, updatedAtMs: Date.now() } } });
    await vi.advanceTimersByTimeAsync(0);
    expect(bodies).toHaveLength(3);
    change({ presences: { ...view.presences, "dev-b": { ...base, updatedAtMs: Date.now() + 1 } } });
    await vi.advanceTimersByTimeAsync(0);
    expect(bodies).toHaveLength(3);

    change({ room: { id: "r1", branchName: "release" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(bodies.at(-1)?.roomBranch).toBe("release");

    change({ room: null });
    expect(forget).toHaveBeenCalled();
    const count = bodies.length;
    await vi.advanceTimersByTimeAsync(400_000);
    expect(bodies).toHaveLength(count);
    change({ room: { id: "r2", branchName: "main" } });
    stop();
    await vi.advanceTimersByTimeAsync(400_000);
    expect(bodies.length).toBeLessThanOrEqual(count + 1);
  });
});

describe("what teammates see", () => {
  const now = 10 * 60_000;
  const presences: Record<string, Presence> = {
    "dev-b": { ...base, behind: 2, dirty: 1, updatedAtMs: now - 30_000 },
    "dev-c": { ...base, deviceId: "dev-c", name: "Cleo", branch: "feature/x", updatedAtMs: now - 8 * 60_000 },
    "dev-e": {
      ...base,
      deviceId: "dev-e",
      name: "Eve",
      role: "DESIGNER",
      branch: "room/designer/t1",
      working: { agent: "designer-agent", taskId: "t1", paths: ["ui/a.css"], sinceMs: 0 },
      updatedAtMs: now - 1_000,
    },
  };

  it("lists every member: this device first, the others with their standing or without one", () => {
    const { rows, attention } = teamRows(
      [
        { deviceId: "dev-a", name: "Alpha", role: "FRONTEND" },
        { deviceId: "dev-b", name: "Beta", role: null },
        { deviceId: "dev-d", name: "Dana", role: "REVIEWER" },
      ],
      presences,
      "dev-a",
      now,
    );
    expect(
      rows.map((row) => [
        row.name,
        row.you,
        row.standing.sentence,
        row.standing.note,
        row.standing.stale,
        row.standing.attention,
      ]),
    ).toEqual([
      ["Alpha", true, "Checking your branch…", null, null, false],
      ["Beta", false, "2 commits behind main", "1 file changed, not committed", null, true],
      ["Dana", false, "No status yet", "They need the latest Tovrane with this room open.", null, false],
      ["Cleo", false, "On feature/x — the room uses main", null, "Last seen 8m ago. They may be offline.", true],
      ["Eve", false, "@designer-agent is working on a task", null, null, false],
    ]);
    expect(attention).toBe(2);
  });

  it("names each member's role: this device's as chosen now, another's as its presence says", () => {
    const own = { ...presences["dev-b"]!, deviceId: "dev-a", name: "Alpha", role: "BACKEND" };
    const { rows } = teamRows(
      [
        { deviceId: "dev-a", name: "Alpha", role: "FRONTEND" },
        { deviceId: "dev-e", name: "Eve", role: "BACKEND" },
      ],
      { "dev-a": own, "dev-e": presences["dev-e"]! },
      "dev-a",
      now,
    );
    expect(rows.map((row) => [row.name, row.role])).toEqual([
      ["Alpha", "FRONTEND"],
      ["Eve", "DESIGNER"],
    ]);
  });

  it("tells this device's agent the files others' agents edit, from fresh presences only", () => {
    const stale = { ...presences["dev-e"]!, deviceId: "dev-f", name: "Finn", updatedAtMs: now - 7 * 60_000 };
    const own = { ...presences["dev-e"]!, deviceId: "dev-a", name: "Alpha" };
    const section = othersFilesFor({ ...presences, "dev-f": stale, "dev-a": own }, "dev-a", "backend-agent", now);
    expect(section.split("\n")).toEqual([
      "Files other agents are editing right now:",
      "- @designer-agent (on Eve's device): ui/a.css",
      expect.stringMatching(/^Avoid those files/),
    ]);
    expect(othersFilesFor({}, "dev-a", "backend-agent", now)).toBe("");
  });
});
