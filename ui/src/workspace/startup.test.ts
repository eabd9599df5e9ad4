// The window's start-up screen while its project opens: never the home view on the way.

import { afterEach, describe, expect, it, vi } from "vitest";

const controller = vi.hoisted(() => {
  let state = {
    projectPath: null as string | null,
    files: [] as never[],
    workspaceMentionItems: [] as never[],
    isProjectLoading: false,
  };
  const listeners = new Set<() => void>();
  let finish: () => void = () => {};
  return {
    getState: () => state,
    set(next: Partial<typeof state>) {
      state = { ...state, ...next };
      listeners.forEach((listener) => listener());
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    attachEditor() {},
    startUp: () => new Promise<void>((resolve) => (finish = resolve)),
    finish: () => finish(),
  };
});

vi.mock("./project", () => ({ projectController: controller }));
vi.mock("./activeExplorer", () => ({ activeExplorer: () => null }));

import { getWindowProject, showsHome } from "../frame/project";
import { startWorkspace } from ".";

afterEach(() => vi.useRealTimers());

describe("start-up", () => {
  it("keeps a slowly loading project's workspace past the wait for the launch answer", async () => {
    vi.useFakeTimers();
    startWorkspace();
    expect(getWindowProject().startup).toBe("deciding");
    controller.set({ isProjectLoading: true });
    expect(getWindowProject().startup).toBe("opening");
    await vi.advanceTimersByTimeAsync(5000);
    expect(getWindowProject().startup).toBe("opening");
    expect(showsHome(getWindowProject())).toBe(false);
    controller.set({ projectPath: "/p", isProjectLoading: false });
    controller.finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(getWindowProject()).toMatchObject({ startup: "done", path: "/p" });
  });
});
