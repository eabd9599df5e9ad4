import { beforeEach, describe, expect, it, vi } from "vitest";

const disk = new Map<string, string>();
/** Files there that the editor refuses to open, with the refusal. */
const refused = new Map<string, string>();
const written: [string, string][] = [];
vi.mock("../invoke", async (original) => ({
  ...(await original<typeof import("../invoke")>()),
  readEditorTextFile: async (path: string) => {
    if (refused.has(path)) throw refused.get(path);
    const text = disk.get(path);
    if (text === undefined) throw "Only regular files can be opened";
    return text;
  },
  writeUtf8TextFile: async (path: string, contents: string) => {
    written.push([path, contents]);
    disk.set(path, contents);
    return null;
  },
  emitFileChanged: async () => undefined,
  pathExists: async (path: string) => disk.has(path),
  createFile: async (path: string) => {
    if (!disk.has(path)) disk.set(path, "");
    return null;
  },
}));

import { createEditorStore, type BufferHost, type UnsavedChoice } from "./editorStore";

/** A buffer host with plain strings in place of the editor's models. */
function textHost(store: ReturnType<typeof createEditorStore>) {
  const buffers = new Map<string, { text: string; saved: string }>();
  const host: BufferHost = {
    load: (path, text) => buffers.set(path, { text, saved: text }),
    getText: (path) => buffers.get(path)?.text ?? null,
    markSaved: (path) => {
      const buffer = buffers.get(path);
      if (buffer) buffer.saved = buffer.text;
    },
    rename: (from, to) => {
      // As the editor's models: one name, one buffer.
      if (buffers.has(to)) throw new Error(`a buffer already exists at ${to}`);
      const buffer = buffers.get(from);
      buffers.delete(from);
      if (buffer) buffers.set(to, buffer);
    },
    dispose: (path) => buffers.delete(path),
    disposeAll: () => buffers.clear(),
  };
  const type = (path: string, text: string) => {
    const buffer = buffers.get(path)!;
    buffer.text = text;
    store.setDirty(path, buffer.text !== buffer.saved);
  };
  return { host, buffers, type };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  disk.clear();
  refused.clear();
  written.length = 0;
});

describe("editor tabs", () => {
  it("opens, marks dirty, saves the buffer and reloads only clean tabs", async () => {
    disk.set("/p/a.ts", "one");
    const store = createEditorStore();
    const { host, buffers, type } = textHost(store);
    store.attachHost(host);
    store.openFileAt("/p/a.ts");
    await settle();
    expect(store.getState().tabs[0]).toMatchObject({ status: "ready", dirty: false });

    type("/p/a.ts", "two");
    expect(store.getUnsavedPaths()).toEqual(["/p/a.ts"]);
    expect(await store.save()).toBe(true);
    expect(written).toEqual([["/p/a.ts", "two"]]);
    expect(store.getUnsavedPaths()).toEqual([]);

    disk.set("/p/a.ts", "from disk");
    store.onFileChanged("/p/a.ts", "modify");
    await settle();
    expect(buffers.get("/p/a.ts")?.text).toBe("from disk");

    type("/p/a.ts", "mine");
    disk.set("/p/a.ts", "theirs");
    store.onFileChanged("/p/a.ts", "modify");
    await settle();
    expect(buffers.get("/p/a.ts")?.text).toBe("mine");
    expect(store.getState().tabs[0]!.diskChanged).toBe(true);
  });

  it("shows a refusal in the tab and asks before closing unsaved edits", async () => {
    disk.set("/p/a.ts", "one");
    const store = createEditorStore();
    const { host, type } = textHost(store);
    store.attachHost(host);
    store.openFileAt("/p/folder");
    await settle();
    expect(store.getState().tabs[0]).toMatchObject({ status: "error", error: "Only regular files can be opened" });

    store.openFileAt("/p/a.ts", 3, 2);
    await settle();
    expect(store.getState().reveal).toMatchObject({ path: "/p/a.ts", line: 3, column: 2 });
    type("/p/a.ts", "edited");
    const answers: UnsavedChoice[] = ["cancel", "discard"];
    const asked: [string[], boolean][] = [];
    store.setDiscardQuestion(async (names, leaving) => {
      asked.push([names, leaving]);
      return answers.shift()!;
    });
    expect(await store.closeTab("/p/a.ts")).toBe(false);
    expect(store.getState().tabs).toHaveLength(2);
    expect(await store.closeTab("/p/a.ts")).toBe(true);
    expect(asked).toEqual([
      [["a.ts"], false],
      [["a.ts"], false],
    ]);
    expect(store.getState().selected).toBe("/p/folder");
    expect(disk.get("/p/a.ts")).not.toBe("edited");
  });

  it("saves before closing when told to, and asks once before leaving with unsaved edits", async () => {
    disk.set("/p/a.ts", "a");
    disk.set("/p/b.ts", "b");
    const store = createEditorStore();
    const { host, type } = textHost(store);
    store.attachHost(host);
    store.openFileAt("/p/a.ts");
    store.openFileAt("/p/b.ts");
    await settle();
    const asked: [string[], boolean][] = [];
    let answer: UnsavedChoice = "save";
    store.setDiscardQuestion(async (names, leaving) => {
      asked.push([names, leaving]);
      return answer;
    });

    type("/p/a.ts", "a saved on close");
    expect(await store.closeTab("/p/a.ts")).toBe(true);
    expect(disk.get("/p/a.ts")).toBe("a saved on close");
    expect(store.getState().tabs.map((tab) => tab.path)).toEqual(["/p/b.ts"]);

    // Nothing unsaved: no question.
    expect(await store.confirmLeave()).toBe(true);
    expect(asked).toHaveLength(1);

    type("/p/b.ts", "b edited");
    expect(store.holdsUnconfirmedEdits()).toBe(true);
    answer = "cancel";
    expect(await store.confirmLeave()).toBe(false);
    expect(store.holdsUnconfirmedEdits()).toBe(true);
    answer = "save";
    expect(await store.confirmLeave()).toBe(true);
    expect(disk.get("/p/b.ts")).toBe("b edited");
    expect(asked.slice(1)).toEqual([
      [["b.ts"], true],
      [["b.ts"], true],
    ]);

    // A new tab whose place is not given stays, and so does the window.
    store.newUntitled();
    type(store.getState().selected!, "draft");
    expect(await store.confirmLeave()).toBe(false);
    answer = "discard";
    expect(await store.confirmLeave()).toBe(true);
    expect(store.holdsUnconfirmedEdits()).toBe(false);
  });

  it("tells its own save's notice from another program's, keeps a byte-order mark, and keeps edits whose file went", async () => {
    disk.set("/p/a.ts", "\uFEFFone");
    const store = createEditorStore();
    const { host, type } = textHost(store);
    store.attachHost(host);
    store.openFileAt("/p/a.ts");
    await settle();
    const tab = () => store.getState().tabs[0]!;
    // The editor's buffer holds the text without the mark; the file keeps it.
    type("/p/a.ts", "two");
    expect(await store.save()).toBe(true);
    expect(written).toEqual([["/p/a.ts", "\uFEFFtwo"]]);

    // Typing goes on before the save's own change notice arrives.
    type("/p/a.ts", "three");
    store.onFileChanged("/p/a.ts", "modify");
    await settle();
    expect(tab()).toMatchObject({ dirty: true, diskChanged: false });
    disk.set("/p/a.ts", "theirs");
    store.onFileChanged("/p/a.ts", "modify");
    await settle();
    expect(tab()).toMatchObject({ dirty: true, diskChanged: true });

    // Gone from disk with unsaved edits: the tab stays, saying so.
    disk.delete("/p/a.ts");
    store.onItemDeleted("/p/a.ts");
    expect(store.getState().tabs).toHaveLength(1);
    expect(tab()).toMatchObject({ path: "/p/a.ts", dirty: true, deletedOnDisk: true });
    expect(await store.save()).toBe(true);
    expect(disk.get("/p/a.ts")).toBe("\uFEFFthree");
  });

  it("shows the refusal of a clean tab whose file can no longer be opened, and its text once it can", async () => {
    disk.set("/p/log.txt", "short");
    const store = createEditorStore();
    const { host, buffers } = textHost(store);
    store.attachHost(host);
    store.openFileAt("/p/log.txt");
    await settle();
    refused.set("/p/log.txt", "File is too large to open in the editor");
    store.onFileChanged("/p/log.txt", "modify");
    await settle();
    expect(store.getState().tabs[0]).toMatchObject({
      status: "error",
      error: "File is too large to open in the editor",
    });
    expect(await store.save("/p/log.txt")).toBe(false);

    refused.delete("/p/log.txt");
    disk.set("/p/log.txt", "short again");
    store.onFileChanged("/p/log.txt", "modify");
    await settle();
    expect(store.getState().tabs[0]).toMatchObject({ status: "ready", error: null });
    expect(buffers.get("/p/log.txt")?.text).toBe("short again");
  });

  it("auto-saves edits, but not over a change on disk the user has not answered", async () => {
    vi.useFakeTimers();
    try {
      disk.set("/p/a.ts", "one");
      const store = createEditorStore();
      const { host, type } = textHost(store);
      store.attachHost(host);
      if (!store.getState().autoSave) store.toggleAutoSave();
      store.openFileAt("/p/a.ts");
      await vi.advanceTimersByTimeAsync(0);
      type("/p/a.ts", "mine");
      disk.set("/p/a.ts", "theirs");
      store.onFileChanged("/p/a.ts", "modify");
      await vi.advanceTimersByTimeAsync(5000);
      expect(disk.get("/p/a.ts")).toBe("theirs");
      expect(store.getState().tabs[0]).toMatchObject({ dirty: true, diskChanged: true });
      store.keepMine("/p/a.ts");
      await vi.advanceTimersByTimeAsync(5000);
      expect(disk.get("/p/a.ts")).toBe("mine");
    } finally {
      vi.useRealTimers();
    }
  });

  it("lets a replaced file's tab, kept for its unsaved edits, give way to the file moved onto it", async () => {
    disk.set("/p/a/x.txt", "AAA");
    disk.set("/p/x.txt", "BBB");
    const store = createEditorStore();
    const { host, buffers, type } = textHost(store);
    store.attachHost(host);
    store.openFileAt("/p/a/x.txt");
    store.openFileAt("/p/x.txt");
    await settle();
    type("/p/a/x.txt", "AAA edited");
    // A move with "Replace": the old file is set aside, then the other one moves in.
    disk.delete("/p/a/x.txt");
    store.onItemDeleted("/p/a/x.txt");
    store.onItemRenamed("/p/x.txt", "/p/a/x.txt");
    expect(store.getState().tabs.map((tab) => tab.path)).toEqual(["/p/a/x.txt"]);
    expect(buffers.get("/p/a/x.txt")?.text).toBe("BBB");
  });

  it("moves tabs with a renamed folder and closes tabs of deleted items", async () => {
    disk.set("/p/src/a.ts", "a");
    const store = createEditorStore();
    store.attachHost(textHost(store).host);
    store.openFileAt("/p/src/a.ts");
    await settle();
    store.onItemRenamed("/p/src", "/p/lib");
    expect(store.getState().selected).toBe("/p/lib/a.ts");
    store.onItemDeleted("/p/lib");
    expect(store.getState().tabs).toEqual([]);
  });

  it("makes a new tab that is saved to a file it asks for, and left out of saved tabs", async () => {
    const store = createEditorStore();
    const { host, buffers, type } = textHost(store);
    store.attachHost(host);
    store.newUntitled();
    store.newUntitled();
    const [first, second] = store.getState().tabs;
    expect([first!.name, second!.name]).toEqual(["Untitled-1", "Untitled-2"]);
    expect(store.getState().selected).toBe(second!.path);
    expect(store.getTabs()).toEqual([]);

    type(first!.path, "draft");
    expect(store.getUnsavedPaths()).toEqual([]);
    expect(store.getUnsavedTabs()).toEqual([first!.path]);

    const answers: (string | null)[] = [null, "/p/draft.md"];
    const asked: string[] = [];
    store.setSaveLocationQuestion(async (name) => {
      asked.push(name);
      return answers.shift()!;
    });
    expect(await store.save(first!.path)).toBe(false);
    expect(written).toEqual([]);
    expect(await store.save(first!.path)).toBe(true);
    expect(asked).toEqual(["Untitled-1", "Untitled-1"]);
    expect(written).toEqual([["/p/draft.md", "draft"]]);
    expect(store.getState().tabs[0]).toMatchObject({
      path: "/p/draft.md",
      name: "draft.md",
      untitled: false,
      dirty: false,
    });
    expect(buffers.get("/p/draft.md")?.text).toBe("draft");
    expect(store.getTabs()).toEqual([{ path: "/p/draft.md", name: "draft.md" }]);

    // The number of a closed new tab is free again.
    await store.closeTab(second!.path);
    store.newUntitled();
    expect(store.getState().tabs.at(-1)!.name).toBe("Untitled-1");
  });
});
