import { describe, expect, it, vi } from "vitest";
import { MAX_UNACKNOWLEDGED_CHUNKS, type SchedulerClock } from "./outputScheduler";
import {
  LISTENER_NOT_READY_ERROR,
  OUT_OF_DESCRIPTORS_MESSAGE,
  resolveTerminalFolder,
  TerminalInputQueue,
  TerminalSessions,
  type TerminalBackend,
} from "./terminalSessions";

class FakeWidget {
  text = "";
  disposed = false;
  write(data: string, callback?: () => void) {
    this.text += data;
    callback?.();
  }
  dispose() {
    this.disposed = true;
  }
}

// Frames run on the next timer turn.
const quickClock: SchedulerClock = {
  now: () => performance.now(),
  requestFrame: () => 0,
  cancelFrame: () => undefined,
  setTimer: (callback) => setTimeout(callback, 0),
  clearTimer: (handle) => clearTimeout(handle),
  isHidden: () => false,
};

const settle = () => new Promise((resolve) => setTimeout(resolve, 30));

function fakeBackend(overrides: Partial<TerminalBackend> = {}) {
  let emit: (payload: unknown) => void = () => undefined;
  const calls: string[] = [];
  const backend: TerminalBackend = {
    create: vi.fn(async (id: string) => id),
    write: vi.fn(async () => undefined),
    close: vi.fn(async (id: string) => void calls.push(`close ${id}`)),
    list: vi.fn(async () => []),
    acknowledge: vi.fn(async (id: string, sequence: number) => void calls.push(`ack ${id} ${sequence}`)),
    listenOutput: async (handler) => {
      emit = handler;
      return () => undefined;
    },
    ...overrides,
  };
  return { backend, calls, emit: (payload: unknown) => emit(payload) };
}

function sessions(backend: TerminalBackend, desktop = true) {
  return new TerminalSessions<FakeWidget>({
    backend,
    createWidget: () => new FakeWidget(),
    homeFolder: async () => "/home/user",
    desktop,
    clock: quickClock,
    wait: async () => undefined,
  });
}

describe("resolveTerminalFolder", () => {
  it.each([
    [undefined, "/work/project", "/work/project"],
    ["src//lib", "/work/project/", "/work/project/src/lib"],
    ["/tmp", "/work/project", "/tmp"],
    ["~/notes", "/work/project", "/home/user/notes"],
    ["~", null, "/home/user"],
    [undefined, null, "/home/user"],
  ])("folder %s in project %s starts in %s", (folder, project, expected) => {
    expect(resolveTerminalFolder(folder, project, "/home/user")).toBe(expected);
  });
});

describe("TerminalSessions", () => {
  it("draws a terminal's first output that arrives before create_terminal answers, after the banner", async () => {
    let answer: (id: string) => void = () => undefined;
    const fake = fakeBackend({
      create: (id) =>
        new Promise<string>((resolve) => {
          answer = resolve;
          // The shell's prompt comes out before the answer does.
          queueMicrotask(() => fake.emit({ id, sequence: 1, data: "$ " }));
        }),
    });
    const store = sessions(fake.backend);
    const creating = store.createTerminal();
    await settle();
    answer(store["pending"].keys().next().value as string);
    const record = await creating;
    await settle();
    expect(record.process).toBe(record.id);
    expect(fake.calls).toEqual([`ack ${record.id} 1`]);
    expect(record.terminal.text).toBe(`\x1b[1;32mTerminal 1\x1b[0m\r\nWorking directory: /home/user\r\n\r\n$ `);
    expect(record.output).toBe("$ ");
    expect(store.terminals).toEqual([record]);
    expect(store.activeTerminalId).toBe(record.id);
  });

  it("retries a failed start once; a second failure leaves a tab showing why", async () => {
    const create = vi
      .fn<TerminalBackend["create"]>()
      .mockRejectedValueOnce("busy")
      .mockImplementationOnce(async (id) => id)
      .mockRejectedValueOnce("first")
      .mockRejectedValueOnce("Failed to open PTY: Too many open files (os error 24)");
    const store = sessions(fakeBackend({ create }).backend);
    const working = await store.createTerminal("Build");
    expect(working.process).toBe(working.id);
    expect(working.terminal.text).toContain("Build");

    const broken = await store.createTerminal("Broken");
    expect(broken.process).toBeUndefined();
    expect(broken.backendError).toBe(OUT_OF_DESCRIPTORS_MESSAGE);
    expect(broken.terminal.text).toContain("Shell failed to start");
    expect(store.terminals.map((t) => t.name)).toEqual(["Build", "Broken"]);
    expect(create).toHaveBeenCalledTimes(4);
  });

  it("answers the pending terminal to a second plain creation", async () => {
    const fake = fakeBackend();
    const store = sessions(fake.backend);
    const [first, second] = await Promise.all([store.createTerminal(), store.createTerminal()]);
    expect(first).toBe(second);
    expect(fake.backend.create).toHaveBeenCalledTimes(1);
  });

  it("leaves the active place to an agent terminal made while the panel's first one started", async () => {
    const answers = new Map<string, (id: string) => void>();
    const fake = fakeBackend({ create: (id) => new Promise<string>((resolve) => answers.set(id, resolve)) });
    const store = sessions(fake.backend);
    const panelFirst = store.createTerminal(undefined, undefined, { unlessActive: true });
    await settle();
    const agents = store.createTerminal("Agent Command", undefined, { agentManaged: true });
    await settle();
    const [panelId, agentId] = [...answers.keys()];
    answers.get(agentId!)!(agentId!);
    await agents;
    answers.get(panelId!)!(panelId!);
    await panelFirst;
    expect(store.terminals.map((t) => t.name)).toEqual(["Agent Command", "Terminal 1"]);
    expect(store.activeTerminalId).toBe(agentId);

    // Alone, the panel's first terminal is the active one.
    const alone = sessions(fakeBackend().backend);
    const first = await alone.createTerminal(undefined, undefined, { unlessActive: true });
    expect(alone.activeTerminalId).toBe(first.id);
  });

  it("fails the start when the output listener never came up", async () => {
    const fake = fakeBackend({ listenOutput: () => Promise.reject(new Error("no bridge")) });
    const store = sessions(fake.backend);
    const record = await store.createTerminal();
    expect(record.backendError).toBe(LISTENER_NOT_READY_ERROR);
    expect(fake.backend.create).not.toHaveBeenCalled();
  });

  it("outside the desktop shell shows a preview notice and starts nothing", async () => {
    const fake = fakeBackend();
    const record = await sessions(fake.backend, false).createTerminal();
    expect(record.terminal.text).toContain("Terminal preview only");
    expect(fake.backend.create).not.toHaveBeenCalled();
  });

  it("closes a session whose output breaks the flow allowance and keeps the tab with the reason", async () => {
    const fake = fakeBackend();
    const store = sessions(fake.backend);
    const record = await store.createTerminal();
    for (let sequence = 1; sequence <= MAX_UNACKNOWLEDGED_CHUNKS + 1; sequence += 1)
      fake.emit({ id: record.id, sequence, data: "x" });
    expect(fake.calls).toContain(`close ${record.id}`);
    expect(store.terminals[0]!.backendError).toMatch(/flow-control allowance/);
  });

  it("acknowledges another window's chunk and asks to close it; its own terminals are untouched", async () => {
    const fake = fakeBackend();
    const store = sessions(fake.backend);
    await store.createTerminal();
    fake.emit({ id: "terminal-of-another-window", sequence: 9, data: "hi" });
    expect(fake.calls).toEqual(["ack terminal-of-another-window 9", "close terminal-of-another-window"]);
    expect(store.terminals).toHaveLength(1);
  });

  it("closes, reconciles and drops everything on a project change", async () => {
    const fake = fakeBackend();
    const store = sessions(fake.backend);
    const one = await store.createTerminal("one");
    const two = await store.createTerminal("two");
    const three = await store.createTerminal("three");
    expect(store.activeTerminalId).toBe(three.id);

    await store.closeTerminal(three.id);
    expect(three.terminal.disposed).toBe(true);
    expect(store.activeTerminalId).toBe(one.id);

    vi.mocked(fake.backend.list).mockResolvedValueOnce([{ id: two.id }]);
    await store.reconcile();
    expect(store.terminals.map((t) => t.name)).toEqual(["two"]);
    expect(store.activeTerminalId).toBe(two.id);

    vi.mocked(fake.backend.list).mockRejectedValueOnce("down");
    await store.reconcile();
    expect(store.terminals).toHaveLength(1);

    store.setProject("/work/other");
    expect(store.terminals).toEqual([]);
    expect(fake.calls).toContain(`close ${two.id}`);
  });
});

describe("TerminalInputQueue", () => {
  it("sends one write at a time, joining what is typed meanwhile, in typing order", async () => {
    const sent: string[] = [];
    const answers: (() => void)[] = [];
    const queue = new TerminalInputQueue((data) => {
      sent.push(data);
      return new Promise<void>((resolve) => answers.push(resolve));
    });
    queue.push("e");
    queue.push("c");
    queue.push("ho $$");
    queue.push("\r");
    expect(sent).toEqual(["e"]);
    answers.shift()!();
    await settle();
    expect(sent).toEqual(["e", "cho $$\r"]);
    answers.shift()!();
    await settle();
    queue.push("x");
    expect(sent).toEqual(["e", "cho $$\r", "x"]);
  });
});
