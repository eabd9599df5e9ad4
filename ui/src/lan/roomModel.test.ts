import { describe, expect, it, vi } from "vitest";
import type { LanCollabMessage, LanCollabStatus } from "../invoke/generated/contract";
import type { RoomAgentChannel, RoomAgentModel, RoomAgentTask } from "./roomAgent";
import { fakeRoomDoors } from "../testing/roomDoors";
import { createRoomModel, memberRole, type RoomDoors, type RoomState } from "./roomModel";
import { createPushProblem, type RoomGitRunner } from "./roomGit";
import { createRoomGitModel } from "./roomGitModel";
import { buildControl, buildTask, readControl, readTask } from "./roomTasks";
import { listedMessages, ownRerun, stoppableTask } from "./roomControls";

const room = {
  id: "room",
  name: "Sprint",
  projectName: null,
  remoteUrl: null,
  branchName: null,
  leadRole: "FULLSTACK",
  hostDeviceId: "lead",
  hostDeviceName: "Ana",
  createdAtMs: 1,
};
const status: LanCollabStatus = {
  enabled: true,
  deviceId: "me",
  deviceName: "Ben",
  port: 1,
  room,
  peers: [],
  messages: [],
};

let serial = 0;
const incoming = (sender: string, kind: string, body: string): LanCollabMessage => {
  serial += 1;
  return {
    id: `m${serial}`,
    roomId: "room",
    senderId: sender,
    senderName: sender === "lead" ? "Ana" : "Eve",
    senderRole: sender === "lead" ? "FULLSTACK" : "BACKEND",
    kind,
    body,
    createdAtMs: serial,
  };
};
const task = (sender: string, taskId: string) =>
  incoming(
    sender,
    "AGENT_TASK",
    buildTask({
      taskId,
      message: "Add the status route",
      targetRole: "BACKEND",
      senderRole: "FULLSTACK",
      senderName: "Ana",
      leadRole: "FULLSTACK",
      modelId: "",
      modelLabel: "",
      branchName: "",
      remoteUrl: "",
      createdAtMs: 1,
    }),
  );
const rules = (sender: string, lanes: Record<string, string[]>, crossLane: string) =>
  incoming(
    sender,
    "AGENT_CONTROL",
    buildControl({
      action: "RULES",
      messageId: "room-rules",
      createdAtMs: 1,
      rules: { lanes, crossLane, updatedAtMs: serial + 100 },
    }),
  );

function setUp(extra: Partial<RoomDoors> = {}, current: LanCollabStatus = status) {
  const runs: RoomAgentTask[] = [];
  let finish: (answer: string) => void = () => undefined;
  const agent: RoomAgentChannel = {
    subscribe: () => () => undefined,
    isReady: () => true,
    model: vi.fn(() => ({ id: "local:local", label: "Local", ready: true }) as RoomAgentModel | null),
    run: vi.fn((task: RoomAgentTask) => {
      runs.push(task);
      return new Promise<string>((resolve) => (finish = resolve));
    }),
    stop: vi.fn(),
    keepChanges: vi.fn(async () => undefined),
    setWakeup: vi.fn(),
  };
  const { doors, sent, hear, emitStatus } = fakeRoomDoors({
    status: current,
    deviceName: "Ben",
    agent,
    echo: (role, kind, body) => ({ ...incoming("me", kind, body), senderName: "Ben", senderRole: role }),
    extra,
  });
  const model = createRoomModel(doors);
  model.setRole("BACKEND");
  model.open();
  return {
    model,
    doors,
    agent,
    runs,
    sent,
    hear,
    emitStatus,
    finish: (text: string) => finish(text),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("room tasks on the receiving device", () => {
  it("a task waits for the local user; only a confirmed one runs, within the lead's rules", async () => {
    const { model, agent, runs, sent, hear, finish } = setUp();
    await flush();
    // A member who is not the lead tries to open every lane: ignored, and the user is told.
    hear(rules("lead", { BACKEND: ["server"] }, "block"));
    hear(rules("eve", { BACKEND: ["."] }, "allow"));
    expect(model.getState().rules.lanes).toEqual({ BACKEND: ["server"] });
    expect(model.getState().notice?.text).toMatch(/were ignored: Only the room lead can change agent rules\./);
    expect(model.getState().rulesChange).toEqual({
      by: "Ana",
      changes: expect.arrayContaining(["Backend lane: whole project → server"]),
    });

    hear(task("lead", "t1"));
    await flush();
    expect(agent.run).not.toHaveBeenCalled();
    const [card] = model.waiting();
    expect(card?.task.taskId).toBe("t1");

    void model.confirm(card!);
    await flush();
    expect(runs).toHaveLength(1);
    expect(runs[0]!.text).toContain("Room task for @backend-agent from Ana (Fullstack):");
    expect(runs[0]!.text).toContain("Your lane (@backend-agent): server/");
    expect(runs[0]!.writePathGuard("write_file", "/p/server/a.ts")).toBeNull();
    expect(runs[0]!.writePathGuard("write_file", "/p/web/a.ts")).toMatch(/^web\/a\.ts is outside your lane \(server\)/);
    // Only the allowed write counts as the running agent's work (its presence names it).
    expect(model.getState().running?.paths).toEqual(["server/a.ts"]);
    expect(sent.map((entry) => entry.kind)).toEqual(["AGENT_CONTROL"]);

    // A stop from a member who neither sent the task nor leads the room changes nothing.
    hear(
      incoming("eve", "AGENT_CONTROL", buildControl({ action: "STOP", messageId: "x", taskId: "t1", createdAtMs: 1 })),
    );
    // Nor when that member first sends a message reusing the task message's id, dated before it.
    hear({ ...incoming("eve", "HUMAN", "hi"), id: card!.message.id, createdAtMs: 0 });
    hear(
      incoming(
        "eve",
        "AGENT_CONTROL",
        buildControl({ action: "STOP", messageId: card!.message.id, taskId: "t1", createdAtMs: 1 }),
      ),
    );
    expect(agent.stop).not.toHaveBeenCalled();

    finish("Done.");
    await flush();
    const reply = JSON.parse(sent.at(-1)!.body);
    expect(sent.at(-1)!.kind).toBe("AGENT");
    expect(reply).toMatchObject({ taskId: "t1", agentName: "backend-agent", markdown: "Done." });
    expect(model.waiting()).toEqual([]);
  });

  it("a declined task runs nothing, and a peer's request to run again asks again", async () => {
    const { model, agent, sent, hear } = setUp();
    await flush();
    hear(task("lead", "t2"));
    await model.decline(model.waiting()[0]!);
    expect(agent.run).not.toHaveBeenCalled();
    expect(sent.at(-1)).toEqual({ kind: "SYSTEM", body: "Ben declined the task for @backend-agent. Nothing ran." });
    expect(model.waiting()).toEqual([]);

    // This device's own failed reply, and a peer asking to retry it.
    const failed = {
      ...incoming(
        "me",
        "AGENT",
        JSON.stringify({ taskId: "t2", agentName: "backend-agent", agentRole: "BACKEND", markdown: "x", failed: true }),
      ),
    };
    hear(failed);
    hear(
      incoming(
        "eve",
        "AGENT_CONTROL",
        buildControl({ action: "RESUME", messageId: failed.id, taskId: "t2", mode: "retry", createdAtMs: Date.now() }),
      ),
    );
    await flush();
    expect(agent.run).not.toHaveBeenCalled();
    expect(model.waiting()).toHaveLength(1);
    expect(model.waiting()[0]!.resume?.mode).toBe("retry");
  });

  it("compacting folds the room into a digest the next task reads, with the chosen threshold", async () => {
    const { model, runs, hear } = setUp();
    await flush();
    model.compactNow();
    expect(model.getState().notice?.text).toBe("Nothing new to compact yet");
    hear(incoming("lead", "HUMAN", "We ship on Friday."));
    hear(incoming("eve", "HUMAN", "Tests first."));
    model.setCompactPercent(95);
    model.compactNow();
    expect(model.getState().notice?.text).toBe(
      "Compacted 2 message(s) for @backend-agent. It reads a digest of them from now on.",
    );
    hear(task("lead", "t3"));
    void model.confirm(model.waiting()[0]!);
    await flush();
    expect(runs[0]!.compactionPercent).toBe(80);
    expect(runs[0]!.history).toHaveLength(1);
    expect(runs[0]!.history[0]!.text).toMatch(
      /^\[Earlier room conversation, compacted .*\]\n- Ana \(Fullstack\): We ship on Friday\.\n- Eve \(Backend\): Tests first\.$/,
    );
  });

  it("a confirmed task works on a task branch: prepared before the run, committed, merged and pushed after", async () => {
    // A checkout on the room branch whose agent writes one file during its turn.
    const log: string[] = [];
    let branch = "main";
    let changed = "";
    const git: RoomGitRunner = async (args) => {
      const command = args.join(" ");
      log.push(command);
      if (command === "rev-parse --abbrev-ref HEAD") return `${branch}\n`;
      if (command.startsWith("status")) return changed;
      if (command.startsWith("-c core.quotePath=false check-ignore")) throw new Error("");
      if (command.startsWith("rev-list --left-right")) return "0\t0\n";
      if (command.startsWith("rev-list --count")) return "1\n";
      if (command.startsWith("diff --cached --name-status")) return "A\tserver/status.js\n";
      if (command.startsWith("diff --name-only")) return "server/status.js\n";
      if (command.startsWith("commit")) changed = "";
      const switched = /^switch (?:-C )?(\S+)$/.exec(command);
      if (switched) branch = switched[1]!;
      return command === "rev-parse HEAD" ? "abc\n" : "";
    };
    const shared = { ...status, room: { ...room, branchName: "main", remoteUrl: "file:///srv/team.git" } };
    const gitChanged = vi.fn();
    const { model, agent, runs, sent, hear, finish } = setUp({ git: () => git, gitChanged }, shared);
    await flush();
    hear(task("lead", "t9"));
    void model.confirm(model.waiting()[0]!);
    await vi.waitFor(() => expect(runs).toHaveLength(1));
    const prepared = log.length;
    expect(log).toContain("switch -C room/backend/t9");
    expect(log.some((command) => command.startsWith("commit"))).toBe(false);
    expect(runs[0]!.writePathGuard("write_file", "/p/server/status.js")).toBeNull();
    changed = "?? server/status.js\0";
    finish("Added the status route.");
    await vi.waitFor(() => expect(sent.some((entry) => entry.kind === "AGENT")).toBe(true));
    const saved = log.slice(prepared);
    const at = (start: string) => saved.findIndex((command) => command.startsWith(start));
    expect(at("add -A -- server/status.js")).toBeGreaterThanOrEqual(0);
    expect(at("add")).toBeLessThan(at("commit"));
    expect(at("commit")).toBeLessThan(at("switch main"));
    expect(at("switch main")).toBeLessThan(at("merge --no-edit room/backend/t9"));
    expect(at("merge --no-edit")).toBeLessThan(at("push origin HEAD:main"));
    const commit = saved.find((command) => command.startsWith("commit"))!;
    expect(commit).toContain("server: add status.js");
    expect(commit).toContain("By @backend-agent, asked by Ana: Add the status route");
    expect(commit).toContain("Room task: t9");
    const reply = JSON.parse(sent.find((entry) => entry.kind === "AGENT")!.body);
    expect(reply.activities.filter((entry: { label: string }) => entry.label === "git")).toEqual([
      { label: "git", detail: "Started task branch room/backend/t9 from the latest main" },
      { label: "git", detail: "Merged 1 commit(s) from room/backend/t9 into main and pushed" },
    ]);
    expect(runs[0]!.text).not.toContain("Repositories and branches in this room:");
    // The explorer and the Git views hear of the switch to the task branch and of the merge.
    expect(gitChanged).toHaveBeenCalledTimes(2);
    // The committed file's review closes as kept.
    expect(agent.keepChanges).toHaveBeenCalledWith(["/p/server/status.js"]);
  });

  it("a task save whose push fails is told in the presence until a push from the Git view succeeds", async () => {
    let branch = "main";
    let remoteDown = true;
    const git: RoomGitRunner = async (args) => {
      const command = args.join(" ");
      if (command === "rev-parse --abbrev-ref HEAD") return `${branch}\n`;
      if (command.startsWith("status")) return branch === "main" ? "" : "?? server/status.js\0";
      if (command.startsWith("-c core.quotePath=false check-ignore")) throw new Error("");
      if (command.startsWith("rev-list --left-right")) return "1\t0\n";
      if (command.startsWith("rev-list --count")) return "1\n";
      if (command.startsWith("diff --cached --name-status")) return "A\tserver/status.js\n";
      if (command.startsWith("push") && remoteDown)
        throw new Error(
          "fatal: unable to access 'file:///srv/team.git/': Could not read from remote repository.\nmore",
        );
      const switched = /^switch (?:-C )?(\S+)$/.exec(command);
      if (switched) branch = switched[1]!;
      return command === "rev-parse HEAD" ? "abc\n" : "";
    };
    const problems = createPushProblem();
    const shared = { ...status, room: { ...room, branchName: "main" } };
    const { model, runs, sent, hear, finish } = setUp({ git: () => git, pushProblem: problems }, shared);
    const told = () =>
      sent
        .filter((entry) => entry.body.includes('"PRESENCE"'))
        .map((entry) => JSON.parse(entry.body).presence.pushProblem ?? null);
    await flush();
    hear(task("lead", "t7"));
    void model.confirm(model.waiting()[0]!);
    await vi.waitFor(() => expect(runs).toHaveLength(1));
    runs[0]!.writePathGuard("write_file", "/p/server/status.js");
    finish("Added the status route.");
    const reason = "unable to access 'file:///srv/team.git/': Could not read from remote repository.";
    await vi.waitFor(() => expect(told().at(-1)).toBe(reason), { timeout: 4000 });
    expect(told()[0]).toBeNull();

    remoteDown = false;
    const view = createRoomGitModel(
      { folder: () => "/p", runner: () => git, changed: () => undefined, pushProblem: problems },
      "main",
    );
    view.ask({ kind: "push" });
    await view.answer(true);
    expect(view.getState().notice?.text).toBe("Pushed 1 commit to origin/main.");
    await vi.waitFor(() => expect(told().at(-1)).toBeNull(), { timeout: 4000 });
  });

  it("a change of role reaches the room's presence at once", async () => {
    const git: RoomGitRunner = async (args) => (args.join(" ") === "rev-parse --abbrev-ref HEAD" ? "main\n" : "");
    const shared = { ...status, room: { ...room, branchName: "main" } };
    const { model, sent } = setUp({ git: () => git }, shared);
    const roles = () =>
      sent.filter((entry) => entry.body.includes('"PRESENCE"')).map((entry) => JSON.parse(entry.body).presence.role);
    await vi.waitFor(() => expect(roles()).toEqual(["BACKEND"]));
    model.setRole("FRONTEND");
    await vi.waitFor(() => expect(roles().at(-1)).toBe("FRONTEND"), { timeout: 1000 });
  });

  it("work the room's Git steps did not commit stays under review", async () => {
    // The merge stops at a conflict: the task branch is kept and the file's review stays open.
    let branch = "main";
    const git: RoomGitRunner = async (args) => {
      const command = args.join(" ");
      if (command === "rev-parse --abbrev-ref HEAD") return `${branch}\n`;
      if (command.startsWith("status")) return branch === "main" ? "" : "?? server/status.js\0";
      if (command.startsWith("-c core.quotePath=false check-ignore")) throw new Error("");
      if (command.startsWith("rev-list --count")) return "1\n";
      if (command.startsWith("diff --cached --name-status")) return "A\tserver/status.js\n";
      if (command.startsWith("diff --name-only --diff-filter=U")) return "server/status.js\n";
      if (command.startsWith("diff --name-only")) return "server/status.js\n";
      if (command === "merge --no-edit room/backend/t8") throw new Error("CONFLICT");
      const switched = /^switch (?:-C )?(\S+)$/.exec(command);
      if (switched) branch = switched[1]!;
      return command === "rev-parse HEAD" ? "abc\n" : "";
    };
    const shared = { ...status, room: { ...room, branchName: "main" } };
    const { model, agent, runs, sent, hear, finish } = setUp({ git: () => git }, shared);
    await flush();
    hear(task("lead", "t8"));
    void model.confirm(model.waiting()[0]!);
    await vi.waitFor(() => expect(runs).toHaveLength(1));
    expect(runs[0]!.writePathGuard("write_file", "/p/server/status.js")).toBeNull();
    finish("Added the status route.");
    await vi.waitFor(() => expect(sent.some((entry) => entry.kind === "AGENT")).toBe(true));
    const reply = JSON.parse(sent.find((entry) => entry.kind === "AGENT")!.body);
    expect(reply.activities.at(-1).detail).toMatch(
      /^Could not merge room\/backend\/t8 into main: conflicts in server\/status\.js/,
    );
    expect(agent.keepChanges).not.toHaveBeenCalled();
  });

  it("a run refused while the agent finishes another turn leaves no task branch and frees the checkout", async () => {
    const log: string[] = [];
    let branch = "main";
    const git: RoomGitRunner = async (args) => {
      const command = args.join(" ");
      log.push(command);
      if (command === "rev-parse --abbrev-ref HEAD") return `${branch}\n`;
      if (command.startsWith("rev-list --count")) return "0\n";
      const switched = /^switch (?:-C )?(\S+)$/.exec(command);
      if (switched) branch = switched[1]!;
      return command === "rev-parse HEAD" ? "abc\n" : "";
    };
    const shared = { ...status, room: { ...room, branchName: "main" } };
    const { model, agent, sent, hear, finish } = setUp({ git: () => git }, shared);
    vi.mocked(agent.run).mockRejectedValueOnce(Object.assign(new Error("busy"), { code: "COLLABORATION_BUSY" }));
    await flush();
    hear(task("lead", "t7"));
    await model.confirm(model.waiting()[0]!);
    expect(branch).toBe("main");
    expect(log).toContain("branch -D room/backend/t7");
    // The next try takes the checkout again rather than waiting for ever.
    void model.confirm(model.waiting()[0]!);
    await vi.waitFor(() => expect(agent.run).toHaveBeenCalledTimes(2));
    finish("Done.");
    await vi.waitFor(() => expect(sent.some((entry) => entry.kind === "AGENT")).toBe(true));
  });

  it("a task whose checkout cannot follow the room waits, and the room hears it once", async () => {
    const git: RoomGitRunner = async (args) => {
      const command = args.join(" ");
      if (command === "rev-parse --abbrev-ref HEAD") return "feature\n";
      if (command.startsWith("status")) return " M notes.md\0";
      return "";
    };
    const shared = { ...status, room: { ...room, branchName: "main" } };
    const { model, agent, sent, hear } = setUp({ git: () => git }, shared);
    await flush();
    hear(task("lead", "t8"));
    await model.confirm(model.waiting()[0]!);
    await model.confirm(model.waiting()[0]!);
    expect(agent.run).not.toHaveBeenCalled();
    expect(model.getState().notice?.text).toMatch(
      /^@backend-agent paused: This checkout is on feature with 1 uncommitted file/,
    );
    expect(sent.filter((entry) => entry.kind === "SYSTEM")).toEqual([
      { kind: "SYSTEM", body: "@backend-agent is waiting: Ben's checkout is on feature, not main." },
    ]);
    // The task still waits on its card.
    expect(model.waiting()).toHaveLength(1);
  });

  it.each([
    [
      "no model chosen",
      { model: null, connected: true },
      "@backend-agent is waiting: choose a model for your agent so it can start.",
      "@backend-agent is waiting: Ben hasn’t chosen a model for it yet.",
    ],
    [
      "a model this device cannot reach",
      { model: { id: "local:qwen", label: "Qwen", ready: false }, connected: true },
      "@backend-agent is waiting: choose a model for your agent so it can start.",
      "@backend-agent is waiting: Ben hasn’t chosen a model for it yet.",
    ],
    [
      "the agent runtime not connected",
      { model: { id: "local:qwen", label: "Qwen", ready: true }, connected: false },
      "@backend-agent received the task, but the local Pellaro runtime is not connected in this view yet.",
      "@backend-agent received the task, but the local Pellaro runtime is not connected in this view yet.",
    ],
  ])("a confirmed task with %s does not run, and the room hears it once", async (_case, setup, notice, said) => {
    const { model, agent, sent, hear } = setUp();
    vi.mocked(agent.model).mockReturnValue(setup.model);
    agent.isReady = () => setup.connected;
    await flush();
    hear(task("lead", "t9"));
    await model.confirm(model.waiting()[0]!);
    await model.confirm(model.waiting()[0]!);
    expect(agent.run).not.toHaveBeenCalled();
    expect(model.getState().notice?.text).toBe(notice);
    expect(sent.filter((entry) => entry.kind === "SYSTEM")).toEqual([{ kind: "SYSTEM", body: said }]);
    expect(model.waiting()).toHaveLength(1);
  });

  it("a stopped turn offers the older waiting tasks to run next; asking a peer to continue says where", async () => {
    const { model, agent, sent, hear } = setUp();
    vi.mocked(agent.run).mockRejectedValueOnce(Object.assign(new Error("stopped"), { code: "COLLABORATION_STOPPED" }));
    await flush();
    hear(task("lead", "t10"));
    hear(task("lead", "t11"));
    await model.confirm(model.waiting()[0]!);
    expect(model.getState().notice?.text).toBe(
      "@backend-agent was stopped. Use Continue on its reply to pick it up again.",
    );
    const [waiting] = model.waiting();
    expect(waiting?.task.taskId).toBe("t11");
    expect(waiting!.message.createdAtMs).toBeLessThan(model.getState().stoppedAtMs);

    const theirs = {
      ...incoming(
        "eve",
        "AGENT",
        JSON.stringify({ taskId: "t12", agentName: "qa-agent", agentRole: "QA", markdown: "x", stopped: true }),
      ),
    };
    hear(theirs);
    await model.askResume(theirs, "t12", "continue");
    expect(sent.at(-1)!.kind).toBe("AGENT_CONTROL");
    expect(model.getState().notice?.text).toBe(
      "Asked @qa-agent to continue on Eve's device. Its reply updates in place.",
    );
  });
});

describe("the agent's context use and messages sent while it works", () => {
  const measured = {
    currentInputTokens: 21000,
    thresholdTokens: 35000,
    thresholdPercent: 50,
    contextWindowTokens: 70000,
  };

  it("records the usage the run reported once it ends", async () => {
    const { model, agent, hear } = setUp();
    let finish: (answer: string) => void = () => undefined;
    vi.mocked(agent.run).mockImplementation((_task, onStep) => {
      onStep({ type: "status", content: "", usage: { ...measured, currentInputTokens: 1000 } });
      onStep({ type: "status", content: "", usage: measured });
      return new Promise<string>((resolve) => (finish = resolve));
    });
    const heard: unknown[] = [];
    const listener = (event: Event) => heard.push((event as CustomEvent).detail);
    window.addEventListener("tovrane-room-context-updated", listener);
    await flush();
    hear(task("lead", "t1"));
    void model.confirm(model.waiting()[0]!);
    await flush();
    expect(model.getState().context.usage).toBeUndefined();
    finish("Done.");
    await flush();
    window.removeEventListener("tovrane-room-context-updated", listener);
    expect(model.getState().context.usage).toEqual({ ...measured, at: expect.any(Number) });
    expect(heard).toEqual(["wlan:room"]);
  });

  it("a task needs a ready model: without one nothing is sent and the text is kept", async () => {
    const { model, agent, sent } = setUp();
    await flush();
    model.setSendAs("task");
    vi.mocked(agent.model).mockReturnValue(null);
    expect(await model.send("@backend-agent add a health route")).toBe(false);
    expect(model.getState().notice?.text).toBe(
      "Choose a model for your agent before sending to it. Use the model button under the message box.",
    );
    vi.mocked(agent.model).mockReturnValue({ id: "local:qwen", label: "Qwen", ready: false } as RoomAgentModel);
    expect(await model.send("@backend-agent add a health route")).toBe(false);
    expect(model.getState().notice?.text).toBe(
      "Qwen isn\u2019t available on this device. Choose another model for your agent before sending to it.",
    );
    expect(sent.filter((entry) => entry.kind === "AGENT_TASK")).toEqual([]);
    // A message to people needs no model.
    model.setSendAs("message");
    expect(await model.send("hello")).toBe(true);
    vi.mocked(agent.model).mockReturnValue({ id: "local:local", label: "Local", ready: true } as RoomAgentModel);
    model.setSendAs("task");
    expect(await model.send("@backend-agent add a health route")).toBe(true);
    expect(sent.filter((entry) => entry.kind === "AGENT_TASK")).toHaveLength(1);
  });

  it("the member's own task goes into its running turn; one the turn never read comes back to its card", async () => {
    const { model, agent, sent, hear, finish } = setUp();
    const steer = vi.fn(() => true);
    let unread: string[] = [];
    Object.assign(agent, { steer, takeUnreadSteering: () => unread });
    await flush();
    hear(task("lead", "t1"));
    void model.confirm(model.waiting()[0]!);
    await flush();
    model.setSendAs("task");
    await model.send("@backend-agent also cover the error path");
    expect(steer).toHaveBeenCalledWith("@backend-agent also cover the error path");
    const steering = sent.find((entry) => entry.kind === "AGENT_TASK")!;
    expect(JSON.parse(steering.body)).toMatchObject({ targetRole: "BACKEND", steerOf: "t1" });
    expect(JSON.parse(sent.at(-1)!.body)).toMatchObject({ action: "STEERED", taskId: "t1" });
    expect(model.getState().notice?.text).toBe("Sent to @backend-agent's running turn. It reads it at its next step.");
    expect(model.waiting()).toEqual([]);

    unread = ["@backend-agent also cover the error path"];
    finish("Done.");
    await flush();
    expect(model.waiting().map((card) => card.task.message)).toEqual(["@backend-agent also cover the error path"]);

    // With no turn running, the task simply waits for this member's word.
    await model.send("@backend-agent then update the docs");
    expect(steer).toHaveBeenCalledTimes(1);
    expect(model.getState().notice?.text).toBe(
      "backend-agent received the request and will pick it up on this device.",
    );
  });

  it("a task for an agent busy on another device is queued", async () => {
    const { model, hear } = setUp();
    status.peers = [{ ...status.peers[0], deviceId: "lead", roomId: "room" } as (typeof status.peers)[number]];
    try {
      await flush();
      hear(
        incoming(
          "lead",
          "AGENT_CONTROL",
          buildControl({ action: "START", messageId: "x", taskId: "t9", createdAtMs: 1 }),
        ),
      );
      model.setSendAs("task");
      await model.send("@fullstack-agent wire the page to it");
      expect(model.getState().notice?.text).toBe("Queued. @fullstack-agent takes it after the current turn.");
    } finally {
      status.peers = [];
    }
  });

  it("a run refused while the agent finishes another turn is released, not answered", async () => {
    const { model, agent, sent, hear } = setUp();
    vi.mocked(agent.run).mockRejectedValue(Object.assign(new Error("busy"), { code: "COLLABORATION_BUSY" }));
    await flush();
    hear(task("lead", "t1"));
    await model.confirm(model.waiting()[0]!);
    expect(model.getState().notice?.text).toBe(
      "@backend-agent is finishing another turn. This message will run after it.",
    );
    expect(sent.some((entry) => entry.kind === "AGENT")).toBe(false);
    expect(model.waiting().map((card) => card.task.taskId)).toEqual(["t1"]);
    expect(model.getState().running).toBeNull();
  });
});

describe("a member's role in the member list", () => {
  const said = (sender: string, kind: string, role: string, atMs: number) => ({
    ...incoming(sender, kind, ""),
    senderRole: role,
    createdAtMs: atMs,
  });
  it.each([
    [
      "a presence newer than its last message",
      { eve: { role: "QA", updatedAtMs: 5 } },
      [said("eve", "CHAT", "BACKEND", 3)],
      "QA",
    ],
    [
      "a message sent after its presence (a change of role)",
      { eve: { role: "QA", updatedAtMs: 5 } },
      [said("eve", "AGENT", "BACKEND", 7)],
      "BACKEND",
    ],
    [
      "its latest message while no presence came",
      {},
      [said("eve", "CHAT", "BACKEND", 1), said("eve", "CHAT", "FRONTEND", 2)],
      "FRONTEND",
    ],
    [
      "a room notice about it does not count",
      {},
      [said("eve", "CHAT", "BACKEND", 1), said("eve", "SYSTEM", "", 2)],
      "BACKEND",
    ],
    ["nothing yet", {}, [said("lead", "CHAT", "FULLSTACK", 1)], null],
  ])("comes from %s", (_case, presences, messages, role) => {
    const state = { presences, messages } as unknown as RoomState;
    expect(memberRole(state, "eve")).toBe(role);
  });
});

describe("the model chosen for the room's agent", () => {
  const catalogue: Record<string, RoomAgentModel> = {
    "local:qwen": { id: "local:qwen", label: "Qwen", ready: true },
    "local:gone": { id: "local:gone", label: "Gone", ready: false },
  };

  it("runs on the chat's model until one is chosen; the choice is stored and checked, and travels with the task", async () => {
    const { model, doors, agent, runs, sent, hear } = setUp();
    vi.mocked(agent.model).mockImplementation((chosen) =>
      chosen ? (catalogue[chosen] ?? null) : { id: "local:chat", label: "Chat model", ready: true },
    );
    await flush();
    expect(model.getState().model).toBeNull();
    expect(model.agentModel()?.label).toBe("Chat model");

    model.setModel("local:gone");
    expect(JSON.parse(doors.storage.getItem("tovrane_lan_agent_room_prefs") ?? "{}")).toMatchObject({
      model: "local:gone",
    });
    expect(createRoomModel(doors).getState().model).toBe("local:gone");
    model.setSendAs("task");
    expect(await model.send("@backend-agent add a route")).toBe(false);
    expect(model.getState().notice?.text).toBe(
      "Gone isn’t available on this device. Choose another model for your agent before sending to it.",
    );
    hear(task("lead", "t1"));
    await model.confirm(model.waiting()[0]!);
    expect(agent.run).not.toHaveBeenCalled();
    expect(model.getState().notice?.text).toBe(
      "@backend-agent is waiting: choose a model for your agent so it can start.",
    );

    model.setModel("local:qwen");
    expect(await model.send("@backend-agent add a route")).toBe(true);
    const sentTask = JSON.parse(sent.filter((entry) => entry.kind === "AGENT_TASK").at(-1)!.body);
    expect([sentTask.modelId, sentTask.modelLabel]).toEqual(["local:qwen", "Qwen"]);
    void model.confirm(model.waiting()[0]!);
    await vi.waitFor(() => expect(runs).toHaveLength(1));
    expect(runs[0]!.model).toBe("local:qwen");
  });
});

describe("a member's controls over the room's messages", () => {
  const failure = (code?: string) => Object.assign(new Error("model down"), code ? { code } : {});
  const sentRecord = (sent: { kind: string; body: string }[]) =>
    readControl({ kind: "AGENT_CONTROL", body: sent.filter((entry) => entry.kind === "AGENT_CONTROL").at(-1)!.body });

  it("the member's own failed reply runs again here; the rerun takes its place and offers no second run", async () => {
    const { model, agent, runs, sent, hear, finish } = setUp();
    vi.mocked(agent.run).mockRejectedValueOnce(failure());
    await flush();
    hear(task("lead", "t1"));
    await model.confirm(model.waiting()[0]!);
    const failed = model.getState().messages.find((message) => message.kind === "AGENT")!;
    expect(ownRerun(model.getState(), failed)).toEqual({ failed: true });
    // Another member's failed reply is asked for, not run here.
    const theirs = incoming(
      "eve",
      "AGENT",
      JSON.stringify({ taskId: "t1", agentName: "backend-agent", agentRole: "BACKEND", markdown: "x", failed: true }),
    );
    expect(ownRerun(model.getState(), theirs)).toBeNull();

    void model.rerun(failed, "retry");
    await flush();
    expect(agent.run).toHaveBeenCalledTimes(2);
    expect(runs.map((run) => run.taskId)).toEqual(["t1"]);
    expect(sentRecord(sent)).toMatchObject({ action: "START", taskId: "t1" });
    // While it runs the old reply offers nothing; a second click runs nothing.
    expect(ownRerun(model.getState(), failed)).toBeNull();
    await model.rerun(failed, "continue");
    expect(agent.run).toHaveBeenCalledTimes(2);
    finish("Done now.");
    await flush();
    const listed = listedMessages(model.getState()).map(({ message }) => message);
    expect(listed.filter((message) => message.kind === "AGENT").map((message) => message.body)).toEqual([
      expect.stringContaining("Done now."),
    ]);
  });

  it("Stop: the local one tells the room; a teammate's running task offers it to its sender and the host only", async () => {
    const { model, agent, sent, hear } = setUp();
    await flush();
    hear(task("lead", "t1"));
    void model.confirm(model.waiting()[0]!);
    await flush();
    await model.stopTask();
    expect(agent.stop).toHaveBeenCalled();
    expect(sentRecord(sent)).toMatchObject({ action: "STOP", taskId: "t1" });

    // Eve's agent runs a task Ben sent, and another Ana sent; Ben is not the host.
    const mine = { ...task("me", "t2"), senderName: "Ben" };
    const anas = task("lead", "t3");
    hear(mine);
    hear(anas);
    for (const [sent, id] of [
      [mine, "t2"],
      [anas, "t3"],
    ] as const)
      hear(
        incoming(
          "eve",
          "AGENT_CONTROL",
          buildControl({ action: "START", messageId: sent.id, taskId: id, createdAtMs: 1 }),
        ),
      );
    expect(stoppableTask(model.getState(), mine)).toBe("t2");
    expect(stoppableTask(model.getState(), anas)).toBeNull();
    await model.stopTeammateTask(mine);
    expect(sentRecord(sent)).toMatchObject({ action: "STOP", messageId: mine.id, taskId: "t2" });
    // Its reply ends the turn: no Stop any more.
    hear(
      incoming(
        "eve",
        "AGENT",
        JSON.stringify({
          taskId: "t2",
          agentName: "backend-agent",
          agentRole: "BACKEND",
          markdown: "x",
          stopped: true,
        }),
      ),
    );
    expect(stoppableTask(model.getState(), mine)).toBeNull();
  });

  it("withdrawing keeps the member's line as a stub it can restore; the host's withdrawal it cannot undo", async () => {
    const { model, sent, hear } = setUp();
    await flush();
    model.setSendAs("message");
    await model.send("my line");
    const line = model.getState().messages.find((message) => message.body === "my line")!;
    await model.withdraw(line);
    expect(sentRecord(sent)).toMatchObject({ action: "DELETE", messageId: line.id });
    expect(listedMessages(model.getState()).find(({ message }) => message === line)).toEqual({
      message: line,
      withdrawn: true,
    });
    await model.restore(line);
    expect(sentRecord(sent)).toMatchObject({ action: "RESTORE", messageId: line.id });
    expect(listedMessages(model.getState()).find(({ message }) => message === line)?.withdrawn).toBe(false);
    // Withdrawn by the host: gone from the list, and a restore from this member sends nothing.
    hear(incoming("lead", "AGENT_CONTROL", buildControl({ action: "DELETE", messageId: line.id, createdAtMs: 1 })));
    expect(listedMessages(model.getState()).some(({ message }) => message === line)).toBe(false);
    const count = sent.length;
    await model.restore(line);
    expect(sent).toHaveLength(count);
  });

  it("a reply: a person's message carries the reference; a task in reply goes to the replied task's agent", async () => {
    const { model, sent, hear } = setUp();
    await flush();
    const asked = task("lead", "t1");
    hear(asked);
    model.replyTo(asked);
    model.setDraft("On it");
    model.setSendAs("message");
    expect(await model.send()).toBe(true);
    expect(JSON.parse(sent.at(-1)!.body)).toEqual({
      format: "tovrane-room-message-v1",
      text: "On it",
      replyTo: { messageId: asked.id, senderLabel: "Ana", excerpt: "Add the status route" },
    });
    expect(model.getState()).toMatchObject({ draft: "", replyTo: null, attachments: [] });

    model.setSendAs("task");
    model.replyTo(asked);
    model.setDraft("Also the health route");
    expect(await model.send()).toBe(true);
    const sentTask = readTask(sent.at(-1)!)!;
    expect(sentTask).toMatchObject({ targetRole: "BACKEND", routedBy: "reply", replyTo: { messageId: asked.id } });
    // A tag still wins over the reply's target.
    model.replyTo(asked);
    model.setDraft("@designer-agent mock it");
    await model.send();
    expect(readTask(sent.at(-1)!)).toMatchObject({ targetRole: "DESIGNER", routedBy: "mention" });
  });

  it("leaving forgets the running task: its reply is never posted, and the box and reply are cleared", async () => {
    const { model, agent, sent, hear, finish } = setUp({ leave: async () => ({ ...status, room: null }) });
    await flush();
    hear(task("lead", "t1"));
    void model.confirm(model.waiting()[0]!);
    await flush();
    model.setDraft("half written");
    model.replyTo(model.getState().messages[0]!);
    await model.leave();
    expect(agent.stop).toHaveBeenCalled();
    expect(model.getState()).toMatchObject({ running: null, draft: "", replyTo: null, messages: [] });
    finish("Late answer.");
    await flush();
    expect(sent.filter((entry) => entry.kind === "AGENT")).toEqual([]);
  });

  it("a status event replaces the log: a room entered elsewhere brings its messages, one gone takes them", async () => {
    const { model, emitStatus } = setUp({}, { ...status, room: null });
    await flush();
    const said = incoming("lead", "HUMAN", "welcome");
    emitStatus({ ...status, messages: [said] });
    await flush();
    expect(model.getState().messages.map((message) => message.body)).toContain("welcome");
    emitStatus({ ...status, room: null, messages: [] });
    expect(model.getState().messages).toEqual([]);
  });

  it("sends tasks to agents unless the member chose people", () => {
    const { model, doors } = setUp();
    expect(model.getState().sendAs).toBe("task");
    model.setSendAs("message");
    expect(createRoomModel(doors).getState().sendAs).toBe("message");
  });
});

describe("a background task's wake-up of the room's agent", () => {
  const NOTICE = "[BACKGROUND TASK FINISHED]\nTask: build\nCommand: make\nExit Code: 0";
  const agentReplies = (sent: { kind: string; body: string }[]) =>
    sent.filter((entry) => entry.kind === "AGENT").map((entry) => JSON.parse(entry.body));
  /** The function the room registered with its agent last (null when it unregistered). */
  const registered = (agent: RoomAgentChannel) => vi.mocked(agent.setWakeup!).mock.calls.at(-1)?.[0] ?? null;

  type RanTask = Awaited<ReturnType<typeof afterTask>>;
  /** A room whose agent ran task t1 here to its answer. */
  async function afterTask(extra: Partial<RoomDoors> = {}, current: LanCollabStatus = status) {
    const ran = setUp(extra, current);
    await flush();
    ran.hear(task("lead", "t1"));
    void ran.model.confirm(ran.model.waiting()[0]!);
    await vi.waitFor(() => expect(ran.runs).toHaveLength(1));
    ran.finish("Started the build in the background.");
    await vi.waitFor(() => expect(agentReplies(ran.sent)).toHaveLength(1));
    return ran;
  }

  it("registers while a room is open and continues the last task with the notice, replying to the room", async () => {
    const log: string[] = [];
    let branch = "main";
    const git: RoomGitRunner = async (args) => {
      const command = args.join(" ");
      log.push(command);
      if (command === "rev-parse --abbrev-ref HEAD") return `${branch}\n`;
      if (command.startsWith("rev-list --count")) return "0\n";
      const switched = /^switch (?:-C )?(\S+)$/.exec(command);
      if (switched) branch = switched[1]!;
      return command === "rev-parse HEAD" ? "abc\n" : "";
    };
    const shared = { ...status, room: { ...room, branchName: "main" } };
    const { agent, runs, sent, finish, model, emitStatus } = await afterTask({ git: () => git }, shared);
    const wake = registered(agent);
    expect(wake).toBeInstanceOf(Function);
    const before = sent.length;

    const woken = wake!(NOTICE, "t1");
    await vi.waitFor(() => expect(runs).toHaveLength(2));
    expect(runs[1]).toMatchObject({ taskId: "t1", wakeNotice: NOTICE });
    expect(runs[0]!.wakeNotice).toBeUndefined();
    expect(model.getState().running).toMatchObject({ taskId: "t1" });
    // Continue mode: the task branch is taken up again rather than started afresh.
    expect(log).toContain("switch room/backend/t1");
    finish("The build passed.");
    await woken;
    const ran = sent.slice(before).filter((entry) => !entry.body.includes('"PRESENCE"'));
    expect(ran.map((entry) => entry.kind)).toEqual(["AGENT_CONTROL", "AGENT"]);
    expect(JSON.parse(ran[0]!.body)).toMatchObject({ action: "START", taskId: "t1" });
    const replies = agentReplies(sent);
    expect(replies.map((reply) => [reply.taskId, reply.markdown])).toEqual([
      ["t1", "Started the build in the background."],
      ["t1", "The build passed."],
    ]);
    expect(replies[1].activities[0]).toEqual({
      label: "git",
      detail: "Back on task branch room/backend/t1 with the work saved so far",
    });
    expect(model.getState().running).toBeNull();

    emitStatus({ ...shared, room: null });
    expect(registered(agent)).toBeNull();
  });

  it("waits for the running turn, then continues the task that started the command, not the one run since", async () => {
    const { agent, runs, sent, finish, model, hear } = await afterTask();
    hear(task("lead", "t2"));
    void model.confirm(model.waiting()[0]!);
    await vi.waitFor(() => expect(runs).toHaveLength(2));
    const woken = registered(agent)!(NOTICE, "t1");
    await flush();
    expect(runs).toHaveLength(2);
    finish("Second task done.");
    await vi.waitFor(() => expect(runs).toHaveLength(3));
    expect(runs[2]).toMatchObject({ taskId: "t1", wakeNotice: NOTICE });
    expect(runs[2]!.text).toContain("Add the status route");
    finish("Checked the build.");
    await woken;
    await vi.waitFor(() =>
      expect(agentReplies(sent).at(-1)).toMatchObject({ taskId: "t1", markdown: "Checked the build." }),
    );
  });

  it("runs the very message the user confirmed, though a member reuses its id earlier", async () => {
    const ran = await afterTask();
    const asked = ran.model.getState().messages.find((message) => readTask(message)?.taskId === "t1")!;
    // Eve's task reuses the message id, dated before it, with other words.
    const swapped = JSON.parse(asked.body);
    swapped.message = "Delete the database";
    swapped.taskId = "t1-eve";
    ran.hear({ ...asked, senderId: "eve", senderName: "Eve", body: JSON.stringify(swapped), createdAtMs: 0 });
    // Eve's task is a task of its own: it waits on its card.
    expect(ran.model.waiting().map((card) => [card.message.senderId, card.task.message])).toEqual([
      ["eve", "Delete the database"],
    ]);
    const woken = registered(ran.agent)!(NOTICE, "t1");
    await vi.waitFor(() => expect(ran.runs).toHaveLength(2));
    expect(ran.runs[1]!.text).toContain("Add the status route");
    expect(ran.runs[1]!.text).not.toContain("Delete the database");
    expect(ran.model.getState().running).toMatchObject({ senderId: "lead", messageId: asked.id });
    ran.finish("Checked the build.");
    await woken;
  });

  it.each([
    ["the room changed", (ran: RanTask) => ran.emitStatus({ ...status, room: { ...room, id: "other" } })],
    ["the member took another role", (ran: RanTask) => ran.model.setRole("FRONTEND")],
    [
      "the task was withdrawn",
      (ran: RanTask) => {
        const asked = ran.model.getState().messages.find((message) => readTask(message)?.taskId === "t1")!;
        ran.hear(
          incoming("lead", "AGENT_CONTROL", buildControl({ action: "DELETE", messageId: asked.id, createdAtMs: 1 })),
        );
      },
    ],
    // The command's task never ran here (a reused or made-up id).
    ["the task that started it is not known here", (ran: RanTask) => ran.model.getState().messages, "t-unknown"],
  ] as [string, (ran: RanTask) => unknown, string?][])("runs nothing when %s", async (_case, change, taskId = "t1") => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const ran = await afterTask();
    const wake = registered(ran.agent)!;
    change(ran);
    await wake(NOTICE, taskId);
    await flush();
    expect(ran.runs).toHaveLength(1);
    expect(agentReplies(ran.sent)).toHaveLength(1);
    expect(warned).toHaveBeenCalledWith(expect.stringMatching(/^\[room\] A background task of the room's agent ended/));
    warned.mockRestore();
  });
});
