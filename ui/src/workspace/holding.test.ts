import { describe, expect, it } from "vitest";
import {
  createActivityLog,
  holdingPath,
  isExpiredHoldingEntry,
  newOperationId,
  purgeHolding,
  replaceKeepingCopy,
} from "./holding";
import { memoryDisk } from "./testDisk";

const HOLD = "/data/explorer-holding";

function setUp(initial: string[]) {
  const disk = memoryDisk(initial);
  const told: string[] = [];
  const log = createActivityLog({
    holdingFolder: async () => HOLD,
    moveItem: disk.commands.moveItem,
    copyItem: disk.commands.copyItem,
    replaceFile: disk.commands.replaceFile,
    createDirectory: disk.commands.createDirectory,
    onFileDelete: (path) => told.push(`gone ${path}`),
    onItemRename: (from, to) => told.push(`renamed ${from} -> ${to}`),
  });
  return { disk, log, told };
}

describe("holding area undo and redo", () => {
  it("undoes and redoes a delete through the holding area", async () => {
    const { disk, log, told } = setUp(["/p/a.txt"]);
    const id = newOperationId(1_700_000_000_000, 0.5);
    const parked = holdingPath(HOLD, id, 0, "/p/a.txt");
    expect(parked).toBe(`${HOLD}/1700000000000-i/0-a.txt`);
    await log.holdingMove("/p/a.txt", parked, false);
    log.record(id, "delete", "Deleted a.txt", [{ from: "/p/a.txt", to: parked, isDir: false }]);
    expect(told).toEqual(["gone /p/a.txt"]);

    const undone = await log.undoNewest();
    expect(undone?.processed.map((entry) => entry.summary)).toEqual(["Deleted a.txt"]);
    expect(disk.has("/p/a.txt")).toBe(true);
    expect(log.getList()[0]!.undone).toBe(true);
    // A move out of the holding area tells nothing.
    expect(told).toHaveLength(1);

    await log.redoOldest();
    expect(disk.has("/p/a.txt")).toBe(false);
    expect(disk.has(parked)).toBe(true);
  });

  it("rolls an action back when one of its moves fails and leaves later ones alone", async () => {
    const { disk, log } = setUp(["/p/x", "/p/y", "/p/dest/"]);
    await disk.commands.moveItem("/p/x", "/p/dest/x");
    await disk.commands.moveItem("/p/y", "/p/dest/y");
    log.record("1-a", "move", "Moved 2 files to dest", [
      { from: "/p/x", to: "/p/dest/x", isDir: false },
      { from: "/p/y", to: "/p/dest/y", isDir: false },
    ]);
    // The former place of x is taken again: the undo of y is rolled back.
    disk.entries.set("/p/x", false);
    const outcome = await log.undoNewest();
    expect(outcome?.failure).toMatch(/^Moved 2 files to dest: exists \/p\/x/);
    expect(disk.has("/p/dest/x")).toBe(true);
    expect(disk.has("/p/dest/y")).toBe(true);
    expect(log.getList()[0]!.undone).toBe(false);
  });

  it("undoes and redoes a replacement with one rename over the file, which is there after every call", async () => {
    const kept = `${HOLD}/1-a/0-a.txt`;
    const staged = `${HOLD}/1-a/1-a.txt`;
    const { disk, log } = setUp(["/p/a.txt", staged]);
    const missing: string[] = [];
    const watched = disk.commands;
    for (const name of ["copyItem", "replaceFile", "moveItem", "createDirectory"] as const) {
      const call = watched[name] as (a: string, b: string) => Promise<unknown>;
      watched[name] = (async (a: string, b: string) => {
        await call(a, b);
        if (!disk.has("/p/a.txt")) missing.push(`${name} ${a} ${b}`);
      }) as never;
    }
    const step = { from: staged, to: "/p/a.txt", isDir: false, kept };
    await replaceKeepingCopy(watched, step);
    log.record("1-a", "delete", "Rejected a.txt", [step]);
    expect([disk.has(kept), disk.has(staged)]).toEqual([true, false]);
    disk.calls.length = 0;

    await log.undoNewest();
    // The text of now goes aside for a redo, the kept one back in place.
    expect(disk.calls).toEqual([`copy /p/a.txt -> ${staged}`, `replace /p/a.txt with ${kept}`]);
    await log.redoOldest();
    expect([disk.has(kept), disk.has(staged)]).toEqual([true, false]);
    // A failed rename leaves the file and rolls nothing else.
    disk.failing.add("replaceFile");
    expect((await log.undoNewest())?.failure).toMatch(/replaceFile refused/);
    expect(missing).toEqual([]);
  });

  it("undoes a chain newest first, redoes up to an action, and drops redo on a new action", async () => {
    const { disk, log } = setUp(["/p/a", "/p/b", "/p/c"]);
    for (const name of ["a", "b", "c"]) {
      await disk.commands.renameItem(`/p/${name}`, `/p/${name}2`);
      log.record(`id-${name}`, "rename", `Renamed ${name}`, [{ from: `/p/${name}`, to: `/p/${name}2`, isDir: false }]);
    }
    disk.calls.length = 0;
    const undone = await log.undoTo("id-a");
    expect(undone?.processed.map((entry) => entry.id)).toEqual(["id-c", "id-b", "id-a"]);
    const redone = await log.redoTo("id-b");
    expect(redone?.processed.map((entry) => entry.id)).toEqual(["id-a", "id-b"]);
    expect(disk.has("/p/b2") && disk.has("/p/c")).toBe(true);
    log.record("id-d", "create", "Created d", [{ from: `${HOLD}/id-d/0-d`, to: "/p/d", isDir: false }]);
    expect(log.getList().map((entry) => entry.id)).toEqual(["id-a", "id-b", "id-d"]);
  });

  it("keeps the newest 50 actions and ignores a request while busy", async () => {
    const { log } = setUp([]);
    for (let index = 0; index < 51; index += 1)
      log.record(`id-${index}`, "rename", `r${index}`, [{ from: "a", to: "b", isDir: false }]);
    expect(log.getList()).toHaveLength(50);
    expect(log.getList()[0]!.id).toBe("id-1");
    expect(log.claim()).toBe(true);
    expect(await log.undoNewest()).toBeNull();
    log.release();
  });
});

describe("holding purge", () => {
  const now = 1_800_000_000_000;
  const week = 7 * 24 * 3600 * 1000;

  it.each([
    [`${now - week - 1}-abc123`, true],
    [`${now - week + 1000}-abc123`, false],
    ["notes", false],
    ["-5-x", false],
    ["1e3-x", false],
    ["Infinity-x", false],
  ])("%s expired: %s", (name, expired) => {
    expect(isExpiredHoldingEntry(name, now)).toBe(expired);
  });

  it("deletes only expired entries and survives failures", async () => {
    const removed: string[] = [];
    await purgeHolding(
      HOLD,
      {
        exists: async () => true,
        list: async () => [
          { name: `${now - 2 * week}-aaaaaa`, path: `${HOLD}/old` },
          { name: `${now - 3 * week}-bbbbbb`, path: `${HOLD}/failing` },
          { name: "notes", path: `${HOLD}/notes` },
        ],
        remove: async (path) => {
          if (path.endsWith("failing")) throw new Error("busy");
          removed.push(path);
        },
      },
      now,
    );
    expect(removed).toEqual([`${HOLD}/old`]);
  });
});
