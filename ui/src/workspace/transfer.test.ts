import { describe, expect, it } from "vitest";
import { createActivityLog } from "./holding";
import { copyName, transfer, type ClashChoice, type ClashQuestion, type TransferDeps } from "./transfer";
import { memoryDisk } from "./testDisk";

const file = (path: string) => ({ path, name: path.split("/").at(-1)!, is_dir: false });
const dir = (path: string) => ({ path, name: path.split("/").at(-1)!, is_dir: true });

function setUp(
  initial: string[],
  answer: { choice: ClashChoice; applyToRest: boolean } = { choice: "skip", applyToRest: false },
) {
  const disk = memoryDisk(initial);
  const asked: ClashQuestion[] = [];
  const log = createActivityLog({
    holdingFolder: disk.commands.holdingFolder,
    moveItem: disk.commands.moveItem,
    copyItem: disk.commands.copyItem,
    replaceFile: disk.commands.replaceFile,
    createDirectory: disk.commands.createDirectory,
    onFileDelete: () => undefined,
    onItemRename: () => undefined,
  });
  const deps: TransferDeps = {
    project: "/p",
    log,
    operationId: () => "9-op",
    holdingFolder: disk.commands.holdingFolder,
    exists: disk.commands.exists,
    moveItem: disk.commands.moveItem,
    copyItem: disk.commands.copyItem,
    askClash: async (question) => {
      asked.push(question);
      return answer;
    },
    onItemRename: () => undefined,
    isShownDir: () => undefined,
  };
  return { disk, log, deps, asked };
}

describe("copy names", () => {
  it.each([
    ["notes.txt", false, 1, "notes copy.txt"],
    ["notes.txt", false, 2, "notes copy 2.txt"],
    ["src", true, 1, "src copy"],
    [".env", false, 1, ".env copy"],
    ["archive.tar.gz", false, 1, "archive.tar copy.gz"],
    ["v1.2", true, 3, "v1.2 copy 3"],
  ])("%s (folder %s) copy %i is %s", (name, isDir, n, expected) => {
    expect(copyName(name, isDir, n)).toBe(expected);
  });
});

describe("transfers", () => {
  it("duplicates in place with the first free copy name", async () => {
    const { disk, deps } = setUp(["/p/notes.txt", "/p/notes copy.txt"]);
    const outcome = await transfer([file("/p/notes.txt")], "/p", "copy", deps);
    expect(outcome?.targets).toEqual(["/p/notes copy 2.txt"]);
    expect(outcome?.steps).toEqual([
      { from: "/data/explorer-holding/9-op/0-notes copy 2.txt", to: "/p/notes copy 2.txt", isDir: false },
    ]);
    expect(disk.has("/p/notes copy 2.txt")).toBe(true);
  });

  it("refuses a folder into itself and still moves the others", async () => {
    const { disk, deps } = setUp(["/p/src/", "/p/src/inner/", "/p/a.txt"]);
    const outcome = await transfer([dir("/p/src"), file("/p/a.txt")], "/p/src/inner", "move", deps);
    expect(outcome?.problems).toEqual(["src can’t go inside itself"]);
    expect(outcome?.tone).toBe("error");
    expect(disk.has("/p/src/inner/a.txt")).toBe(true);
    expect(outcome?.summary).toBe("Moved 2 items to src/inner");
  });

  it("says the items are already there when moved into their own folder", async () => {
    const { deps } = setUp(["/p/a.txt", "/p/b.txt"]);
    const outcome = await transfer([file("/p/a.txt"), file("/p/b.txt")], "/p", "move", deps);
    expect(outcome).toMatchObject({ summary: "2 files are already there", tone: "info", targets: [] });
  });

  it("asks once for three clashes with the choice applied to the rest, and one undo restores everything", async () => {
    const names = ["a", "b", "c"];
    const { disk, deps, asked, log } = setUp(
      ["/p/src/", "/p/dst/", ...names.flatMap((name) => [`/p/src/${name}`, `/p/dst/${name}`])],
      { choice: "replace", applyToRest: true },
    );
    const outcome = await transfer(
      names.map((name) => file(`/p/src/${name}`)),
      "/p/dst",
      "move",
      deps,
    );
    expect(asked).toHaveLength(1);
    expect(asked[0]!.othersLeft).toBe(2);
    expect(outcome?.targets).toHaveLength(3);
    expect(names.every((name) => !disk.has(`/p/src/${name}`))).toBe(true);
    await log.undoNewest();
    expect(names.every((name) => disk.has(`/p/src/${name}`) && disk.has(`/p/dst/${name}`))).toBe(true);
  });

  it("keeps a replacing move done and undoable when the editor fails to follow it", async () => {
    const { disk, deps, log } = setUp(["/p/a/", "/p/a/x.txt", "/p/x.txt"], { choice: "replace", applyToRest: false });
    const failing = {
      ...deps,
      onItemRename: () => {
        throw new Error("the editor refused");
      },
    };
    const outcome = await transfer([file("/p/x.txt")], "/p/a", "move", failing);
    expect(outcome).toMatchObject({ tone: "success", problems: [], targets: ["/p/a/x.txt"] });
    await log.undoNewest();
    expect(disk.has("/p/x.txt") && disk.has("/p/a/x.txt")).toBe(true);
  });

  it("does nothing while another transfer, undo or redo runs", async () => {
    const { deps, log } = setUp(["/p/a.txt", "/p/d/"]);
    log.claim();
    expect(await transfer([file("/p/a.txt")], "/p/d", "move", deps)).toBeNull();
  });
});
