import { describe, expect, it } from "vitest";
import { CLASH_TEXT, insertSorted, planBatch, planRename } from "./tree";

const file = (path: string) => ({ path, name: path.split("/").at(-1)!, is_dir: false });
const dir = (path: string) => ({ path, name: path.split("/").at(-1)!, is_dir: true });

describe("inserting a node in sorted place", () => {
  const rows = [dir("/p/lib"), file("/p/lib/b.ts"), dir("/p/src"), file("/p/src/Main.ts"), file("/p/README.md")];

  it.each([
    ["a root folder before files", dir("/p/assets"), 0],
    ["a root file among files", file("/p/package.json"), 4],
    ["a root file after the last", file("/p/zz.txt"), 5],
    ["a file in an expanded folder", file("/p/src/app.ts"), 3],
    ["a file after the last child", file("/p/src/zed.ts"), 4],
    ["a folder before its siblings' files", dir("/p/lib/inner"), 1],
  ])("places %s", (_what, node, index) => {
    const next = insertSorted(rows, node, "/p");
    expect(next.findIndex((row) => row.path === node.path)).toBe(index);
    expect(next).toHaveLength(rows.length + 1);
  });

  it("adds nothing under a folder without a row, or for a path already shown", () => {
    expect(insertSorted(rows, file("/p/docs/x.md"), "/p")).toEqual(rows);
    expect(insertSorted(rows, file("/p/README.md"), "/p")).toEqual(rows);
  });
});

describe("change batch plans", () => {
  const changes = (count: number, root = "/p") =>
    Array.from({ length: count }, (_, index) => ({ path: `${root}/f${index}`, kind: "create" }));

  it("applies up to 40 changes one by one and loads everything from 41 or on overflow", () => {
    expect(planBatch(changes(40), false, "/p").kind).toBe("apply");
    expect(planBatch(changes(41), false, "/p").kind).toBe("full");
    expect(planBatch(changes(1), true, "/p").kind).toBe("full");
  });

  it("ignores changes outside the project unless the batch overflowed", () => {
    expect(planBatch(changes(3, "/other"), false, "/p").kind).toBe("ignore");
    expect(planBatch(changes(3, "/other"), true, "/p")).toEqual({ kind: "full", removes: [], modifies: [] });
  });
});

describe("inline rename", () => {
  const node = file("/p/notes.txt");
  const rows = [file("/p/a.txt"), node];

  it.each([
    ["notes.txt", { kind: "cancel" }],
    ["  ", { kind: "cancel" }],
    ["Notes.txt", { kind: "rename", newPath: "/p/Notes.txt" }],
    ["a.txt", { kind: "refuse", message: CLASH_TEXT }],
    ["..", { kind: "refuse", message: "Use a file or folder name, not a path." }],
    ["x/y", { kind: "refuse", message: "Use a file or folder name, not a path." }],
    ["x\\y", { kind: "refuse", message: "Use a file or folder name, not a path." }],
  ])("%j gives %j", (text, plan) => {
    expect(planRename(rows, node, text)).toEqual(plan);
  });

  it("does not count the item itself as a clash on a drive path", () => {
    const windows = { path: "C:\\p\\notes.txt", name: "notes.txt", is_dir: false };
    expect(planRename([windows], windows, "NOTES.txt")).toEqual({ kind: "rename", newPath: "C:\\p\\NOTES.txt" });
  });
});
