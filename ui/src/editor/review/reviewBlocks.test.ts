import { describe, expect, it } from "vitest";
import { answerReviewDiff, type DiffHunk } from "../../base/editWorkers/lineDiff";
import {
  anchorLineOf,
  blockIndexOfLines,
  buildPreview,
  mergedText,
  nextPending,
  outcomeOf,
  pendingAddedRuns,
  zonesOf,
} from "./reviewBlocks";

function review(original: string, modified: string) {
  const answer = answerReviewDiff({ original, modified });
  if ("error" in answer) throw new Error(answer.error);
  return answer;
}

/** The text written after deciding the blocks in order: "a" accepts, "r" rejects. */
function merge(original: string, modified: string, decisions: string) {
  const { diffLines, hunks } = review(original, modified);
  expect(hunks.length).toBe(decisions.length);
  const decided: DiffHunk[] = hunks.map((hunk, index) => ({ ...hunk, accepted: decisions[index] === "a" }));
  return mergedText(buildPreview(diffLines, decided), original, modified);
}

const lines = (count: number, change: (n: number) => string | null = () => null, eol = "\n") =>
  Array.from({ length: count }, (_, index) => change(index + 1) ?? `line ${index + 1}`)
    .filter((line) => line !== "")
    .join(eol) + eol;

describe("block merge", () => {
  const far = lines(30);
  const farChanged = lines(30, (n) => (n === 3 ? "THREE" : n === 27 ? "TWENTY-SEVEN" : null));
  const near = lines(30, (n) => (n === 10 ? "TEN" : n === 15 ? "FIFTEEN" : null));
  it.each([
    ["two distant blocks, first accepted", far, farChanged, "ar", lines(30, (n) => (n === 3 ? "THREE" : null))],
    [
      "two distant blocks, second accepted",
      far,
      farChanged,
      "ra",
      lines(30, (n) => (n === 27 ? "TWENTY-SEVEN" : null)),
    ],
    ["both accepted", far, farChanged, "aa", farChanged],
    ["both rejected", far, farChanged, "rr", far],
    // Changes six lines apart share their context and form one block.
    ["overlapping context joins one block", far, near, "a", near],
    ["end-of-file block rejected", "a\nb\n", "a\nb\nc\n", "r", "a\nb\n"],
    ["final newline added, accepted", "a\nb", "a\nb\n", "a", "a\nb\n"],
    ["final newline added, rejected", "a\nb", "a\nb\n", "r", "a\nb"],
    ["no final newline kept", "x\ny", "X\ny", "a", "X\ny"],
    ["lines deleted only, rejected", "a\nb\nc\n", "a\nc\n", "r", "a\nb\nc\n"],
    [
      "CRLF file keeps CRLF",
      lines(30, () => null, "\r\n"),
      lines(30, (n) => (n === 3 ? "THREE" : n === 27 ? "" : null), "\r\n"),
      "ra",
      lines(30, (n) => (n === 27 ? "" : null), "\r\n"),
    ],
  ])("%s", (_name, original, modified, decisions, expected) => {
    expect(merge(original, modified, decisions)).toBe(expected);
  });
});

describe("decisions", () => {
  const block = (accepted: boolean | null) => ({ accepted }) as DiffHunk;
  it.each([
    [[true, true], "accept"],
    [[false, false], "reject"],
    [[true, false], "partial"],
    [[true, null], null],
    [[], null],
  ] as const)("%j → %s", (states, outcome) => {
    expect(outcomeOf(states.map(block))).toBe(outcome);
  });

  it("moves between undecided blocks, wrapping around", () => {
    const blocks = [block(null), block(true), block(null), block(false)];
    expect(nextPending(blocks, 0, 1)).toBe(2);
    expect(nextPending(blocks, 2, 1)).toBe(0);
    expect(nextPending(blocks, 0, -1)).toBe(2);
    expect(nextPending([block(true)], 0, 1)).toBe(-1);
  });
});

describe("zones and marks", () => {
  it("places removed lines above the added ones and a deletion above the next line", () => {
    const original = lines(30);
    const modified = lines(30, (n) => (n === 5 ? "FIVE" : n === 20 ? "" : null));
    const { diffLines, hunks } = review(original, modified);
    const owner = blockIndexOfLines(diffLines, hunks);
    const preview = buildPreview(diffLines, hunks, owner);
    expect(zonesOf(diffLines, hunks, preview, owner)).toEqual([
      { block: 0, afterLine: 4, header: true, removed: [{ line: 5, text: "line 5" }] },
      { block: 1, afterLine: 19, header: true, removed: [{ line: 20, text: "line 20" }] },
    ]);
    expect(pendingAddedRuns(diffLines, hunks, preview, owner)).toEqual([[5, 5]]);
    expect(anchorLineOf(1, diffLines, preview, owner)).toBe(17);

    // A rejected block puts its old line back into the preview and loses its zone.
    const decided = hunks.map((hunk, index) => ({ ...hunk, accepted: index === 0 ? false : null }));
    const after = buildPreview(diffLines, decided, owner);
    expect(after.text.split("\n")[4]).toBe("line 5");
    expect(zonesOf(diffLines, decided, after, owner).map((zone) => zone.block)).toEqual([1]);
  });
});
