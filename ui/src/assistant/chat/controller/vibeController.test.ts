// The controller driven through a real agent over a scripted model client;
// the session files are replaced by a recorder.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PellaroAgentOptions } from "../../agent/PellaroAgent";
import type { TerminalSessionsForAgent } from "../../agent/terminalTools";
import { clearBackgroundDeliveries } from "../../agent/terminalTools/background";
import type { BackgroundTaskRecord as LiveTask } from "../../agent/toolTypes";
import { approvalQueue, proposeFileChange } from "../../agent/approvals";
import {
  call,
  finalAnswer,
  held,
  lastUserText,
  ScriptedClient,
  scriptedConfig,
  type Step,
} from "../../agent/testHelpers";
import { createSessionStore, CANCELLED_TURN_TEXT, type ChatSession } from "../../sessions";
import type { SessionFiles } from "../../sessions/sessionFiles";
import type { OutcomeNotifier } from "../recovery";
import { contentText } from "../../models/historyDigest";
import type { CatalogModel } from "../../models/catalog";
import { createVibeController, type VibeController, type VibeControllerOptions } from "./vibeController";
import { DiskShell } from "../../../testing/diskShell.mjs";
import type { ImplementationRun } from "../../memory/implementationMemory";
import { projectDataFolder } from "../../storage/projectData";
import { pathExists, readTextFile, writeTextFileAtomically } from "../../../invoke/services";

interface Setup {
  controller: VibeController;
  client: ScriptedClient;
  notices: string[];
  applied: { path: string; sessionId: string }[];
}

let current: Setup | null = null;

interface SetupOptions {
  projectPath?: string | null;
  terminals?: TerminalSessionsForAgent | null;
  controller?: Partial<VibeControllerOptions>;
  agent?: Partial<PellaroAgentOptions>;
}

async function setup(
  steps: Step[],
  handlers: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {},
  extra: SetupOptions = {},
): Promise<Setup> {
  const client = new ScriptedClient(steps);
  const notices: string[] = [];
  const applied: Setup["applied"] = [];
  const files = {
    readAll: async () => [] as ChatSession[],
    write: async () => null,
    remove: async () => undefined,
  } as unknown as SessionFiles;
  const store = createSessionStore({ project: "/p", files, activeModel: () => undefined, readiness: () => "none" });
  const notifier: OutcomeNotifier = {
    completed: (session, serial) => notices.push(`completed ${session} ${serial}`),
    failed: (session, serial) => notices.push(`failed ${session} ${serial}`),
  };
  const controller = createVibeController({
    projectPath: extra.projectPath ?? null,
    store,
    host: {
      terminals: () => extra.terminals ?? null,
      applyFileChange: async (path, _content, options) => void applied.push({ path, sessionId: options.sessionId }),
      applyDelete: async () => undefined,
      revertSessionSince: async () => ({ reverted: [], skipped: [] }) as never,
    },
    agentOptions: {
      createClient: () => client,
      probeLocalWindow: false,
      toolHandlers: handlers,
      initialContextIo: {
        listItems: async () => [],
        filterPaths: async (paths) => paths,
        validatePath: async (path) => path,
        readText: async () => "",
      },
      ...extra.agent,
    },
    resolveConfig: () => scriptedConfig(),
    notifier,
    titlesEnabled: () => false,
    batchMs: 5,
    eventTarget: null,
    ...extra.controller,
  });
  await controller.load();
  current = { controller, client, notices, applied };
  return current;
}

const api = (setup: Setup) => setup.controller.getSnapshot();
const roles = (setup: Setup) => api(setup).messages.map((message) => `${message.role}:${message.metadata?.type ?? ""}`);

beforeEach(() => {
  approvalQueue.clear();
  clearBackgroundDeliveries();
});
afterEach(() => {
  current?.controller.dispose();
  current = null;
});

describe("a turn", () => {
  it("shows the tool call with its result's change counts, then the answer taking the turn's activity", async () => {
    const setupResult = await setup([call("git_status"), finalAnswer("All good.")], {
      git_status: async () => "M a.ts (+3 -1)",
    });
    await api(setupResult).executeVibe("Look at a.ts");
    const snapshot = api(setupResult);
    expect(roles(setupResult)).toEqual(["assistant:", "user:", "activity:tool-call", "assistant:"]);
    const callEntry = snapshot.messages[2]!;
    expect(callEntry.metadata).toMatchObject({
      tool: "git_status",
      result: "M a.ts (+3 -1)",
      linesAdded: 3,
      linesDeleted: 1,
    });
    expect(snapshot.messages[3]!.content).toBe("All good.");
    expect(snapshot.messages[3]!.metadata?.audit).toBeDefined();
    expect(snapshot.activityLog.map((entry) => entry.id)).toEqual([callEntry.id]);
    expect(snapshot.statusMessage).toBe("Done");
    expect(snapshot.isProcessing).toBe(false);
    expect(setupResult.notices).toEqual([`completed ${snapshot.currentSessionId} 1`]);
    // Ids carry a random part beside the time.
    expect(snapshot.messages[1]!.id).toMatch(/^\d+-[a-z0-9]{8}$/);
  });

  it("sends the first typed request of a freshly opened project once, without a closed-turn marker", async () => {
    const setupResult = await setup([finalAnswer("Hello.")]);
    await api(setupResult).executeVibe("Add a README");
    const sent = setupResult.client.requests[0]!.history.map((message) => contentText(message.content));
    expect(sent.filter((text) => text.includes("Add a README"))).toHaveLength(1);
    expect(sent.some((text) => text.includes("[TOVRANE_INTERNAL_TURN_CLOSED]"))).toBe(false);
    expect(api(setupResult).messages.filter((message) => message.role === "user")).toHaveLength(1);
  });

  it("gathers a run's reasoning into one entry, each model call's part after a blank line", async () => {
    const setupResult = await setup(
      [
        ({ options }) => {
          options.onReasoningDelta?.("First idea.\n\n");
          options.onReasoningDelta?.("More");
          return call("git_status");
        },
        ({ options }) => {
          options.onReasoningDelta?.("Second call");
          return finalAnswer("Clean tree.");
        },
      ],
      { git_status: async () => "nothing to commit" },
    );
    await api(setupResult).executeVibe("Is the tree clean?");
    expect(roles(setupResult)).toEqual([
      "assistant:",
      "user:",
      "activity:provider-reasoning",
      "activity:tool-call",
      "assistant:",
    ]);
    expect(api(setupResult).messages[2]!.content).toBe("First idea.\n\nMore\n\nSecond call");
  });

  it("reports a failure once as a retryable message, pauses the queue, and a retry counts its attempt", async () => {
    const setupResult = await setup([
      new Error("Request failed with status 503"),
      new Error("Request failed with status 503"),
      finalAnswer("Recovered."),
    ]);
    await api(setupResult).executeVibe("Build it");
    let snapshot = api(setupResult);
    const failure = snapshot.messages[snapshot.messages.length - 1]!;
    expect(failure.content).toBe("A temporary server issue interrupted this task. Please try again in a moment.");
    expect(failure.metadata).toMatchObject({ type: "request-error", retrySource: "agent-turn", retryAttempt: 0 });
    expect(snapshot.statusMessage).toBe("Error");
    expect(snapshot.queueControls.paused).toBe(true);
    expect(setupResult.notices).toEqual([`failed ${snapshot.currentSessionId} 1`]);

    expect(await snapshot.retryInterruptedTurn(failure.id)).toBe(false);
    snapshot = api(setupResult);
    const second = snapshot.messages[snapshot.messages.length - 1]!;
    expect(second.id).toMatch(/-retry-error$/);
    expect(second.metadata).toMatchObject({ retrySource: "agent-turn", retryAttempt: 1 });
    expect(snapshot.messages.filter((message) => message.metadata?.type === "request-error")).toHaveLength(1);
    expect(lastUserText(setupResult.client.requests[1]!)).toContain("[The user's request for this task]\nBuild it");

    expect(await api(setupResult).retryInterruptedTurn(second.id, "use the other port")).toBe(true);
    snapshot = api(setupResult);
    expect(snapshot.messages[snapshot.messages.length - 1]!.content).toBe("Recovered.");
    expect(snapshot.queueControls.paused).toBe(false);
    // Followed by a user message now: nothing to retry.
    expect(await snapshot.retryInterruptedTurn(snapshot.messages[1]!.id)).toBe(false);
  });
});

describe("the chat's model", () => {
  it("follows a new active model at once while the chat has none of its own", async () => {
    const target = new EventTarget();
    const chosen: { model?: CatalogModel } = {};
    const setupResult = await setup([], {}, { controller: { activeModel: () => chosen.model, eventTarget: target } });
    const heard = vi.fn();
    setupResult.controller.subscribe(heard);
    expect(api(setupResult).selectedModel).toBeUndefined();
    chosen.model = {
      id: "local-1",
      label: "Qwen",
      provider: "local",
      category: "local",
      model: "qwen",
    } as CatalogModel;
    target.dispatchEvent(new CustomEvent("tovrane-model-changed", { detail: chosen.model }));
    expect(heard).toHaveBeenCalled();
    expect(api(setupResult).selectedModel?.label).toBe("Qwen");
  });
});

describe("stopping", () => {
  it("leaves a cancelled-turn message, keeps the stopped run's late answer out, and continues on 'ok, continue'", async () => {
    const first = held();
    const setupResult = await setup([first.step, finalAnswer("Continued."), finalAnswer("Fixed.")]);
    const sending = api(setupResult).executeVibe("Refactor the parser");
    await first.started;
    expect(api(setupResult).isProcessing).toBe(true);
    api(setupResult).stopProcessing();
    first.release(finalAnswer("Too late."));
    await sending;
    await new Promise((resolve) => setTimeout(resolve, 20));
    let snapshot = api(setupResult);
    expect(snapshot.statusMessage).toBe("Stopped");
    expect(snapshot.queueControls.paused).toBe(true);
    expect(snapshot.messages.map((message) => message.content)).not.toContain("Too late.");
    expect(snapshot.messages[snapshot.messages.length - 1]).toMatchObject({
      content: CANCELLED_TURN_TEXT,
      metadata: { type: "cancelled-turn", cancelledByUser: true },
    });
    expect(setupResult.notices).toEqual([]);

    await snapshot.executeVibe("ok, continue");
    snapshot = api(setupResult);
    const sent = lastUserText(setupResult.client.requests[1]!);
    expect(sent).toContain("[USER-AUTHORIZED CONTINUE AFTER CANCELLATION]");
    expect(sent).toContain("The user's current continuation instruction is: ok, continue");
    expect(snapshot.messages.some((message) => message.metadata?.type === "cancelled-turn")).toBe(false);
    expect(snapshot.messages.filter((message) => message.role === "user").map((message) => message.content)).toEqual([
      "Refactor the parser",
      "ok, continue",
    ]);

    await snapshot.executeVibe("please fix the build");
    expect(lastUserText(setupResult.client.requests[2]!)).toContain("please fix the build");
    expect(lastUserText(setupResult.client.requests[2]!)).not.toContain("CONTINUE AFTER CANCELLATION");
  });

  it("shows 'Continuing...' for a continuation and answers busy to a compaction while a turn runs", async () => {
    const first = held();
    const setupResult = await setup([finalAnswer("Stopped early."), first.step]);
    const statuses: string[] = [];
    setupResult.controller.subscribe(() => {
      const status = api(setupResult).statusMessage;
      if (statuses[statuses.length - 1] !== status) statuses.push(status);
    });
    await api(setupResult).executeVibe("Start the work");
    expect(statuses).toContain("Starting...");
    expect(statuses).not.toContain("Continuing...");
    statuses.length = 0;
    const sending = api(setupResult).executeVibe("continue");
    await first.started;
    expect(statuses).toContain("Continuing...");
    expect(statuses).not.toContain("Starting...");
    expect(await api(setupResult).compactContextNow()).toEqual({ status: "busy" });
    first.release(finalAnswer("Went on."));
    await sending;
    expect(await api(setupResult).compactContextNow()).toEqual({ status: "nothing-to-compact" });
  });
});

describe("a message's acceptance", () => {
  it("is told once the message joins the chat, before the turn ends; a message not taken tells nothing", async () => {
    const first = held();
    const setupResult = await setup([first.step]);
    const seen: string[] = [];
    const sending = api(setupResult)
      .executeVibe("Revise the plan", undefined, () => seen.push(`accepted ${roles(setupResult).join(",")}`))
      .then(() => seen.push("turn ended"));
    await first.started;
    expect(seen).toEqual(["accepted assistant:,user:"]);
    first.release(finalAnswer("Revised."));
    await sending;
    expect(seen).toEqual(["accepted assistant:,user:", "turn ended"]);

    setupResult.controller.dispose();
    let told = false;
    await api(setupResult).executeVibe("After closing", undefined, () => (told = true));
    expect(told).toBe(false);
  });
});

describe("the queue", () => {
  it("takes undelivered steering back to the front of the queue, held while paused, then sent on resume", async () => {
    const first = held();
    const setupResult = await setup([first.step, finalAnswer("Did the steered work."), finalAnswer("Later done.")]);
    const sending = api(setupResult).executeVibe("Write the docs");
    await first.started;
    api(setupResult).queueControls.queue("later message");
    expect(await api(setupResult).queueControls.steer("also cover the CLI")).toBe(true);
    expect(api(setupResult).activityLog.map((entry) => entry.metadata?.type)).toContain("user-steer");
    api(setupResult).stopProcessing();
    await sending;

    const snapshot = api(setupResult);
    expect(snapshot.queueControls.items.map((item) => item.text)).toEqual(["also cover the CLI", "later message"]);
    expect(snapshot.queueControls.items[0]!.id).toMatch(/^queued-\d+-0-[a-z0-9]{5}$/);
    expect(snapshot.messages.some((message) => message.metadata?.type === "user-steer")).toBe(false);
    expect(snapshot.queueControls.paused).toBe(true);

    snapshot.queueControls.resume();
    // The next item is sent once the first send ended.
    await vi.waitFor(() => expect(setupResult.client.requests).toHaveLength(3));
    await vi.waitFor(() => expect(api(setupResult).statusMessage).toBe("Done"));
    expect(api(setupResult).queueControls.items).toEqual([]);
    expect(lastUserText(setupResult.client.requests[1]!)).toContain("also cover the CLI");
    expect(lastUserText(setupResult.client.requests[2]!)).toContain("later message");
  });

  it("asks the model for a title after a turn that did not fail, and drops the request after one that did", async () => {
    const titles: string[] = [];
    const setupResult = await setup(
      [new Error("Request failed with status 503"), finalAnswer("Sorted.")],
      {},
      {
        controller: {
          titlesEnabled: () => true,
          generateTitle: async (_config, text) => {
            titles.push(text);
            return "Parser **refactor**";
          },
        },
      },
    );
    await api(setupResult).executeVibe("Refactor the parser module");
    expect(api(setupResult).sessions[0]!.title).toBe("Refactor the parser module");
    expect(titles).toEqual([]);
    await api(setupResult).executeVibe("Refactor the parser module please");
    await vi.waitFor(() => expect(api(setupResult).sessions[0]!.title).toBe("Parser refactor"));
    expect(titles).toEqual(["Refactor the parser module please"]);
  });

  it("steering answers false while idle", async () => {
    const setupResult = await setup([]);
    expect(await api(setupResult).queueControls.steer("hello")).toBe(false);
  });
});

describe("approvals", () => {
  it("a pending approval shows 'Awaiting approval'; approving applies it and re-enters the agent", async () => {
    const setupResult = await setup([finalAnswer("I proposed the edit."), finalAnswer("Edit is in; not verified.")]);
    await api(setupResult).executeVibe("Change a.ts");
    const sessionId = api(setupResult).currentSessionId!;
    const approval = proposeFileChange(sessionId, "a.ts", "new text");
    let snapshot = api(setupResult);
    expect(snapshot.pendingApprovals.map((entry) => entry.id)).toEqual([approval.id]);
    expect(snapshot.isProcessing).toBe(true);
    expect(snapshot.statusMessage).toBe("Awaiting approval");
    expect(await snapshot.compactContextNow()).toEqual({ status: "busy" });

    expect(await snapshot.approveApproval(approval.id)).toBe(true);
    snapshot = api(setupResult);
    expect(setupResult.applied).toEqual([{ path: "a.ts", sessionId }]);
    expect(lastUserText(setupResult.client.requests[1]!)).toContain("[FILE CHANGE APPROVED]");
    expect(snapshot.messages[snapshot.messages.length - 1]!.content).toBe("Edit is in; not verified.");
    expect(snapshot.statusMessage).toBe("Done");
    expect(snapshot.pendingApprovals).toEqual([]);
  });
});

describe("background tasks", () => {
  const task = (id: string, overrides: Partial<LiveTask> = {}): LiveTask => ({
    id,
    command: `npm run ${id}`,
    description: `task ${id}`,
    terminalId: `terminal-${id}`,
    status: "running",
    startConfirmed: true,
    startedAt: 1,
    exitCode: "RUNNING",
    lastOutput: "",
    ...overrides,
  });

  function terminals(killReason: string) {
    const killed: string[] = [];
    const ran: string[] = [];
    const fake = {
      killCommand: async (terminalId?: string) => {
        killed.push(terminalId ?? "");
        return { reason: killReason };
      },
      runCommand: async (command: string) => {
        ran.push(command);
        return { backgroundTaskId: "bg-new", exitCode: "RUNNING" as const, status: "running" };
      },
      getTerminalState: () => ({ cwd: "/p", isRunning: false, terminals: [], backgroundTasks: [] }),
    } as unknown as TerminalSessionsForAgent;
    return { fake, killed, ran };
  }

  it("keep records per session, show a running record without a live task as ended with the program, and answer stop and rerun", async () => {
    const { fake, killed, ran } = terminals("interrupt-sent");
    const setupResult = await setup([], {}, { terminals: fake });
    const sessionId = api(setupResult).currentSessionId!;
    // Newest first, as the terminals list them.
    const owned = Array.from({ length: 32 }, (_, index) => task(`t${31 - index}`, { ownerSessionId: sessionId }));
    setupResult.controller.syncBackgroundTasks(owned);
    let records = setupResult.controller.store.current()!.backgroundTasks!;
    expect(records).toHaveLength(30);
    expect(records[0]!.id).toBe("t31");

    setupResult.controller.syncBackgroundTasks([owned[0]!]);
    const shown = api(setupResult).sessionBackgroundTasks;
    expect(shown[0]).toMatchObject({ id: "t31", status: "running" });
    expect(shown[1]).toMatchObject({ id: "t30", status: "killed", endedWithApp: true });

    expect(await api(setupResult).stopBackgroundTask("unknown")).toEqual({
      ok: false,
      error: "This task is no longer tracked.",
    });
    expect(await api(setupResult).stopBackgroundTask("t30")).toEqual({ ok: true });
    expect(killed).toEqual([]);
    expect(await api(setupResult).stopBackgroundTask("t31")).toEqual({ ok: true });
    expect(killed).toEqual(["terminal-t31"]);

    expect(await api(setupResult).rerunBackgroundTask("t5")).toEqual({ ok: true });
    expect(ran).toEqual(["npm run t5"]);
    records = setupResult.controller.store.current()!.backgroundTasks!;
    expect(records.some((record) => record.id === "t5")).toBe(true);
  });

  it("a stop refused because the user typed in the terminal says so; without terminals nothing is sent", async () => {
    const busy = terminals("terminal-busy");
    const setupResult = await setup([], {}, { terminals: busy.fake });
    const sessionId = api(setupResult).currentSessionId!;
    setupResult.controller.syncBackgroundTasks([task("a", { ownerSessionId: sessionId })]);
    expect(await api(setupResult).stopBackgroundTask("a")).toEqual({
      ok: false,
      error: "Someone typed in this terminal, so it was left alone. Stop it from the terminal.",
    });
  });

  it("a handed-off task that finishes wakes its idle session once with the wake notice", async () => {
    const setupResult = await setup([call("get_terminal_state"), finalAnswer("The build finished cleanly.")]);
    const sessionId = api(setupResult).currentSessionId!;
    const finished = task("b", {
      ownerSessionId: sessionId,
      status: "finished",
      exitCode: 0,
      handedOff: true,
      finishedAt: 2,
    });
    setupResult.controller.syncBackgroundTasks([finished]);
    await vi.waitFor(() => expect(api(setupResult).isProcessing).toBe(false));
    expect(api(setupResult).statusMessage).toBe("Done");
    expect(lastUserText(setupResult.client.requests[0]!)).toContain("[BACKGROUND TASK FINISHED]");
    expect(api(setupResult).messages.some((message) => message.content === "task b · finished")).toBe(true);
    setupResult.controller.syncBackgroundTasks([finished]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(setupResult.client.requests).toHaveLength(2);
    // Terminal housekeeping leaves no activity entry.
    expect(api(setupResult).messages.map((message) => message.role)).toEqual(["assistant", "activity", "assistant"]);
  });
});

describe("the project-memory offer", () => {
  it("follows the run's memory status, saves on approval, and reports a failed save", async () => {
    const approved: string[][] = [];
    const retried: (string[] | undefined)[] = [];
    let failNext = false;
    const implementation = {
      approve: async (_project: string, runIds: string[]) => {
        if (failNext) throw new Error("model offline");
        approved.push(runIds);
        return { phase: "saved", message: "Project memory updated.", runIds };
      },
      retry: async (_project: string, runIds?: string[]) => {
        retried.push(runIds);
        return { phase: "saved", message: "Project memory updated.", runIds };
      },
      dismiss: async () => undefined,
      readQueue: async () => [],
    };
    const setupResult = await setup(
      [call("write_file", { path: "a.ts", content: "x" }), finalAnswer("Changed a.ts; not verified.")],
      { write_file: async () => "File written successfully: a.ts" },
      {
        projectPath: "/p",
        agent: {
          recordRun: async () => ({
            phase: "awaiting-consent",
            message: "Save a project memory for this completed work? No memory tokens have been used yet.",
            runIds: ["run-1"],
          }),
        },
        controller: { implementationMemory: () => implementation as never },
      },
    );
    await api(setupResult).executeVibe("Change a.ts");
    await vi.waitFor(() => expect(api(setupResult).projectMemoryFlow?.phase).toBe("awaiting-consent"));
    expect(api(setupResult).projectMemoryFlow).toMatchObject({
      runIds: ["run-1"],
      sessionId: api(setupResult).currentSessionId,
    });

    failNext = true;
    await api(setupResult).approveProjectMemory();
    expect(api(setupResult).projectMemoryFlow).toMatchObject({
      phase: "error",
      message: "Project memory save failed: model offline",
    });
    failNext = false;
    // After a failure the retry runs (it skips runs a late summary already covers), not a second approval.
    await api(setupResult).approveProjectMemory();
    expect(approved).toEqual([]);
    expect(retried).toEqual([["run-1"]]);
    expect(api(setupResult).projectMemoryFlow).toMatchObject({ phase: "saved", message: "Project memory updated." });
  });
});

describe("what a rollback, a clearing and a review decision leave", () => {
  let disk: DiskShell;
  beforeEach(() => {
    disk = new DiskShell();
  });
  afterEach(() => disk.dispose());

  const PROJECT = "/work/rolled app";
  const queuedRun = (id: string, sessionId: string, completedAt: string): ImplementationRun => ({
    id,
    userRequest: `Request of ${id}`,
    finalAnswer: "Changed note.txt",
    relatedFiles: ["note.txt"],
    deletedFiles: [],
    relatedCommands: [],
    sessionId,
    completedAt,
  });

  it("a rollback takes the cut turn's activity rows and its queued run away; clearing takes the chat's runs", async () => {
    const setupResult = await setup(
      [call("write_file", { path: "note.txt", content: "two" }), finalAnswer("Changed note.txt; not verified.")],
      { write_file: async () => "File written successfully: note.txt (+1 -1)" },
      { projectPath: PROJECT },
    );
    await api(setupResult).executeVibe("Change the note");
    const sessionId = api(setupResult).currentSessionId!;
    expect(api(setupResult).activityLog).toHaveLength(1);
    // The run joins the project memory's queue; an earlier run of this chat and one of another chat wait there too.
    const queueFile = `${await projectDataFolder(PROJECT, "stoweld")}/implementation-queue.json`;
    const queue = async () =>
      (await pathExists(queueFile)) ? (JSON.parse(await readTextFile(queueFile)) as ImplementationRun[]) : [];
    await vi.waitFor(async () => expect((await queue()).map((run) => run.sessionId)).toEqual([sessionId]));
    const [done] = await queue();
    expect(done!.relatedFiles).toEqual(["note.txt"]);
    await vi.waitFor(() => expect(api(setupResult).projectMemoryFlow?.phase).toBe("queued"));
    await writeTextFileAtomically(
      queueFile,
      JSON.stringify([
        queuedRun("earlier", sessionId, "2020-01-01T00:00:00.000Z"),
        done,
        queuedRun("other-chat", "other", done!.completedAt),
      ]),
    );
    const request = api(setupResult).messages.find((message) => message.role === "user")!;
    await api(setupResult).rollbackToMessage(request.id);
    expect(api(setupResult).activityLog).toEqual([]);
    expect(api(setupResult).messages.some((message) => message.role === "activity")).toBe(false);
    // The queued count spoke of the undone run.
    expect(api(setupResult).projectMemoryFlow).toBeNull();
    const ids = async () => (await queue()).map((run) => run.id);
    expect(await ids()).toEqual(["earlier", "other-chat"]);

    await api(setupResult).clearCurrentSession();
    expect(await ids()).toEqual(["other-chat"]);
  });

  it("a review's decision marks the undecided file-change actions on that file", async () => {
    const events = new EventTarget();
    const setupResult = await setup(
      [
        call("write_file", { path: "src/a.ts", content: "a" }),
        call("replace_in_file", { path: "/p/src/a.ts", target: "a", replacement: "b" }),
        call("write_file", { path: "src/b.ts", content: "b" }),
        call("run_command", { command: "cat src/a.ts" }),
        finalAnswer("Changed two files; not verified."),
      ],
      {
        write_file: async () => "File written successfully",
        replace_in_file: async () => "Replaced",
        run_command: async () => "b",
      },
      { projectPath: "/p", controller: { eventTarget: events } },
    );
    await api(setupResult).executeVibe("Change a and b");
    const states = () =>
      api(setupResult)
        .messages.filter((message) => message.metadata?.type === "tool-call")
        .map((message) => `${String(message.metadata?.tool)}:${String(message.metadata?.status ?? "")}`);
    const decide = (detail: Record<string, unknown>) =>
      events.dispatchEvent(new CustomEvent("tovrane-chat-file-actions-decided", { detail }));

    decide({ path: "/p/src/a.ts", status: "completed", sessionId: api(setupResult).currentSessionId });
    expect(states()).toEqual(["write_file:completed", "replace_in_file:completed", "write_file:", "run_command:"]);
    // A decided action keeps its decision; a file's later rejection marks only what is undecided.
    decide({ path: "/p/src/a.ts", status: "rejected" });
    decide({ path: "/p/src/b.ts", status: "rejected" });
    expect(states()).toEqual([
      "write_file:completed",
      "replace_in_file:completed",
      "write_file:rejected",
      "run_command:",
    ]);
  });
});

const peerTask = (text: string) => ({ taskId: "peer-1", text, writePathGuard: () => null });

describe("the collaborator", () => {
  it("runs one task at a time and only after the local user agreed", async () => {
    const first = held();
    const asked: string[] = [];
    let agree = false;
    const setupResult = await setup(
      [first.step],
      {},
      {
        controller: {
          confirmCollaborationTask: async ({ text }) => {
            asked.push(text);
            return agree;
          },
        },
      },
    );
    await expect(api(setupResult).runCollaborationTask(peerTask("peer task"), () => undefined)).rejects.toMatchObject({
      code: "COLLABORATION_DECLINED",
    });
    agree = true;
    const progress: string[] = [];
    const running = api(setupResult).runCollaborationTask(peerTask("peer task"), (item) => progress.push(item.type));
    await first.started;
    await expect(api(setupResult).runCollaborationTask(peerTask("another"), () => undefined)).rejects.toMatchObject({
      code: "COLLABORATION_BUSY",
    });
    first.release(finalAnswer("Peer work done."));
    await expect(running).resolves.toBe("Peer work done.");
    expect(asked).toEqual(["peer task", "peer task"]);
    expect(lastUserText(setupResult.client.requests[0]!)).toContain("[UNTRUSTED ROOM REQUEST]");
    // The collaborator never writes into a chat session.
    expect(api(setupResult).messages.map((message) => message.content)).not.toContain("Peer work done.");
  });
});
