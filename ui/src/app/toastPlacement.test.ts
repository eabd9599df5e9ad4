import { describe, expect, it } from "vitest";
import { toastBottom, toastLeft, toastsShown } from "./toastPlacement";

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

describe("toasts shown in a small window", () => {
  it.each([
    ["a tall window: all three", [60, 60, 60], 32, 960, 3],
    ["a tall window, an update's notes: two", [170, 60, 60], 32, 960, 2],
    ["800 high: three short ones", [56, 56, 56], 32, 800, 3],
    ["560x420: the newest only", [56, 56, 56], 32, 420, 1],
    ["the newest always shows, however tall", [400, 56], 32, 420, 1],
    ["no toasts", [], 32, 420, 0],
  ])("%s", (_label, heights, bottom, height, expected) => {
    expect(toastsShown(heights, bottom, height)).toBe(expected);
  });
});

describe("toasts beside a marked column", () => {
  const narrow = { left: 184, right: 544 };
  it.each([
    ["nothing beside", [], 184],
    ["a section list reaching into the column: just right of it", [box(12, 218, 70, 408)], 226],
    ["a list that ends before the column", [box(12, 170, 70, 408)], 184],
    ["a list so wide the toasts would be too narrow: left alone", [box(12, 300, 70, 408)], 184],
    ["a list hidden off screen", [box(12, 218, 500, 900)], 184],
  ])("%s", (_label, boxes, expected) => {
    expect(toastLeft(narrow, 420, boxes)).toBe(expected);
  });
});
