import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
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
  it("says connected once the back end answers, and nothing else", async () => {
    shell = new FakeShell({ windowLabel: "workspace-1" });
    render(<StatusBar />);
    await flush();
    expect(screen.getByTestId("status-line").textContent).toBe("Waiting for the back end…");
    await act(async () => {
      shell!.resolve(shell!.last("app_release_target"), { target: "linux", arch: "x86_64" });
      await settle();
    });
    // The debug assistant's item loads after the bar.
    await screen.findByText("DDA");
    expect(screen.getByRole("contentinfo", { name: "Status" }).textContent).toBe("Connected.DDAQuillet Off");
    // Opened paths stay queued for whoever handles them; the status bar neither takes nor counts them.
    expect(shell.calls("take_pending_open_paths")).toHaveLength(0);
    expect(shell.calls("listen")).toHaveLength(0);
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

  it("in a plain browser says so and calls nothing", async () => {
    render(<StatusBar />);
    await flush();
    expect(screen.getByTestId("status-line").textContent).toContain("plain browser");
    expect(pageFunctionNames()).toEqual([]);
  });
});
