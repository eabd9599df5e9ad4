import { describe, expect, it } from "vitest";
import type { LanCollabMessage } from "../invoke/generated/contract";
import { AGENT_BUSY_CODE } from "./roomAgent";
import { buildControl } from "./roomTasks";
import { agentsInTurn, createSteeringLog, isFinishingAnotherTurn, routeTask, sentText } from "./roomSteering";

describe("what the panel says after sending a task", () => {
  const running = { taskId: "t-run" };
  it.each([
    // [target, own role, own turn running, agents in turn elsewhere, steered, text]
    ["BACKEND", "BACKEND", true, [], true, "Sent to @backend-agent's running turn. It reads it at its next step."],
    // The turn ended before the message could be fed in: it waits on its card instead.
    ["BACKEND", "BACKEND", true, [], false, "backend-agent received the request and will pick it up on this device."],
    ["BACKEND", "BACKEND", false, [], false, "backend-agent received the request and will pick it up on this device."],
    // A peer's agent of this member's role never takes this member's task here.
    [
      "BACKEND",
      "BACKEND",
      false,
      ["backend-agent"],
      false,
      "backend-agent received the request and will pick it up on this device.",
    ],
    [
      "FRONTEND",
      "BACKEND",
      true,
      ["frontend-agent"],
      false,
      "Queued. @frontend-agent takes it after the current turn.",
    ],
    [
      "FRONTEND",
      "BACKEND",
      false,
      ["frontend-agent"],
      false,
      "Queued. @frontend-agent takes it after the current turn.",
    ],
    ["FRONTEND", "BACKEND", true, ["designer-agent"], false, null],
  ])("to %s as %s (running %s, busy elsewhere %j)", (target, own, isRunning, busy, steered, text) => {
    const route = routeTask({
      targetRole: target,
      ownRole: own,
      running: isRunning ? running : null,
      agentsInTurn: new Set(busy),
    });
    expect(route.kind === "steer" ? route.taskId : null).toBe(target === own && isRunning ? "t-run" : null);
    expect(sentText(route, steered)).toBe(text);
  });
});

describe("agents running a turn on other devices", () => {
  let serial = 0;
  const from = (senderId: string, senderRole: string, kind: string, body: string): LanCollabMessage => {
    serial += 1;
    return {
      id: `m${serial}`,
      roomId: "r",
      senderId,
      senderName: senderId,
      senderRole,
      kind,
      body,
      createdAtMs: serial,
    };
  };
  const start = (device: string, role: string, taskId: string) =>
    from(device, role, "AGENT_CONTROL", buildControl({ action: "START", messageId: "x", taskId, createdAtMs: 1 }));
  const reply = (device: string, role: string, taskId: string) =>
    from(device, role, "AGENT", JSON.stringify({ taskId, agentName: "any", markdown: "done" }));

  it("counts a START until that device replies to its task, only for devices still in the room, never this one", () => {
    const log = [
      start("pia", "FRONTEND", "t1"),
      reply("pia", "FRONTEND", "t1"),
      start("oli", "DESIGNER", "t2"),
      // Someone else's reply with the same task id does not end Oli's turn.
      reply("pia", "FRONTEND", "t2"),
      start("gone", "REVIEWER", "t3"),
      start("me", "BACKEND", "t4"),
    ];
    expect([...agentsInTurn(log, "me", new Set(["pia", "oli", "me"]))]).toEqual(["designer-agent"]);
    // A device's newer START supersedes its older one: it runs one turn at a time.
    log.push(start("pia", "FRONTEND", "t5"), start("oli", "DESIGNER", "t6"), reply("oli", "DESIGNER", "t6"));
    expect([...agentsInTurn(log, "me", new Set(["pia", "oli"]))]).toEqual(["frontend-agent"]);
  });
});

describe("steering a running turn", () => {
  it("hands back the newest messages the turn never read, and starts over for the next turn", () => {
    const log = createSteeringLog();
    log.add("a");
    log.add("b");
    log.add("c");
    expect(log.finish(2)).toEqual(["b", "c"]);
    log.add("d");
    expect(log.finish(0)).toEqual([]);
    expect(log.finish(1)).toEqual([]);
  });

  it("tells a run refused while the agent finishes another turn from a failure", () => {
    expect(isFinishingAnotherTurn(Object.assign(new Error("busy"), { code: AGENT_BUSY_CODE }))).toBe(true);
    expect(isFinishingAnotherTurn(new Error("Collaborator task stopped."))).toBe(false);
    expect(isFinishingAnotherTurn(null)).toBe(false);
  });
});
