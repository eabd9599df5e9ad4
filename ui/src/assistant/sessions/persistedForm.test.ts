import { describe, expect, it } from "vitest";
import { persistMessages, persistSession } from "./persistedForm";
import type { ChatSession, SessionMessage } from "./types";

let clock = 0;
function message(role: SessionMessage["role"], content: string, metadata?: Record<string, unknown>): SessionMessage {
  clock += 1;
  return {
    id: `m${clock}`,
    role,
    content,
    timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, clock)).toISOString(),
    metadata,
  };
}
const user = (text = "please fix the build") => message("user", text);
const activity = (content: string, metadata?: Record<string, unknown>) => message("activity", content, metadata);
const command = (cmd: string) =>
  activity("Calling run_command", { type: "tool-call", tool: "run_command", args: { command: cmd } });

describe("persisted message form", () => {
  it("shortens bulky tool arguments at any depth, and only those keys above 500 characters", () => {
    const [kept] = persistMessages([
      activity("Calling write_file", {
        tool: "write_file",
        args: {
          content: "x".repeat(600),
          path: "y".repeat(600),
          edits: [{ replacementContent: "z".repeat(501), targetContent: "t".repeat(400) }],
        },
      }),
    ]);
    expect(kept!.metadata!.args).toEqual({
      content: "[large content omitted from persisted activity; 600 chars]",
      path: "y".repeat(600),
      edits: [
        {
          replacementContent: "[large replacementContent omitted from persisted activity; 501 chars]",
          targetContent: "t".repeat(400),
        },
      ],
    });
    // A user message's metadata is not an activity's arguments.
    const [plain] = persistMessages([message("user", "hi", { args: { content: "x".repeat(600) } })]);
    expect((plain!.metadata!.args as { content: string }).content).toHaveLength(600);
  });

  it("keeps only the identity of attached images and documents", () => {
    const [kept] = persistMessages([
      message("user", "look", {
        attachedImages: [
          {
            id: "i",
            attachmentId: "a",
            name: "n.png",
            type: "image/png",
            size: 3,
            path: "/p",
            previewDataUrl: "data:x",
            dataUrl: "data:big",
          },
        ],
        attachedDocuments: [
          {
            id: "d",
            attachmentId: "b",
            name: "n.pdf",
            type: "application/pdf",
            size: 4,
            path: "/q",
            content: "long",
            previewDataUrl: "data:y",
          },
        ],
      }),
    ]);
    expect(kept!.metadata).toEqual({
      attachedImages: [
        { id: "i", attachmentId: "a", name: "n.png", type: "image/png", size: 3, path: "/p", previewDataUrl: "data:x" },
      ],
      attachedDocuments: [{ id: "d", attachmentId: "b", name: "n.pdf", type: "application/pdf", size: 4, path: "/q" }],
    });
  });

  it.each([
    ["a closed-turn marker in any case", message("assistant", "  [tovrane_INTERNAL_turn_closed]\n")],
    ["an audit", activity("audit", { type: "agent-audit" })],
    ["a progress note", activity("thinking", { type: "assistant-progress" })],
    ["an approval wait", activity("waiting", { type: "awaiting-approval" })],
    ["the structure notice", activity("Analyzing project structure...")],
    ["an approval prompt", activity("Awaiting user approval for write_file")],
  ])("drops %s", (_, dropped) => {
    const kept = persistMessages([user(), dropped]);
    expect(kept.map((entry) => entry.id)).not.toContain(dropped.id);
    expect(kept).toHaveLength(1);
  });

  it("drops a compaction that follows another across activities, and all of them when no user message is left", () => {
    const first = activity("compacted", { compaction: true });
    const between = activity("Calling read_file", { tool: "read_file" });
    const second = activity("compacted again", { type: "context-compaction" });
    const answer = message("assistant", "done");
    const third = activity("compacted after an answer", { compaction: true });
    const ask = user();
    expect(persistMessages([ask, first, between, second, answer, third]).map((entry) => entry.id)).toEqual([
      ask.id,
      first.id,
      between.id,
      answer.id,
      third.id,
    ]);
    expect(persistMessages([first, between, answer]).map((entry) => entry.id)).toEqual([between.id, answer.id]);
  });

  it("folds command follow-ups into the newest earlier call of that command", () => {
    const build = command("npm run build");
    const test = command("npm test");
    const approved = activity("Running approved command: npm run build");
    const result = activity("Command result (2):\nerror TS2304", {
      tool: "run_command",
      args: { command: "npm run build" },
    });
    const rejected = activity("[COMMAND REJECTED] The user declined.\nCommand: npm test");
    const running = command("npm start");
    const stillRunning = activity("Command result (RUNNING):\nlistening", {
      tool: "run_command",
      args: { command: "npm start" },
    });
    const kept = persistMessages([user(), build, test, approved, result, rejected, running, stillRunning]);
    expect(kept.map((entry) => entry.id)).toEqual([kept[0]!.id, build.id, test.id, running.id]);
    expect(kept[1]!.metadata).toMatchObject({
      approvalStatus: "approved",
      isRunning: false,
      exitCode: 2,
      result: "error TS2304",
      detail: "error TS2304",
    });
    expect(kept[1]!.timestamp).toBe(result.timestamp);
    expect(kept[2]!.metadata).toMatchObject({ approvalStatus: "rejected", rejected: true, result: rejected.content });
    expect(kept[3]!.metadata).toMatchObject({ approvalStatus: "approved", isRunning: true, exitCode: "RUNNING" });
  });

  it("keeps a follow-up with no command to fold into", () => {
    const lone = activity("Running approved command: ls");
    expect(persistMessages([user(), lone])).toContain(lone);
  });

  it("keeps the 30 newest background tasks with the last 4000 characters of output", () => {
    const session: ChatSession = {
      id: "s",
      title: "t",
      updatedAt: new Date().toISOString(),
      messages: [],
      backgroundTasks: Array.from({ length: 35 }, (_, index) => ({
        id: `t${index}`,
        command: "c",
        status: "done",
        lastOutput: `${"a".repeat(5000)}END${index}`,
      })),
    };
    const tasks = persistSession(session).backgroundTasks!;
    expect(tasks.map((task) => task.id)).toEqual(Array.from({ length: 30 }, (_, index) => `t${index}`));
    expect(tasks[0]!.lastOutput).toHaveLength(4000);
    expect(tasks[0]!.lastOutput!.endsWith("END0")).toBe(true);
  });
});
