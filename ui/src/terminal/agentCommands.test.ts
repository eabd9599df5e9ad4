import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AgentCommands, type AgentTerminal, type AgentTerminalsHost } from "./agentCommands";

/** Terminals of a fake window; the test plays the shell by printing what it would. */
function setUp() {
  const terminals: AgentTerminal[] = [];
  const writes: { id: string; data: string }[] = [];
  let active: string | null = null;
  let created = 0;
  const failures: Error[] = [];
  const host: AgentTerminalsHost = {
    terminals: () => terminals,
    activeTerminalId: () => active,
    setActiveTerminalId: (id) => (active = id),
    projectPath: () => "/proj",
    reconcile: async () => undefined,
    createAgentTerminal: async (name, folder) => addTerminal({ name, cwd: folder ?? "/proj" }),
    write: async (id, data) => {
      writes.push({ id, data });
      const failure = failures.shift();
      if (failure) throw failure;
    },
    echo: () => undefined,
    changed: () => undefined,
  };
  function addTerminal(fields: Partial<AgentTerminal> = {}): AgentTerminal {
    created += 1;
    const terminal: AgentTerminal = {
      id: `terminal-1-${created}`,
      name: `Terminal ${created}`,
      cwd: "/proj",
      agentManaged: true,
      process: "bash",
      ...fields,
    };
    terminals.push(terminal);
    active = terminal.id;
    return terminal;
  }
  const agent = new AgentCommands(host);
  const markersOf = (id: string) => agent.tracker(id)!.markers;
  const shell = {
    /** The shell starts the command and prints some output. */
    start(id: string, output = "") {
      const markers = markersOf(id);
      const cwd = terminals.find((terminal) => terminal.id === id)!.cwd;
      return agent.observe(id, `\r\n${markers.start}\r\n${markers.folder}${cwd}\r\n${output}`);
    },
    print: (id: string, output: string) => agent.observe(id, output),
    /** The command ends in `folder` with `code`. */
    end(id: string, code: number, folder = terminals.find((terminal) => terminal.id === id)!.cwd) {
      const markers = markersOf(id);
      return agent.observe(id, `${markers.folder}${folder}\r\n\r\n${markers.done}${code}\r\nuser@host:~$ `);
    },
  };
  return { agent, terminals, writes, failures, addTerminal, shell, host };
}

/** Settles a promise's state without waiting for it. */
async function settled<T>(promise: Promise<T>): Promise<{ done: boolean; value?: T }> {
  let state: { done: boolean; value?: T } = { done: false };
  void promise.then((value) => (state = { done: true, value }));
  await vi.advanceTimersByTimeAsync(0);
  return state;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("running a command", () => {
  it("answers a failing command with its code and clean output, follows cd, and keeps the result for waitCommand", async () => {
    const { agent, terminals, writes, addTerminal, shell } = setUp();
    const terminal = addTerminal();
    const answer = agent.runCommand("cd sub && make", undefined, {});
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toHaveLength(1);
    expect(writes[0]!.data.startsWith(" eval ")).toBe(true);
    expect(writes[0]!.data.endsWith("\n")).toBe(true);
    shell.start(terminal.id, "make: *** [all] Error 2\r\n");
    const shown = shell.end(terminal.id, 2, "/proj/sub");
    expect(shown).toBe("user@host:~$ ");
    await vi.advanceTimersByTimeAsync(100);
    expect(await answer).toMatchObject({
      output: "make: *** [all] Error 2",
      exitCode: 2,
      started: true,
      status: "error",
      cwd: "/proj/sub",
      terminalId: terminal.id,
    });
    expect(terminals[0]!.cwd).toBe("/proj/sub");
    expect(agent.getTerminalState().terminals[0]).toMatchObject({ isRunning: false, exitCode: 2 });

    const waited = await agent.waitCommand(terminal.id);
    expect(waited).toMatchObject({ status: "finished", exitCode: 2, output: "make: *** [all] Error 2" });
    // The tracker is gone; the cache answers the same.
    expect(agent.tracker(terminal.id)).toBeUndefined();
    expect(await agent.waitCommand()).toMatchObject({ status: "finished", exitCode: 2, cwd: "/proj/sub" });
  });

  it("gives two commands at once two terminals, and never uses a terminal the user typed into", async () => {
    const { agent, terminals, addTerminal, shell } = setUp();
    const first = addTerminal();
    const one = agent.runCommand("sleep 5", undefined, {});
    const two = agent.runCommand("sleep 6", undefined, {});
    await vi.advanceTimersByTimeAsync(0);
    expect(terminals.map((terminal) => terminal.name)).toEqual(["Terminal 1", "Agent Command"]);
    expect(agent.tracker(first.id)!.command).toBe("sleep 5");
    expect(agent.tracker(terminals[1]!.id)!.command).toBe("sleep 6");
    for (const terminal of terminals) {
      shell.start(terminal.id);
      shell.end(terminal.id, 0);
    }
    await vi.advanceTimersByTimeAsync(100);
    await Promise.all([one, two]);

    agent.handleTerminalInput(first.id, "ls -l\r");
    expect(agent.getTerminalState().terminals[0]).toMatchObject({
      agentManaged: false,
      isRunning: true,
      lastCommand: "ls -l",
    });
    expect(await agent.runCommand("echo hi", first.id)).toMatchObject({
      status: "error",
      reason: "terminal-busy",
      exitCode: 1,
    });
    const third = agent.runCommand("echo hi");
    await vi.advanceTimersByTimeAsync(0);
    expect(agent.tracker(first.id)!.isDone).toBe(true);
    expect(agent.tracker(terminals[1]!.id)!.command).toBe("echo hi");
    shell.start(terminals[1]!.id, "hi\r\n");
    shell.end(terminals[1]!.id, 0);
    await vi.advanceTimersByTimeAsync(100);
    expect(await third).toMatchObject({ output: "hi", status: "finished" });
  });

  it("refuses a second command on a busy terminal and answers a duplicate with the running one", async () => {
    const { agent, addTerminal, shell, writes } = setUp();
    const terminal = addTerminal();
    void agent.runCommand("npm test", undefined, {});
    await vi.advanceTimersByTimeAsync(0);
    shell.start(terminal.id, "running 3 suites\r\n");
    expect(await agent.runCommand("ls", terminal.id)).toMatchObject({
      status: "error",
      reason: "already-running-same-terminal",
      output: expect.stringContaining("is already running a process: npm test"),
    });
    expect(await agent.runCommand("cd /proj &&  NPM test")).toMatchObject({
      exitCode: "RUNNING",
      reason: "duplicate-running-command",
      output: "running 3 suites",
      terminalId: terminal.id,
    });
    expect(writes).toHaveLength(1);
  });

  it("answers a development server as running once it shows its address, and keeps tracking it", async () => {
    const { agent, addTerminal, shell } = setUp();
    const terminal = addTerminal();
    const answer = agent.runCommand("npm run dev");
    await vi.advanceTimersByTimeAsync(0);
    shell.start(terminal.id, "  VITE v5 ready\r\n  ➜  Local:   http://localhost:5173/\r\n");
    await vi.advanceTimersByTimeAsync(150);
    expect(await answer).toMatchObject({ exitCode: "RUNNING", status: "running", reason: "ready-output-detected" });
    expect(agent.tracker(terminal.id)!.isDone).toBe(false);
  });

  it("answers a long command early, then waits at most 120 seconds for it", async () => {
    const { agent, addTerminal, shell } = setUp();
    const terminal = addTerminal();
    const answer = agent.runCommand("make all");
    await vi.advanceTimersByTimeAsync(0);
    shell.start(terminal.id, "compiling a.c\r\n");
    await vi.advanceTimersByTimeAsync(1300);
    expect(await answer).toMatchObject({
      exitCode: "RUNNING",
      reason: "initial-output-observed",
      output: "compiling a.c",
    });

    shell.print(terminal.id, "compiling b.c\r\n");
    const waited = agent.waitCommand(undefined, 500);
    await vi.advanceTimersByTimeAsync(119_000);
    expect((await settled(waited)).done).toBe(false);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(await waited).toMatchObject({ exitCode: "RUNNING", reason: "wait-timeout", output: "compiling b.c" });
    // Nothing new since: the tail of all output.
    const again = agent.waitCommand(undefined, 1);
    await vi.advanceTimersByTimeAsync(1_100);
    expect((await again).output).toBe("compiling a.c\ncompiling b.c");
  });

  it("answers a start the shell never confirmed after 30 seconds", async () => {
    const { agent, addTerminal } = setUp();
    addTerminal();
    const answer = agent.runCommand("echo hi");
    await vi.advanceTimersByTimeAsync(29_000);
    expect((await settled(answer)).done).toBe(false);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(await answer).toMatchObject({ started: false, status: "error", reason: "start-unconfirmed", exitCode: 1 });
  });

  it("reruns once in a fresh terminal when the session behind the terminal is gone", async () => {
    const { agent, terminals, failures, addTerminal, shell } = setUp();
    addTerminal();
    failures.push(new Error("Terminal session not found: terminal-1-1"));
    const answer = agent.runCommand("echo hi");
    await vi.advanceTimersByTimeAsync(0);
    expect(terminals).toHaveLength(2);
    shell.start(terminals[1]!.id, "hi\r\n");
    shell.end(terminals[1]!.id, 0);
    await vi.advanceTimersByTimeAsync(100);
    const result = await answer;
    expect(result.output).toMatch(/^\[TERMINAL SESSION RECOVERED\]\n.*\n\nhi$/);
    expect(result.terminalId).toBe(terminals[1]!.id);

    failures.push(new Error("Terminal input failed: broken pipe"));
    await expect(agent.runCommand("echo again")).rejects.toThrow("broken pipe");
  });
});

describe("background runs", () => {
  it("hands a silent background command off after 2.5 seconds and records how it ended", async () => {
    const { agent, addTerminal, shell } = setUp();
    const terminal = addTerminal();
    const answer = agent.runCommand("npm install &", undefined, {
      runMode: "background",
      description: "Install dependencies",
      ownerSessionId: "session-1",
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(agent.tracker(terminal.id)!.command).toBe("npm install");
    shell.start(terminal.id);
    await vi.advanceTimersByTimeAsync(2_600);
    const result = await answer;
    expect(result).toMatchObject({
      exitCode: "RUNNING",
      started: true,
      status: "running",
      reason: "initial-output-timeout",
    });
    expect(result.output).toContain("[BACKGROUND COMMAND STARTED]\nCommand: npm install\nCurrent Directory: /proj");
    expect(result.output).toContain("No terminal output arrived during the initial handoff window.");
    const [task] = agent.backgroundTasks;
    expect(task).toMatchObject({
      id: result.backgroundTaskId,
      status: "running",
      startConfirmed: true,
      handedOff: true,
      ownerSessionId: "session-1",
      exitCode: "RUNNING",
    });

    shell.print(terminal.id, "added 12 packages\r\n");
    shell.end(terminal.id, 0);
    await vi.advanceTimersByTimeAsync(100);
    expect(agent.backgroundTasks[0]).toMatchObject({
      status: "finished",
      exitCode: 0,
      completionDeliveredInline: false,
      lastOutput: "added 12 packages",
    });
  });

  it("marks an interrupted task killed, and one that ended before its hand-off as delivered inline", async () => {
    const { agent, addTerminal, shell, writes } = setUp();
    const terminal = addTerminal();
    void agent.runCommand("cargo build", undefined, { runMode: "background" });
    await vi.advanceTimersByTimeAsync(0);
    shell.start(terminal.id, "Compiling\r\n");
    expect(await agent.killCommand()).toMatchObject({
      reason: "interrupt-sent",
      exitCode: "RUNNING",
      output: expect.stringContaining("Compiling\nInterrupt sent."),
    });
    expect(writes.at(-1)!.data).toBe("\x03");
    shell.end(terminal.id, 130);
    await vi.advanceTimersByTimeAsync(100);
    expect(agent.backgroundTasks[0]).toMatchObject({ status: "killed", exitCode: 130 });
    expect(await agent.killCommand()).toMatchObject({ reason: "no-active-terminal", status: "error" });

    const quick = agent.runCommand("go build", undefined, { runMode: "background" });
    await vi.advanceTimersByTimeAsync(0);
    shell.start(terminal.id);
    shell.end(terminal.id, 1);
    await vi.advanceTimersByTimeAsync(100);
    expect(await quick).toMatchObject({ status: "error", exitCode: 1 });
    expect(agent.backgroundTasks[0]).toMatchObject({
      command: "go build",
      status: "failed",
      completionDeliveredInline: true,
    });
  });

  it("fails the running tasks of a terminal that is closed", async () => {
    const { agent, addTerminal, shell } = setUp();
    const terminal = addTerminal();
    void agent.runCommand("npm ci", undefined, { runMode: "background" });
    await vi.advanceTimersByTimeAsync(0);
    shell.start(terminal.id, "fetching\r\n");
    agent.terminalRemoved(terminal.id);
    expect(agent.backgroundTasks[0]).toMatchObject({ status: "failed", exitCode: null });
    expect(agent.backgroundTasks[0]!.lastOutput).toBe("Terminal was closed before the background task finished.");
  });
});

describe("input to a running command", () => {
  it("sends input only to a started agent command", async () => {
    const { agent, addTerminal, shell, writes } = setUp();
    expect(await agent.sendTerminalInput("y")).toMatchObject({ reason: "no-active-terminal", exitCode: 1 });
    const terminal = addTerminal();
    expect(await agent.sendTerminalInput("y", terminal.id)).toMatchObject({ reason: "terminal-busy", status: "error" });
    void agent.runCommand("python3 -i");
    await vi.advanceTimersByTimeAsync(0);
    shell.start(terminal.id, ">>> ");
    const sent = agent.sendTerminalInput("print(6*7)", terminal.id);
    await vi.advanceTimersByTimeAsync(0);
    expect(writes.at(-1)).toEqual({ id: terminal.id, data: "print(6*7)\n" });
    shell.print(terminal.id, "print(6*7)\r\n42\r\n>>> ");
    await vi.advanceTimersByTimeAsync(600);
    expect(await sent).toMatchObject({ exitCode: "RUNNING", status: "running", output: expect.stringContaining("42") });

    agent.handleTerminalInput(terminal.id, "x");
    expect(await agent.sendTerminalInput("y", terminal.id)).toMatchObject({ reason: "terminal-busy" });
  });

  it("does not count the widget's own reports as typing", () => {
    const { agent, addTerminal } = setUp();
    const terminal = addTerminal();
    agent.handleTerminalInput(terminal.id, "\x1b[I\x1b[12;40R");
    expect(agent.hasUserInput(terminal.id)).toBe(false);
    agent.handleTerminalInput(terminal.id, "\x1b[A");
    expect(agent.hasUserInput(terminal.id)).toBe(true);
  });
});
