// A list that draws only the rows in view (plus an overscan of rows on each
// side). Rows have fixed heights given per row, or, with `measured`, the given
// height is an estimate until the drawn row has been measured.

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

function MeasuredRow({
  rowKey,
  index,
  top,
  rows,
  children,
}: {
  rowKey: string;
  index: number;
  top: number;
  rows: { observe(row: HTMLElement): void; unobserve(row: HTMLElement): void };
  children: ReactNode;
}) {
  const element = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const row = element.current;
    if (!row) return undefined;
    rows.observe(row);
    return () => rows.unobserve(row);
  }, [rows]);
  return (
    <div
      ref={element}
      data-row-key={rowKey}
      data-row-index={index}
      className="virtual-row"
      style={{ position: "absolute", top, left: 0, right: 0 }}
    >
      {children}
    </div>
  );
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
  /** Rows size themselves; `rowHeight` estimates the rows not drawn yet. */
  measured?: boolean;
  /** A stable key per row, so that a measured height follows its row when rows are added. */
  rowKey?: (index: number) => string;
  /** Keeps the end in view while the list is scrolled to its end (a chat). */
  followEnd?: boolean;
}

/**
 * Sums row heights into offsets: offsets[i] is the top of row i, the last entry the total.
 * `known`, the offsets of the first rows (a list that grew at its end), is continued.
 */
export function rowOffsets(count: number, height: (index: number) => number, known: readonly number[] = [0]): number[] {
  const result = known.slice(0, count + 1);
  for (let index = result.length - 1; index < count; index += 1) result.push(result[index]! + height(index));
  return result;
}

const END_SLACK = 4;

/**
 * Row heights (measured ones by row key) and their offsets. Offsets are summed
 * again only from the first row whose height changed, as a chat changes at its end.
 */
class RowLayout {
  readonly sizes = new Map<string, number>();
  private heights: number[] = [];
  private offsets: number[] = [0];
  private version = -1;

  offsetsFor(
    count: number,
    estimate: (index: number) => number,
    keyOf: ((index: number) => string) | null,
    version: number,
  ): number[] {
    const heights = new Array<number>(count);
    for (let index = 0; index < count; index += 1)
      heights[index] = (keyOf ? this.sizes.get(keyOf(index)) : undefined) ?? estimate(index);
    let first = 0;
    while (first < count && heights[first] === this.heights[first]) first += 1;
    if (first === count && this.heights.length === count && this.version === version) return this.offsets;
    const offsets = this.offsets.slice(0, first + 1);
    for (let index = first; index < count; index += 1) offsets[index + 1] = offsets[index]! + heights[index]!;
    this.heights = heights;
    this.offsets = offsets;
    this.version = version;
    return offsets;
  }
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
  measured = false,
  rowKey,
  followEnd = false,
}: VirtualListProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(fallbackHeight);
  const [layout] = useState(() => new RowLayout());
  // Bumped when the observer measured rows anew; the heights are kept in `layout`.
  const [sizesVersion, setSizesVersion] = useState(0);
  const keyOf = useMemo(() => rowKey ?? ((index: number) => String(index)), [rowKey]);
  const offsets = useMemo(
    () => layout.offsetsFor(rowCount, rowHeight, measured ? keyOf : null, sizesVersion),
    [layout, rowCount, rowHeight, measured, keyOf, sizesVersion],
  );
  const seen = useRef({ offsets, atEnd: true });
  useLayoutEffect(() => {
    seen.current.offsets = offsets;
  }, [offsets]);

  // One observer for the drawn rows, made when the first row asks. A changed
  // height above the view moves the scroll position with it, so what is
  // being read stays where it is.
  const observerRef = useRef<ResizeObserver | null>(null);
  const rowWatch = useMemo(
    () => ({
      observe(row: HTMLElement) {
        if (typeof ResizeObserver === "undefined") return;
        observerRef.current ??= new ResizeObserver((entries) => {
          const element = viewport.current;
          const known = seen.current;
          let changed = false;
          let shift = 0;
          for (const entry of entries) {
            const target = entry.target as HTMLElement;
            const key = target.dataset.rowKey;
            if (key === undefined) continue;
            // The observer's own size needs no layout read; the rectangle is for engines without it.
            const height = Math.ceil(entry.borderBoxSize?.[0]?.blockSize ?? target.getBoundingClientRect().height);
            const index = Number(target.dataset.rowIndex);
            const before = layout.sizes.get(key) ?? (known.offsets[index + 1] ?? 0) - (known.offsets[index] ?? 0);
            if (height === before || height === 0) continue;
            layout.sizes.set(key, height);
            changed = true;
            if (element && !known.atEnd && (known.offsets[index + 1] ?? Infinity) <= element.scrollTop)
              shift += height - before;
          }
          if (!changed) return;
          if (element && shift !== 0) element.scrollTop += shift;
          setSizesVersion((version) => version + 1);
        });
        observerRef.current.observe(row);
      },
      unobserve(row: HTMLElement) {
        observerRef.current?.unobserve(row);
      },
    }),
    [layout],
  );
  useEffect(() => () => observerRef.current?.disconnect(), []);

  useLayoutEffect(() => {
    const element = viewport.current;
    if (!element || !followEnd || !seen.current.atEnd) return;
    element.scrollTop = element.scrollHeight;
  }, [followEnd, offsets]);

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
    if (measured) {
      const key = keyOf(index);
      rows.push(
        <MeasuredRow key={key} rowKey={key} index={index} top={offsets[index]!} rows={rowWatch}>
          {renderRow(index)}
        </MeasuredRow>,
      );
      continue;
    }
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
      onScroll={(event) => {
        const element = event.currentTarget;
        seen.current.atEnd = element.scrollTop + element.clientHeight >= element.scrollHeight - END_SLACK;
        setScrollTop(element.scrollTop);
      }}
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
