import { afterEach, describe, expect, it, vi } from "vitest";
import {
  emit,
  listen,
  listenOnCurrentWindow,
  once,
  pageListenerCount,
  type TovraneEvent,
  type Unlisten,
} from "./events";
import { FakeShell, pageFunctionNames, removePageFunctions, settle } from "../testing/fakeShell";

let shell: FakeShell | null = null;
const stops: Unlisten[] = [];

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

async function subscribe(subscription: Promise<Unlisten>): Promise<Unlisten> {
  const stop = await subscription;
  stops.push(stop);
  return stop;
}

describe("listen", () => {
  it("asks the event service with a persistent handler function and keeps it across deliveries", async () => {
    shell = new FakeShell();
    const heard: TovraneEvent<unknown>[] = [];
    await subscribe(listen("lan-share-error", (event) => heard.push(event)));
    const request = shell.last("listen");
    expect(request).toEqual({
      cmd: "listen",
      callback: expect.any(Number),
      error: expect.any(Number),
      __module: "event",
      event: "lan-share-error",
      windowLabel: null,
      handler: expect.any(Number),
    });
    expect(pageFunctionNames()).toEqual([`_${request.handler}`]);
    shell.deliver({ event: "lan-share-error", windowLabel: null, payload: "one" });
    shell.deliver({ event: "lan-share-error", windowLabel: "main", payload: "two" });
    expect(heard.map((event) => event.payload)).toEqual(["one", "two"]);
    expect(heard[0]).toEqual({ event: "lan-share-error", windowLabel: null, payload: "one", id: 1 });
    expect(pageFunctionNames()).toEqual([`_${request.handler}`]);
  });

  it("runs the listeners of one name newest first, each with its own id", async () => {
    shell = new FakeShell();
    const order: string[] = [];
    await subscribe(listen("file-changed", (event) => order.push(`first:${event.id}`)));
    await subscribe(listen("file-changed", (event) => order.push(`second:${event.id}`)));
    await subscribe(listen("file-changes", () => order.push("other name")));
    shell.deliver({ event: "file-changed", windowLabel: null, payload: null });
    expect(order).toEqual(["second:2", "first:1"]);
  });

  it("keeps running older listeners when a newer one throws", async () => {
    shell = new FakeShell();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const heard: string[] = [];
    await subscribe(listen("lan-collab-error", () => heard.push("older")));
    await subscribe(
      listen("lan-collab-error", () => {
        throw new Error("broken handler");
      }),
    );
    shell.deliver({ event: "lan-collab-error", windowLabel: null, payload: "x" });
    expect(heard).toEqual(["older"]);
    expect(errors).toHaveBeenCalledTimes(1);
  });

  it("filters a window-bound listener by the delivery's source label", async () => {
    shell = new FakeShell({ windowLabel: "main" });
    const bound: (string | null)[] = [];
    const global: (string | null)[] = [];
    await subscribe(listenOnCurrentWindow("tovrane-open-paths", (event) => bound.push(event.windowLabel)));
    await subscribe(listen("tovrane-open-paths", (event) => global.push(event.windowLabel)));
    expect(shell.calls("listen")[0]).toMatchObject({ windowLabel: "main" });
    for (const source of ["main", "workspace-1700000000000", null]) {
      shell.deliver({ event: "tovrane-open-paths", windowLabel: source, payload: null });
    }
    expect(bound).toEqual(["main", null]);
    expect(global).toEqual(["main", "workspace-1700000000000", null]);
  });

  it.each([
    ["tovrane-open-paths", true],
    ["a/b:c_d-0", true],
    ["", true],
    ["café-événement", true],
    ["ファイル変更", true],
    ["٣٤", true],
    ["file.changed", false],
    ["file changed", false],
    ["changed!", false],
  ])("checks the name %j before registering (valid: %s)", async (name, valid) => {
    shell = new FakeShell();
    const subscription = listen(name, () => {});
    if (valid) {
      stops.push(await subscription);
      expect(shell.calls("listen")).toHaveLength(1);
    } else {
      await expect(subscription).rejects.toEqual(expect.stringContaining(JSON.stringify(name)));
      expect(shell.messages).toEqual([]);
      expect(pageFunctionNames()).toEqual([]);
    }
  });

  it("removes its handler function when the event service refuses", async () => {
    shell = new FakeShell({ autoEvents: false });
    const subscription = listen("file-changes", () => {});
    await settle();
    shell.reject(shell.last("listen"), "not allowed");
    await expect(subscription).rejects.toBe("not allowed");
    expect(pageFunctionNames()).toEqual([]);
    expect(pageListenerCount("file-changes")).toBe(0);
  });

  it("without the desktop runtime fails with a script error and registers nothing", async () => {
    const reason = await listen("file-changes", () => {}).catch((failure: unknown) => failure);
    expect(reason).toBeInstanceOf(TypeError);
    expect(pageListenerCount("file-changes")).toBe(0);
    await expect(listenOnCurrentWindow("tovrane-open-paths", () => {})).rejects.toBeInstanceOf(TypeError);
  });
});

describe("unlisten", () => {
  it("stops deliveries at once, drops the handler function and tells the event service", async () => {
    shell = new FakeShell();
    const heard: unknown[] = [];
    const stop = await listen("local-ai-stream", (event) => heard.push(event.payload));
    const handlerName = `_${shell.last("listen").handler}`;
    stop();
    stop();
    shell.deliver({ event: "local-ai-stream", windowLabel: null, payload: 1 });
    expect(heard).toEqual([]);
    expect(pageFunctionNames()).not.toContain(handlerName);
    expect(shell.calls("unlisten")).toHaveLength(1);
    expect(shell.last("unlisten")).toMatchObject({
      __module: "event",
      event: "local-ai-stream",
      eventId: 1,
    });
  });
});

describe("once", () => {
  it("hears only the first emission and ends its subscription", async () => {
    shell = new FakeShell();
    const heard: unknown[] = [];
    await subscribe(once("tovrane-deep-link", (event) => heard.push(event.payload)));
    shell.deliver({ event: "tovrane-deep-link", windowLabel: null, payload: "tovrane://auth?a" });
    shell.deliver({ event: "tovrane-deep-link", windowLabel: null, payload: "tovrane://auth?b" });
    expect(heard).toEqual(["tovrane://auth?a"]);
    expect(pageListenerCount("tovrane-deep-link")).toBe(0);
    expect(shell.calls("unlisten")).toHaveLength(1);
  });
});

describe("emit", () => {
  it("sends the name and payload, and a label only when one is given", async () => {
    shell = new FakeShell();
    await emit("file-changed", { path: "/p/a.ts", kind: "modify" });
    await emit("file-changed", undefined, "workspace-1");
    const [broadcast, targeted] = shell.calls("emit");
    expect(broadcast).toMatchObject({
      __module: "event",
      event: "file-changed",
      payload: { path: "/p/a.ts", kind: "modify" },
    });
    expect(broadcast).not.toHaveProperty("windowLabel");
    expect(targeted).toMatchObject({ event: "file-changed", payload: null, windowLabel: "workspace-1" });
  });

  it("refuses a bad name or label without sending", async () => {
    shell = new FakeShell();
    await expect(emit("file.changed", null)).rejects.toEqual(expect.any(String));
    await expect(emit("file-changed", null, "bad label")).rejects.toEqual(expect.any(String));
    expect(shell.messages).toEqual([]);
  });
});

describe("registration order", () => {
  it("hears a delivery that the shell runs right behind the listen answer", async () => {
    shell = new FakeShell({ autoEvents: false });
    const heard: unknown[] = [];
    const subscription = listen("workspace-search-batch", (event) => heard.push(event.payload));
    await settle();
    // One script: the answer, then at once a delivery, with no turn in between.
    shell.resolve(shell.last("listen"), 3);
    shell.deliver({ event: "workspace-search-batch", windowLabel: "main", payload: "first" });
    stops.push(await subscription);
    expect(heard).toEqual(["first"]);
  });
});
