import { describe, expect, it } from "vitest";
import {
  chapterStart,
  GUIDE_CHAPTERS,
  GUIDE_STEP_COUNT,
  keyCaps,
  nextPosition,
  previousPosition,
  stepNumber,
} from "./guideContent";
import { isShown, placeCard, ringOf } from "./tourPlacement";

const VIEW = { width: 1440, height: 960 };

describe("the tour card's placement", () => {
  it.each([
    // A toolbar button at the top right: below, pulled inside the right margin.
    { name: "top-right button", target: [1380, 4, 24, 24], view: VIEW, side: "below", left: 1124, top: 42 },
    // A composer at the bottom: above, centred on it.
    { name: "bottom composer", target: [400, 820, 600, 120], view: VIEW, side: "above", left: 548, top: 626 },
    // A tall list on the left (over 40 % of the height): right first.
    { name: "tall left list", target: [0, 40, 280, 900], view: VIEW, side: "right", left: 294, top: 400 },
    // A tall panel on the right: right has no room, so left.
    { name: "tall right panel", target: [1100, 40, 340, 900], view: VIEW, side: "left", left: 782, top: 400 },
    // A short window where nothing fits: the side with the most room, kept inside the window.
    {
      name: "cramped",
      target: [100, 60, 1240, 100],
      view: { width: 1440, height: 300 },
      side: "below",
      left: 568,
      top: 108,
    },
    // A narrow window: the card shrinks to the window less 24.
    { name: "narrow", target: [20, 20, 40, 30], view: { width: 280, height: 600 }, side: "below", left: 12, top: 64 },
  ])("$name: $side", ({ target, view, side, left, top }) => {
    const [x, y, width, height] = target as [number, number, number, number];
    const placed = placeCard({ left: x, top: y, width, height }, 180, view);
    expect(placed.side).toBe(side);
    expect(placed.left).toBe(left);
    expect(placed.top).toBe(top);
    expect(placed.width).toBe(Math.min(304, view.width - 24));
    // Inside the window's margins.
    expect(placed.left).toBeGreaterThanOrEqual(12);
    expect(placed.left + placed.width).toBeLessThanOrEqual(view.width - 12);
  });

  it("points at the target's centre, kept off the card's corners", () => {
    expect(placeCard({ left: 600, top: 100, width: 40, height: 20 }, 180, VIEW).pointer).toBe(152);
    expect(placeCard({ left: 1410, top: 4, width: 24, height: 24 }, 180, VIEW).pointer).toBe(288);
  });

  it("rings the target 6 pixels outside, and points only at targets on screen", () => {
    expect(ringOf({ left: 10, top: 20, width: 30, height: 40 })).toEqual({ left: 4, top: 14, width: 42, height: 52 });
    expect(isShown({ left: 10, top: 10, width: 3, height: 3 }, VIEW)).toBe(true);
    expect(isShown({ left: 10, top: 10, width: 2, height: 30 }, VIEW)).toBe(false);
    expect(isShown({ left: -50, top: 10, width: 40, height: 30 }, VIEW)).toBe(false);
    expect(isShown({ left: 1430, top: 950, width: 40, height: 30 }, VIEW)).toBe(true);
  });
});

describe("the guide's navigation", () => {
  it("holds 22 steps in 10 chapters", () => {
    expect(GUIDE_CHAPTERS).toHaveLength(10);
    expect(GUIDE_STEP_COUNT).toBe(22);
  });

  it("opens at a chapter's first step, or the first chapter for an unknown id", () => {
    const team = chapterStart("team");
    expect(GUIDE_CHAPTERS[team.chapter]!.steps[team.step]!.title).toBe("Role Agents");
    const back = previousPosition(team);
    expect(GUIDE_CHAPTERS[back.chapter]!.steps[back.step]!.title).toBe("Plans and notes stay with the project");
    expect(chapterStart("nowhere")).toEqual({ chapter: 0, step: 0 });
    expect(chapterStart()).toEqual({ chapter: 0, step: 0 });
  });

  it("walks every step forwards and back, and stays at either end", () => {
    let at = chapterStart();
    expect(previousPosition(at)).toEqual(at);
    for (let number = 1; number < GUIDE_STEP_COUNT; number += 1) {
      expect(stepNumber(at)).toBe(number);
      at = nextPosition(at);
    }
    expect(stepNumber(at)).toBe(22);
    expect(nextPosition(at)).toBe(at);
    for (let number = 22; number > 1; number -= 1) at = previousPosition(at);
    expect(at).toEqual({ chapter: 0, step: 0 });
  });

  it("shows one key cap per character, without the ellipsis", () => {
    expect(keyCaps("⌘⇧P")).toEqual(["⌘", "⇧", "P"]);
    expect(keyCaps("⌘`")).toEqual(["⌘", "`"]);
    expect(keyCaps("⌘O…")).toEqual(["⌘", "O"]);
  });
});
