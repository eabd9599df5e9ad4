import { afterEach, describe, expect, it, vi } from "vitest";
import { listen, pageListenerCount } from "./events";
import { holdSubscription } from "./subscription";
import { FakeShell, removePageFunctions, settle } from "../testing/fakeShell";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

describe("holdSubscription", () => {
  it("disposed before the subscription settles leaves no listener behind", async () => {
    shell = new FakeShell({ autoEvents: false });
    const onReady = vi.fn();
    const dispose = holdSubscription(() => listen("file-changes", () => {}), {
      onReady,
      onFailure: () => {},
    });
    await settle();
    dispose();
    shell.resolve(shell.last("listen"), 7);
    await settle();
    expect(pageListenerCount("file-changes")).toBe(0);
    expect(shell.last("unlisten")).toMatchObject({ event: "file-changes", eventId: 7 });
    expect(onReady).not.toHaveBeenCalled();
  });

  it("keeps the subscription until disposed", async () => {
    shell = new FakeShell();
    const onReady = vi.fn();
    const dispose = holdSubscription(() => listen("file-changes", () => {}), {
      onReady,
      onFailure: () => {},
    });
    await settle();
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(pageListenerCount("file-changes")).toBe(1);
    dispose();
    expect(pageListenerCount("file-changes")).toBe(0);
    expect(shell.calls("unlisten")).toHaveLength(1);
  });

  it("reports a failed subscription", async () => {
    const onFailure = vi.fn();
    holdSubscription(() => listen("file-changes", () => {}), { onFailure });
    await settle();
    expect(onFailure).toHaveBeenCalledWith(expect.any(TypeError));
  });
});
