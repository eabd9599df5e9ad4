import { describe, expect, it } from "vitest";
import type { LanCollabMessage } from "../invoke/generated/contract";
import { clampPercent, compact, readContextRecord, roomHistory } from "./roomContext";
import { buildHumanBody } from "./roomBodies";
import {
  answeredTask,
  buildControl,
  buildTask,
  findAttachment,
  keyOf,
  readTask,
  replyReferenceTo,
  replyText,
  supersededReplies,
  targetOf,
  tasksRunningElsewhere,
  waitingTasks,
  withdrawals,
} from "./roomTasks";

let serial = 0;
const message = (change: Partial<LanCollabMessage>): LanCollabMessage => {
  serial += 1;
  return {
    id: `m${serial}`,
    roomId: "r",
    senderId: "peer",
    senderName: "Pia",
    senderRole: "FRONTEND",
    kind: "HUMAN",
    body: "",
    createdAtMs: serial,
    ...change,
  };
};
const task = (taskId: string, targetRole: string, text = "add a health check") =>
  message({
    kind: "AGENT_TASK",
    body: buildTask({
      taskId,
      message: text,
      targetRole,
      senderRole: "FRONTEND",
      senderName: "Pia",
      leadRole: "FRONTEND",
      modelId: "",
      modelLabel: "",
      branchName: "",
      remoteUrl: "",
      createdAtMs: 1,
    }),
  });
const reply = (taskId: string, sender: string, extra: Record<string, unknown> = {}) =>
  message({
    kind: "AGENT",
    senderId: sender,
    senderRole: "BACKEND",
    body: JSON.stringify({ taskId, agentName: "backend-agent", agentRole: "BACKEND", markdown: "done", ...extra }),
  });
const control = (record: Parameters<typeof buildControl>[0], sender = "peer") =>
  message({ kind: "AGENT_CONTROL", senderId: sender, body: buildControl(record) });

describe("tasks waiting for this member's word", () => {
  it("a task for this role waits until it is handled here or answered; others' tasks never do", () => {
    const mine = task("t1", "BACKEND");
    const theirs = task("t2", "DESIGNER");
    const answered = task("t3", "BACKEND");
    const withdrawn = task("t4", "BACKEND");
    const log = [
      mine,
      theirs,
      answered,
      reply("t3", "me"),
      withdrawn,
      control({ action: "DELETE", messageId: withdrawn.id, createdAtMs: 1 }),
    ];
    const ids = (handled: string[]) =>
      waitingTasks(log, "BACKEND", "me", new Set(handled), 100).map((card) => card.task.taskId);
    expect(ids([])).toEqual(["t1"]);
    expect(ids([keyOf(mine)])).toEqual([]);
    // Handled is by sender and id: a member's task reusing the id still waits, and hides none.
    const reused = { ...task("t5", "BACKEND"), id: mine.id, senderId: "eve" };
    expect(
      waitingTasks([reused, ...log], "BACKEND", "me", new Set([keyOf(mine)]), 100).map((card) => [
        card.message.senderId,
        card.task.taskId,
      ]),
    ).toEqual([["eve", "t5"]]);
  });

  it("a peer's request to run a reply again asks again, and only for this device's own failed or stopped reply", () => {
    const original = task("t1", "BACKEND");
    const failed = reply("t1", "me", { failed: true });
    // A reply that did not fail or stop is not run again (another task's, so it replaces nothing).
    const fine = reply("t2", "me");
    const foreign = reply("t1", "other", { stopped: true });
    const now = Date.now();
    const resume = (target: LanCollabMessage, createdAtMs = now) =>
      control({ action: "RESUME", messageId: target.id, taskId: "t1", mode: "retry", requestedBy: "Pia", createdAtMs });
    const asks = [resume(failed), resume(fine), resume(foreign), resume(failed, now - 7 * 3600 * 1000)];
    const log = [original, failed, fine, foreign, ...asks];
    const ran = new Set([keyOf(original)]);
    const cards = waitingTasks(log, "BACKEND", "me", ran, now);
    expect(cards).toHaveLength(1);
    expect(cards[0]).toMatchObject({
      message: { id: original.id, senderId: original.senderId },
      task: { taskId: "t1" },
      resume: { mode: "retry", requestedBy: "Pia", controlId: keyOf(asks[0]!) },
    });
    // Once the user answered that request, it stops asking.
    expect(waitingTasks(log, "BACKEND", "me", new Set([keyOf(original), keyOf(asks[0]!)]), now)).toEqual([]);
    // Once a later run of the task took the failed reply over, a second ask for it runs nothing.
    const rerun = control({ action: "START", messageId: original.id, taskId: "t1", createdAtMs: now }, "me");
    expect(waitingTasks([...log, rerun], "BACKEND", "me", ran, now)).toEqual([]);
    // A RESUME naming another device's message of the same id is not this device's reply.
    const twin = { ...reply("t1", "other", { failed: true }), id: failed.id };
    expect(waitingTasks([original, twin, asks[0]!], "BACKEND", "me", ran, now)).toEqual([]);
  });

  it("a request to run a reply again runs the task run here, though another sender's task reuses its ids", () => {
    const original = task("t1", "BACKEND");
    // Eve's task carries the same message id and task id, dated before it.
    const swapped = { ...task("t1", "BACKEND"), id: original.id, senderId: "eve", createdAtMs: 0 };
    const failed = reply("t1", "me", { failed: true });
    const ask = control({ action: "RESUME", messageId: failed.id, taskId: "t1", mode: "retry", createdAtMs: 1 });
    const log = [swapped, original, failed, ask];
    const resumed = (handled: string[]) =>
      waitingTasks(log, "BACKEND", "me", new Set(handled), 2)
        .filter((card) => card.resume)
        .map((card) => card.message.senderId);
    expect(resumed([keyOf(original)])).toEqual([original.senderId]);
    // Without the record of the run, two senders' tasks of that id name neither.
    expect(resumed([])).toEqual([]);
    expect(answeredTask([original, failed], "t1", new Set(), () => false)).toBe(original);
  });

  it("an attachment is the task's own first; an id that several senders use elsewhere names none", () => {
    const file = (id: string, content: string) => ({
      id,
      name: "a.txt",
      kind: "document" as const,
      mimeType: "text/plain",
      size: 1,
      content,
    });
    const human = (sender: string, attachments: ReturnType<typeof file>[]) =>
      message({ kind: "HUMAN", senderId: sender, body: buildHumanBody("see", undefined, attachments) });
    const shared = human("peer", [file("att-1", "from peer")]);
    const planted = human("eve", [file("att-1", "from eve")]);
    const only = human("peer", [file("att-2", "only one")]);
    const ask = {
      ...task("t1", "BACKEND"),
      body: JSON.stringify({ ...JSON.parse(task("t1", "BACKEND").body), attachments: [file("att-3", "own")] }),
    };
    const twin = { ...human("eve", [file("att-3", "twin")]), id: ask.id };
    const log = [twin, shared, planted, only, ask];
    const content = (id: string) => findAttachment(log, ask, id)?.content ?? null;
    expect([content("att-3"), content("att-2"), content("att-1"), content("att-9")]).toEqual([
      "own",
      "only one",
      null,
      null,
    ]);
  });

  it("targets, reply texts", () => {
    expect(targetOf("@backend-agent please, cc @designer", "FRONTEND")).toEqual({ role: "BACKEND", explicit: true });
    expect(targetOf("@someone hi", "FRONTEND")).toEqual({ role: "FRONTEND", explicit: false });
    expect(replyText("[Backend]: All set. ")).toBe("All set.");
    expect(replyText("  ")).toBe("Finished the request, but did not return a written update.");
    expect(replyText("x".repeat(16001))).toMatch(/x{16000}\n\n\[Long response shortened for the team room\.\]$/);
  });
});

describe("withdrawing and restoring", () => {
  // Host "H"; members "A" and "B". Each row: the records in order, who sent each, and whether A's line is withdrawn after.
  const line = message({ senderId: "A", body: "A's line" });
  const del = (sender: string) => control({ action: "DELETE", messageId: line.id, createdAtMs: 1 }, sender);
  const restore = (sender: string) =>
    control({ action: "RESTORE", messageId: line.id, taskId: "", createdAtMs: 2 }, sender);
  it.each([
    ["the owner withdraws its own line", [del("A")], "A"],
    ["another member cannot withdraw it", [del("B")], null],
    ["the host withdraws any line", [del("H")], "H"],
    ["the owner restores its own withdrawal", [del("A"), restore("A")], null],
    ["the owner cannot undo the host's withdrawal", [del("H"), restore("A")], "H"],
    ["the host's withdrawal stands over the owner's own", [del("A"), del("H"), restore("A")], "H"],
    ["the host undoes the owner's withdrawal", [del("A"), restore("H")], null],
    ["another member's restore counts for nothing", [del("A"), restore("B")], "A"],
  ])("%s", (_name, records, by) => {
    expect(withdrawals([line, ...records], "H").get(`A\u0000${line.id}`) ?? null).toBe(by);
  });
});

describe("runs of a task across devices", () => {
  it("a later run on the same device supersedes a failed reply; only a later reply replaces it", () => {
    const failed = reply("t1", "dev", { failed: true });
    const start = control({ action: "START", messageId: "task", taskId: "t1", createdAtMs: 5 }, "dev");
    const again = reply("t1", "dev");
    const elsewhere = control({ action: "START", messageId: "task", taskId: "t1", createdAtMs: 5 }, "other");
    const key = `dev\u0000${failed.id}`;
    expect(supersededReplies([failed, elsewhere]).has(key)).toBe(false);
    expect(supersededReplies([failed, { ...start, createdAtMs: failed.createdAtMs + 1 }]).has(key)).toBe(true);
    expect(supersededReplies([failed, start], { repliedOnly: true }).has(key)).toBe(false);
    expect(supersededReplies([failed, again], { repliedOnly: true }).has(key)).toBe(true);
  });

  it("a teammate's task runs from its START until that device's reply", () => {
    const job = task("t1", "BACKEND");
    const start = control({ action: "START", messageId: job.id, taskId: "t1", createdAtMs: 1 }, "dev");
    expect([...tasksRunningElsewhere([job, start], "me")]).toEqual([[job.id, "t1"]]);
    expect(tasksRunningElsewhere([job, start], "dev").size).toBe(0);
    expect(tasksRunningElsewhere([job, start, reply("t1", "other")], "me").size).toBe(1);
    expect(tasksRunningElsewhere([job, start, reply("t1", "dev", { stopped: true })], "me").size).toBe(0);
  });
});

describe("replies and the task record", () => {
  it("a reply to a task carries its target; to a person's message, none", () => {
    const job = task("t1", "BACKEND", "x".repeat(400));
    expect(replyReferenceTo(job)).toEqual({
      messageId: job.id,
      senderLabel: "Pia",
      excerpt: "x".repeat(280),
      targetAgent: "backend-agent",
      targetRole: "BACKEND",
    });
    const answer = reply("t1", "dev");
    expect(replyReferenceTo(answer)).toMatchObject({ senderLabel: "@backend-agent", targetRole: "BACKEND" });
    const plain = message({ body: "hello" });
    expect(replyReferenceTo(plain)).toEqual({ messageId: plain.id, senderLabel: "Pia", excerpt: "hello" });
    // A peer's reply naming a role that is none carries no target.
    const odd = message({
      kind: "AGENT",
      body: JSON.stringify({ taskId: "t", agentName: "x-agent", agentRole: "ROOT", markdown: "hi" }),
    });
    expect(replyReferenceTo(odd).targetRole).toBeUndefined();
  });

  it("reading a task keeps how it was routed, its reply and its hand-off fields", () => {
    const body = buildTask({
      taskId: "t9",
      message: "go",
      replyTo: { messageId: "m1", senderLabel: "Pia", excerpt: "hi", targetRole: "BACKEND" },
      targetRole: "BACKEND",
      senderRole: "FRONTEND",
      senderName: "Pia",
      leadRole: "FRONTEND",
      modelId: "m",
      modelLabel: "M",
      branchName: "main",
      remoteUrl: "",
      routedBy: "agent",
      createdAtMs: 3,
      hop: 2,
      chainId: "t1",
    });
    expect(Object.keys(JSON.parse(body)).slice(0, 3)).toEqual(["taskId", "message", "replyTo"]);
    const read = readTask({ kind: "AGENT_TASK", body });
    expect(read).toMatchObject({ routedBy: "agent", hop: 2, chainId: "t1", replyTo: { messageId: "m1" } });
    const odd = readTask({ kind: "AGENT_TASK", body: body.replace('"agent"', '"boss"') });
    expect(odd?.routedBy).toBeUndefined();
  });
});

describe("room context", () => {
  const viewer = { id: "me", name: "Me" };
  it("takes the last 60 messages before the task, without control and system messages", () => {
    const log: LanCollabMessage[] = [];
    for (let index = 0; index < 100; index += 1) {
      log.push(message({ body: `n${index}`, senderName: index % 2 ? "Pia" : "Oli" }));
      log.push(message({ kind: "SYSTEM", body: "joined" }));
    }
    const ask = task("t1", "BACKEND");
    log.push(ask, message({ body: "after" }));
    const turns = roomHistory("backend-agent", log, ask, {}, viewer);
    expect(turns).toHaveLength(1);
    const text = turns[0]!.text;
    expect(text.startsWith("Oli (Frontend):\nn40")).toBe(true);
    expect(text).toContain("Pia (Frontend):\nn99");
    expect(text).not.toContain("joined");
    expect(text).not.toContain("after");
  });

  it("only this device's own replies become the agent's turns", () => {
    const log = [message({ body: "first" }), reply("t0", "me"), reply("t0", "peer"), message({ body: "again" })];
    const turns = roomHistory("backend-agent", log, { id: "absent", senderId: "" }, {}, viewer);
    expect(turns.map((turn) => turn.role)).toEqual(["user", "assistant", "user"]);
    expect(turns[2]!.text).toContain("@backend-agent (Backend agent, ran on Pia's device)");
  });

  it("a teammate's reply names its addressee, with its intent", () => {
    const to = (addressedTo: unknown) =>
      roomHistory(
        "frontend-agent",
        [reply("t0", "peer", { addressedTo })],
        { id: "absent", senderId: "" },
        {},
        viewer,
      )[0]!.text;
    expect(to({ kind: "human", name: "Oli", intent: "review" })).toContain(
      "@backend-agent (Backend agent, ran on Pia's device) → Oli (review):",
    );
    expect(to({ kind: "agent", name: "frontend-agent" })).toContain("→ @frontend-agent:");
    expect(to("everyone")).toContain("device):\n");
  });

  it("compacting twice keeps at most 3,000 characters of the first digest", () => {
    const first = Array.from({ length: 40 }, (_, index) => message({ body: `${index} ${"w".repeat(300)}` }));
    const once = compact(first, {}, 1)!;
    expect(once.messageCount).toBe(40);
    const more = [...first, message({ body: "x" }), message({ body: "y" })];
    const twice = compact(more, { compaction: once }, 2)!;
    expect(twice.messageCount).toBe(42);
    const before = twice.summary.split("\n\n")[0]!;
    expect(before.startsWith("Before that:\n")).toBe(true);
    expect(before.length).toBeLessThanOrEqual("Before that:\n".length + 3000);
    expect(twice.summary.length).toBeLessThanOrEqual(9000 + 200);
    expect(compact(more, { compaction: twice }, 3)).toBeNull();
    const turns = roomHistory("backend-agent", more, { id: "absent", senderId: "" }, { compaction: twice }, viewer);
    expect(turns[0]!.text).toMatch(/^\[Earlier room conversation, compacted 1970-01-01T00:00:00\.002Z\]\n/);
  });

  it.each([
    [95, 80],
    [10, 20],
    [42.4, 42],
    ["50", undefined],
  ])("a threshold of %s reads as %s", (stored, read) => {
    expect(clampPercent(stored)).toBe(read);
    const storage = { getItem: () => JSON.stringify({ percent: stored }) };
    expect(readContextRecord("wlan:r", storage).percent).toBe(read);
  });
});
