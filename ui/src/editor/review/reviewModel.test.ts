import { describe, expect, it } from "vitest";
import { answerReviewDiff } from "../../base/editWorkers/lineDiff";
import { WorkerStartError } from "../../base/editWorkers/client";
import { createReviewModel, type KeptDecisions, type ReviewDoors } from "./reviewModel";
import { REVIEW_FAULT, REVIEW_NOT_STARTED, TOO_LARGE, TOO_MANY_BLOCKS } from "./reviewBlocks";

const ORIGINAL = Array.from({ length: 30 }, (_, index) => `line ${index + 1}`).join("\n") + "\n";
const MODIFIED = ORIGINAL.replace("line 3\n", "THREE\n").replace("line 27\n", "TWENTY-SEVEN\n");

function setUp(
  reviewDiff: ReviewDoors["reviewDiff"] = async (a, b) => answerReviewDiff({ original: a, modified: b }) as never,
  kept?: KeptDecisions,
) {
  const calls: string[] = [];
  const frames: (() => void)[] = [];
  const model = createReviewModel(
    { reviewDiff, nextFrame: (work) => void frames.push(work), kept },
    {
      accept: () => void calls.push("accept"),
      reject: () => void calls.push("reject"),
      acceptPartial: (text) => void calls.push(`partial:${text}`),
      settling: (outcome) => void calls.push(`settling:${outcome}`),
    },
  );
  const flush = () => frames.splice(0).forEach((work) => work());
  return { model, calls, flush };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("review model", () => {
  it("completes once with the merged text after a mix of decisions", async () => {
    const { model, calls, flush } = setUp();
    model.load(ORIGINAL, MODIFIED);
    await settle();
    expect(model.getState()).toMatchObject({ ready: true, totals: { added: 2, removed: 2, pending: 2 } });
    model.decide(0, true);
    expect(model.move(1)).toBe(1);
    model.decide(1, false);
    model.decide(1, true);
    flush();
    flush();
    expect(calls).toEqual(["settling:partial", `partial:${ORIGINAL.replace("line 3\n", "THREE\n")}`]);
  });

  it("starts another view of the same change from the decisions kept, and only of those texts", async () => {
    let stored: { texts: string; decisions: readonly (boolean | null)[] } | null = null;
    const kept: KeptDecisions = {
      recall: (texts) => (stored?.texts === texts.original + texts.modified ? stored.decisions : undefined),
      keep: (texts, decisions) => void (stored = { texts: texts.original + texts.modified, decisions }),
    };
    const first = setUp(undefined, kept);
    first.model.load(ORIGINAL, MODIFIED);
    await settle();
    first.model.decide(0, true);
    first.model.dispose();

    // The other form (or the tab opened again): the first block stays accepted, the second is current.
    const second = setUp(undefined, kept);
    second.model.load(ORIGINAL, MODIFIED);
    await settle();
    expect(second.model.getState().hunks.map((hunk) => hunk.accepted)).toEqual([true, null]);
    expect(second.model.getState()).toMatchObject({ current: 1, totals: { pending: 1 } });
    expect(second.model.getState().preview.text).toContain("THREE");
    // Pressing the last block's button tells of the outcome before the click decides it.
    second.model.pressing(1, true);
    expect(second.calls).toEqual(["settling:accept"]);
    second.model.decide(1, true);
    second.flush();
    expect(second.calls).toEqual(["settling:accept", "settling:accept", "accept"]);

    // Declining the outcome (the question's Cancel) leaves the block pending again for the next view.
    stored = null;
    const third = setUp(undefined, kept);
    third.model.load(ORIGINAL, MODIFIED);
    await settle();
    third.model.decide(0, true);
    third.model.decide(1, false);
    third.flush();
    third.model.reopen();
    expect(stored!.decisions).toEqual([true, null]);

    // A new change of the file starts undecided.
    const other = setUp(undefined, kept);
    other.model.load(ORIGINAL, MODIFIED + "more\n");
    await settle();
    expect(other.model.getState().hunks.every((hunk) => hunk.accepted === null)).toBe(true);
  });

  it("refuses too much text or too many blocks and keeps Accept all working", async () => {
    const big = setUp();
    big.model.load("x".repeat(300_000), "y".repeat(150_000));
    expect(big.model.getState().error).toBe(TOO_LARGE);
    big.model.acceptAll();
    expect(big.calls).toEqual(["accept"]);

    const many = setUp(async () => ({ diffLines: [], hunks: new Array(501).fill({ accepted: null }) }));
    many.model.load("a", "b");
    await settle();
    expect(many.model.getState()).toMatchObject({ ready: false, error: TOO_MANY_BLOCKS });
  });

  it("names worker faults, retries, and ignores an answer for texts that changed", async () => {
    const answers: ((value: never) => void)[] = [];
    let failure: Error | null = new WorkerStartError("x");
    const { model } = setUp((a, b) =>
      failure
        ? Promise.reject(failure)
        : new Promise((resolve) =>
            answers.push(() => resolve(answerReviewDiff({ original: a, modified: b }) as never)),
          ),
    );
    model.load(ORIGINAL, MODIFIED);
    await settle();
    expect(model.getState().error).toBe(REVIEW_NOT_STARTED);
    failure = new Error("Unable to calculate inline changes.");
    model.retry();
    await settle();
    expect(model.getState().error).toBe(REVIEW_FAULT);

    failure = null;
    model.retry();
    model.load(ORIGINAL, ORIGINAL + "more\n");
    answers[0]!(undefined as never);
    await settle();
    expect(model.getState().ready).toBe(false);
    answers[1]!(undefined as never);
    await settle();
    expect(model.getState()).toMatchObject({ ready: true, totals: { added: 1, removed: 0 } });
  });

  it("ends the worker of a diff that a newer one or the end of the review supersedes", async () => {
    const signals: AbortSignal[] = [];
    const { model } = setUp((_a, _b, signal) => {
      signals.push(signal);
      return new Promise(() => undefined);
    });
    model.load(ORIGINAL, MODIFIED);
    model.load(ORIGINAL, MODIFIED + "more\n");
    expect(signals.map((signal) => signal.aborted)).toEqual([true, false]);
    model.dispose();
    expect(signals[1]!.aborted).toBe(true);
  });
});
