import { afterEach, describe, expect, it, vi } from "vitest";
import {
  APPROVAL_CONTINUATION_MARKERS,
  APPROVAL_FAILURE_MARKERS,
  approvalQueue,
  type ApprovalRunner,
  approveApproval,
  COMMAND_PENDING,
  commandResultSummary,
  DELETE_PENDING,
  FILE_ACTION_PENDING,
  isApprovalContinuation,
  proposalCallbacks,
  rejectApproval,
} from "./approvalQueue";

afterEach(() => approvalQueue.clear());

type Propose = (s: ReturnType<typeof proposalCallbacks>) => void | Promise<void>;
const fileChange: Propose = (s) => s.onProposeFileChange("/p/a.ts", "new text");
const deletion: Propose = (s) => s.onProposeDelete("/p/old.ts");
const command =
  (terminalId?: string): Propose =>
  (s) =>
    s.onProposeCommand("npm test", terminalId, "tests", "foreground");
const input =
  (terminalId?: string): Propose =>
  (s) =>
    s.onProposeTerminalInput("y", terminalId, true);

describe("proposals", () => {
  it.each([
    ["file change after file change", fileChange, fileChange, FILE_ACTION_PENDING],
    ["file change after deletion", deletion, fileChange, FILE_ACTION_PENDING],
    ["file change after a command", command(), fileChange, null],
    ["command after deletion", deletion, command("t1"), COMMAND_PENDING],
    ["command after file change", fileChange, command("t1"), COMMAND_PENDING],
    ["command for the same terminal", command("t1"), command("t1"), COMMAND_PENDING],
    ["command for the active terminal twice", command(), command(), COMMAND_PENDING],
    ["command for another terminal", command(), command("t2"), null],
    ["input for the terminal a command waits on", command("t1"), input("t1"), COMMAND_PENDING],
    ["input for another terminal", command("t1"), input("t2"), null],
    ["deletion after a command", command("t1"), deletion, DELETE_PENDING],
    ["deletion after a file change", fileChange, deletion, DELETE_PENDING],
  ])("%s", async (_label, first, second, refusal) => {
    const session = proposalCallbacks("s1");
    await first(session);
    const attempt = (async () => second(session))();
    if (refusal) await expect(attempt).rejects.toThrow(refusal);
    else await attempt;
    // Another session is never blocked.
    await second(proposalCallbacks("s2"));
  });

  it("stores the base hash the proposer gives, else the one read when the change is proposed", async () => {
    const readBaseHash = vi.fn(async (path: string) => `hash-of-${path}`);
    await proposalCallbacks("s1", { readBaseHash }).onProposeFileChange("/p/a.ts", "text");
    await proposalCallbacks("s2", { readBaseHash }).onProposeFileChange("/p/b.ts", "text", { hash: "given" });
    expect(approvalQueue.getSnapshot().map((entry) => entry.baseHash)).toEqual(["hash-of-/p/a.ts", "given"]);
    expect(readBaseHash).toHaveBeenCalledTimes(1);
  });

  it("queues nothing when the base cannot be read", async () => {
    const readBaseHash = async () => Promise.reject(new Error("No project is open"));
    await expect(proposalCallbacks("s1", { readBaseHash }).onProposeFileChange("/p/a.ts", "text")).rejects.toThrow(
      "No project is open",
    );
    expect(approvalQueue.hasPending("s1")).toBe(false);
  });

  it("queues entries with their fields, visible to subscribers", async () => {
    const listener = vi.fn();
    const unsubscribe = approvalQueue.subscribe(listener);
    proposalCallbacks("s1").onProposeCommand("npm run dev", undefined, "dev server", "background");
    await proposalCallbacks("s1").onProposeFileChange("/p/a.ts", "text", { hash: "4:1" });
    unsubscribe();
    expect(listener).toHaveBeenCalledTimes(2);
    const [run, file] = approvalQueue.forSession("s1");
    expect(file).toMatchObject({
      sessionId: "s1",
      type: "file-change",
      path: "/p/a.ts",
      content: "text",
      baseHash: "4:1",
      status: "pending",
    });
    expect(file!.id).toMatch(/^approval-\d+-[a-z0-9]+$/);
    expect(run).toMatchObject({
      type: "command",
      command: "npm run dev",
      description: "dev server",
      runMode: "background",
    });
    expect(run!.terminalId).toBeUndefined();
  });
});

function fakeRunner(overrides: Partial<ApprovalRunner> = {}) {
  const executed: Array<{ sessionId: string; message: string; status: string }> = [];
  const runner: ApprovalRunner = {
    execute: vi.fn(async (sessionId: string, message: string, status: string) => {
      executed.push({ sessionId, message, status });
    }),
    runCommand: vi.fn(async () => ({ exitCode: 0, output: "ok", terminalId: "t1" })),
    commandStateText: (cmd, result) => `[COMMAND STATE]\nCommand: ${cmd}\nExit Code: ${String(result.exitCode)}`,
    applyFileChange: vi.fn(async () => undefined),
    applyDelete: vi.fn(async () => undefined),
    sendTerminalInput: vi.fn(async () => ({ output: "continuing" })),
    setBusy: vi.fn(),
    activity: vi.fn(),
    showFinalAnswer: vi.fn(),
    ...overrides,
  };
  return { runner, executed };
}

describe("decisions", () => {
  it("applies an approved file change with its base hash and continues the task", async () => {
    const { runner, executed } = fakeRunner();
    await proposalCallbacks("s1").onProposeFileChange("/p/a.ts", "text", { hash: "4:1" });
    const [entry] = approvalQueue.forSession("s1");
    expect(await approveApproval(entry!.id, runner)).toBe(true);
    expect(runner.applyFileChange).toHaveBeenCalledWith("/p/a.ts", "text", "s1", "4:1");
    expect(runner.setBusy).toHaveBeenCalledWith("s1", "Applying approved file edit...");
    expect(executed[0]!.message).toMatch(/^\[FILE CHANGE APPROVED\]\nPath: \/p\/a\.ts\n\n/);
    expect(executed[0]!.status).toBe("Reading approved file change...");
    expect(approvalQueue.hasPending("s1")).toBe(false);
    expect(await approveApproval(entry!.id, runner)).toBe(false);
  });

  it("runs an approved command as the session's and continues with its command state", async () => {
    const { runner, executed } = fakeRunner({
      runCommand: vi.fn(async () => ({ exitCode: "RUNNING" as const, backgroundTaskId: "bg-1" })),
    });
    const owners: string[] = [];
    runner.rememberTaskOwner = (task, session) => owners.push(`${task}:${session}`);
    proposalCallbacks("s1").onProposeCommand("npm run dev", "t2", "dev server", "background");
    await approveApproval(approvalQueue.forSession("s1")[0]!.id, runner);
    expect(runner.runCommand).toHaveBeenCalledWith("npm run dev", "t2", {
      runMode: "background",
      description: "dev server",
      ownerSessionId: "s1",
    });
    expect(owners).toEqual(["bg-1:s1"]);
    expect(executed[0]).toEqual({
      sessionId: "s1",
      message: "[COMMAND STATE]\nCommand: npm run dev\nExit Code: RUNNING",
      status: "Reading terminal output...",
    });
    expect(runner.activity).toHaveBeenLastCalledWith(
      expect.objectContaining({ phase: "result", text: "Background task started." }),
    );
  });

  it("sends approved input to the running program", async () => {
    const { runner, executed } = fakeRunner();
    proposalCallbacks("s1").onProposeTerminalInput("y", "t1", true);
    await approveApproval(approvalQueue.forSession("s1")[0]!.id, runner);
    expect(runner.sendTerminalInput).toHaveBeenCalledWith("y", "t1", true);
    expect(executed[0]!.message).toMatch(/^\[TERMINAL INPUT APPROVED\]\nInput: "y"\n[\s\S]*continuing/);
  });

  it.each([
    [
      "file-change",
      fileChange,
      "applyFileChange",
      /^\[FILE CHANGE FAILED\]\nPath: \/p\/a\.ts\nError: disk full\n\nNothing changed/,
    ],
    [
      "delete",
      deletion,
      "applyDelete",
      /^\[DELETE FAILED\]\nPath: \/p\/old\.ts\nError: disk full\n\nNothing was deleted/,
    ],
    ["command", command("t1"), "runCommand", /^\[COMMAND EXECUTION FAILED\]\nCommand: npm test\nError: disk full\n\n/],
    [
      "terminal-input",
      input("t1"),
      "sendTerminalInput",
      /^\[TERMINAL INPUT FAILED\]\nInput: "y"\nError: disk full\n\n/,
    ],
  ] as const)("reports a failed %s to the agent as a continuation", async (_type, propose, failing, message) => {
    const { runner, executed } = fakeRunner({ [failing]: vi.fn(async () => Promise.reject(new Error("disk full"))) });
    await propose(proposalCallbacks("s1"));
    await approveApproval(approvalQueue.forSession("s1")[0]!.id, runner);
    expect(executed).toHaveLength(1);
    expect(executed[0]!.message).toMatch(message);
    expect(isApprovalContinuation(executed[0]!.message)).toBe(true);
    expect(runner.activity).toHaveBeenCalledWith(expect.objectContaining({ phase: "error", text: "disk full" }));
  });

  it("shows a final answer when even the failure report cannot re-enter the agent", async () => {
    const { runner } = fakeRunner({
      applyDelete: vi.fn(async () => Promise.reject(new Error("locked"))),
      execute: vi.fn(async () => Promise.reject(new Error("model offline"))),
    });
    await deletion(proposalCallbacks("s1"));
    await approveApproval(approvalQueue.forSession("s1")[0]!.id, runner);
    expect(runner.showFinalAnswer).toHaveBeenCalledWith(
      "s1",
      "Final Answer: I could not continue after the approval failure: model offline",
    );
  });

  it.each([
    [
      "command",
      command("t1"),
      /^\[COMMAND REJECTED\]\nCommand: npm test\n\n.*Do not propose it again unless the user asks\.$/s,
    ],
    [
      "file change",
      fileChange,
      /^\[FILE CHANGE REJECTED\]\nPath: \/p\/a\.ts\n\n.*not written.*Do not propose it again unless the user asks\.$/s,
    ],
    [
      "deletion",
      deletion,
      /^\[DELETE REJECTED\]\nPath: \/p\/old\.ts\n\n.*Do not propose it again unless the user asks\.$/s,
    ],
    ["input", input("t1"), /^\[TERMINAL INPUT REJECTED\]\nInput: "y"\n\n/],
  ])("rejects a %s without applying it and continues the task", async (_label, propose, message) => {
    const { runner, executed } = fakeRunner();
    await propose(proposalCallbacks("s1"));
    expect(await rejectApproval(approvalQueue.forSession("s1")[0]!.id, runner)).toBe(true);
    expect(runner.applyFileChange).not.toHaveBeenCalled();
    expect(runner.applyDelete).not.toHaveBeenCalled();
    expect(runner.runCommand).not.toHaveBeenCalled();
    expect(executed[0]!.message).toMatch(message);
    expect(executed[0]!.status).toBe("Handling rejection...");
    expect(approvalQueue.hasPending("s1")).toBe(false);
  });
});

describe("markers", () => {
  it("treats every decision marker, failures included, as a continuation", () => {
    expect(APPROVAL_FAILURE_MARKERS).toEqual([
      "[FILE CHANGE FAILED]",
      "[DELETE FAILED]",
      "[COMMAND EXECUTION FAILED]",
      "[TERMINAL INPUT FAILED]",
    ]);
    for (const marker of APPROVAL_CONTINUATION_MARKERS)
      expect(isApprovalContinuation(`  ${marker.toLowerCase()}\nPath: a`)).toBe(true);
    expect(isApprovalContinuation("Please fix [FILE CHANGE FAILED] handling")).toBe(false);
  });

  it.each([
    [{ started: false }, "Command launch was not confirmed. Inspect terminal state before retrying."],
    [{ exitCode: 2 }, "Command failed. Inspect the terminal output for details."],
    [{ status: "error", exitCode: null }, "Command failed. Inspect the terminal output for details."],
    [{ exitCode: "RUNNING" as const, backgroundTaskId: "bg-1" }, "Background task started."],
    [{ exitCode: "RUNNING" as const }, "Command is running."],
    [{ exitCode: 0 }, "Command finished."],
  ])("summarises %j", (result, summary) => {
    expect(commandResultSummary(result)).toBe(summary);
  });
});
