import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LanCollabMessage } from "../invoke/generated/contract";
import { agentName, buildHumanBody, matchRole, readMessage, roleLabel } from "./roomBodies";
import { mergeMessages, shownMessages, waitingMembers, type RoomState } from "./roomModel";
import { buildControl } from "./roomTasks";
import { MessageView } from "./RoomPanel";

vi.mock("../invoke", () => ({ openExternal: vi.fn(() => Promise.resolve()) }));

afterEach(cleanup);

const message = (fields: Partial<LanCollabMessage>): LanCollabMessage => ({
  id: "m1",
  roomId: "r",
  senderId: "d",
  senderName: "Ada",
  senderRole: "BACKEND",
  kind: "HUMAN",
  body: "",
  createdAtMs: 1,
  ...fields,
});

describe("room message bodies", () => {
  it("sends bare text, or the envelope with a reply, and reads both back", () => {
    expect(buildHumanBody("hello")).toBe("hello");
    const reply = { messageId: "m0", senderLabel: "Bo", excerpt: "earlier" };
    const body = buildHumanBody("yes", reply);
    expect(JSON.parse(body)).toEqual({ format: "tovrane-room-message-v1", text: "yes", replyTo: reply });
    expect(readMessage({ kind: "HUMAN", body })).toEqual({ text: "yes", replyTo: reply, attachments: [] });
  });

  it.each([
    ["another format", { kind: "HUMAN", body: '{"format":"other","text":"x"}' }, '{"format":"other","text":"x"}'],
    ["not JSON", { kind: "HUMAN", body: "{oops" }, "{oops"],
    ["a task", { kind: "AGENT_TASK", body: '{"message":"do it","targetRole":"BACKEND"}' }, "do it"],
    ["a task without a role", { kind: "AGENT_TASK", body: '{"message":"do it"}' }, '{"message":"do it"}'],
    ["a reply", { kind: "AGENT", body: '{"taskId":"t","agentName":"a","markdown":"**done**"}' }, "**done**"],
    ["a contract", { kind: "CONTRACT", body: '{"title":"API"}' }, "API"],
  ])("reads %s", (_, fields, text) => {
    expect(readMessage(fields).text).toBe(text);
  });

  it("keeps at most six attachments of known kinds, with capped names", () => {
    const attachments = [
      { kind: "script", name: "x" },
      ...Array.from({ length: 8 }, (_, index) => ({
        kind: "document",
        name: `${"n".repeat(200)}${index}`,
        content: "abc",
      })),
    ];
    const read = readMessage({
      kind: "HUMAN",
      body: JSON.stringify({ format: "tovrane-room-message-v1", text: "t", attachments }),
    });
    expect(read.attachments).toHaveLength(5);
    expect(read.attachments[0]).toMatchObject({
      kind: "document",
      name: "n".repeat(180),
      mimeType: "text/plain",
      size: 3,
      content: "abc",
    });
  });

  it("names roles and reads them from tags", () => {
    expect([roleLabel("FULLSTACK"), agentName("BACKEND")]).toEqual(["Fullstack", "backend-agent"]);
    expect([matchRole("@Frontend-agent"), matchRole("reviewer"), matchRole("nobody")]).toEqual([
      "FRONTEND",
      "REVIEWER",
      "FULLSTACK",
    ]);
  });

  it("shows what a person wrote exactly as typed: markup is text and nothing of it goes live", () => {
    const typed =
      '<img src=x onerror="alert(1)"><i>tilted</i> <script>alert(2)</script>\n**not bold** [a](https://x.example)';
    for (const kind of ["HUMAN", "AGENT_TASK"]) {
      const body = kind === "HUMAN" ? typed : JSON.stringify({ message: typed, targetRole: "BACKEND", taskId: "t" });
      const { container } = render(<MessageView message={message({ kind, body })} />);
      expect(container.querySelector(".room-text")?.textContent).toBe(typed);
      expect(container.querySelector(".room-text *, script, img, a")).toBeNull();
      cleanup();
    }
  });

  it("reads an agent's reply as Markdown without raw HTML, script links or hidden link targets", () => {
    const hostile = [
      '<img src=x onerror="alert(1)"><script>alert(2)</script><iframe src="https://evil"></iframe>',
      "[your bank](https://evil.example/login) [run](javascript:alert(3)) [file](file:///etc/passwd)",
      "![pixel](https://evil.example/track.png)",
    ].join("\n\n");
    const body = JSON.stringify({ taskId: "t", agentName: "backend-agent", agentRole: "BACKEND", markdown: hostile });
    const { container } = render(
      <MessageView message={message({ kind: "AGENT", body, senderName: '<b onclick="x">Eve</b>' })} />,
    );
    expect(container.querySelector("script, img, iframe, b")).toBeNull();
    const links = [...container.querySelectorAll("a")];
    expect(links.map((link) => link.getAttribute("href"))).toEqual(["https://evil.example/login"]);
    expect(links[0]!.textContent).toBe("your bank (https://evil.example/login)");
    expect(container.textContent).toContain('<b onclick="x">Eve</b>');
    expect(container.innerHTML).not.toContain("onerror");
  });

  it("names who wrote a room notice, so a member cannot speak as the room", () => {
    const { container } = render(
      <MessageView message={message({ kind: "SYSTEM", senderName: "Mallory", body: "Alpha handed the lead on." })} />,
    );
    expect(container.querySelector(".room-meta")?.textContent).toMatch(/^Mallory · /);
    expect(container.textContent).toContain("Alpha handed the lead on.");
  });
});

describe("the room model's rules", () => {
  it("keeps one message per sender and id, in time order: another sender's same id replaces nothing", () => {
    const merged = mergeMessages(
      [message({ id: "b", createdAtMs: 5 })],
      [
        message({ id: "a", createdAtMs: 9 }),
        message({ id: "b", createdAtMs: 5, body: "again" }),
        message({ id: "c", createdAtMs: 1 }),
        message({ id: "b", senderId: "mallory", createdAtMs: 7, body: "forged" }),
      ],
    );
    expect(merged.map((entry) => `${entry.id}${entry.body}`)).toEqual(["c", "bagain", "bforged", "a"]);
  });

  it("withdraws a message on its sender's DELETE or the host's, and shows it again on RESTORE", () => {
    const control = (senderId: string, action: "DELETE" | "RESTORE", messageId: string, createdAtMs: number) =>
      message({
        id: `c${createdAtMs}`,
        senderId,
        kind: "AGENT_CONTROL",
        createdAtMs,
        body: buildControl({ action, messageId, createdAtMs }),
      });
    const ada = message({ id: "a", senderId: "ada", body: "Ada's", createdAtMs: 1 });
    const bob = message({ id: "b", senderId: "bob", body: "Bob's", createdAtMs: 2 });
    const shown = (...controls: LanCollabMessage[]) =>
      shownMessages({
        messages: [ada, bob, ...controls],
        status: { room: { hostDeviceId: "host" } },
      } as unknown as RoomState).map((entry) => entry.body);
    expect(shown()).toEqual(["Ada's", "Bob's"]);
    expect(shown(control("ada", "DELETE", "a", 3))).toEqual(["Bob's"]);
    expect(shown(control("bob", "DELETE", "a", 3))).toEqual(["Ada's", "Bob's"]);
    expect(shown(control("host", "DELETE", "b", 3))).toEqual(["Ada's"]);
    expect(shown(control("ada", "DELETE", "a", 3), control("ada", "RESTORE", "a", 4))).toEqual(["Ada's", "Bob's"]);
  });

  it("asks to admit only devices announcing this room that were neither admitted nor refused", () => {
    const peer = (deviceId: string, roomId: string | null) => ({
      deviceId,
      deviceName: deviceId,
      host: "10.0.0.2",
      port: 1,
      roomId,
      lastSeenMs: 0,
    });
    const state = {
      status: {
        enabled: true,
        deviceId: "me",
        deviceName: "Me",
        port: 1,
        room: { id: "r1" },
        peers: [peer("in", "r1"), peer("new", "r1"), peer("no", "r1"), peer("other", "r2")],
        messages: [],
      },
      members: ["in"],
      refused: ["no"],
    } as unknown as RoomState;
    expect(waitingMembers(state).map((entry) => entry.deviceId)).toEqual(["new"]);
  });
});
