import { describe, expect, it, vi } from "vitest";
import { decideOpenPath, startOpenPaths, waitingFileOpens, type OpenPathRequest } from "./openPaths";

const file = (path: string, parent: string | null): OpenPathRequest => ({ path, isDirectory: false, parent });
const folder = (path: string): OpenPathRequest => ({ path, isDirectory: true, parent: null });

describe("open-path routing decisions", () => {
  it.each([
    [
      "file inside the project opens at once",
      file("/p/src/a.ts", "/p/src"),
      "/p",
      "/q/w.ts",
      { open: { kind: "file", path: "/p/src/a.ts" }, waiting: null },
    ],
    [
      "backslashes and a trailing slash compare as one",
      file("C:\\p\\a.ts", "C:\\p"),
      "C:/p/",
      null,
      { open: { kind: "file", path: "C:\\p\\a.ts" }, waiting: null },
    ],
    [
      "a sibling folder with a longer name is outside",
      file("/proj2/a.ts", "/proj2"),
      "/proj",
      null,
      { open: { kind: "project", folder: "/proj2" }, waiting: "/proj2/a.ts" },
    ],
    [
      "file without a project opens its folder and waits",
      file("/q/a.ts", "/q"),
      null,
      null,
      { open: { kind: "project", folder: "/q" }, waiting: "/q/a.ts" },
    ],
    ["file without a parent does nothing", file("/a", null), null, "/w.ts", { open: null, waiting: "/w.ts" }],
    [
      "folder outside opens and clears the waiting file",
      folder("/q"),
      "/p",
      "/q/a.ts",
      { open: { kind: "project", folder: "/q" }, waiting: null },
    ],
    ["the project's own folder opens nothing", folder("/p/"), "/p", "/x.ts", { open: null, waiting: null }],
    [
      "a subfolder of the project becomes the project",
      folder("/p/src"),
      "/p",
      null,
      { open: { kind: "project", folder: "/p/src" }, waiting: null },
    ],
  ])("%s", (_name, request, project, waiting, expected) => {
    expect(decideOpenPath(request, project, waiting)).toEqual(expected);
  });

  it("a waiting file opens only inside the new project", () => {
    expect(waitingFileOpens("/q/a.ts", "/q")).toBe(true);
    expect(waitingFileOpens("/q/a.ts", "/p")).toBe(false);
    expect(waitingFileOpens("/q/a.ts", null)).toBe(false);
    expect(waitingFileOpens(null, "/q")).toBe(false);
  });
});

function harness(project: string | null) {
  let current = project;
  const listeners = new Set<() => void>();
  const queued: OpenPathRequest[][] = [];
  let onQueued: () => void = () => {};
  const deps = {
    take: vi.fn(async () => queued.shift() ?? []),
    listen: async (handler: () => void) => {
      onQueued = handler;
    },
    startup: Promise.resolve(),
    project: () => current,
    subscribeProject: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    openFile: vi.fn(),
    openProject: vi.fn(async (path: string) => {
      current = path;
      for (const listener of listeners) listener();
    }),
  };
  return { deps, queue: (requests: OpenPathRequest[]) => queued.push(requests), fire: () => onQueued() };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

describe("taking handed-over paths", () => {
  it("takes once at start and again on every event, in order", async () => {
    const { deps, queue, fire } = harness("/p");
    queue([file("/p/a.ts", "/p"), file("/p/b.ts", "/p")]);
    startOpenPaths(deps);
    await settle();
    expect(deps.openFile.mock.calls).toEqual([["/p/a.ts"], ["/p/b.ts"]]);
    queue([file("/p/c.ts", "/p")]);
    fire();
    await settle();
    expect(deps.openFile).toHaveBeenLastCalledWith("/p/c.ts");
    expect(deps.take).toHaveBeenCalledTimes(2);
    expect(deps.openProject).not.toHaveBeenCalled();
  });

  it("opens a handed-over folder, or a file's folder and then the file, without a question", async () => {
    const { deps, queue } = harness("/p");
    queue([folder("/r"), file("/q/a.ts", "/q")]);
    startOpenPaths(deps);
    await settle();
    expect(deps.openProject.mock.calls).toEqual([["/r"], ["/q"]]);
    expect(deps.openFile.mock.calls).toEqual([["/q/a.ts"]]);
  });

  it("a file waits while its folder is kept from opening (unsaved tabs) and opens when that folder does", async () => {
    const { deps, queue } = harness("/p");
    deps.openProject.mockResolvedValueOnce(undefined);
    queue([file("/q/a.ts", "/q")]);
    startOpenPaths(deps);
    await settle();
    expect(deps.openFile).not.toHaveBeenCalled();
    await deps.openProject("/q");
    await settle();
    expect(deps.openFile).toHaveBeenCalledWith("/q/a.ts");
  });

  it("handles nothing before the start-up project has settled", async () => {
    const { deps, queue } = harness(null);
    let settleStartup: () => void = () => {};
    const startup = new Promise<void>((resolve) => (settleStartup = resolve));
    let current: string | null = null;
    queue([file("/p/src/a.ts", "/p/src")]);
    startOpenPaths({ ...deps, startup, project: () => current });
    await settle();
    expect(deps.openFile).not.toHaveBeenCalled();
    current = "/p";
    settleStartup();
    await settle();
    expect(deps.openProject).not.toHaveBeenCalled();
    expect(deps.openFile).toHaveBeenCalledWith("/p/src/a.ts");
  });

  it("a failed take is logged and later events still take", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { deps, queue, fire } = harness("/p");
    deps.take.mockRejectedValueOnce(new Error("gone"));
    startOpenPaths(deps);
    await settle();
    expect(warn).toHaveBeenCalledWith("[OpenWith] Failed to read opened files:", expect.any(Error));
    queue([file("/p/a.ts", "/p")]);
    fire();
    await settle();
    expect(deps.openFile).toHaveBeenCalledWith("/p/a.ts");
    warn.mockRestore();
  });
});
