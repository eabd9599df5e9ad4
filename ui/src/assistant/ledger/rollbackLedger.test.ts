import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contentFingerprint } from "../storage/projectData";
import { lineChangeCounts, sessionKey } from "./ledgerRecords";
import { MemoryFiles } from "./memoryFiles";
import { CHANGED_AFTER_AGENT, OUTSIDE_PROJECT, RollbackLedger } from "./rollbackLedger";

const PROJECT = "/home/me/project";
const SESSIONS = "/data/change-ledger/sessions";
const DAY = 86_400_000;
const file = (name: string) => `${PROJECT}/${name}`;

let files: MemoryFiles;
let ledger: RollbackLedger;
let clock = 1_700_000_000_000;

beforeEach(() => {
  files = new MemoryFiles();
  files.folders.add(PROJECT);
  ledger = new RollbackLedger(files.doors());
  clock += 10 * DAY;
  vi.spyOn(Date, "now").mockImplementation(() => clock);
});

afterEach(() => vi.restoreAllMocks());

/** Writes the file as the agent would and records the change. */
async function agentWrite(sessionId: string, name: string, after: string | null) {
  const path = file(name);
  const before = files.files.get(path) ?? null;
  if (after === null) files.files.delete(path);
  else files.write(path, after);
  return ledger.recordChange(PROJECT, { sessionId, path, kind: after === null ? "delete" : "write", before, after });
}

const recordNames = (key: string) =>
  [...files.files.keys()]
    .filter((name) => name.startsWith(`${SESSIONS}/${key}/`))
    .map((name) => name.slice(SESSIONS.length + key.length + 2));

describe("change ledger records", () => {
  it("writes one record per change, with strictly increasing times inside one millisecond", async () => {
    const entries = await Promise.all(
      ["a.ts", "b.ts", "c.ts"].map((name) => agentWrite("chat/1", name, `text of ${name}`)),
    );
    const times = entries.map((entry) => Number(entry!.id.split("-")[1]));
    expect(times[1]).toBe(times[0]! + 1);
    expect(times[2]).toBe(times[0]! + 2);
    expect(recordNames("chat_1").sort()).toEqual(
      entries.map((entry) => `${entry!.id.split("-")[1]}-${entry!.id}.json`).sort(),
    );

    const stored = JSON.parse(files.files.get(`${SESSIONS}/chat_1/${recordNames("chat_1")[0]}`)!);
    expect(stored).toEqual(entries[0]);
    expect(stored).toMatchObject({
      sessionId: "chat/1",
      path: file("a.ts"),
      kind: "write",
      before: null,
      beforeHash: "null",
      after: "text of a.ts",
      afterHash: contentFingerprint("text of a.ts"),
      appliedAt: new Date(times[0]!).toISOString(),
    });
    expect(stored.id).toMatch(/^change-\d+-[0-9a-z]{6}$/);
  });

  it("logs a failed record and answers null without throwing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const broken = new RollbackLedger({
      ...files.doors(),
      writeRecord: async () => Promise.reject(new Error("Disk full")),
    });
    await expect(
      broken.recordChange(PROJECT, { sessionId: "s", path: file("a"), kind: "write", before: null, after: "x" }),
    ).resolves.toBeNull();
    expect(error.mock.calls[0]![0]).toMatch(/^\[RollbackLedger\]/);
  });

  it.each([
    ["chat/1", "chat_1"],
    ["", "session"],
    ["..", "__"],
    [".", "_"],
    ["a..b", "a..b"],
    ["é x", "__x"],
    ["x".repeat(120), "x".repeat(96)],
  ])("session %j is kept under %j", (sessionId, key) => {
    expect(sessionKey(sessionId)).toBe(key);
  });
});

describe("reverting a session", () => {
  it("restores, deletes, skips and keeps records as each file's state requires", async () => {
    files.write(file("kept.ts"), "k0");
    await agentWrite("s", "kept.ts", "k1");
    const since = clock;
    clock += 1000;
    files.write(file("edited.ts"), "e0");
    files.write(file("twice.ts"), "t0");
    files.write(file("undone.ts"), "u0");
    files.write(file("stuck.ts"), "s0");
    files.write(file("gone.ts"), "g0");
    await agentWrite("s", "created/new.ts", "n1");
    await agentWrite("s", "edited.ts", "e1");
    await agentWrite("s", "twice.ts", "t1");
    await agentWrite("s", "twice.ts", "t2");
    await agentWrite("s", "undone.ts", "u1");
    await agentWrite("s", "stuck.ts", "s1");
    await agentWrite("s", "gone.ts", null);
    files.write(file("edited.ts"), "e2 by the user");
    files.write(file("undone.ts"), "u0");
    files.failingWrites.add(file("stuck.ts"));
    files.write(`${SESSIONS}/s/${clock + 50}-broken.json`, "{not json");
    // A record naming a file outside the project is never acted on.
    const outside = { id: "change-x", sessionId: "s", path: "/etc/hosts", kind: "write", before: "evil", after: null };
    files.write(
      `${SESSIONS}/s/${clock + 60}-change-x.json`,
      JSON.stringify({ ...outside, beforeHash: "4:x", afterHash: "null" }),
    );

    const outcome = await ledger.revertSession(PROJECT, "s", since);

    expect(outcome.reverted.sort()).toEqual(
      [file("created/new.ts"), file("twice.ts"), file("twice.ts"), file("undone.ts"), file("gone.ts")].sort(),
    );
    expect(outcome.skipped).toEqual(
      expect.arrayContaining([
        { path: file("edited.ts"), reason: CHANGED_AFTER_AGENT },
        { path: file("stuck.ts"), reason: `Disk full: ${file("stuck.ts")}` },
        { path: "/etc/hosts", reason: OUTSIDE_PROJECT },
      ]),
    );
    expect(outcome.skipped).toHaveLength(3);
    expect(files.files.has(file("created/new.ts"))).toBe(false);
    expect(files.files.get(file("twice.ts"))).toBe("t0");
    expect(files.files.get(file("gone.ts"))).toBe("g0");
    expect(files.files.get(file("edited.ts"))).toBe("e2 by the user");
    expect(files.files.get(file("stuck.ts"))).toBe("s1");
    expect(files.files.get(file("kept.ts"))).toBe("k1");
    expect(files.files.has("/etc/hosts")).toBe(false);
    // Skipped changes and older ones keep their records; reverted ones lose theirs.
    const left = (await Promise.all(recordNames("s").map((name) => files.doors().readText(`${SESSIONS}/s/${name}`))))
      .map((text) => (text.startsWith("{not") ? "broken" : JSON.parse(text).path))
      .sort();
    expect(left).toEqual(["/etc/hosts", "broken", file("edited.ts"), file("kept.ts"), file("stuck.ts")].sort());
    expect(files.announced).toContainEqual({ path: file("created/new.ts"), kind: "remove" });
  });

  it("keeps the record of a file whose removal fails, and answers empty lists for an unknown session", async () => {
    await agentWrite("s", "new.ts", "n1");
    files.failingRemovals.add(file("new.ts"));
    const outcome = await ledger.revertSession(PROJECT, "s", 0);
    expect(outcome).toEqual({
      reverted: [],
      skipped: [{ path: file("new.ts"), reason: `Permission denied: ${file("new.ts")}` }],
    });
    expect(recordNames("s")).toHaveLength(1);
    await expect(ledger.revertSession(PROJECT, "nobody", 0)).resolves.toEqual({ reverted: [], skipped: [] });
  });

  it("refuses a path the workspace guard refuses", async () => {
    await agentWrite("s", "link/x.ts", "x1");
    files.outside.add(file("link/x.ts"));
    const outcome = await ledger.revertSession(PROJECT, "s", 0);
    expect(outcome.skipped).toEqual([
      { path: file("link/x.ts"), reason: "Agent workspace paths must stay inside the current project." },
    ]);
    expect(files.files.get(file("link/x.ts"))).toBe("x1");
  });
});

describe("net changes and turn changes", () => {
  it("joins the first before with the last after inside (from, to] and drops files back where they began", async () => {
    files.write(file("a.ts"), "a0\n");
    files.write(file("round.ts"), "r0");
    const from = clock;
    clock += 1;
    await agentWrite("s", "a.ts", "a1\n");
    await agentWrite("s", "round.ts", "r1");
    await agentWrite("s", "round.ts", "r0");
    const to = clock + 2;
    clock += 100;
    await agentWrite("s", "a.ts", "a2\nmore\n");
    await agentWrite("other", "b.ts", "b1");

    const inWindow = await ledger.netChanges(PROJECT, "s", from, to);
    expect(inWindow).toEqual([
      {
        path: file("a.ts"),
        before: "a0\n",
        beforeHash: contentFingerprint("a0\n"),
        after: "a1\n",
        afterHash: contentFingerprint("a1\n"),
      },
    ]);
    const open = await ledger.netChanges(PROJECT, "s", from);
    expect(open.map((change) => [change.path, change.before, change.after])).toEqual([
      [file("a.ts"), "a0\n", "a2\nmore\n"],
    ]);
    expect(await ledger.netChanges(PROJECT, "s", to + 200)).toEqual([]);
  });

  it("undoes and redoes one file and answers its state and line counts", async () => {
    files.write(file("a.ts"), "one\ntwo\nthree\n");
    await agentWrite("s", "a.ts", "one\n2\nthree\nfour\n");
    const [change] = await ledger.loadTurnFileChanges(PROJECT, "s", 0);
    expect(change).toMatchObject({ displayPath: "a.ts", state: "applied", added: 2, deleted: 1 });

    const undone = await ledger.setTurnFileChange(PROJECT, change!, "before");
    expect(undone.state).toBe("undone");
    expect(files.files.get(file("a.ts"))).toBe("one\ntwo\nthree\n");
    expect((await ledger.setTurnFileChange(PROJECT, change!, "before")).state).toBe("undone");
    expect((await ledger.setTurnFileChange(PROJECT, change!, "after")).state).toBe("applied");
    expect(files.files.get(file("a.ts"))).toBe("one\n2\nthree\nfour\n");

    files.write(file("a.ts"), "the user's own\n");
    const edited = await ledger.setTurnFileChange(PROJECT, change!, "before");
    expect(edited).toMatchObject({ state: "edited" });
    expect(files.files.get(file("a.ts"))).toBe("the user's own\n");
    // Undo and redo change files, not records.
    expect(recordNames("s")).toHaveLength(1);
  });

  it.each([
    ["", "", 0, 0],
    ["a\nb\nc\n", "a\nb\nc\n", 0, 0],
    ["", "a\nb", 2, 0],
    ["a\nb\n", "", 0, 2],
    ["a\r\nb\r\nc\r\n", "a\nB\nc\n", 1, 1],
    ["x\na\nb\nc\ny\n", "a\nb\nc\n", 0, 2],
    ["a\nb\nc\nd\n", "d\nc\nb\na\n", 3, 3],
  ])("%j → %j adds %i and deletes %i lines", (before, after, added, deleted) => {
    expect(lineChangeCounts(before, after)).toEqual({ added, deleted });
  });
});

describe("removing ledger folders", () => {
  it("prunes sessions untouched for more than 30 days and deletes one session's folder", async () => {
    const now = clock;
    const put = (key: string, time: number) =>
      files.write(`${SESSIONS}/${key}/${time}-change-${time}-aaaaaa.json`, "{}");
    put("old", now - 31 * DAY);
    put("recent", now - 29 * DAY);
    put("mixed", now - 40 * DAY);
    put("mixed", now - DAY);
    files.write(`${SESSIONS}/nameless/notes.json`, "{}");
    await ledger.prune(PROJECT, now);
    const left = [...files.folders].filter((folder) => folder.startsWith(`${SESSIONS}/`)).sort();
    expect(left).toEqual([`${SESSIONS}/mixed`, `${SESSIONS}/recent`]);

    await ledger.deleteSession(PROJECT, "recent");
    expect([...files.files.keys()].some((name) => name.includes("/recent/"))).toBe(false);
  });
});
