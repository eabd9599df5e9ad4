// The history section's list: a long history (ten thousand commits and more)
// draws only the rows in the panel's view, and asks for the next page of
// commits as the view nears the last one loaded.

import { ChevronDown, ChevronRight } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { rowOffsets, visibleRange } from "../components/VirtualList";
import type { GitCommit, GitCommitFile } from "./GitService";

// Fixed by git.css (.git-history), so that offsets need no measuring.
export const COMMIT_ROW_HEIGHT = 42;
export const FILE_ROW_HEIGHT = 24;
export const LOADING_ROW_HEIGHT = 20;
const OVERSCAN = 4;
// The next page is asked for while this many rows are still below the view.
const LOAD_AHEAD = 60;

export type CommitFiles = GitCommitFile[] | "loading";

export function commitHeight(files: CommitFiles | undefined): number {
  if (files === undefined) return COMMIT_ROW_HEIGHT;
  if (files === "loading") return COMMIT_ROW_HEIGHT + LOADING_ROW_HEIGHT;
  return COMMIT_ROW_HEIGHT + files.length * FILE_ROW_HEIGHT;
}

interface Placement {
  offsets: number[];
  /** The list's top inside the scrolled content. */
  top: number;
}
type SetRange = (update: (current: [number, number]) => [number, number]) => void;

function showRange(root: HTMLElement, seen: Placement, setRange: SetRange) {
  const top = seen.top - root.scrollTop;
  const next = visibleRange(seen.offsets, Math.max(0, -top), Math.max(0, root.clientHeight - Math.max(0, top)), OVERSCAN);
  setRange((current) => (current[0] === next[0] && current[1] === next[1] ? current : next));
}

function place(root: HTMLElement | null, element: HTMLElement | null, seen: Placement, setRange: SetRange) {
  if (!root) return;
  if (element) seen.top = element.getBoundingClientRect().top - root.getBoundingClientRect().top + root.scrollTop;
  showRange(root, seen, setRange);
}

export function HistoryList({
  commits,
  complete,
  expanded,
  scrollRoot,
  onLoadMore,
  onToggle,
  onCopyHash,
  onOpenFile,
}: {
  commits: readonly GitCommit[];
  /** No commits beyond those given. */
  complete: boolean;
  expanded: Record<string, CommitFiles>;
  /** The element that scrolls the list (the panel's body). */
  scrollRoot: RefObject<HTMLElement | null>;
  onLoadMore: () => void;
  onToggle: (commit: GitCommit) => void;
  onCopyHash: (commit: GitCommit) => void;
  onOpenFile: (commit: GitCommit, files: GitCommitFile[], index: number) => void;
}) {
  const list = useRef<HTMLUListElement>(null);
  const offsets = useMemo(
    () => rowOffsets(commits.length, (index) => commitHeight(expanded[commits[index]!.hash])),
    [commits, expanded],
  );
  const [range, setRange] = useState<[number, number]>(() => [0, Math.min(commits.length, 40) - 1]);

  // Where the list starts inside the scrolled content, taken after each
  // render and resize, so that scrolling itself reads no layout.
  const seen = useRef<Placement>({ offsets, top: 0 });

  // Every render: the sections above may have changed height with it. The
  // range only changes when it differs, so this settles.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    seen.current.offsets = offsets;
    place(scrollRoot.current, list.current, seen.current, setRange);
  });

  const empty = commits.length === 0;
  useEffect(() => {
    const root = scrollRoot.current;
    const element = list.current;
    if (!root) return undefined;
    const onScroll = () => showRange(root, seen.current, setRange);
    const onResize = () => place(root, element, seen.current, setRange);
    root.addEventListener("scroll", onScroll, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onResize);
    observer?.observe(root);
    return () => {
      root.removeEventListener("scroll", onScroll);
      observer?.disconnect();
    };
  }, [scrollRoot, empty]);

  const [first, last] = range;
  const nearEnd = last >= commits.length - LOAD_AHEAD;
  useEffect(() => {
    if (nearEnd && !complete && commits.length > 0) onLoadMore();
  }, [nearEnd, complete, commits.length, onLoadMore]);

  if (commits.length === 0) {
    return (
      <ul className="git-list" aria-label="History">
        <li className="git-muted git-pad">No commits yet.</li>
      </ul>
    );
  }
  const rows = [];
  for (let index = Math.max(0, first); index <= Math.min(last, commits.length - 1); index += 1) {
    const entry = commits[index]!;
    rows.push(
      <CommitRow
        key={entry.hash}
        entry={entry}
        files={expanded[entry.hash]}
        top={offsets[index]!}
        height={offsets[index + 1]! - offsets[index]!}
        position={index + 1}
        size={complete ? commits.length : -1}
        onToggle={onToggle}
        onCopyHash={onCopyHash}
        onOpenFile={onOpenFile}
      />,
    );
  }
  return (
    <ul ref={list} className="git-list git-history" aria-label="History" style={{ height: offsets[commits.length] }}>
      {rows}
    </ul>
  );
}

const CommitRow = memo(function CommitRow({
  entry,
  files,
  top,
  height,
  position,
  size,
  onToggle,
  onCopyHash,
  onOpenFile,
}: {
  entry: GitCommit;
  files: CommitFiles | undefined;
  top: number;
  height: number;
  position: number;
  size: number;
  onToggle: (commit: GitCommit) => void;
  onCopyHash: (commit: GitCommit) => void;
  onOpenFile: (commit: GitCommit, files: GitCommitFile[], index: number) => void;
}) {
  return (
    <li className="git-commit" style={{ top, height }} aria-posinset={position} aria-setsize={size}>
      <div className="git-row">
        <button type="button" className="git-row-main" aria-expanded={files !== undefined} onClick={() => onToggle(entry)}>
          {files !== undefined ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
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
      <div className="git-commit-meta git-muted">
        {entry.author} · {entry.date}
      </div>
      {files === "loading" && <div className="git-muted git-pad git-commit-loading">Loading…</div>}
      {Array.isArray(files) && (
        <ul className="git-list git-commit-files" aria-label={`Files of ${entry.abbreviated_hash}`}>
          {files.map((file, fileIndex) => (
            <li key={`${file.path}-${fileIndex}`} className="git-row">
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
          ))}
        </ul>
      )}
    </li>
  );
});
