import { describe, expect, it } from "vitest";
import type { PendingApproval } from "../../agent/approvals/approvalQueue";
import type { ChatSession, SessionMessage } from "../../sessions/types";
import { approvalTexts, chatRows, planResultOf } from "./rows";
import { orderedSessions } from "./sessionOrder";

const at = (minute: number) => new Date(Date.UTC(2026, 0, 1, 10, minute)).toISOString();
const message = (id: string, role: SessionMessage["role"], minute: number, metadata?: Record<string, unknown>): SessionMessage => ({
  id,
  role,
  content: id,
  timestamp: at(minute),
  ...(metadata ? { metadata } : {}),
});
const write = (id: string, minute: number) => message(id, "activity", minute, { type: "tool-call", tool: "write_file", linesAdded: 2, linesDeleted: 0 });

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
      chatRows(messages, [], processing).flatMap((row) => (row.kind === "message" && row.changedTurn ? [[row.key, row.changedTurn]] : []));
    expect(cards(true)).toEqual([["r1b", { messageId: "r1b", from: Date.parse(at(1)), to: Date.parse(at(5)) }]]);
    expect(cards(false).map(([key]) => key)).toEqual(["r1b", "r3"]);
  });

  it("gives repeated ids rows of their own", () => {
    const rows = chatRows([message("x", "user", 1), message("x", "assistant", 2)], [], false);
    expect(new Set(rows.map((row) => row.key)).size).toBe(2);
  });
});

describe("approval card texts", () => {
  const approval = (fields: Partial<PendingApproval>): PendingApproval => ({ id: "a", sessionId: "s", type: "command", status: "pending", ...fields });
  it.each([
    [approval({ type: "command", command: "npm test" }), "Allow command?", "Run", "Run command", "npm test"],
    [approval({ type: "file-change", path: "/p/src/a.ts", content: "x" }), "Allow file edit?", "Allow", "Allow file edit", "/p/src/a.ts"],
    [approval({ type: "delete", path: "/p/old.txt" }), "Allow deletion?", "Delete", "Delete file", "/p/old.txt"],
    [approval({ type: "terminal-input", input: "y\n" }), "Allow terminal input?", "Send", "Send input to the running program", '"y\\n"'],
  ])("%#: %s", (entry, title, confirm, confirmTitle, subject) => {
    expect(approvalTexts(entry)).toMatchObject({ title, confirm, confirmTitle, subject });
  });
});

describe("plan results and the chat list order", () => {
  it("reads a plan result only when it names the plan's file", () => {
    expect(planResultOf(message("r", "assistant", 1, { projectPlan: { kind: "updated", path: "/p/plan.md", revision: "2" } }))).toEqual({
      title: "Project plan",
      path: "/p/plan.md",
      status: "draft",
      kind: "updated",
    });
    expect(planResultOf(message("r", "assistant", 1, { projectPlan: { title: "No file" } }))).toBeNull();
  });

  it("puts pinned chats first, then the most recently updated", () => {
    const session = (id: string, minute: number, pinned?: boolean): ChatSession => ({ id, title: id, updatedAt: at(minute), messages: [], pinned });
    const order = orderedSessions([session("old", 1), session("pinned-old", 0, true), session("new", 9), session("pinned-new", 5, true)]);
    expect(order.map((entry) => entry.id)).toEqual(["pinned-new", "pinned-old", "new", "old"]);
  });
});
