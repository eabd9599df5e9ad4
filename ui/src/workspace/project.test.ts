import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const sent: string[] = [];
vi.mock("../invoke", async (original) => {
  const actual = await original<typeof import("../invoke")>();
  const record = (name: string) => async () => {
    sent.push(name);
    return null;
  };
  return {
    ...actual,
    setWindowProjectTitle: record("set_window_project_title"),
    listWorkspaceItemsForMentions: async () => [],
    getAllWorkspaceItems: async () => [
      { name: "src", path: "/a/src", is_dir: true },
      { name: "main.ts", path: "/a/src/main.ts", is_dir: false },
    ],
    getLaunchProjectPath: async () => {
      sent.push("get_launch_project_path");
      return launchAnswer;
    },
    stopFileWatcher: record("stop_file_watcher"),
    startFileWatcher: record("start_file_watcher"),
    onFileChanged: async () => () => undefined,
    onFileChanges: async () => () => undefined,
    pickFolder: async () => picked,
    createNewFolder: async (path: string) => {
      if (existingFolders.has(path)) throw new Error("create the folder: File exists");
      made.push(`new ${path}`);
      return null;
    },
    createFolder: async (path: string) => {
      made.push(`folder ${path}`);
      return null;
    },
    writeTextFile: async (path: string) => {
      made.push(`file ${path}`);
      return null;
    },
  };
});
let picked: string | null = "/parent";
let launchAnswer: string | null = null;
const made: string[] = [];
const existingFolders = new Set<string>();

import { createLatestWinsGate } from "../invoke/gate";
import {
  indexChangeKind,
  createProjectController,
  projectNameProblem,
  readRecentProjects,
  recordRecentProject,
  tabsKey,
  templatePathProblem,
  type EditorHandles,
  type SavedTab,
  changesFileList,
} from "./project";

function controller(existing = ["/a", "/b"], failRoot = false) {
  const roots: string[] = [];
  const listed: string[] = [];
  const alerts: string[] = [];
  const onboarded: string[] = [];
  const gate = createLatestWinsGate<string | null>(async (path) => {
    roots.push(path === null ? "clear" : `set ${path}`);
    if (failRoot) throw new Error("root refused");
  });
  const project = createProjectController({
    rootGate: gate,
    exists: async (path) => existing.includes(path),
    alert: (text) => alerts.push(text),
    onboard: (path) => void onboarded.push(path),
    listRoot: async (path) => {
      listed.push(path);
      return [{ path: `${path}/src`, name: "src", is_dir: true }];
    },
  });
  let tabs: SavedTab[] = [];
  let selected: string | null = null;
  const listeners = new Set<() => void>();
  const editor: EditorHandles = {
    getTabs: () => tabs,
    getSelected: () => selected,
    restoreTabs: (next, chosen) => {
      tabs = next;
      selected = chosen;
    },
    clearAll: () => {
      tabs = [];
      selected = null;
    },
    disposeAllEditorModelCache: () => undefined,
    subscribeTabs: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    onFileChanged: () => undefined,
  };
  project.attachEditor(editor);
  const setTabs = (next: SavedTab[]) => {
    tabs = next;
    listeners.forEach((listener) => listener());
  };
  return { project, roots, listed, alerts, onboarded, setTabs, tabsNow: () => tabs, selectedNow: () => selected };
}

beforeEach(() => {
  localStorage.clear();
  sent.length = 0;
  made.length = 0;
  existingFolders.clear();
  picked = "/parent";
  launchAnswer = null;
});
afterEach(() => vi.useRealTimers());

describe("project controller", () => {
  it("changes the root in request order, skipping an overtaken change", async () => {
    const { project, roots, onboarded } = controller();
    await Promise.all([project.loadProject("/a"), project.loadProject("/b")]);
    expect(roots).toEqual(["set /b"]);
    // Only the load that made it starts the project-memory onboarding.
    expect(onboarded).toEqual(["/b"]);
    expect(project.getState().projectPath).toBe("/b");
    expect(project.getState().isProjectLoading).toBe(false);
  });

  it("lists the project's files for the palette as soon as it opens", async () => {
    const { project } = controller();
    await project.loadProject("/a");
    await vi.waitFor(() =>
      expect(project.getState().files).toEqual([
        { name: "src", path: "/a/src", isDirectory: true },
        { name: "main.ts", path: "/a/src/main.ts", isDirectory: false },
      ]),
    );
  });

  it("opening then closing at once clears without ever setting", async () => {
    const { project, roots } = controller();
    await Promise.all([project.loadProject("/a"), project.closeProject()]);
    expect(roots).toEqual(["clear"]);
    expect(project.getState().projectPath).toBeNull();
  });

  it("marks a missing folder unavailable without any command", async () => {
    const { project, roots, onboarded } = controller();
    await project.loadProject("/gone/app/");
    expect(roots).toEqual([]);
    expect(onboarded).toEqual([]);
    expect(project.getState().unavailableProject).toEqual({ path: "/gone/app/", name: "app", source: "recent" });
    await project.loadProject("///");
    expect(project.getState().unavailableProject?.name).toBe("Unknown project");
  });

  it("alerts with the error when the root cannot be set", async () => {
    const { project, alerts } = controller(["/a"], true);
    await project.loadProject("/a");
    expect(alerts).toEqual([
      "Workspace initialization failed. Reopen the project before using agent tools.\nroot refused",
    ]);
    expect(project.getState().projectPath).toBeNull();
  });

  it("restores saved tabs, saves changes once a second after the last, and drops the key for no tabs", async () => {
    localStorage.setItem(
      tabsKey("/a"),
      JSON.stringify({ tabs: [{ path: "/a/x.ts", name: "x.ts" }], selected: "/a/x.ts" }),
    );
    const { project, setTabs, tabsNow, selectedNow } = controller();
    await project.loadProject("/a");
    expect(tabsNow()).toEqual([{ path: "/a/x.ts", name: "x.ts" }]);
    expect(selectedNow()).toBe("/a/x.ts");
    vi.useFakeTimers();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    setTabs([{ path: "/a/1", name: "1" }]);
    vi.advanceTimersByTime(500);
    setTabs([{ path: "/a/2", name: "2" }]);
    vi.advanceTimersByTime(999);
    expect(setItem.mock.calls.filter(([key]) => key === tabsKey("/a"))).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(setItem.mock.calls.filter(([key]) => key === tabsKey("/a"))).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(tabsKey("/a"))!)).toEqual({
      tabs: [{ path: "/a/2", name: "2" }],
      selected: "/a/x.ts",
    });
    setTabs([]);
    vi.advanceTimersByTime(1000);
    expect(localStorage.getItem(tabsKey("/a"))).toBeNull();
  });

  it("clears the tabs when the saved value does not read", async () => {
    localStorage.setItem(tabsKey("/a"), "{broken");
    const { project, tabsNow } = controller();
    await project.loadProject("/a");
    expect(tabsNow()).toEqual([]);
  });

  it("opens the address's project without asking for the launch project", async () => {
    const { project } = controller();
    project.askLaunchProject("?projectPath=%2Fa");
    await project.startUp("?projectPath=%2Fa");
    expect(project.getState().projectPath).toBe("/a");
    expect(sent).not.toContain("get_launch_project_path");
  });

  it("opens the start-up project before the page is ready and asks the root listing once the root is set", async () => {
    const { project, roots, listed } = controller();
    project.askLaunchProject("?projectPath=%2Fa");
    await vi.waitFor(() => expect(listed).toEqual(["/a"]));
    expect(roots).toEqual(["set /a"]);
    // The settings store and the editor area are not there yet: the project waits to become current.
    expect(project.getState()).toMatchObject({ projectPath: null, isProjectLoading: true });
    await project.startUp("?projectPath=%2Fa");
    expect(project.getState()).toMatchObject({ projectPath: "/a", isProjectLoading: false });
    expect(roots).toEqual(["set /a"]);
    // The explorer takes the listing once, for its own project only.
    expect(project.takeFirstListing("/b")).toBeNull();
    expect(await project.takeFirstListing("/a")).toEqual([{ path: "/a/src", name: "src", is_dir: true }]);
    expect(project.takeFirstListing("/a")).toBeNull();
  });

  it("drops a root listing no explorer took when the project was shown", async () => {
    const { project, listed } = controller();
    await project.loadProject("/b");
    expect(listed).toEqual(["/b"]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(project.takeFirstListing("/b")).toBeNull();
  });

  it("opens a launch project answered after start-up began, once", async () => {
    launchAnswer = "/b";
    const { project, roots } = controller();
    project.askLaunchProject("");
    await project.startUp("");
    expect(project.getState().projectPath).toBe("/b");
    expect(roots).toEqual(["set /b"]);
  });

  it("takes the launch project asked early, asking the back end once", async () => {
    const { project } = controller();
    project.askLaunchProject("");
    project.askLaunchProject("");
    await project.startUp("");
    expect(sent.filter((name) => name === "get_launch_project_path")).toHaveLength(1);
  });
});

describe("recent projects and new project names", () => {
  it("keeps one entry per path, most recent first", () => {
    recordRecentProject("/x/one");
    recordRecentProject("/x/two/");
    recordRecentProject("/x/one");
    const mine = readRecentProjects().filter((entry) => entry.path.startsWith("/x/"));
    expect(mine.map((entry) => [entry.path, entry.name])).toEqual([
      ["/x/one", "one"],
      ["/x/two/", "two"],
    ]);
  });

  it("creates a project from its template in a new folder and opens it with its type", async () => {
    const { project } = controller(["/parent/My Game"]);
    await project.handleCreateProject(" My Game ", "game", "Kaboom.js (Retro Platformer)");
    expect(made).toEqual([
      "new /parent/My Game",
      "file /parent/My Game/package.json",
      "file /parent/My Game/index.html",
      "folder /parent/My Game/src",
      "file /parent/My Game/src/main.js",
    ]);
    expect(project.getState().projectPath).toBe("/parent/My Game");
    // Opening records it again; its type and framework stay.
    expect(readRecentProjects()[0]).toMatchObject({
      path: "/parent/My Game",
      type: "game",
      framework: "Kaboom.js (Retro Platformer)",
    });
  });

  it("never writes into a folder that is already there, and does nothing when no parent is picked", async () => {
    const { project } = controller(["/parent/app"]);
    existingFolders.add("/parent/app");
    await expect(project.handleCreateProject("app", "webapp", "Vite (React + TS)")).rejects.toThrow("File exists");
    expect(made).toEqual([]);
    expect(project.getState().projectPath).toBeNull();
    picked = null;
    await project.handleCreateProject("other", "empty", "");
    expect(made).toEqual([]);
    await expect(project.handleCreateProject("../up", "empty", "")).rejects.toThrow("Use a folder name, not a path.");
  });

  it.each([
    ["app", null],
    ["  ", "Enter a project name."],
    ["..", "Use a folder name, not a path."],
    ["a/b", "Use a folder name, not a path."],
    ["C:evil", "Use a folder name, not a path."],
    ["a\u0007b", "The name holds a control character."],
  ])("project name %j: %j", (name, problem) => {
    expect(projectNameProblem(name)).toBe(problem);
  });

  it.each([
    ["src/index.ts", false],
    ["../escape", true],
    ["/etc/passwd", true],
    ["a//b", true],
    ["C:/x", true],
  ])("template path %s refused: %s", (path, refused) => {
    expect(templatePathProblem(path) !== null).toBe(refused);
  });
});

describe("changes that alter the walked file list", () => {
  const listed = new Set(["/p/src/main.ts", "/p/src"]);
  it.each([
    ["/p/src/new.ts", "create", true],
    ["/p/src/main.ts", "remove", true],
    ["/p/src/main.ts", "modify", false],
    // A rename reaches the watcher as changes of both names: the new one is not listed yet.
    ["/p/src/renamed.ts", "modify", true],
    ["/p/node_modules/x/index.js", "create", false],
    ["/p/src/.git/HEAD", "modify", false],
    ["/p/build/out.js", "remove", false],
    ["/p", "modify", false],
    ["/elsewhere/a.ts", "create", false],
  ])("%s %s → %s", (path, kind, expected) => {
    expect(changesFileList("/p", path, kind, (candidate) => listed.has(candidate))).toBe(expected);
  });
});

describe("watch-feed kinds for the text index", () => {
  it.each([
    ["create", "create"],
    ["create-file", "create"],
    ["remove-folder", "remove"],
    ["rename-both", "rename"],
    ["modify-data", "modify"],
    ["any", "modify"],
  ])("%s is %s", (kind, expected) => {
    expect(indexChangeKind(kind)).toBe(expected);
  });
});
