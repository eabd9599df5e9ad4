import { afterEach, describe, expect, it, vi } from "vitest";
import { createExplorerModel, FOLDERS_PER_REQUEST } from "./explorerModel";
import { memoryDisk } from "./testDisk";
import { CLASH_TEXT } from "./tree";

function setUp(initial: string[], focus = { value: true }) {
  const disk = memoryDisk(initial);
  const seen = { deleted: [] as string[], renamed: [] as string[], opened: [] as string[], modified: [] as string[] };
  const model = createExplorerModel(
    "/p",
    disk.commands,
    {
      onFileSelect: (path) => seen.opened.push(path),
      onRefresh: () => undefined,
      onFileDelete: (path) => seen.deleted.push(path),
      onItemRename: (from, to) => seen.renamed.push(`${from} -> ${to}`),
      onExternalModify: (path) => seen.modified.push(path),
    },
    { hasFocus: () => focus.value },
  );
  const paths = () => model.getState().rows.map((row) => row.path);
  return { disk, seen, model, paths, focus };
}

afterEach(() => vi.useRealTimers());

describe("explorer change batches", () => {
  it("applies small batches row by row and reloads once for a large one", async () => {
    const { disk, model, paths, seen } = setUp(["/p/src/", "/p/src/a.ts", "/p/b.txt"]);
    await model.fullLoad();
    await model.toggleFolder("/p/src");
    expect(paths()).toEqual(["/p/src", "/p/src/a.ts", "/p/b.txt"]);

    disk.entries.set("/p/src/B.ts", false);
    disk.entries.delete("/p/b.txt");
    disk.calls.length = 0;
    await model.applyChanges(
      [
        { path: "/p/src/B.ts", kind: "create" },
        { path: "/p/b.txt", kind: "remove" },
        { path: "/p/src/a.ts", kind: "modify" },
        { path: "/elsewhere/x", kind: "create" },
      ],
      false,
    );
    expect(paths()).toEqual(["/p/src", "/p/src/a.ts", "/p/src/B.ts"]);
    expect(seen.deleted).toEqual(["/p/b.txt"]);
    expect(seen.modified).toEqual(["/p/src/a.ts"]);
    expect(disk.calls).toEqual(["list /p/src"]);

    const many = Array.from({ length: 41 }, (_, index) => ({ path: `/p/f${index}`, kind: "create" }));
    many.forEach((change) => disk.entries.set(change.path, false));
    disk.calls.length = 0;
    await model.applyChanges(many, false);
    // One full load: the root and the one expanded folder.
    expect(disk.calls).toEqual(["list /p", "list /p/src"]);
    expect(paths()).toHaveLength(3 + 41);
  });

  it("holds changes while unfocused and reports vanished paths on focus", async () => {
    const focus = { value: false };
    const { disk, model, seen } = setUp(["/p/keep.txt", "/p/gone.txt"], focus);
    await model.fullLoad();
    await model.applyChanges([{ path: "/p/keep.txt", kind: "remove" }], false);
    await model.applyChanges([{ path: "/p/keep.txt", kind: "create" }], false);
    await model.applyChanges([{ path: "/p/new.txt", kind: "create" }], false);
    disk.entries.delete("/p/gone.txt");
    await model.applyChanges([{ path: "/p/gone.txt", kind: "remove" }], false);
    expect(model.getState().rows).toHaveLength(2);
    focus.value = true;
    disk.calls.length = 0;
    await model.onFocusGained();
    expect(seen.deleted).toEqual(["/p/gone.txt"]);
    expect(disk.calls).toEqual(["list /p"]);
    await model.onFocusGained();
    expect(disk.calls).toEqual(["list /p"]);
  });

  it("drops a late expand answer after the folder was collapsed again", async () => {
    const { model, paths } = setUp(["/p/src/", "/p/src/a.ts"]);
    await model.fullLoad();
    const first = model.toggleFolder("/p/src");
    await model.toggleFolder("/p/src");
    await first;
    expect(paths()).toEqual(["/p/src"]);
    expect(model.isExpanded("/p/src")).toBe(false);
  });
});

describe("explorer full load", () => {
  it("reads the expanded folders in batches, shallow first, and fills an empty tree as batches come", async () => {
    // More folders than two batches hold: /p/dNNN, each with a file; /p/d000 holds a folder of its own.
    const names = Array.from({ length: FOLDERS_PER_REQUEST + 20 }, (_, at) => `/p/d${String(at).padStart(3, "0")}`);
    const { disk, model, paths } = setUp([
      ...names.flatMap((folder) => [`${folder}/`, `${folder}/f.txt`]),
      "/p/d000/inner/",
      "/p/d000/inner/deep.txt",
      "/p/z.txt",
    ]);
    // Expanded before any row is shown, as a tree that is loaded for the first time.
    for (const folder of ["/p/d000/inner", ...names]) await model.toggleFolder(folder);
    expect(paths()).toEqual([]);
    const asked: { folders: string[]; answer: (fail?: boolean) => void }[] = [];
    const list = disk.commands.refreshFolders;
    // The root's own read is answered at once; the batches wait.
    disk.commands.refreshFolders = (folders) =>
      folders.length === 1 && folders[0] === "/p"
        ? list(folders)
        : new Promise((resolve, reject) =>
            asked.push({ folders, answer: (fail) => (fail ? reject(new Error("refused")) : resolve(list(folders))) }),
          );
    // Time passes only between answers, enough for the filling tree to be shown after each.
    let clock = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => clock);
    const loading = model.fullLoad();
    // The root's rows show at once, and every batch is asked before any answer.
    await vi.waitFor(() => expect(asked).toHaveLength(2));
    expect(paths()).toEqual([...names, "/p/z.txt"]);
    expect(asked.map((request) => request.folders.length)).toEqual([FOLDERS_PER_REQUEST, 21]);
    expect(asked[1]!.folders.at(-1)).toBe("/p/d000/inner");
    clock += 100;
    asked[0]!.answer();
    await vi.waitFor(() =>
      expect(paths().slice(0, 4)).toEqual(["/p/d000", "/p/d000/inner", "/p/d000/f.txt", "/p/d001"]),
    );
    clock += 100;
    asked[1]!.answer(true);
    await loading;
    now.mockRestore();
    // Depth first, folders first; the folders whose batch failed stay closed.
    const rows = paths();
    expect(rows).toHaveLength(1 + 2 * FOLDERS_PER_REQUEST + 1 + 20);
    expect(rows.slice(0, 6)).toEqual([
      "/p/d000",
      "/p/d000/inner",
      "/p/d000/f.txt",
      "/p/d001",
      "/p/d001/f.txt",
      "/p/d002",
    ]);
    expect(rows.slice(-3)).toEqual([...names.slice(-2), "/p/z.txt"]);
  });
});

describe("explorer filter", () => {
  it("matches below the project so the project's own name does not match everything", async () => {
    vi.useFakeTimers();
    const rooted = createExplorerModel(
      "/work/p",
      memoryDisk(["/work/p/App.tsx", "/work/p/lib/", "/work/p/zeta.md"]).commands,
      {
        onFileSelect: () => undefined,
        onRefresh: () => undefined,
        onFileDelete: () => undefined,
        onItemRename: () => undefined,
      },
      { hasFocus: () => true },
    );
    rooted.setFilter("  App ");
    await vi.advanceTimersByTimeAsync(200);
    expect(rooted.getState().results?.map((node) => node.name)).toEqual(["App.tsx"]);
    rooted.setFilter("work");
    await vi.advanceTimersByTimeAsync(200);
    expect(rooted.getState().results).toEqual([]);
    rooted.setFilter("");
    await vi.advanceTimersByTimeAsync(200);
    expect(rooted.getState().results).toBeNull();
  });
});

describe("inline create and rename", () => {
  it("refuses bad names with the row kept open, then creates, opens and records", async () => {
    const { disk, model, paths, seen } = setUp(["/p/a.txt"]);
    await model.fullLoad();
    await model.startCreate("file");
    expect(await model.commitInline("../x")).toBe(false);
    expect(model.getState().inline?.error).toBe("Use a file or folder name, not a path.");
    expect(await model.commitInline("a.txt")).toBe(false);
    expect(await model.commitInline(" new.txt ")).toBe(true);
    expect(disk.has("/p/new.txt")).toBe(true);
    expect(paths()).toEqual(["/p/a.txt", "/p/new.txt"]);
    expect(seen.opened).toEqual(["/p/new.txt"]);
    expect(model.log.getList().map((entry) => entry.summary)).toEqual(["Created new.txt in p"]);
  });

  it("refuses a name the tree leaves out but the disk holds, so undo never takes that item away", async () => {
    const { disk, model } = setUp(["/p/a.txt"]);
    await model.fullLoad();
    // Present on disk, not among the rows (as ".git" is).
    disk.entries.set("/p/.git", true);
    await model.startCreate("folder");
    expect(await model.commitInline(".git")).toBe(false);
    expect(model.getState().inline?.error).toBe(CLASH_TEXT);
    expect(model.log.getList()).toEqual([]);
  });

  it("shows the failure and reloads when the command fails", async () => {
    const { disk, model, paths } = setUp(["/p/a.txt"]);
    await model.fullLoad();
    disk.failing.add("createFile");
    await model.startCreate("file");
    await model.commitInline("b.txt");
    expect(model.getState().toast?.message).toBe("Operation failed: createFile refused");
    expect(paths()).toEqual(["/p/a.txt"]);
  });

  it("renames a folder with its expanded rows in place", async () => {
    const { disk, model, paths, seen } = setUp(["/p/src/", "/p/src/a.ts"]);
    await model.fullLoad();
    await model.toggleFolder("/p/src");
    model.startRename(model.getState().rows[0]!);
    await model.commitInline("Src");
    expect(paths()).toEqual(["/p/Src", "/p/Src/a.ts"]);
    expect(model.isExpanded("/p/Src")).toBe(true);
    expect(disk.has("/p/Src/a.ts")).toBe(true);
    expect(seen.renamed).toEqual(["/p/src -> /p/Src"]);
  });
});
