// Scrolling the editor's tab strip once its tabs overflow it: it shows no
// scrollbar of its own, so the wheel and the active tab move it.

const LINE_PIXELS = 16;

/**
 * Turns a mostly vertical wheel turn into a sideways scroll of the strip; false when the strip
 * does not overflow or the turn is already sideways (the strip scrolls by itself then).
 */
export function scrollStripByWheel(
  strip: HTMLElement,
  wheel: Pick<WheelEvent, "deltaX" | "deltaY" | "deltaMode">,
): boolean {
  if (strip.scrollWidth <= strip.clientWidth) return false;
  if (Math.abs(wheel.deltaY) <= Math.abs(wheel.deltaX)) return false;
  const unit = wheel.deltaMode === 1 ? LINE_PIXELS : wheel.deltaMode === 2 ? strip.clientWidth : 1;
  const before = strip.scrollLeft;
  strip.scrollLeft = before + wheel.deltaY * unit;
  return strip.scrollLeft !== before;
}

/** Scrolls the strip the least that shows the whole tab (its start when the tab is wider). */
export function revealTab(strip: HTMLElement, tab: HTMLElement): void {
  const box = strip.getBoundingClientRect();
  const shown = tab.getBoundingClientRect();
  const start = shown.left - box.left + strip.scrollLeft;
  const end = start + shown.width;
  if (start < strip.scrollLeft) strip.scrollLeft = start;
  else if (end > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = Math.min(start, end - strip.clientWidth);
}
