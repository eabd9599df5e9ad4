// Panel arithmetic of the dev workspace, in unzoomed page pixels (the
// window's size divided by the zoom). The editor always keeps 260 pixels and
// each splitter takes 8.
//
// The stored sizes follow the drag limits and the fitting rule; what is drawn
// adds the drawn minimums (search panel 320, right panel 460). Where the drawn
// right panel cannot fit beside the least sidebar, it is hidden rather than
// pushed past the window's edge, and the sizes are fitted as if it were
// closed, so a hidden panel never squeezes the sidebar below its least width.
// A right panel shown without the sidebar in a window too narrow for it and
// the editor's 260 is still drawn: the editor gives way down to 100 pixels.

export const EDITOR_MIN = 260;
export const SPLITTER = 8;
export const RIGHT_DRAWN_MIN = 460;
export const SEARCH_DRAWN_MIN = 320;

/** The least the editor keeps beside a right panel that is alone in a narrow window. */
export const EDITOR_NARROW = 100;

/** The least sidebar the right panel may leave (the explorer's header needs it). */
export const SIDEBAR_LEAST = 160;

export const DEFAULT_SIDEBAR = 280;
export const DEFAULT_RIGHT = 360;
export const DEFAULT_BOTTOM = 200;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export interface DragContext {
  pageWidth: number;
  pageHeight: number;
  searchShown: boolean;
  explorerShown: boolean;
  rightShown: boolean;
  sidebarWidth: number;
  rightWidth: number;
}

export function dragLeft(width: number, context: DragContext): number {
  const most = Math.max(0, context.pageWidth - (context.rightShown ? context.rightWidth : 0) - SPLITTER - EDITOR_MIN);
  return clamp(width, Math.min(context.searchShown ? 320 : 160, most), most);
}

export function dragRight(width: number, context: DragContext): number {
  const most = Math.max(
    0,
    context.pageWidth - (context.explorerShown ? context.sidebarWidth : 0) - SPLITTER - EDITOR_MIN,
  );
  return clamp(width, Math.min(360, most), most);
}

/** The bottom panel: at least 120, at most the page height less 64 for the title bar and a strip of editor. */
export function dragBottom(height: number, context: DragContext): number {
  return clamp(height, 120, Math.max(120, context.pageHeight - 64));
}

export interface FitInput {
  pageWidth: number;
  explorerShown: boolean;
  rightShown: boolean;
  sidebarWidth: number;
  rightWidth: number;
}

/** The stored sizes after fitting them to the window; unchanged sizes come back as they were. */
export function fitToWindow(input: FitInput): { sidebarWidth: number; rightWidth: number } {
  const { explorerShown, rightShown } = input;
  const room = Math.max(0, input.pageWidth - EDITOR_MIN - (explorerShown ? SPLITTER : 0) - (rightShown ? SPLITTER : 0));
  let sidebar = input.sidebarWidth;
  let right = input.rightWidth;
  if (explorerShown && rightShown && sidebar + right > room) {
    const leastSidebar = Math.min(160, Math.floor(room * 0.35));
    const leastRight = Math.min(280, Math.max(0, room - leastSidebar));
    sidebar = Math.max(leastSidebar, Math.min(sidebar, room - leastRight));
    right = Math.max(0, room - sidebar);
  } else if (explorerShown && sidebar > room) {
    sidebar = room;
  } else if (rightShown && right > room) {
    right = room;
  }
  return {
    sidebarWidth: Math.abs(sidebar - input.sidebarWidth) >= 0.5 ? sidebar : input.sidebarWidth,
    rightWidth: Math.abs(right - input.rightWidth) >= 0.5 ? right : input.rightWidth,
  };
}

export interface DrawnInput extends FitInput {
  searchShown: boolean;
}

/** Whether the right panel fits at its drawn minimum beside the sidebar at its least. */
export function rightPanelFits(pageWidth: number, explorerShown: boolean, searchShown: boolean): boolean {
  const room = pageWidth - EDITOR_MIN - SPLITTER - (explorerShown ? SPLITTER : 0);
  const sidebarLeast = explorerShown ? Math.max(searchShown ? SEARCH_DRAWN_MIN : 0, SIDEBAR_LEAST) : 0;
  return room - RIGHT_DRAWN_MIN >= sidebarLeast;
}

export interface DrawnSizes {
  sidebar: number;
  right: number;
  rightHidden: boolean;
}

/** What is drawn: never wider in total than the page, the editor keeping its 260 when it can. */
export function drawnSizes(input: DrawnInput): DrawnSizes {
  if (input.rightShown && !rightPanelFits(input.pageWidth, input.explorerShown, input.searchShown)) {
    if (!input.explorerShown) {
      const right = Math.max(0, Math.min(RIGHT_DRAWN_MIN, input.pageWidth - SPLITTER - EDITOR_NARROW));
      return { sidebar: 0, right, rightHidden: right === 0 };
    }
    return { ...drawnSizes({ ...input, rightShown: false }), rightHidden: true };
  }
  const fitted = fitToWindow(input);
  const sidebarLeast = input.searchShown ? SEARCH_DRAWN_MIN : 0;
  let sidebar = input.explorerShown ? Math.max(sidebarLeast, fitted.sidebarWidth) : 0;
  let right = input.rightShown ? Math.max(RIGHT_DRAWN_MIN, fitted.rightWidth) : 0;
  let rightHidden = false;
  const splitters = (input.explorerShown ? SPLITTER : 0) + (input.rightShown ? SPLITTER : 0);
  const room = Math.max(0, input.pageWidth - EDITOR_MIN - splitters);
  if (input.rightShown && sidebar + right > room) {
    const sidebarFloor = input.explorerShown ? Math.min(sidebar, Math.max(sidebarLeast, SIDEBAR_LEAST)) : 0;
    if (room - right >= sidebarFloor) {
      sidebar = room - right;
    } else {
      rightHidden = true;
      right = 0;
    }
  }
  if (input.explorerShown) {
    const alone = Math.max(
      0,
      input.pageWidth - EDITOR_MIN - SPLITTER - (input.rightShown && !rightHidden ? right + SPLITTER : 0),
    );
    sidebar = Math.min(sidebar, alone);
  }
  return { sidebar, right, rightHidden };
}

/** A stored size: decimal integer text; anything else gives the fallback. */
export function readStoredSize(text: string | null, fallback: number): number {
  if (text === null) return fallback;
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value >= 0 ? value : fallback;
}

/** The stored right panel width: below 360 or not a number reads as 360. */
export function readRightWidth(text: string | null): number {
  const value = readStoredSize(text, DEFAULT_RIGHT);
  return value < DEFAULT_RIGHT ? DEFAULT_RIGHT : value;
}

/** Vibe frame: chat list and terminal column widths for a frame width; null width means not measured yet. */
export function vibeWidths(
  frameWidth: number | null,
  chatList: number,
  terminal: number,
  chatListShown: boolean,
  terminalOpen: boolean,
): { chatList: number; terminal: number; chatListHidden: boolean } {
  const chatListMost = frameWidth === null ? 420 : Math.min(420, frameWidth - (terminalOpen ? 280 : 0) - 320);
  const heldChatList = Math.max(200, Math.min(chatList, chatListMost));
  const terminalMost = frameWidth === null ? 760 : Math.max(280, frameWidth - (chatListShown ? heldChatList : 0) - 320);
  const heldTerminal = clamp(terminal, 280, terminalMost);
  const chatListHidden =
    chatListShown && terminalOpen && frameWidth !== null && frameWidth < heldChatList + heldTerminal + 320;
  return { chatList: heldChatList, terminal: heldTerminal, chatListHidden };
}
