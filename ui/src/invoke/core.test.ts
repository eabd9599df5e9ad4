import { afterEach, describe, expect, it } from "vitest";
import { invoke, invokeService } from "./core";
import * as commands from "./commands";
import * as services from "./services";
import { FakeShell, pageFunctionNames, removePageFunctions } from "../testing/fakeShell";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

describe("invoke", () => {
  it("sends one message with two fresh 32-bit callback ids and the arguments at the top level", () => {
    shell = new FakeShell();
    void invoke("greet", { name: "Ada" });
    const [message] = shell.messages;
    expect(message).toEqual({
      cmd: "greet",
      callback: expect.any(Number),
      error: expect.any(Number),
      name: "Ada",
    });
    for (const id of [message!.callback, message!.error]) {
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
    }
    expect(message!.callback).not.toBe(message!.error);
    expect(pageFunctionNames().sort()).toEqual([`_${message!.callback}`, `_${message!.error}`].sort());
  });

  it("resolves with the result and removes both page functions", async () => {
    shell = new FakeShell();
    const call = invoke("app_release_target");
    shell.resolve(shell.last("app_release_target"), { target: "linux", arch: "x86_64" });
    await expect(call).resolves.toEqual({ target: "linux", arch: "x86_64" });
    expect(pageFunctionNames()).toEqual([]);
  });

  it("rejects with the back end's error string itself and removes both page functions", async () => {
    shell = new FakeShell();
    const call = invoke("lan_collab_send_message", { senderRole: "A", kind: "B", body: " " });
    shell.reject(shell.last("lan_collab_send_message"), "Message cannot be empty.");
    const reason = await call.catch((failure: unknown) => failure);
    expect(reason).toBe("Message cannot be empty.");
    expect(pageFunctionNames()).toEqual([]);
  });

  it("leaves arguments whose value is undefined out of the written message, keeps null", () => {
    shell = new FakeShell();
    void commands.listWorkspaceItemsForMentions("/r");
    void commands.searchWorkspaceItemsForMentions("/r", "q", "file", null);
    expect(shell.last("list_workspace_items_for_mentions")).not.toHaveProperty("maxItems");
    const search = shell.last("search_workspace_items_for_mentions");
    expect(search).toHaveProperty("limit", null);
    expect(search).toHaveProperty("kind", "file");
  });

  it("accepts the call entry under its second global name", async () => {
    shell = new FakeShell({ entryName: "__TOVRANE_POST__" });
    const call = invoke<string>("greet", { name: "x" });
    shell.resolve(shell.last("greet"), "Hello, x!");
    await expect(call).resolves.toBe("Hello, x!");
  });

  it("marks service requests with the module field", () => {
    shell = new FakeShell({ autoEvents: false });
    void invokeService("fs", "readTextFile", { path: "/tmp/a" });
    expect(shell.last("readTextFile")).toMatchObject({ __module: "fs", path: "/tmp/a" });
    expect(shell.last("readTextFile")).not.toHaveProperty("__invokeKey");
  });

  it("refuses arguments that would overwrite the message's own fields", async () => {
    shell = new FakeShell();
    for (const field of ["cmd", "callback", "error", "__module", "__invokeKey"]) {
      await expect(invoke("greet", { [field]: 1 })).rejects.toBeInstanceOf(TypeError);
    }
    expect(shell.messages).toEqual([]);
  });

  it("in a plain browser rejects with the TypeError of the missing entry and leaves both functions registered", async () => {
    const reason = await invoke("app_release_target").catch((failure: unknown) => failure);
    expect(reason).toBeInstanceOf(TypeError);
    expect(pageFunctionNames()).toHaveLength(2);
  });
});

// Helpers of the wrappers that are not wrappers of one command.
const NOT_WRAPPERS = new Set(["command", "eventListener"]);

describe("command wrappers", () => {
  it("cover exactly the back end's commands, each once", () => {
    // Every exported wrapper is called once; the system commands they send
    // (service requests carry a module field) are the generated contract's.
    shell = new FakeShell({ autoEvents: false });
    for (const [name, wrapper] of Object.entries(commands)) {
      if (typeof wrapper === "function" && !NOT_WRAPPERS.has(name)) {
        void (wrapper as () => Promise<unknown>)();
      }
    }
    const sent = shell.messages.filter((message) => message.__module === undefined);
    expect(sent.map((message) => message.cmd).sort()).toEqual([...commands.COMMAND_NAMES].sort());
  });

  it("send one invoke with the command's name and keys, and pass its answer and error through", async () => {
    shell = new FakeShell();
    const pending = commands.renameItem("/a", "/b");
    expect(shell.messages).toHaveLength(1);
    const { cmd, callback, error, ...sent } = shell.messages[0]!;
    expect(cmd).toBe("rename_item");
    expect(sent).toEqual({ oldPath: "/a", newPath: "/b" });
    shell.reject(shell.messages[0]!, "refused");
    await expect(pending).rejects.toBe("refused");
    expect(pageFunctionNames()).not.toContain(`_${callback}`);
    expect(pageFunctionNames()).not.toContain(`_${error}`);

    const answered = commands.appReleaseTarget();
    shell.resolve(shell.last("app_release_target"), { target: "linux", arch: "x86_64" });
    await expect(answered).resolves.toEqual({ target: "linux", arch: "x86_64" });
  });
});

describe("service wrappers", () => {
  it("each send requests of operations the shell's service table declares", () => {
    shell = new FakeShell({ autoEvents: false });
    for (const [name, wrapper] of Object.entries(services)) {
      // `service` is the typed call itself.
      if (typeof wrapper === "function" && name !== "service")
        void (wrapper as (...args: unknown[]) => Promise<unknown>)("/a", "/b", []);
    }
    const sent = shell.messages.filter((message) => message.__module !== undefined);
    expect(sent.length).toBeGreaterThan(30);
    const names = sent.map((message) => `${message.__module}.${message.cmd}`);
    expect(names.filter((name) => !commands.SERVICE_NAMES.includes(name))).toEqual([]);
  });
});
