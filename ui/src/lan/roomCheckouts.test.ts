import { describe, expect, it, vi } from "vitest";
import type { LanCollabMessage, LanCollabStatus } from "../invoke/generated/contract";
import type { RoomAgentChannel, RoomAgentTask } from "./roomAgent";
import { fakeRoomDoors } from "../testing/roomDoors";
import { checkoutOf, projectCheckouts, unlistedCheckouts, type ProjectCheckout } from "./roomCheckouts";
import { createRoomModel } from "./roomModel";
import type { RoomGitRunner } from "./roomGit";
import { buildControl, buildTask } from "./roomTasks";

vi.mock("../invoke", () => ({}));

const WEB = "git@host:team/web.git";
const API = "https://host/team/api";

describe("the project's checkouts", () => {
  it("are found two levels deep, each with its address and branch; the nearest holds a repository", async () => {
    const find = vi.fn(async () => ["/p", "/p/services/api", "/p/vendor-copy/api", "/elsewhere/x"]);
    const remotes: Record<string, string> = {
      "/p": "git@host:team/web.git\n",
      "/p/services/api": "https://host/team/api.git\n",
      "/p/vendor-copy/api": "ssh://git@host:22/team/api\n",
    };
    const git =
      (folder: string): RoomGitRunner =>
      async (args) => {
        if (args.join(" ") === "remote get-url origin") {
          if (!remotes[folder]) throw new Error("No such remote 'origin'");
          return remotes[folder]!;
        }
        return folder === "/p/services/api" ? "HEAD\n" : "main\n";
      };
    const found = await projectCheckouts("/p", { find, git });
    expect(find).toHaveBeenCalledWith("/p", 2);
    expect(found).toEqual([
      { folder: "/p", relative: "", remoteUrl: "git@host:team/web.git", branch: "main" },
      { folder: "/p/services/api", relative: "services/api", remoteUrl: "https://host/team/api.git", branch: null },
      {
        folder: "/p/vendor-copy/api",
        relative: "vendor-copy/api",
        remoteUrl: "ssh://git@host:22/team/api",
        branch: "main",
      },
    ]);
    expect(checkoutOf(found, API)?.folder).toBe("/p/services/api");
    expect(checkoutOf(found, "git@host:team/other.git")).toBeNull();
    // Offered to the lead: each repository not yet listed, once.
    expect(unlistedCheckouts(found, [{ remoteUrl: WEB }]).map((entry) => entry.folder)).toEqual(["/p/services/api"]);
    // Without a project, or when the search fails, there are none.
    expect(await projectCheckouts("", { find, git })).toEqual([]);
    expect(await projectCheckouts("/p", { find: async () => Promise.reject(new Error("gone")), git })).toEqual([]);
  });
});

// ---------------------------------------------------------------- a task in the role's repository

const room = {
  id: "room",
  name: "Sprint",
  projectName: null,
  remoteUrl: WEB,
  branchName: "main",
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
    senderName: sender === "lead" ? "Ana" : "Ben",
    senderRole: sender === "lead" ? "FULLSTACK" : "BACKEND",
    kind,
    body,
    createdAtMs: serial,
  };
};

/** The lead's rules: the API repository is the backend's, its lane "src" in it, nothing outside. */
const repoRules = () =>
  incoming(
    "lead",
    "AGENT_CONTROL",
    buildControl({
      action: "RULES",
      messageId: "room-rules",
      createdAtMs: 1,
      rules: {
        lanes: { BACKEND: ["src"] },
        crossLane: "block",
        repos: [
          { id: "web", name: "web", remoteUrl: WEB },
          { id: "api", name: "api", remoteUrl: API, branch: "main" },
        ],
        roleGit: { BACKEND: { repoId: "api" } },
        updatedAtMs: 50,
      },
    }),
  );
const backendTask = () =>
  incoming(
    "lead",
    "AGENT_TASK",
    buildTask({
      taskId: "t1",
      message: "Add the status route",
      targetRole: "BACKEND",
      senderRole: "FULLSTACK",
      senderName: "Ana",
      leadRole: "FULLSTACK",
      modelId: "",
      modelLabel: "",
      branchName: "main",
      remoteUrl: WEB,
      createdAtMs: 1,
    }),
  );

function setUp(checkouts: ProjectCheckout[]) {
  const runs: RoomAgentTask[] = [];
  let finish: (answer: string) => void = () => undefined;
  const agent = {
    subscribe: () => () => undefined,
    isReady: () => true,
    model: () => ({ id: "local:local", label: "Local", ready: true }),
    run: vi.fn((task: RoomAgentTask) => {
      runs.push(task);
      return new Promise<string>((resolve) => (finish = resolve));
    }),
    stop: vi.fn(),
    keepChanges: vi.fn(async () => undefined),
  } as unknown as RoomAgentChannel;
  // Git as each checkout answers it; every run is noted with its folder.
  const log: string[] = [];
  const branches: Record<string, string> = { "/p": "main", "/p/services/api": "main" };
  const changed: Record<string, string> = {};
  const git =
    (folder = "/p"): RoomGitRunner =>
    async (args) => {
      const command = args.join(" ");
      log.push(`${folder}: ${command}`);
      if (command === "remote get-url origin") return folder === "/p" ? `${WEB}\n` : `${API}.git\n`;
      if (command === "rev-parse --abbrev-ref HEAD") return `${branches[folder]}\n`;
      if (command.startsWith("status")) return changed[folder] ?? "";
      if (command.startsWith("-c core.quotePath=false check-ignore")) throw new Error("");
      if (command.startsWith("rev-list --left-right")) return "0\t0\n";
      if (command.startsWith("rev-list --count")) return "1\n";
      if (command.startsWith("diff --cached --name-status")) return "A\tsrc/status.ts\n";
      if (command.startsWith("diff --name-only")) return "src/status.ts\n";
      if (command.startsWith("commit")) changed[folder] = "";
      const switched = /^switch (?:-C )?(\S+)$/.exec(command);
      if (switched) branches[folder] = switched[1]!;
      return command === "rev-parse HEAD" ? "abc\n" : "";
    };
  const { doors, sent, hear } = fakeRoomDoors({
    status,
    deviceName: "Ben",
    agent,
    echo: (role, kind, body) => ({ ...incoming("me", kind, body), senderRole: role }),
    extra: { git, checkouts: async () => checkouts },
  });
  const model = createRoomModel(doors);
  model.setRole("BACKEND");
  model.open();
  return { model, agent, runs, sent, hear, log, changed, finish: (text: string) => finish(text) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("a task in the role's repository", () => {
  it("runs in the project's checkout of it, its lane relative to that checkout", async () => {
    const { model, agent, runs, sent, hear, log, changed, finish } = setUp([
      { folder: "/p", relative: "", remoteUrl: WEB, branch: "main" },
      { folder: "/p/services/api", relative: "services/api", remoteUrl: `${API}.git`, branch: "main" },
    ]);
    await flush();
    hear(repoRules());
    hear(backendTask());
    void model.confirm(model.waiting()[0]!);
    await vi.waitFor(() => expect(runs).toHaveLength(1));
    expect(log).toContain("/p/services/api: switch -C room/backend/t1");
    expect(log.some((entry) => entry.startsWith("/p: switch"))).toBe(false);
    const guard = runs[0]!.writePathGuard;
    // In the lane of the API checkout; a folder of the API outside the lane; the project's other repository.
    expect(guard("write_file", "/p/services/api/src/status.ts")).toBeNull();
    expect(guard("write_file", "/p/services/api/docs/a.md")).toMatch(/^docs\/a\.md is outside your lane \(src\)/);
    expect(guard("write_file", "/p/web/app.ts")).toMatch(/^web\/app\.ts is outside your lane \(src\)/);
    expect(guard("write_file", "/p/src/app.ts")).toMatch(/^src\/app\.ts is outside your lane/);
    expect(runs[0]!.text).toContain("You (@backend-agent) work in api (on this device: /p/services/api) on main.");

    changed["/p/services/api"] = "?? src/status.ts\0";
    finish("Added the status route.");
    await vi.waitFor(() => expect(sent.some((entry) => entry.kind === "AGENT")).toBe(true));
    // The agent's file is committed by its name in the checkout, and its review closes as kept.
    expect(log).toContain("/p/services/api: add -A -- src/status.ts");
    expect(agent.keepChanges).toHaveBeenCalledWith(["/p/services/api/src/status.ts"]);
  });

  it("waits when the project holds no checkout of the role's repository", async () => {
    const { model, runs, sent, hear } = setUp([{ folder: "/p", relative: "", remoteUrl: WEB, branch: "main" }]);
    await flush();
    hear(repoRules());
    hear(backendTask());
    await model.confirm(model.waiting()[0]!);
    expect(runs).toHaveLength(0);
    expect(model.getState().notice?.text).toBe(
      "@backend-agent paused: open api, or a folder that contains it, before this agent can work.",
    );
    expect(sent.map((entry) => entry.body)).toContain(
      "@backend-agent is waiting: Ben's device does not have api open.",
    );
  });
});
