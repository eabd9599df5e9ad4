// A list that draws only the rows in view (plus an overscan of rows on each
// side); rows have fixed heights given per row.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

/** The first and last row index to draw for a scroll position. */
export function visibleRange(
  offsets: readonly number[],
  scrollTop: number,
  viewportHeight: number,
  overscan: number,
): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, -1];
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle]! <= scrollTop) low = middle;
    else high = middle - 1;
  }
  let last = low;
  while (last < count - 1 && offsets[last + 1]! < scrollTop + viewportHeight) last += 1;
  return [Math.max(0, low - overscan), Math.min(count - 1, last + overscan)];
}

export interface VirtualListProps {
  rowCount: number;
  rowHeight: (index: number) => number;
  renderRow: (index: number) => ReactNode;
  overscan?: number;
  /** A row to bring into view (the keyboard selection). */
  scrollToIndex?: number | null;
  className?: string;
  label?: string;
  role?: string;
  /** Rendered height when the viewport cannot be measured (tests). */
  fallbackHeight?: number;
  onKeyDown?: React.KeyboardEventHandler<HTMLDivElement>;
  /** ARIA attributes of the scrolling element (for example the active row of a grid). */
  aria?: { [name: `aria-${string}`]: string | number | undefined };
}

export function VirtualList({
  rowCount,
  rowHeight,
  renderRow,
  overscan = 12,
  scrollToIndex,
  className,
  label,
  role = "list",
  fallbackHeight = 600,
  onKeyDown,
  aria,
}: VirtualListProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(fallbackHeight);
  const offsets = useMemo(() => {
    const result = [0];
    for (let index = 0; index < rowCount; index += 1) result.push(result[index]! + rowHeight(index));
    return result;
  }, [rowCount, rowHeight]);

  useEffect(() => {
    const element = viewport.current;
    if (!element) return undefined;
    const measure = () => setHeight(element.clientHeight || fallbackHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [fallbackHeight]);

  useLayoutEffect(() => {
    const element = viewport.current;
    if (!element || scrollToIndex === null || scrollToIndex === undefined) return;
    const top = offsets[scrollToIndex];
    const bottom = offsets[scrollToIndex + 1];
    if (top === undefined || bottom === undefined) return;
    if (top < element.scrollTop) element.scrollTop = top;
    else if (bottom > element.scrollTop + element.clientHeight && element.clientHeight > 0)
      element.scrollTop = bottom - element.clientHeight;
  }, [scrollToIndex, offsets]);

  const [first, last] = visibleRange(offsets, scrollTop, height, overscan);
  const rows: ReactNode[] = [];
  for (let index = first; index <= last; index += 1) {
    rows.push(
      <div
        key={index}
        className="virtual-row"
        style={{ position: "absolute", top: offsets[index], height: rowHeight(index), left: 0, right: 0 }}
      >
        {renderRow(index)}
      </div>,
    );
  }
  return (
    <div
      ref={viewport}
      className={className}
      style={{ overflowY: "auto", position: "relative" }}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
      aria-label={label}
      role={role}
      {...aria}
      tabIndex={onKeyDown ? 0 : undefined}
      onKeyDown={onKeyDown}
    >
      <div style={{ height: offsets[rowCount], position: "relative" }}>{rows}</div>
    </div>
  );
}
