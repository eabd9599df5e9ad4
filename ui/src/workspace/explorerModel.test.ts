import { afterEach, describe, expect, it, vi } from "vitest";
import { createExplorerModel, READS_IN_FLIGHT } from "./explorerModel";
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
  it("reads each expanded folder with its own call, shallow first, a bounded number in flight", async () => {
    // More folders than the reads in flight: /p/dNNN, each with a file; /p/d000 holds a folder of its own.
    const names = Array.from({ length: READS_IN_FLIGHT + 20 }, (_, at) => `/p/d${String(at).padStart(3, "0")}`);
    const { disk, model, paths } = setUp([
      ...names.flatMap((folder) => [`${folder}/`, `${folder}/f.txt`]),
      "/p/d000/inner/",
      "/p/d000/inner/deep.txt",
      "/p/z.txt",
    ]);
    // Expanded before any row is shown, as a tree that is loaded for the first time.
    for (const folder of ["/p/d000/inner", ...names]) await model.toggleFolder(folder);
    expect(paths()).toEqual([]);
    const asked: { folder: string; answer: (fail?: boolean) => void }[] = [];
    const list = disk.commands.refreshFolder;
    // The root's own read is answered at once; the others wait.
    disk.commands.refreshFolder = (folder) =>
      folder === "/p"
        ? list(folder)
        : new Promise((resolve, reject) =>
            asked.push({ folder, answer: (fail) => (fail ? reject(new Error("refused")) : resolve(list(folder))) }),
          );
    // Time passes only between answers, enough for the filling tree to be shown after each.
    let clock = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => clock);
    const loading = model.fullLoad();
    // The root's rows show at once; the first reads are asked together, shallowest first.
    await vi.waitFor(() => expect(asked).toHaveLength(READS_IN_FLIGHT));
    expect(paths()).toEqual([...names, "/p/z.txt"]);
    expect(asked.map((call) => call.folder)).toEqual(names.slice(0, READS_IN_FLIGHT));
    clock += 100;
    asked[0]!.answer();
    await vi.waitFor(() =>
      expect(paths().slice(0, 4)).toEqual(["/p/d000", "/p/d000/inner", "/p/d000/f.txt", "/p/d001"]),
    );
    // Each answer lets one more read go; the deepest folder is asked last.
    let answered = 1;
    while (answered < names.length + 1) {
      await vi.waitFor(() => expect(asked.length).toBeGreaterThan(answered));
      clock += 100;
      // The second folder's read fails: it stays closed.
      asked[answered]!.answer(asked[answered]!.folder === "/p/d001");
      answered += 1;
    }
    await loading;
    now.mockRestore();
    expect(asked.at(-1)!.folder).toBe("/p/d000/inner");
    expect(asked).toHaveLength(names.length + 1);
    const rows = paths();
    // Every folder and its file, less the failed folder's file; inner, deep.txt and z.txt.
    expect(rows).toHaveLength(2 * names.length - 1 + 3);
    expect(rows.slice(0, 6)).toEqual([
      "/p/d000",
      "/p/d000/inner",
      "/p/d000/inner/deep.txt",
      "/p/d000/f.txt",
      "/p/d001",
      "/p/d002",
    ]);
    expect(rows.slice(-3)).toEqual([names.at(-1), `${names.at(-1)}/f.txt`, "/p/z.txt"]);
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
