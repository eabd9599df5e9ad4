// Toasts stand in the window's bottom-right corner, above anything marked
// `data-keep-clear` that lies in their column (the chat composer, the
// editor's fix button, a full-window page's buttons): a notice never covers
// what the user is typing in. A column marked `data-keep-clear="beside"` (a
// modal's list of sections) is kept clear by narrowing them instead, while
// they stay readable.
// They stand above modals, so what a modal hides does not count, and the
// stack keeps to the window's lowest 30% (at 560x420 one toast): older toasts
// wait below the newest until there is room.

export const KEEP_CLEAR_ATTRIBUTE = "data-keep-clear";
/** The column's distance from the right edge and from the bottom when nothing is in the way. */
export const TOAST_RIGHT = 16;
export const TOAST_BOTTOM = 32;
/** The column's width, as the style sheet's `min(360px, 90vw)`, and the narrowest it becomes. */
const TOAST_WIDTH = 360;
const NARROWEST = 260;
const GAP = 8;
/** Room kept above the toasts: they never climb past this from the top. */
const TOP_ROOM = 120;
/** The stack's highest top, as a share of the window's height from its top edge. */
const STACK_TOP = 0.7;

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** The toasts' distance from the bottom edge for a column [left, right] in a viewport of this height. */
export function toastBottom(column: { left: number; right: number }, viewportHeight: number, keepClear: Box[]): number {
  let bottom = TOAST_BOTTOM;
  for (const box of keepClear) {
    const inColumn = box.left < column.right && box.right > column.left;
    if (visibleIn(box, viewportHeight) && inColumn) bottom = Math.max(bottom, viewportHeight - box.top + GAP);
  }
  return Math.min(bottom, Math.max(TOAST_BOTTOM, viewportHeight - TOP_ROOM));
}

const visibleIn = (box: Box, viewportHeight: number) =>
  box.bottom > 0 && box.top < viewportHeight && box.right > box.left;

/** The column's left edge: right of every box beside it that it overlaps, unless that makes it too narrow. */
export function toastLeft(column: { left: number; right: number }, viewportHeight: number, beside: Box[]): number {
  let left = column.left;
  for (const box of beside) {
    const overlaps = box.left < column.right && box.right > left;
    if (visibleIn(box, viewportHeight) && overlaps && column.right - (box.right + GAP) >= NARROWEST)
      left = box.right + GAP;
  }
  return left;
}

/**
 * How many toasts show, newest first, given their heights: as many as fit
 * between `bottom` and the higher of the top room and the window's lowest
 * 30%, and always the newest.
 */
export function toastsShown(heights: number[], bottom: number, viewportHeight: number): number {
  const room = viewportHeight - bottom - Math.max(TOP_ROOM, viewportHeight * STACK_TOP);
  let used = 0;
  let shown = 0;
  for (const height of heights) {
    used += (shown > 0 ? GAP : 0) + height;
    if (shown > 0 && used > room) break;
    shown += 1;
  }
  return shown;
}

// What an open modal covers (it hides it from assistive technology with this mark).
const COVERED_BY_MODAL = '[data-aria-hidden="true"]';

/** Where the toasts stand and how many show, read from the page: the toasts' element and the marked elements now shown. */
export function measureToasts(toasts: HTMLElement): { width: number; bottom: number; shown: number } {
  const right = window.innerWidth - TOAST_RIGHT;
  const natural = Math.min(TOAST_WIDTH, window.innerWidth * 0.9);
  const marked = [...document.querySelectorAll<HTMLElement>(`[${KEEP_CLEAR_ATTRIBUTE}]`)].filter(
    (element) => !element.closest(COVERED_BY_MODAL),
  );
  const boxes = (beside: boolean) =>
    marked
      .filter((element) => (element.getAttribute(KEEP_CLEAR_ATTRIBUTE) === "beside") === beside)
      .map((element) => element.getBoundingClientRect());
  const left = toastLeft({ left: right - natural, right }, window.innerHeight, boxes(true));
  const bottom = toastBottom({ left, right }, window.innerHeight, boxes(false));
  const heights = [...toasts.children].map((toast) => (toast as HTMLElement).offsetHeight);
  return { width: right - left, bottom, shown: toastsShown(heights, bottom, window.innerHeight) };
}
