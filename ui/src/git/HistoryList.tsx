// The history section's list. An open commit may list tens of thousands of
// files: only the rows in the panel's view are drawn.

import { ChevronDown, ChevronRight } from "lucide-react";
import { memo, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { flushSync } from "react-dom";
import { rowOffsets, visibleRange } from "../components/VirtualList";
import type { GitCommit, GitCommitFile } from "./GitService";
import type { HistoryCommits } from "./historyCommits";

// Fixed by git.css (.git-history), so that offsets need no measuring.
export const COMMIT_ROW_HEIGHT = 42;
export const FILE_ROW_HEIGHT = 24;
export const LOADING_ROW_HEIGHT = 20;
const OVERSCAN = 4;
// An open commit draws its file rows in bands of this height around the view:
// a commit of eighty thousand files draws a few dozen, and scrolling redraws
// only when the view enters another band.
const FILE_BAND = 32 * FILE_ROW_HEIGHT;

export type CommitFiles = GitCommitFile[] | "loading";

export function commitHeight(files: CommitFiles | undefined): number {
  if (files === undefined) return COMMIT_ROW_HEIGHT;
  if (files === "loading") return COMMIT_ROW_HEIGHT + LOADING_ROW_HEIGHT;
  return COMMIT_ROW_HEIGHT + files.length * FILE_ROW_HEIGHT;
}

/** What the range is worked out from, kept so that neither a render nor a scroll reads layout. */
interface View {
  offsets: readonly number[];
  /** The list's top inside the scrolled content. */
  top: number;
  scrollTop: number;
  height: number;
  measured: boolean;
  /** Rows drawn beyond each side of the view. */
  overscan: number;
}
/** First and last commit drawn, and the band of the list (its own pixels) whose file rows are drawn. */
type Range = [number, number, number, number];

function rangeOf(view: View, overscan = view.overscan): Range {
  const top = view.top - view.scrollTop;
  const from = Math.max(0, -top);
  const height = Math.max(0, view.height - Math.max(0, top));
  const [first, last] = visibleRange(view.offsets, from, height, overscan);
  const bandTop = (Math.floor(from / FILE_BAND) - 1) * FILE_BAND;
  const bandBottom = (Math.ceil((from + height) / FILE_BAND) + 1) * FILE_BAND;
  return [first, last, bandTop, bandBottom];
}

const sameRange = (current: Range, next: Range) => (current.every((value, at) => value === next[at]) ? current : next);

/**
 * The overscan for a view scrolled from the one that drew `drawn`: none after
 * a step past every row drawn (a fling, a drag of the scroll bar), whose
 * overscan rows would only be replaced at the next such step unseen; the
 * usual one again once a step keeps rows in view or the view settles.
 */
function overscanAfter(drawn: Range, view: View): number {
  const [first, last] = rangeOf(view, 0);
  return first > drawn[1] || last < drawn[0] ? 0 : OVERSCAN;
}

/** The file rows of an open commit whose top is `top` that fall in the band: [first, end). */
export function fileWindow(count: number, top: number, bandTop: number, bandBottom: number): [number, number] {
  const start = top + COMMIT_ROW_HEIGHT;
  const first = Math.min(count, Math.max(0, Math.floor((bandTop - start) / FILE_ROW_HEIGHT)));
  const end = Math.min(count, Math.max(first, Math.ceil((bandBottom - start) / FILE_ROW_HEIGHT)));
  return [first, end];
}

// What React does to the list for a row, in rough units of browser work: a
// row whose element keeps its place but shows another commit is rewritten; a
// row whose element changes place is taken out and put back (its layout built
// again) besides; a new element is made from nothing.
const REWRITE = 1;
const MOVE = 2;
const CREATE = 3;

/**
 * Gives each drawn row one of a few slots, the rows' keys. React keeps an
 * element whose key stays, rewrites its text when it shows another commit,
 * and moves it when the keys come in another order: a move takes the element
 * out and puts it back, which costs the browser most. So of a few ways to hand
 * out slots (staying rows keep theirs and entering rows take freed ones; or
 * take new ones; or every row takes the slot of the element standing where it
 * is drawn) the one React can apply with the least work is used: scrolling by
 * a few rows moves those few, a longer step rewrites the rows in place.
 */
export class RowSlots {
  // The rows drawn last and their slots, in row order, which is also the
  // elements' order in the list. Plain arrays: a view holds some thirty rows,
  // and this runs at every scroll step, where maps and sets are only garbage.
  private keys: readonly string[] = [];
  private slots: readonly number[] = [];
  private focused: string | null = null;

  /** The row holding the focus: its slot is not handed on, so the focus never moves to another row. */
  focus(key: string | null) {
    this.focused = key;
  }

  assign(keys: readonly string[]): number[] {
    const shown = this.keys;
    const order = this.slots;
    const slotOf = (key: string) => {
      const at = shown.indexOf(key);
      return at < 0 ? -1 : order[at]!;
    };
    // The focused row's slot stays with it, or with nobody when it leaves.
    const focusedSlot = this.focused === null ? -1 : slotOf(this.focused);
    /** Each row's slot when it stays, -1 when it enters. */
    const kept = keys.map(slotOf);

    /** Hands out slots no element has, the lowest first: those rows get new elements. */
    const unused = (taken: number[]) => {
      let next = 0;
      return () => {
        while (taken.includes(next) || next === focusedSlot || order.includes(next)) next += 1;
        return next;
      };
    };
    /** Staying rows keep their slots; entering ones take `pool` in turn, then unused numbers. */
    const keeping = (pool: readonly number[]) => {
      const taken = kept.filter((slot) => slot >= 0);
      const fresh = unused(taken);
      let next = 0;
      return kept.map((slot) => {
        if (slot >= 0) return slot;
        const chosen = pool[next++] ?? fresh();
        taken.push(chosen);
        return chosen;
      });
    };
    const freed = order.filter((slot, at) => !keys.includes(shown[at]!) && slot !== focusedSlot);
    /** Every row takes the slot of the element at its place, but the focused row keeps its own. */
    const inPlace = () => {
      const pool = order.filter((slot) => slot !== focusedSlot);
      const taken: number[] = [];
      const fresh = unused(taken);
      let next = 0;
      return keys.map((key) => {
        const chosen = key === this.focused && focusedSlot >= 0 ? focusedSlot : (pool[next++] ?? fresh());
        taken.push(chosen);
        return chosen;
      });
    };
    const work = (slots: readonly number[]) => {
      // React's pass over keyed children: an element is moved when it stood
      // before one already left in place.
      let lastPlaced = 0;
      let total = 0;
      for (let at = 0; at < slots.length; at += 1) {
        const was = order.indexOf(slots[at]!);
        if (was < 0) {
          total += CREATE;
          continue;
        }
        if (was < lastPlaced) total += MOVE;
        else lastPlaced = was;
        if (shown[was] !== keys[at]) total += REWRITE;
      }
      return total;
    };

    let best = keeping(freed);
    let least = work(best);
    for (const candidate of [keeping([]), inPlace()]) {
      const cost = work(candidate);
      if (cost < least) {
        best = candidate;
        least = cost;
      }
    }
    this.keys = keys;
    this.slots = best;
    return best;
  }
}

/**
 * The rows' offsets, kept between renders: a page of commits arriving adds
 * the offsets of its own rows, instead of summing again the thousands loaded
 * before it while the list is being scrolled.
 */
export class HistoryOffsets {
  private commits: readonly GitCommit[] = [];
  private expanded: Record<string, CommitFiles> | null = null;
  private offsets: number[] = [0];

  of(commits: readonly GitCommit[], expanded: Record<string, CommitFiles>): number[] {
    const known = this.commits;
    const kept = known.length;
    // Pages only ever add commits at the end; a refresh brings other
    // objects and opening a commit another record, and both sum all again.
    const grown =
      expanded === this.expanded &&
      kept > 0 &&
      kept <= commits.length &&
      commits[0] === known[0] &&
      commits[kept - 1] === known[kept - 1];
    const offsets = rowOffsets(
      commits.length,
      (index) => commitHeight(expanded[commits[index]!.hash]),
      grown ? this.offsets : undefined,
    );
    this.commits = commits;
    this.expanded = expanded;
    this.offsets = offsets;
    return offsets;
  }
}

export const HistoryList = memo(function HistoryList({
  history,
  expanded,
  scrollRoot,
  onToggle,
  onCopyHash,
  onOpenFile,
}: {
  history: HistoryCommits;
  expanded: Record<string, CommitFiles>;
  /** The element that scrolls the list (the panel's body). */
  scrollRoot: RefObject<HTMLElement | null>;
  onToggle: (commit: GitCommit) => void;
  onCopyHash: (commit: GitCommit) => void;
  onOpenFile: (commit: GitCommit, files: GitCommitFile[], index: number) => void;
}) {
  const { commits } = useSyncExternalStore(history.subscribe, history.getSnapshot);
  const list = useRef<HTMLUListElement>(null);
  const [offsetsOf] = useState(() => new HistoryOffsets());
  const offsets = useMemo(() => offsetsOf.of(commits, expanded), [offsetsOf, commits, expanded]);
  const [range, setRange] = useState<Range>(() => [0, Math.min(commits.length, 40) - 1, -FILE_BAND, 2 * FILE_BAND]);
  const view = useRef<View>({ offsets, top: 0, scrollTop: 0, height: 0, measured: false, overscan: OVERSCAN });
  const [slots] = useState(() => new RowSlots());

  // A history arrived or a commit opened: the rows to draw follow from the view
  // as last read, and are drawn in the next frame, before it is painted. Not
  // at once: a scroll in that frame draws rows anyway, and rows drawn between
  // frames would be laid out only to be replaced.
  const pending = useRef(0);
  useLayoutEffect(() => {
    view.current.offsets = offsets;
    if (!view.current.measured) return undefined;
    pending.current = requestAnimationFrame(() => {
      pending.current = 0;
      const next = rangeOf(view.current);
      flushSync(() => setRange((current) => sameRange(current, next)));
    });
    return () => {
      cancelAnimationFrame(pending.current);
      pending.current = 0;
    };
  }, [offsets]);

  const empty = commits.length === 0;
  useLayoutEffect(() => {
    const root = scrollRoot.current;
    const element = list.current;
    if (!root || !element) return undefined;
    const seen = view.current;
    // Read where layout is up to date anyway (the first draw, a resize
    // observation), so that it is never forced in the middle of a frame.
    const measure = () => {
      const top = element.getBoundingClientRect().top - root.getBoundingClientRect().top + root.scrollTop;
      const height = root.clientHeight;
      // The list itself grew (a page arrived) or a section below it changed:
      // nothing in view moved, and the scroll's own handler draws its rows.
      if (seen.measured && top === seen.top && height === seen.height) return;
      seen.top = top;
      seen.scrollTop = root.scrollTop;
      seen.height = height;
      seen.measured = true;
      setRange((current) => sameRange(current, rangeOf(seen)));
    };
    // The overscan comes back in the first frame without a scroll, so that
    // the keyboard finds the rows beside the view once the view has settled.
    let settling = 0;
    const settle = () => {
      settling = requestAnimationFrame(() => {
        settling = requestAnimationFrame(() => {
          settling = 0;
          seen.overscan = OVERSCAN;
          const next = rangeOf(seen);
          flushSync(() => setRange((current) => sameRange(current, next)));
        });
      });
    };
    const onScroll = () => {
      // The rows drawn now follow the latest offsets too.
      cancelAnimationFrame(pending.current);
      pending.current = 0;
      cancelAnimationFrame(settling);
      const drawn = rangeOf(seen);
      seen.scrollTop = root.scrollTop;
      seen.overscan = overscanAfter(drawn, seen);
      if (seen.overscan === 0) settle();
      const next = rangeOf(seen);
      // The rows come with the scroll position in the same frame.
      flushSync(() => setRange((current) => sameRange(current, next)));
    };
    measure();
    root.addEventListener("scroll", onScroll, { passive: true });
    // The list moves when the panel resizes or a section above it grows,
    // shrinks, comes or goes.
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    const observeSections = () => {
      if (!sizes) return;
      sizes.disconnect();
      sizes.observe(root);
      for (const section of root.children) sizes.observe(section);
    };
    const sections = new MutationObserver(observeSections);
    observeSections();
    sections.observe(root, { childList: true });
    return () => {
      cancelAnimationFrame(settling);
      root.removeEventListener("scroll", onScroll);
      sizes?.disconnect();
      sections.disconnect();
    };
  }, [scrollRoot, empty]);

  const [first, last, bandTop, bandBottom] = range;
  const shown = useMemo(() => {
    const indices: number[] = [];
    for (let index = Math.max(0, first); index <= Math.min(last, commits.length - 1); index += 1) indices.push(index);
    return { indices, slots: slots.assign(indices.map((index) => commits[index]!.hash)) };
  }, [slots, first, last, commits]);
  if (commits.length === 0) {
    return (
      <ul className="git-list" aria-label="History">
        <li className="git-muted git-pad">No commits yet.</li>
      </ul>
    );
  }
  const rows = shown.indices.map((index, at) => {
    const entry = commits[index]!;
    const files = expanded[entry.hash];
    return (
      <CommitRow
        key={shown.slots[at]}
        entry={entry}
        files={files}
        shownFiles={Array.isArray(files) ? fileWindow(files.length, offsets[index]!, bandTop, bandBottom) : NO_FILES}
        above={at === 0 ? offsets[index] : undefined}
        height={offsets[index + 1]! - offsets[index]!}
        position={index + 1}
        size={commits.length}
        onToggle={onToggle}
        onCopyHash={onCopyHash}
        onOpenFile={onOpenFile}
      />
    );
  });
  return (
    // The list is not the section's flex item but inside one: so it can be
    // laid out on its own when its rows change, without the panel around it.
    <div className="git-history-frame">
      <ul
        ref={list}
        className="git-list git-history"
        aria-label="History"
        style={{ height: offsets[commits.length] }}
        onFocus={(event) => slots.focus(event.target.closest<HTMLElement>(".git-commit")?.dataset.commit ?? null)}
        onBlur={(event) => {
          if (!(event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget)))
            slots.focus(null);
        }}
      >
        {rows}
      </ul>
    </div>
  );
});

// The same elements every time, so that a row drawn again leaves its icon alone.
const OPEN = <ChevronDown size={13} aria-hidden />;
const NO_FILES: [number, number] = [0, 0];
const CLOSED = <ChevronRight size={13} aria-hidden />;

const CommitRow = memo(function CommitRow({
  entry,
  files,
  shownFiles,
  above,
  height,
  position,
  size,
  onToggle,
  onCopyHash,
  onOpenFile,
}: {
  entry: GitCommit;
  files: CommitFiles | undefined;
  /** The file rows drawn, [first, end); the others only keep their room. */
  shownFiles: [number, number];
  /**
   * The first row drawn keeps the room of the rows above it as its margin:
   * a row's own style, not the list's padding, so the list stays the root of
   * the layout a scroll step makes.
   */
  above: number | undefined;
  height: number;
  position: number;
  size: number;
  onToggle: (commit: GitCommit) => void;
  onCopyHash: (commit: GitCommit) => void;
  onOpenFile: (commit: GitCommit, files: GitCommitFile[], index: number) => void;
}) {
  return (
    <li
      className="git-commit"
      style={{ height, marginTop: above }}
      aria-posinset={position}
      aria-setsize={size}
      data-commit={entry.hash}
    >
      <div className="git-row">
        <button
          type="button"
          className="git-row-main"
          aria-expanded={files !== undefined}
          onClick={() => onToggle(entry)}
        >
          {files !== undefined ? OPEN : CLOSED}
          <span className="git-commit-subject">{entry.message}</span>
        </button>
        <button
          type="button"
          className="git-hash"
          title="Copy the full hash"
          aria-label={`Copy hash ${entry.abbreviated_hash}`}
          onClick={() => onCopyHash(entry)}
        >
          {entry.abbreviated_hash}
        </button>
      </div>
      <div className="git-commit-meta git-muted">{`${entry.author} · ${entry.date}`}</div>
      {files === "loading" && <div className="git-muted git-pad git-commit-loading">Loading…</div>}
      {Array.isArray(files) && (
        <ul
          className="git-list git-commit-files"
          aria-label={`Files of ${entry.abbreviated_hash}`}
          style={{ paddingTop: shownFiles[0] * FILE_ROW_HEIGHT }}
        >
          {files.slice(shownFiles[0], shownFiles[1]).map((file, at) => {
            const fileIndex = shownFiles[0] + at;
            return (
              <li
                key={`${file.path}-${fileIndex}`}
                className="git-row"
                aria-posinset={fileIndex + 1}
                aria-setsize={files.length}
              >
                <button type="button" className="git-row-main" onClick={() => onOpenFile(entry, files, fileIndex)}>
                  <span className={`git-badge s-${file.status}`} aria-hidden>
                    {file.status}
                  </span>
                  <span className="git-path">{file.oldPath ? `${file.oldPath} → ${file.path}` : file.path}</span>
                  <span className="git-muted">
                    {file.additions === null ? "binary" : `+${file.additions} −${file.deletions}`}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </li>
  );
});
