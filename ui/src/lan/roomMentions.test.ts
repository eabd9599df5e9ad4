import { describe, expect, it } from "vitest";
import type { LanCollabMessage } from "../invoke/generated/contract";
import { buildHumanBody } from "./roomBodies";
import {
  defaultNotificationPrefs,
  mentionNotice,
  mentionsOf,
  readNotificationPrefs,
  tagsAgent,
  tagsPerson,
  withRoomMuted,
} from "./roomMentions";
import { buildTask } from "./roomTasks";

const me = { deviceId: "dev-b", name: "Beta  Tester", role: "BACKEND", roomId: "room" };
const OPENED = 1_000_000;

const message = (kind: string, body: string, change: Partial<LanCollabMessage> = {}): LanCollabMessage => ({
  id: "m1",
  roomId: "room",
  senderId: "dev-a",
  senderName: "Alpha",
  senderRole: "FRONTEND",
  kind,
  body,
  createdAtMs: OPENED,
  ...change,
});

const task = (targetRole: string) =>
  message(
    "AGENT_TASK",
    buildTask({
      taskId: "t1",
      message: "Add the\n  status   route",
      targetRole,
      senderRole: "FRONTEND",
      senderName: "Alpha",
      leadRole: "FRONTEND",
      modelId: "",
      modelLabel: "",
      branchName: "",
      remoteUrl: "",
      createdAtMs: 1,
    }),
  );

const reply = (addressedTo: unknown) =>
  message(
    "AGENT",
    JSON.stringify({
      taskId: "t1",
      agentName: "frontend-agent",
      agentRole: "FRONTEND",
      markdown: "Your API is ready.",
      addressedTo,
    }),
  );

describe("who a message tags", () => {
  it.each<[string, string, boolean]>([
    ["the first word of the name", "@Beta can you look?", true],
    ["the whole name, in another case and spacing", "thanks @beta   tester!", true],
    ["the name followed by punctuation", "ask @Beta.", true],
    ["a longer word that begins with the name", "@Betamax is a format", false],
    ["no at sign", "Beta can you look?", false],
    ["an at sign with a space after it", "@ Beta", false],
    ["another person", "@Alpha please", false],
  ])("a person: %s", (_title, text, tagged) => {
    expect(tagsPerson(text, me.name)).toBe(tagged);
  });

  it("a one-letter first word does not tag; the whole name still does", () => {
    expect(tagsPerson("@J can you", "J Doe")).toBe(false);
    expect(tagsPerson("@J Doe can you", "J Doe")).toBe(true);
  });

  it.each<[string, boolean]>([
    ["@backend-agent add a route", true],
    ["@Backend please", true],
    ["@backendagent", true],
    ["@frontend-agent", false],
    ["backend-agent without a tag", false],
  ])("an agent: %s", (text, tagged) => {
    expect(tagsAgent(text, "BACKEND")).toBe(tagged);
  });

  it.each<[string, LanCollabMessage, { you: boolean; agent: boolean }]>([
    ["a person's message", message("HUMAN", "@Beta and @backend-agent"), { you: true, agent: true }],
    [
      "a person's reply envelope",
      message("HUMAN", buildHumanBody("@beta ok", { messageId: "x", senderLabel: "A", excerpt: "" })),
      { you: true, agent: false },
    ],
    ["a task for this member's agent", task("BACKEND"), { you: false, agent: true }],
    ["a task for another agent", task("DESIGNER"), { you: false, agent: false }],
    ["a reply addressing this member", reply({ kind: "human", name: "beta tester" }), { you: true, agent: false }],
    ["a reply addressing someone else", reply({ kind: "human", name: "Cleo" }), { you: false, agent: false }],
    ["a room announcement", message("SYSTEM", "@Beta is here"), { you: false, agent: false }],
  ])("%s", (_title, received, tagged) => {
    expect(mentionsOf(received, me)).toEqual(tagged);
  });
});

describe("mention notifications", () => {
  const prefs = defaultNotificationPrefs();

  it("a tag of the member's first name notifies; with the room muted nothing is raised", () => {
    const received = message("HUMAN", "@Beta can you   review\nthe login page?");
    expect(mentionNotice(received, me, prefs, OPENED)).toEqual({
      id: "room-mention:wlan:room:m1",
      kind: "info",
      title: "Alpha tagged you",
      body: "@Beta can you review the login page?",
      nativePolicy: "unattended",
    });
    expect(mentionNotice(received, me, withRoomMuted(prefs, "wlan:room", true), OPENED)).toBeNull();
    expect(mentionNotice(received, me, withRoomMuted(prefs, "wlan:other", true), OPENED)).not.toBeNull();
  });

  it.each<[string, LanCollabMessage, ReturnType<typeof defaultNotificationPrefs>, string | null]>([
    ["a task names the agent", task("BACKEND"), prefs, "Alpha tagged @backend-agent"],
    ["a reply is from its agent", reply({ kind: "human", name: "Beta Tester" }), prefs, "@frontend-agent tagged you"],
    ["a sender without a name", message("HUMAN", "@Beta", { senderName: " " }), prefs, "A teammate tagged you"],
    ["this device's own message", message("HUMAN", "@Beta", { senderId: "dev-b" }), prefs, null],
    [
      "a message from before the panel opened",
      message("HUMAN", "@Beta", { createdAtMs: OPENED - 61_000 }),
      prefs,
      null,
    ],
    [
      "one just within the minute",
      message("HUMAN", "@Beta", { createdAtMs: OPENED - 59_000 }),
      prefs,
      "Alpha tagged you",
    ],
    ["another room's message", message("HUMAN", "@Beta", { roomId: "elsewhere" }), prefs, null],
    [
      "tags of the member switched off",
      message("HUMAN", "@Beta"),
      { ...prefs, mentions: { inApp: false, email: true } },
      null,
    ],
    [
      "the agent's switch still on when both are tagged",
      message("HUMAN", "@Beta @backend"),
      { ...prefs, mentions: { inApp: false, email: true } },
      "Alpha tagged @backend-agent",
    ],
    ["tags of the agent switched off", task("BACKEND"), { ...prefs, agentTags: { inApp: false, email: true } }, null],
  ])("%s", (_title, received, chosen, title) => {
    expect(mentionNotice(received, me, chosen, OPENED)?.title ?? null).toBe(title);
  });

  it("cuts the body to 240 characters", () => {
    const notice = mentionNotice(message("HUMAN", `@Beta ${"word ".repeat(100)}`), me, prefs, OPENED);
    expect([...(notice?.body ?? "")]).toHaveLength(240);
  });

  it.each<[string, string | null, ReturnType<typeof defaultNotificationPrefs>]>([
    ["nothing stored", null, defaultNotificationPrefs()],
    ["not JSON", "{mentions", defaultNotificationPrefs()],
    ["a list", "[]", defaultNotificationPrefs()],
    [
      "some switches and rooms of the wrong type",
      JSON.stringify({ mentions: { inApp: false, email: "no" }, agentTags: 3, mutedRooms: ["wlan:r", 4] }),
      { mentions: { inApp: false, email: true }, agentTags: { inApp: true, email: true }, mutedRooms: ["wlan:r"] },
    ],
  ])("preferences read defensively: %s", (_title, stored, expected) => {
    expect(readNotificationPrefs(stored)).toEqual(expected);
  });
});
