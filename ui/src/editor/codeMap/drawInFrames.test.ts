import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BOXES_PER_FRAME, boxesToDraw, useBoxesInFrames } from "./drawInFrames";
import type { Placed } from "./layout";

const boxes = (count: number, from = 0): Placed[] =>
  Array.from({ length: count }, (_, index) => ({
    node: { id: `n${from + index}`, kind: "function", name: `n${from + index}`, line: 1, endLine: 1 },
    x: 0,
    y: 0,
  }));
const ids = (list: readonly Placed[]) => list.map((box) => box.node.id);
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, index) => `n${from + index}`);

describe("drawing a map over frames", () => {
  it.each([
    { name: "a first frame draws the first boxes", visible: 10, drawn: [], always: null, limit: 4, shown: range(0, 4) },
    {
      name: "drawn boxes stay and the next ones join",
      visible: 10,
      drawn: range(0, 4),
      always: null,
      limit: 4,
      shown: range(0, 8),
    },
    {
      name: "the selected box is drawn beyond the limit, in its place",
      visible: 10,
      drawn: [],
      always: "n7",
      limit: 2,
      shown: ["n0", "n1", "n7"],
    },
    {
      name: "boxes out of view leave, and do not count against the new ones",
      visible: 6,
      drawn: ["n0", "n40", "n41"],
      always: null,
      limit: 2,
      shown: ["n0", "n1", "n2"],
    },
    { name: "a small map is drawn at once", visible: 3, drawn: [], always: null, limit: 4, shown: range(0, 3) },
  ])("$name", ({ visible, drawn, always, limit, shown }) => {
    const answer = boxesToDraw(boxes(visible), new Set(drawn), always, limit);
    expect(ids(answer.shown)).toEqual(shown);
    expect(answer.waiting).toBe(visible - shown.length);
  });

  it("draws a large map over frames, busy until the last box, keeping what is drawn as the view moves", async () => {
    const total = BOXES_PER_FRAME * 2 + 5;
    const { result, rerender } = renderHook(({ visible }) => useBoxesInFrames(visible, null), {
      initialProps: { visible: boxes(total) },
    });
    expect(result.current.shown).toHaveLength(BOXES_PER_FRAME);
    expect(result.current.busy).toBe(true);
    await waitFor(() => expect(result.current.busy).toBe(false));
    expect(ids(result.current.shown)).toEqual(range(0, total));

    // A pan: the first boxes leave, new ones come; those still in view are never taken off.
    const moved = boxes(total + BOXES_PER_FRAME, 10);
    act(() => rerender({ visible: moved }));
    expect(ids(result.current.shown)).toEqual([...range(10, total), ...range(total, total + BOXES_PER_FRAME)]);
    await waitFor(() => expect(result.current.busy).toBe(false));
    expect(ids(result.current.shown)).toEqual(ids(moved));
  });
});
