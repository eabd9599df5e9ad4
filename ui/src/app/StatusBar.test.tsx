import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { pageListenerCount } from "../invoke/events";
import { FakeShell, pageFunctionNames, removePageFunctions, settle } from "../testing/fakeShell";
import { StatusBar } from "./StatusBar";

let shell: FakeShell | null = null;

afterEach(() => {
  cleanup();
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

async function flush(): Promise<void> {
  await act(async () => {
    await settle();
  });
}

describe("StatusBar", () => {
  it("shows the release target and follows this window's open-path notices", async () => {
    shell = new FakeShell({ windowLabel: "workspace-1" });
    render(<StatusBar />);
    await flush();
    await act(async () => {
      shell!.resolve(shell!.last("app_release_target"), { target: "linux", arch: "x86_64" });
      await settle();
    });
    expect(screen.getByTestId("release-target").textContent).toBe("linux x86_64");
    expect(shell.last("listen")).toMatchObject({
      event: "tovrane-open-paths",
      windowLabel: "workspace-1",
    });
    // The queue is taken once the listener is in place.
    expect(shell.calls("take_pending_open_paths")).toHaveLength(1);
    await act(async () => {
      shell!.resolve(shell!.last("take_pending_open_paths"), []);
      shell!.deliver({ event: "tovrane-open-paths", windowLabel: "workspace-1", payload: null });
      await settle();
    });
    expect(shell.calls("take_pending_open_paths")).toHaveLength(2);
    await act(async () => {
      shell!.resolve(shell!.last("take_pending_open_paths"), [
        { path: "/home/u/p/a.ts", isDirectory: false, parent: "/home/u/p" },
      ]);
      await settle();
    });
    expect(screen.getByTestId("open-path-notices").textContent).toBe("1");
    expect(screen.getByTestId("opened-paths").textContent).toContain("/home/u/p/a.ts");
    expect(screen.getByTestId("status-line").textContent).toBe("Connected.");
  });

  it("shows a refused call in the status line", async () => {
    shell = new FakeShell();
    render(<StatusBar />);
    await flush();
    await act(async () => {
      shell!.reject(shell!.last("app_release_target"), "command app_release_target not found");
      await settle();
    });
    expect(screen.getByTestId("status-line").textContent).toContain("command app_release_target not found");
  });

  it("ends its subscription when it goes away", async () => {
    shell = new FakeShell();
    const view = render(<StatusBar />);
    await flush();
    expect(pageListenerCount("tovrane-open-paths")).toBe(1);
    view.unmount();
    expect(pageListenerCount("tovrane-open-paths")).toBe(0);
    expect(shell.calls("unlisten")).toHaveLength(1);
  });

  it("in a plain browser says so and calls nothing", async () => {
    render(<StatusBar />);
    await flush();
    expect(screen.getByTestId("status-line").textContent).toContain("plain browser");
    expect(pageFunctionNames()).toEqual([]);
  });
});
