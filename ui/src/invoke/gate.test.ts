import { afterEach, describe, expect, it } from "vitest";
import { createLatestWinsGate, createWorkspaceRootGate } from "./gate";
import { FakeShell, removePageFunctions, settle } from "../testing/fakeShell";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

function rootCalls(fake: FakeShell): string[] {
  return fake.messages.map((message) => (message.cmd === "set_workspace_root" ? String(message.path) : message.cmd));
}

describe("workspace root gate", () => {
  it("for three rapid requests A, B, C invokes at most A and C; A and B resolve false", async () => {
    shell = new FakeShell();
    const setRoot = createWorkspaceRootGate();
    const a = setRoot("/a");
    const b = setRoot("/b");
    const c = setRoot("/c");
    await settle();
    for (const message of shell.messages) shell.resolve(message, null);
    await expect(Promise.all([a, b, c])).resolves.toEqual([false, false, true]);
    const invoked = rootCalls(shell);
    expect(invoked).toContain("/c");
    expect(invoked).not.toContain("/b");
    expect(invoked.every((path) => path === "/a" || path === "/c")).toBe(true);
  });

  it("never overlaps calls: C waits for A in flight, B is skipped, A learns it was overtaken", async () => {
    shell = new FakeShell();
    const setRoot = createWorkspaceRootGate();
    const a = setRoot("/a");
    await settle();
    expect(rootCalls(shell)).toEqual(["/a"]);
    const b = setRoot("/b");
    const c = setRoot(null);
    await settle();
    expect(rootCalls(shell)).toEqual(["/a"]);
    shell.resolve(shell.last("set_workspace_root"), null);
    await settle();
    expect(rootCalls(shell)).toEqual(["/a", "clear_workspace_root"]);
    shell.resolve(shell.last("clear_workspace_root"), null);
    await expect(Promise.all([a, b, c])).resolves.toEqual([false, false, true]);
  });

  it("passes a failure to its own caller and lets the next request run", async () => {
    shell = new FakeShell();
    const setRoot = createWorkspaceRootGate();
    const a = setRoot("/missing");
    await settle();
    shell.reject(shell.last("set_workspace_root"), "Workspace root does not exist");
    await expect(a).rejects.toBe("Workspace root does not exist");
    const b = setRoot("/b");
    await settle();
    shell.resolve(shell.last("set_workspace_root"), null);
    await expect(b).resolves.toBe(true);
  });
});

describe("createLatestWinsGate", () => {
  it("ignores a previous failure when chaining", async () => {
    const ran: number[] = [];
    const gate = createLatestWinsGate(async (request: number) => {
      ran.push(request);
      if (request === 1) throw new Error("first failed");
    });
    const first = gate(1);
    await expect(first).rejects.toThrow("first failed");
    await expect(gate(2)).resolves.toBe(true);
    expect(ran).toEqual([1, 2]);
  });
});
