// Toasts stand in the window's bottom-right corner, above anything marked
// `data-keep-clear` that lies in their column (the chat composer, the
// editor's fix button): a notice never covers what the user is typing in.

export const KEEP_CLEAR_ATTRIBUTE = "data-keep-clear";
/** The column's distance from the right edge and from the bottom when nothing is in the way. */
export const TOAST_RIGHT = 16;
export const TOAST_BOTTOM = 32;
const GAP = 8;
/** Room kept above the toasts: they never climb past this from the top. */
const TOP_ROOM = 120;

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
    const visible = box.bottom > 0 && box.top < viewportHeight && box.right > box.left;
    const inColumn = box.left < column.right && box.right > column.left;
    if (visible && inColumn) bottom = Math.max(bottom, viewportHeight - box.top + GAP);
  }
  return Math.min(bottom, Math.max(TOAST_BOTTOM, viewportHeight - TOP_ROOM));
}

/** The same, read from the page: the toasts' element and the marked elements now shown. */
export function measureToastBottom(toasts: HTMLElement): number {
  const width = toasts.getBoundingClientRect().width;
  const right = window.innerWidth - TOAST_RIGHT;
  const boxes = [...document.querySelectorAll<HTMLElement>(`[${KEEP_CLEAR_ATTRIBUTE}]`)].map((element) =>
    element.getBoundingClientRect(),
  );
  return toastBottom({ left: right - width, right }, window.innerHeight, boxes);
}
