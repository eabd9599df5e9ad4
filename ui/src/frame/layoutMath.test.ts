import { describe, expect, it } from "vitest";
import {
  dragBottom,
  dragLeft,
  dragRight,
  drawnSizes,
  fitToWindow,
  readRightWidth,
  rightPanelFits,
  vibeWidths,
} from "./layoutMath";

const base = {
  pageHeight: 900,
  searchShown: false,
  explorerShown: true,
  rightShown: true,
  sidebarWidth: 280,
  rightWidth: 360,
};

describe("fitting to the window", () => {
  it.each([
    ["1200 wide, nothing changes", 1200, true, true, 280, 360, 280, 360],
    ["700 wide, both shrink", 700, true, true, 280, 360, 148, 276],
    ["explorer alone too wide", 500, true, false, 280, 360, 232, 360],
    ["right panel alone too wide", 500, false, true, 280, 400, 280, 232],
    ["tiny page", 200, true, true, 280, 360, 0, 0],
  ])("%s", (_name, pageWidth, explorerShown, rightShown, sidebarWidth, rightWidth, sidebar, right) => {
    expect(fitToWindow({ pageWidth, explorerShown, rightShown, sidebarWidth, rightWidth })).toEqual({
      sidebarWidth: sidebar,
      rightWidth: right,
    });
  });
});

describe("drawn sizes never overflow the page", () => {
  it.each([
    [1440, false, true],
    [1200, false, true],
    [900, false, true],
    [900, true, true],
    [700, false, true],
    [560, true, true],
    [560, false, false],
    [373, true, true],
  ])("page %i, search %s, right %s", (pageWidth, searchShown, rightShown) => {
    const drawn = drawnSizes({
      pageWidth,
      explorerShown: true,
      rightShown,
      searchShown,
      sidebarWidth: 280,
      rightWidth: 360,
    });
    const used = drawn.sidebar + 8 + (rightShown && !drawn.rightHidden ? drawn.right + 8 : 0);
    expect(used + Math.min(260, pageWidth)).toBeLessThanOrEqual(Math.max(pageWidth, 260 + 8));
    if (!drawn.rightHidden && rightShown) expect(drawn.right).toBeGreaterThanOrEqual(460);
  });

  it("keeps the right panel at its drawn minimum and hides it only when it cannot fit", () => {
    expect(
      drawnSizes({
        pageWidth: 1440,
        explorerShown: true,
        rightShown: true,
        searchShown: false,
        sidebarWidth: 280,
        rightWidth: 360,
      }),
    ).toEqual({ sidebar: 280, right: 460, rightHidden: false });
    expect(
      drawnSizes({
        pageWidth: 900,
        explorerShown: true,
        rightShown: true,
        searchShown: false,
        sidebarWidth: 280,
        rightWidth: 360,
      }),
    ).toEqual({ sidebar: 164, right: 460, rightHidden: false });
    expect(
      drawnSizes({
        pageWidth: 700,
        explorerShown: true,
        rightShown: true,
        searchShown: false,
        sidebarWidth: 280,
        rightWidth: 360,
      }).rightHidden,
    ).toBe(true);
  });
});

describe("a right panel that cannot fit", () => {
  it.each([
    // page, explorer, search, fits: the room beside the editor and splitters less 460 against the least sidebar
    [896, true, false, true],
    [895, true, false, false],
    [1056, true, true, true],
    [1055, true, true, false],
    [728, false, false, true],
    [727, false, false, false],
  ])("page %i, explorer %s, search %s: fits %s", (pageWidth, explorerShown, searchShown, fits) => {
    expect(rightPanelFits(pageWidth, explorerShown, searchShown)).toBe(fits);
  });

  it("is hidden and leaves the sidebar as wide as it is alone", () => {
    const narrow = {
      pageWidth: 560,
      explorerShown: true,
      rightShown: true,
      searchShown: false,
      sidebarWidth: 280,
      rightWidth: 360,
    };
    expect(drawnSizes(narrow)).toEqual({ sidebar: 280, right: 0, rightHidden: true });
    expect(drawnSizes({ ...narrow, rightShown: false })).toEqual({ sidebar: 280, right: 0, rightHidden: false });
  });

  it.each([
    // page → drawn right panel alone, the editor giving way down to 100
    [1000, 460],
    [727, 460],
    [568, 460],
    [560, 452],
    [300, 192],
    [100, 0],
  ])("alone in a page of %i it is drawn %i wide", (pageWidth, right) => {
    const drawn = drawnSizes({
      pageWidth,
      explorerShown: false,
      rightShown: true,
      searchShown: false,
      sidebarWidth: 280,
      rightWidth: 360,
    });
    expect(drawn).toEqual({ sidebar: 0, right, rightHidden: right === 0 });
  });
});

describe("splitter limits", () => {
  it("holds the explorer at 320 while search is shown and there is room", () => {
    expect(dragLeft(100, { ...base, pageWidth: 1400, searchShown: true })).toBe(320);
    expect(dragLeft(100, { ...base, pageWidth: 1400 })).toBe(160);
    expect(dragLeft(2000, { ...base, pageWidth: 1400 })).toBe(1400 - 360 - 8 - 260);
    expect(dragLeft(500, { ...base, pageWidth: 800, searchShown: true })).toBe(172);
  });
  it("holds the right panel between 360 and the room left", () => {
    expect(dragRight(100, { ...base, pageWidth: 1400 })).toBe(360);
    expect(dragRight(5000, { ...base, pageWidth: 1400 })).toBe(1400 - 280 - 8 - 260);
  });
  it("keeps the bottom panel between 120 and the page height less 64", () => {
    expect(dragBottom(5000, { ...base, pageWidth: 1000 })).toBe(836);
    expect(dragBottom(5000, { ...base, pageWidth: 560, pageHeight: 420 })).toBe(356);
    expect(dragBottom(10, { ...base, pageWidth: 1000 })).toBe(120);
    expect(dragBottom(10, { ...base, pageWidth: 1000, pageHeight: 100 })).toBe(120);
  });
  it("reads a stored right width below 360 or not a number as 360", () => {
    expect([readRightWidth("200"), readRightWidth("abc"), readRightWidth(null), readRightWidth("500")]).toEqual([
      360, 360, 360, 500,
    ]);
  });
});

describe("vibe frame widths", () => {
  it.each([
    ["wide frame keeps both", 1440, 282, 560, true, true, 282, 560, false],
    ["chat list at most 420", 2000, 600, 560, true, false, 420, 560, false],
    ["narrow frame hides the chat list", 700, 282, 560, true, true, 200, 280, true],
    ["unmeasured frame", null, 282, 900, true, true, 282, 760, false],
  ] as const)("%s", (_name, frame, list, terminal, listShown, terminalOpen, wantList, wantTerminal, hidden) => {
    expect(vibeWidths(frame, list, terminal, listShown, terminalOpen)).toEqual({
      chatList: wantList,
      terminal: wantTerminal,
      chatListHidden: hidden,
    });
  });
});
