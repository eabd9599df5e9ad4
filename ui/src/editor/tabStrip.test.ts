import { describe, expect, it } from "vitest";
import { revealTab, scrollStripByWheel } from "./tabStrip";

// A strip 300 px wide showing part of 1000 px of tabs; jsdom lays nothing out.
function strip(scrollLeft: number, scrollWidth = 1000): HTMLElement {
  const element = document.createElement("div");
  let left = scrollLeft;
  Object.defineProperties(element, {
    clientWidth: { value: 300 },
    scrollWidth: { value: scrollWidth },
    scrollLeft: {
      get: () => left,
      set: (value: number) => (left = Math.max(0, Math.min(value, scrollWidth - 300))),
    },
  });
  element.getBoundingClientRect = () => new DOMRect(50, 0, 300, 34);
  return element;
}

// A tab at this offset from the strip's start, as it lies with the strip scrolled.
function tab(parent: HTMLElement, offset: number, width: number): HTMLElement {
  const element = document.createElement("div");
  element.getBoundingClientRect = () => new DOMRect(50 + offset - parent.scrollLeft, 0, width, 34);
  return element;
}

describe("the tab strip", () => {
  it.each([
    {
      name: "a downward turn scrolls towards the end",
      at: 100,
      wheel: { deltaX: 0, deltaY: 120, deltaMode: 0 },
      taken: true,
      after: 220,
    },
    {
      name: "an upward turn scrolls back",
      at: 100,
      wheel: { deltaX: 0, deltaY: -40, deltaMode: 0 },
      taken: true,
      after: 60,
    },
    { name: "lines count as lines", at: 0, wheel: { deltaX: 0, deltaY: 3, deltaMode: 1 }, taken: true, after: 48 },
    {
      name: "a sideways turn is left to the strip",
      at: 100,
      wheel: { deltaX: 50, deltaY: 10, deltaMode: 0 },
      taken: false,
      after: 100,
    },
    {
      name: "at the start, an upward turn is left to the page",
      at: 0,
      wheel: { deltaX: 0, deltaY: -40, deltaMode: 0 },
      taken: false,
      after: 0,
    },
  ])("$name", ({ at, wheel, taken, after }) => {
    const element = strip(at);
    expect(scrollStripByWheel(element, wheel)).toBe(taken);
    expect(element.scrollLeft).toBe(after);
  });

  it("leaves the wheel alone while every tab fits", () => {
    const element = strip(0, 300);
    expect(scrollStripByWheel(element, { deltaX: 0, deltaY: 120, deltaMode: 0 })).toBe(false);
  });

  it.each([
    { name: "a tab past the end is brought in at the end", at: 0, offset: 600, width: 120, after: 420 },
    { name: "a tab before the start is brought in at the start", at: 500, offset: 200, width: 120, after: 200 },
    { name: "a tab cut at the end is brought in whole", at: 100, offset: 350, width: 120, after: 170 },
    { name: "a shown tab moves nothing", at: 100, offset: 150, width: 120, after: 100 },
    { name: "a tab wider than the strip shows its start", at: 0, offset: 400, width: 500, after: 400 },
  ])("$name", ({ at, offset, width, after }) => {
    const element = strip(at);
    revealTab(element, tab(element, offset, width));
    expect(element.scrollLeft).toBe(after);
  });
});
