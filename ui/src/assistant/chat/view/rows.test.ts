import { describe, expect, it } from "vitest";
import type { PendingApproval } from "../../agent/approvals/approvalQueue";
import type { ChatSession, SessionMessage } from "../../sessions/types";
import { perfMonitor } from "../../../frame/perfMonitor";
import { approvalTexts, chatRows, createChatRows, planResultOf, type ChatRow } from "./rows";
import { orderedSessions } from "./sessionOrder";

const at = (minute: number) => new Date(Date.UTC(2026, 0, 1, 10, minute)).toISOString();
const message = (
  id: string,
  role: SessionMessage["role"],
  minute: number,
  metadata?: Record<string, unknown>,
): SessionMessage => ({
  id,
  role,
  content: id,
  timestamp: at(minute),
  ...(metadata ? { metadata } : {}),
});
const write = (id: string, minute: number) =>
  message(id, "activity", minute, { type: "tool-call", tool: "write_file", linesAdded: 2, linesDeleted: 0 });

describe("chat rows", () => {
  it("adds the running turn's activity the session lacks, once, and a working row while processing", () => {
    const messages = [message("u1", "user", 1), write("a1", 2)];
    const rows = chatRows(messages, [write("a1", 2), message("a2", "activity", 3, { type: "status" })], true);
    expect(rows.map((row) => row.key)).toEqual(["u1", "a1", "a2", "working"]);
  });

  it("marks the last answer of each file-changing turn for its card, the open turn only once it ended", () => {
    const messages = [
      message("u1", "user", 1),
      write("w1", 2),
      message("r1", "assistant", 3),
      message("r1b", "assistant", 4),
      message("u2", "user", 5),
      message("r2", "assistant", 6),
      message("u3", "user", 7),
      write("w3", 8),
      message("r3", "assistant", 9),
    ];
    const cards = (processing: boolean) =>
      chatRows(messages, [], processing).flatMap((row) =>
        row.kind === "message" && row.changedTurn ? [[row.key, row.changedTurn]] : [],
      );
    expect(cards(true)).toEqual([["r1b", { messageId: "r1b", from: Date.parse(at(1)), to: Date.parse(at(5)) }]]);
    expect(cards(false).map(([key]) => key)).toEqual(["r1b", "r3"]);
  });

  it("gives repeated ids rows of their own", () => {
    const rows = chatRows([message("x", "user", 1), message("x", "assistant", 2)], [], false);
    expect(new Set(rows.map((row) => row.key)).size).toBe(2);
  });
});

describe("chat rows kept across changes", () => {
  const answer = (id: string, minute: number, content: string) => ({ ...message(id, "assistant", minute), content });
  const turn1 = [message("u1", "user", 1), write("w1", 2), message("r1", "assistant", 3)];
  const turn2 = [message("u2", "user", 4), write("w2", 5)];
  const steps: { name: string; messages: SessionMessage[]; log?: SessionMessage[]; running: boolean }[] = [
    { name: "a session opens", messages: [...turn1, ...turn2], running: false },
    { name: "a turn starts", messages: [...turn1, ...turn2, message("u3", "user", 6)], running: true },
    {
      name: "its activity arrives in the log first",
      messages: [...turn1, ...turn2, message("u3", "user", 6)],
      log: [write("w3", 7)],
      running: true,
    },
    {
      name: "the answer streams",
      messages: [...turn1, ...turn2, message("u3", "user", 6), write("w3", 7), answer("r3", 8, "Do")],
      running: true,
    },
    {
      name: "and grows",
      messages: [...turn1, ...turn2, message("u3", "user", 6), write("w3", 7), answer("r3", 8, "Done")],
      running: true,
    },
    {
      name: "the turn ends",
      messages: [...turn1, ...turn2, message("u3", "user", 6), write("w3", 7), answer("r3", 8, "Done")],
      running: false,
    },
    {
      name: "a repeated id arrives",
      messages: [
        ...turn1,
        ...turn2,
        message("u3", "user", 6),
        write("w3", 7),
        answer("r3", 8, "Done"),
        message("u1", "user", 9),
      ],
      running: false,
    },
    { name: "a rollback cuts the second turn", messages: [...turn1, message("u2", "user", 4)], running: false },
    {
      name: "an early message changes",
      messages: [message("u0", "user", 0), ...turn1.slice(1), message("u2", "user", 4)],
      running: false,
    },
    { name: "the session is emptied", messages: [], running: false },
  ];

  it("gives what a fresh build gives at each step, and keeps the rows of messages before the first change", () => {
    const rowsOf = createChatRows();
    let before: ChatRow[] = [];
    for (const step of steps) {
      // Each step is a new snapshot; unchanged messages are the same objects, as the controller keeps them.
      const known = new Map(
        before.flatMap((row) => (row.kind === "message" ? [[row.message.id + row.message.content, row.message]] : [])),
      );
      const messages = step.messages.map((entry) => known.get(entry.id + entry.content) ?? entry);
      const log = (step.log ?? []).map((entry) => known.get(entry.id + entry.content) ?? entry);
      const rows = rowsOf(messages, log, step.running);
      expect(rows, step.name).toEqual(chatRows(messages, log, step.running));
      const firstChange = rows.findIndex(
        (row, index) =>
          row.kind !== "message" ||
          before[index]?.kind !== "message" ||
          (before[index] as typeof row).message !== row.message,
      );
      rows.slice(0, firstChange === -1 ? rows.length : firstChange).forEach((row, index) => {
        const old = before[index]!;
        if (
          row.kind === "message" &&
          old.kind === "message" &&
          old.changedTurn?.to === row.changedTurn?.to &&
          old.changedTurn?.messageId === row.changedTurn?.messageId
        ) {
          expect(row, `${step.name}: row ${row.key}`).toBe(old);
        }
      });
      before = rows;
    }
  });
  it('measures each regrouping as "thoughtStream.groupToolActivity", over the messages scanned again', () => {
    perfMonitor.setRecording(true);
    perfMonitor.clear();
    try {
      const rowsOf = createChatRows();
      const opened = [...turn1, ...turn2];
      rowsOf(opened, [], false);
      rowsOf(opened, [], false);
      rowsOf([...opened, message("u3", "user", 6), write("w3", 7), answer("r3", 8, "Done")], [], false);
      const grouped = perfMonitor.getMetrics().filter((entry) => entry.label === "thoughtStream.groupToolActivity");
      // Nothing changed the second time; the third scans from the second turn, and the first keeps its card.
      expect(grouped.map((entry) => entry.detail)).toEqual([
        { messages: 5, turns: 1 },
        { messages: 5, turns: 2 },
      ]);
    } finally {
      perfMonitor.setRecording(false);
      perfMonitor.clear();
    }
  });
});

describe("approval card texts", () => {
  const approval = (fields: Partial<PendingApproval>): PendingApproval => ({
    id: "a",
    sessionId: "s",
    type: "command",
    status: "pending",
    ...fields,
  });
  it.each([
    [approval({ type: "command", command: "npm test" }), "Allow command?", "Run", "Run command", "npm test"],
    [
      approval({ type: "file-change", path: "/p/src/a.ts", content: "x" }),
      "Allow file edit?",
      "Allow",
      "Allow file edit",
      "/p/src/a.ts",
    ],
    [approval({ type: "delete", path: "/p/old.txt" }), "Allow deletion?", "Delete", "Delete file", "/p/old.txt"],
    [
      approval({ type: "terminal-input", input: "y\n" }),
      "Allow terminal input?",
      "Send",
      "Send input to the running program",
      '"y\\n"',
    ],
  ])("%#: %s", (entry, title, confirm, confirmTitle, subject) => {
    expect(approvalTexts(entry)).toMatchObject({ title, confirm, confirmTitle, subject });
  });
});

describe("plan results and the chat list order", () => {
  it("reads a plan result only when it names the plan's file", () => {
    expect(
      planResultOf(
        message("r", "assistant", 1, { projectPlan: { kind: "updated", path: "/p/plan.md", revision: "2" } }),
      ),
    ).toEqual({
      title: "Project plan",
      path: "/p/plan.md",
      status: "draft",
      kind: "updated",
    });
    expect(planResultOf(message("r", "assistant", 1, { projectPlan: { title: "No file" } }))).toBeNull();
  });

  it("puts pinned chats first, then the most recently updated", () => {
    const session = (id: string, minute: number, pinned?: boolean): ChatSession => ({
      id,
      title: id,
      updatedAt: at(minute),
      messages: [],
      pinned,
    });
    const order = orderedSessions([
      session("old", 1),
      session("pinned-old", 0, true),
      session("new", 9),
      session("pinned-new", 5, true),
    ]);
    expect(order.map((entry) => entry.id)).toEqual(["pinned-new", "pinned-old", "new", "old"]);
  });
});
