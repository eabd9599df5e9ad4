import { describe, expect, it } from "vitest";
import { toastBottom } from "./toastPlacement";

const column = { left: 904, right: 1264 };
const box = (left: number, right: number, top: number, bottom: number) => ({ left, right, top, bottom });

describe("toast placement", () => {
  it.each([
    ["nothing in the way", [], 32],
    ["a composer in the column: just above it", [box(880, 1280, 640, 780)], 800 - 640 + 8],
    ["a composer beside the column", [box(300, 900, 640, 780)], 32],
    ["the fix button and a taller composer: above both", [box(1100, 1250, 740, 766), box(900, 1280, 600, 780)], 208],
    ["something hidden off screen", [box(900, 1280, 900, 1000)], 32],
    ["an element of no width", [box(1000, 1000, 600, 780)], 32],
    ["a composer filling the window: never above the top room", [box(0, 1280, 20, 780)], 800 - 120],
  ])("%s", (_label, boxes, expected) => {
    expect(toastBottom(column, 800, boxes)).toBe(expected);
  });
});
