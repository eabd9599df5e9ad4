import { afterEach, describe, expect, it, vi } from "vitest";
import { ANALYSIS_FAILED, createEditWorkers, REPLACEMENT_FAILED, SupersededError, type WorkerPort } from "./client";
import { agentHash, reviewHash } from "./hashes";
import {
  analyseChange,
  answerChangeAnalysis,
  answerReviewDiff,
  buildHunks,
  lineDiff,
  myersOps,
  STEP_BUDGET_TEXT,
  type DiffLine,
} from "./lineDiff";
import { answerReplacement, replaceLines, replaceText } from "./replacement";

const lines = (count: number, prefix: string) => Array.from({ length: count }, (_, index) => `${prefix}${index + 1}`);

describe("content hashes", () => {
  it.each([
    ["", "0:0", "0:45h"],
    ["a", "1:97", "1:3t1g"],
    ["é😀", "3:1996812", "3:37aej5"],
  ])("%j", (text, agent, review) => {
    expect(agentHash(text)).toBe(agent);
    expect(reviewHash(text)).toBe(review);
  });

  it("writes the agent hash of the smallest 32-bit integer as its absolute value", () => {
    expect(agentHash("\u0912cxe~")).toBe("5:2147483648");
  });
});

describe("replace text", () => {
  it.each([
    ["overlapping repeats are one spot", "aaa", "aa", "b", { content: "ba" }],
    ["CRLF comes back as LF", "x\r\ny\r\nz\r\n", "y\r\n", "Y\n", { content: "x\nY\nz\n" }],
    ["lone CR comes back as LF", "x\ry\rz", "y", "Y", { content: "x\nY\nz" }],
    ["no final newline stays so", "a\nb", "b", "c", { content: "a\nc" }],
    ["Unicode", "naïve 😀 café\n", "😀 caf", "🎉 caf", { content: "naïve 🎉 café\n" }],
    ["deletion", "keep drop keep", " drop", "", { content: "keep keep" }],
    ["empty target", "abc", "", "x", { error: "replace_in_file requires a non-empty target." }],
    [
      "identical after line-end normalisation",
      "a\nb",
      "a\r\n",
      "a\n",
      { error: "replace_in_file no-op: target and replacement are identical." },
    ],
    [
      "two separate matches",
      "a a",
      "a",
      "b",
      { error: "replace_in_file found multiple exact matches. Read a larger unique target or use replace_lines." },
    ],
  ])("%s", (_name, source, target, replacement, answer) => {
    expect(replaceText(source, target, replacement)).toEqual(answer);
  });

  it("points at the line the target's first line is on, with the file's hash as received", () => {
    const source = lines(12, "line ").join("\r\n");
    const { error } = replaceText(source, "  line 8  \nline nine", "x") as { error: string };
    expect(error).toBe(
      "replace_in_file could not find the exact target. The target's first line is near line 8; the file there reads:\n" +
        [
          "4: line 4",
          "5: line 5",
          "6: line 6",
          "7: line 7",
          "8: line 8",
          "9: line 9",
          "10: line 10",
          "11: line 11",
          "12: line 12",
        ].join("\n") +
        `\nCopy the target exactly from these lines, or use replace_lines with expectedHash "${agentHash(source)}".`,
    );
  });

  it.each([
    // 3 of the target line's 4 tokens are on line 3 (which has 4): 0.75.
    [
      "close tokens",
      "const a = 1;\nfunction total(items, tax) {\n  return sum(items) + tax;\n}",
      "return sum(items) * tax2",
      "near line 3;",
    ],
    // Tokens of the best line reach only 0.5.
    ["too few tokens", "alpha beta gamma delta\nother", "alpha beta epsilon zeta", "does not appear"],
    ["blank lines are skipped", "one\ntwo\nthree", "\n   \ntwo!", "near line 2;"],
    ["the earliest of equal scores", "foo bar x\nfoo bar y", "foo bar z", "near line 1;"],
  ])("hints by tokens: %s", (_name, source, target, expected) => {
    const { error } = replaceText(source, target, "x") as { error: string };
    expect(error).toContain(expected);
    if (expected === "does not appear") {
      expect(error).toBe(
        "replace_in_file could not find the exact target. Its first line does not appear in the file either. Read the current file and retry.",
      );
    }
  });
});

describe("replace lines", () => {
  const source = "one\r\ntwo\r\nthree\r\nfour";
  it.each([
    ["middle lines, CRLF to LF", 2, 3, "2\n3", undefined, { content: "one\n2\n3\nfour" }],
    ["an empty replacement deletes", 2, 3, "", undefined, { content: "one\nfour" }],
    ["more lines than replaced", 4, 4, "4\r\n5", undefined, { content: "one\ntwo\nthree\n4\n5" }],
    ["the hash of the text as received", 1, 1, "1", agentHash(source), { content: "1\ntwo\nthree\nfour" }],
    [
      "past the end",
      3,
      5,
      "x",
      undefined,
      { error: "replace_lines range #L3-5 is outside the file, which has 4 lines." },
    ],
    [
      "a stale hash before any other test",
      3,
      99,
      "x",
      "4:123",
      {
        error: `replace_lines refused to edit the file because it changed since it was read (expected 4:123, current ${agentHash(source)}). Re-read the relevant lines and retry.`,
      },
    ],
    ["a range that is no range", 3, 2, "x", undefined, { error: "Unable to prepare replacement." }],
  ])("%s", (_name, start, end, replacement, hash, answer) => {
    expect(replaceLines(source, start, end, replacement, hash)).toEqual(answer);
  });

  it("counts a trailing line break as a last empty line", () => {
    expect(replaceLines("a\nb\n", 3, 3, "c")).toEqual({ content: "a\nb\nc" });
  });

  it("answers every malformed message with the generic failure", () => {
    expect(answerReplacement({ kind: "text", source: null, target: "a", replacement: "b" } as never)).toEqual({
      error: "Unable to prepare replacement.",
    });
    expect(answerReplacement({ kind: "other" } as never)).toEqual({ error: "Unable to prepare replacement." });
  });
});

const shape = (diff: DiffLine[]) =>
  diff.map((line) => `${line.kind[0]}${line.origLine ?? "-"}/${line.modLine ?? "-"} ${line.text}`);

describe("line diff and blocks", () => {
  it("numbers lines over the whole texts across line-end styles", () => {
    expect(shape(lineDiff("a\r\nb\r\nc", "a\nB\nc\n"))).toEqual(["c1/1 a", "r2/- b", "a-/2 B", "c3/3 c", "a-/4 "]);
    expect(shape(lineDiff("", "x\ry"))).toEqual(["a-/1 x", "a-/2 y"]);
    expect(shape(lineDiff("é\n😀", ""))).toEqual(["r1/- é", "r2/- 😀"]);
  });

  it("counts lines, not line breaks: the final break starts no line of its own", () => {
    const cases: [string, string, number, number][] = [
      ["", "a\nb\nc\n", 3, 0],
      ["", "a\nb\nc", 3, 0],
      ["a\nb\nc\n", "", 0, 3],
      ["a\n", "a\nb\n", 1, 0],
      ["a\r\nb\r\n", "a\r\nB\r\n", 1, 1],
      ["a\n\n", "a\n", 0, 1],
    ];
    for (const [original, modified, added, deleted] of cases) {
      expect(analyseChange(original, modified), JSON.stringify([original, modified])).toMatchObject({ added, deleted });
    }
  });

  it("gives identical texts no blocks, no counts and no line changes", () => {
    const text = lines(10, "l").join("\n");
    expect(answerReviewDiff({ original: text, modified: text })).toMatchObject({ hunks: [] });
    expect(analyseChange(text, text)).toMatchObject({ added: 0, deleted: 0, lineSummary: "no line changes" });
  });

  it("puts one changed line of ten in one block with three lines of context each side", () => {
    const before = lines(10, "l");
    const after = [...before];
    after[4] = "changed";
    const { hunks } = answerReviewDiff({ original: before.join("\n"), modified: after.join("\n") }) as {
      hunks: ReturnType<typeof buildHunks>;
    };
    expect(hunks).toHaveLength(1);
    expect(hunks[0]).toMatchObject({ id: "hunk-0", addedCount: 1, removedCount: 1, accepted: null });
    expect(shape(hunks[0]!.lines)).toEqual([
      "c2/2 l2",
      "c3/3 l3",
      "c4/4 l4",
      "r5/- l5",
      "a-/5 changed",
      "c6/6 l6",
      "c7/7 l7",
      "c8/8 l8",
    ]);
  });

  it.each([
    [7, ["hunk-0"]],
    [8, ["hunk-0", "hunk-1"]],
  ])("joins changes %i positions apart accordingly", (gap, ids) => {
    const diff: DiffLine[] = Array.from({ length: 30 }, (_, index) => ({
      kind: index === 5 || index === 5 + gap ? "added" : "context",
      text: `${index}`,
      origLine: null,
      modLine: null,
    }));
    expect(buildHunks(diff).map((hunk) => hunk.id)).toEqual(ids);
  });

  it("answers unrelated texts as all removed, then all added, without a search", () => {
    const diff = lineDiff(lines(1000, "old ").join("\n"), lines(1000, "new ").join("\n"));
    expect(diff.slice(0, 1000).every((line) => line.kind === "removed")).toBe(true);
    expect(diff.slice(1000).every((line) => line.kind === "added")).toBe(true);
  });

  it("diffs a 700 × 700 middle with the step search, and a hopeless one from the fallback counts", () => {
    const before = lines(700, "a");
    const after = lines(700, "b");
    for (let index = 0; index < 700; index += 50) after[index] = before[index]!;
    const diff = lineDiff(before.join("\n"), after.join("\n"));
    expect(diff.filter((line) => line.kind === "context")).toHaveLength(14);
    expect(analyseChange(before.join("\n"), after.join("\n"))).toMatchObject({ added: 686, deleted: 686 });

    // One shared line keeps the search going, but 2,200 steps are past its cap.
    const old = lines(1100, "o");
    const next = lines(1100, "m");
    old[500] = next[600] = "shared";
    expect(answerReviewDiff({ original: old.join("\n"), modified: next.join("\n") })).toEqual({
      error: STEP_BUDGET_TEXT,
    });
    expect(analyseChange(old.join("\n") + "\n", next.join("\n") + "\n")).toMatchObject({
      added: 1100,
      deleted: 1100,
      lineSummary: "L1-L1100",
    });
  });

  it("finds a shortest edit with the step search, checked against the exact table", () => {
    let seed = 7;
    const random = (below: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return Math.floor((seed / 2147483648) * below);
    };
    for (let round = 0; round < 3000; round += 1) {
      const alphabet = 1 + random(4);
      const old = Int32Array.from({ length: 1 + random(12) }, () => random(alphabet));
      const next = Int32Array.from({ length: 1 + random(12) }, () => random(alphabet));
      const table: number[][] = Array.from({ length: old.length + 1 }, () =>
        new Array<number>(next.length + 1).fill(0),
      );
      for (let i = 1; i <= old.length; i += 1)
        for (let j = 1; j <= next.length; j += 1)
          table[i]![j] =
            old[i - 1] === next[j - 1] ? table[i - 1]![j - 1]! + 1 : Math.max(table[i - 1]![j]!, table[i]![j - 1]!);
      const ops = myersOps(old, next);
      const kept: number[][] = [[], []];
      let i = 0;
      let j = 0;
      for (const op of ops) {
        if (op !== 2) kept[0]!.push(old[i++]!);
        if (op !== 1) kept[1]!.push(next[j++]!);
        if (op === 0 && old[i - 1] !== next[j - 1]) throw new Error(`unequal context in round ${round}`);
      }
      if (kept[0]!.join() !== old.join() || kept[1]!.join() !== next.join())
        throw new Error(`lost lines in round ${round}`);
      const changes = ops.filter((op) => op !== 0).length;
      if (changes !== old.length + next.length - 2 * table[old.length]![next.length]!) {
        throw new Error(`not shortest in round ${round}`);
      }
    }
  });
});

describe("change analysis", () => {
  it.each([
    ["one line in the middle", "a\nb\nc\n", "a\nB\nc\n", 1, 1, "L2"],
    ["appended lines", "a\nb", "a\nb\nc\nd", 2, 0, "L3-L4"],
    ["a deletion names where it was", "a\nb\nc", "a\nc", 0, 1, "L2"],
    ["from nothing", "", "x\ny\n", 2, 0, "L1-L2"],
    ["CRLF to LF only", "a\r\nb\r\n", "a\nb\n", 0, 0, "no line changes"],
  ])("%s", (_name, original, modified, added, deleted, summary) => {
    const result = analyseChange(original, modified);
    expect(result).toEqual({
      added,
      deleted,
      lineSummary: summary,
      originalHashes: { review: reviewHash(original), agent: agentHash(original) },
      modifiedHashes: { review: reviewHash(modified), agent: agentHash(modified) },
    });
  });

  it("answers by id, and a malformed request with its fixed text", () => {
    expect(answerChangeAnalysis({ id: 4, original: "a", modified: "b" })).toMatchObject({
      id: 4,
      result: { added: 1 },
    });
    expect(answerChangeAnalysis({ id: 5, original: 1, modified: "b" } as never)).toEqual({
      id: 5,
      error: "Unable to calculate file changes.",
    });
  });
});

// A worker that runs a handler in this thread, answering on a later turn like a real one.
class FakeWorker implements WorkerPort {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  terminated = false;
  readonly received: unknown[] = [];
  constructor(private readonly handler: ((message: never) => unknown) | null) {}
  postMessage(message: unknown): void {
    this.received.push(message);
    const copy = structuredClone(message);
    if (this.handler) setTimeout(() => this.answer(this.handler!(copy as never)), 0);
  }
  answer(data: unknown): void {
    if (!this.terminated) this.onmessage?.({ data: structuredClone(data) } as MessageEvent);
  }
  fault(): void {
    this.onerror?.({} as ErrorEvent);
  }
  terminate(): void {
    this.terminated = true;
  }
}

describe("worker client", () => {
  afterEach(() => vi.useRealTimers());

  const spawned: FakeWorker[] = [];
  const clients = (handlers: { replacement?: never; changeAnalysis?: ((message: never) => unknown) | null } = {}) =>
    createEditWorkers({
      replacement: () => {
        const worker = new FakeWorker(answerReplacement as never);
        spawned.push(worker);
        return worker;
      },
      reviewDiff: () => {
        const worker = new FakeWorker(answerReviewDiff as never);
        spawned.push(worker);
        return worker;
      },
      changeAnalysis: () => {
        const worker = new FakeWorker(
          handlers.changeAnalysis === undefined ? (answerChangeAnalysis as never) : handlers.changeAnalysis,
        );
        spawned.push(worker);
        return worker;
      },
    });

  it("answers replacements and diffs from one worker per request, ended after its answer", async () => {
    spawned.length = 0;
    const workers = clients();
    await expect(workers.replaceText("a\r\nb", "b", "c")).resolves.toBe("a\nc");
    await expect(workers.replaceLines("a\nb", 1, 1, "", agentHash("a\nb"))).resolves.toBe("b");
    await expect(workers.replaceText("a a", "a", "b")).rejects.toThrow(/^replace_in_file found multiple exact matches/);
    await expect(workers.reviewDiff("a", "b")).resolves.toMatchObject({ hunks: [{ addedCount: 1, removedCount: 1 }] });
    expect(spawned).toHaveLength(4);
    expect(spawned.every((worker) => worker.terminated)).toBe(true);
  });

  it("ends a diff worker as soon as its answer is no longer wanted", async () => {
    const silent = new FakeWorker(null);
    const workers = createEditWorkers({
      replacement: () => silent,
      reviewDiff: () => silent,
      changeAnalysis: () => silent,
    });
    const asker = new AbortController();
    const waiting = expect(workers.reviewDiff("a", "b", asker.signal)).rejects.toBeInstanceOf(SupersededError);
    expect(silent.terminated).toBe(false);
    asker.abort();
    await waiting;
    expect(silent.terminated).toBe(true);
    // Already superseded: no worker starts at all.
    let started = 0;
    const counting = createEditWorkers({
      replacement: () => silent,
      reviewDiff: () => ((started += 1), silent),
      changeAnalysis: () => silent,
    });
    await expect(counting.reviewDiff("a", "b", asker.signal)).rejects.toBeInstanceOf(SupersededError);
    expect(started).toBe(0);
  });

  it("fails a silent, faulty or unstartable replacement worker with the retry text", async () => {
    vi.useFakeTimers();
    const silent = new FakeWorker(null);
    const quiet = createEditWorkers({
      replacement: () => silent,
      reviewDiff: () => silent,
      changeAnalysis: () => silent,
    });
    const waiting = expect(quiet.replaceText("a", "a", "b")).rejects.toThrow(REPLACEMENT_FAILED);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(silent.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(silent.terminated).toBe(true);

    const faulty = new FakeWorker(null);
    const broken = createEditWorkers({
      replacement: () => faulty,
      reviewDiff: () => faulty,
      changeAnalysis: () => faulty,
    });
    const failing = broken.replaceLines("a", 1, 1, "b");
    faulty.fault();
    await expect(failing).rejects.toThrow(REPLACEMENT_FAILED);

    const refusing = createEditWorkers({
      replacement: () => {
        throw new Error("no workers here");
      },
      reviewDiff: () => {
        throw new Error("no workers here");
      },
      changeAnalysis: () => {
        throw new Error("no workers here");
      },
    });
    await expect(refusing.replaceText("a", "a", "b")).rejects.toThrow(REPLACEMENT_FAILED);
    await expect(refusing.reviewDiff("a", "b")).rejects.toThrow("Unable to calculate inline changes.");
    await expect(refusing.analyseChange("a", "b")).rejects.toThrow(ANALYSIS_FAILED);
  });

  it("shares one analysis worker: one promise per pair, answers matched by id, idle shutdown", async () => {
    vi.useFakeTimers();
    spawned.length = 0;
    const workers = clients();
    const first = workers.analyseChange("a", "b");
    expect(workers.analyseChange("a", "b")).toBe(first);
    const second = workers.analyseChange("a", "c\nd");
    const worker = spawned[0]!;
    expect(worker.received).toEqual([
      { id: 1, original: "a", modified: "b" },
      { id: 2, original: "a", modified: "c\nd" },
    ]);
    await vi.advanceTimersByTimeAsync(0);
    await expect(first).resolves.toMatchObject({ added: 1, deleted: 1 });
    await expect(second).resolves.toMatchObject({ added: 2, deleted: 1, lineSummary: "L1-L2" });
    expect(spawned).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(29_999);
    expect(worker.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(worker.terminated).toBe(true);
    // The next request starts a new worker.
    const third = workers.analyseChange("x", "y");
    await vi.advanceTimersByTimeAsync(0);
    await expect(third).resolves.toMatchObject({ added: 1 });
    expect(spawned).toHaveLength(2);
  });

  it("rejects an error reply alone, and everything pending on a timeout, forgetting failed pairs", async () => {
    vi.useFakeTimers();
    spawned.length = 0;
    const workers = clients({ changeAnalysis: null });
    const failing = workers.analyseChange("a", "b");
    const other = workers.analyseChange("c", "d");
    const worker = spawned[0]!;
    worker.answer({ id: 1, error: "Unable to calculate file changes." });
    await expect(failing).rejects.toThrow("Unable to calculate file changes.");
    expect(workers.analyseChange("a", "b")).not.toBe(failing);

    const rejected = Promise.allSettled([other, workers.analyseChange("a", "b")]);
    await vi.advanceTimersByTimeAsync(30_000);
    const outcomes = await rejected;
    expect(outcomes.map((outcome) => outcome.status === "rejected" && (outcome.reason as Error).message)).toEqual([
      ANALYSIS_FAILED,
      ANALYSIS_FAILED,
    ]);
    expect(worker.terminated).toBe(true);
    // A late answer of the ended worker changes nothing; the pair is asked again.
    worker.terminated = false;
    worker.answer({ id: 2, result: {} });
    expect(workers.analyseChange("c", "d")).not.toBe(other);
  });
});
