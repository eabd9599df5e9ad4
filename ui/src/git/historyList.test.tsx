// An open commit in the history draws only the file rows near the view, and
// the rows' offsets stay right as pages arrive, commits open and the history
// is loaded afresh.

import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, expect, it } from "vitest";
import {
  COMMIT_ROW_HEIGHT,
  FILE_ROW_HEIGHT,
  HistoryList,
  HistoryOffsets,
  commitHeight,
  fileWindow,
  type CommitFiles,
} from "./HistoryList";
import type { GitCommit, GitCommitFile } from "./GitService";
import { HistoryCommits } from "./historyCommits";

afterEach(cleanup);

/** Renders the history of `pages` in a scrolling element that exists before the list, as the panel's body does. */
function renderHistory(pages: HistoryCommits, expanded: Record<string, CommitFiles>, height = 0) {
  const root = createRef<HTMLDivElement>();
  const view = render(<div ref={root} />);
  Object.defineProperty(root.current!, "clientHeight", { value: height });
  view.rerender(
    <div ref={root}>
      <HistoryList
        history={pages}
        expanded={expanded}
        scrollRoot={root}
        onToggle={() => undefined}
        onCopyHash={() => undefined}
        onOpenFile={() => undefined}
      />
    </div>,
  );
  return { root, view };
}

const commit = (n: number): GitCommit => ({
  hash: `${n}`.padStart(40, "0"),
  abbreviated_hash: `${n}`.padStart(7, "0"),
  message: `Commit ${n}`,
  author: "A",
  date: "today",
});

it.each([
  // count, commit top, band top, band bottom → drawn
  [10, 0, -768, 1536, [0, 10]],
  [80_000, 0, -768, 1536, [0, 63]],
  [80_000, 0, 24 * 40_000, 24 * 40_000 + 768, [39_998, 40_031]],
  [80_000, 0, 24 * 90_000, 24 * 90_000 + 768, [80_000, 80_000]],
  [5, 5_000, 0, 768, [0, 0]],
] as const)("file window of %i files at %i in the band %i..%i", (count, top, bandTop, bandBottom, expected) => {
  expect(fileWindow(count, top, bandTop, bandBottom)).toEqual(expected);
});

it("draws a few dozen rows of a commit with eighty thousand files, and follows the scroll", () => {
  const pages = new HistoryCommits();
  pages.reset([commit(1), commit(2)]);
  const files: GitCommitFile[] = Array.from({ length: 80_000 }, (_, i) => ({
    status: "M",
    path: `src/file${i}.ts`,
    additions: 1,
    deletions: 0,
  }));
  const { root, view } = renderHistory(pages, { [commit(1).hash]: files });
  const drawn = () => [...view.container.querySelectorAll(".git-commit-files > li")];
  expect(drawn().length).toBeLessThan(100);
  expect(drawn()[0]!.textContent).toContain("src/file0.ts");
  // The commit row keeps the room of every file.
  const row = view.container.querySelector<HTMLElement>(".git-commit")!;
  expect(row.style.height).toBe(`${COMMIT_ROW_HEIGHT + 80_000 * FILE_ROW_HEIGHT}px`);

  act(() => {
    // The test page lays nothing out: the scroll position is given.
    Object.defineProperty(root.current!, "scrollTop", { value: COMMIT_ROW_HEIGHT + 50_000 * FILE_ROW_HEIGHT });
    fireEvent.scroll(root.current!);
  });
  expect(drawn().length).toBeLessThan(100);
  expect(drawn().map((li) => li.getAttribute("aria-posinset"))).toContain("50001");
});

it("keeps the offsets right as pages arrive, a commit opens and the history is loaded afresh", () => {
  const files: GitCommitFile[] = [{ status: "M", path: "a.ts", additions: 1, deletions: 1 }];
  const summed = (commits: readonly GitCommit[], expanded: Record<string, CommitFiles>) => {
    const offsets = [0];
    for (const entry of commits) offsets.push(offsets.at(-1)! + commitHeight(expanded[entry.hash]));
    return offsets;
  };
  const first = Array.from({ length: 5 }, (_, i) => commit(i));
  const page = [...first, commit(5), commit(6)];
  const opened = { [commit(1).hash]: files, [commit(6).hash]: "loading" as const };
  const later = [...page, commit(7)];
  // A refresh: other objects, a commit made meanwhile, the same length as before.
  const fresh = [commit(99), ...later.slice(0, -1).map((entry) => ({ ...entry }))];
  const offsets = new HistoryOffsets();
  const none = {};
  for (const [commits, expanded] of [
    [first, none],
    [page, none],
    [page, opened],
    [later, opened],
    [fresh, opened],
    [fresh.slice(0, 3), none],
  ] as const) {
    expect(offsets.of(commits, expanded)).toEqual(summed(commits, expanded));
  }
});

it("lays the drawn rows out in order, the first with the room of the rows above it", () => {
  const pages = new HistoryCommits();
  const commits = Array.from({ length: 500 }, (_, i) => commit(i));
  pages.reset(commits);
  // An open commit above the view: the rows are not all of one height.
  const expanded: Record<string, CommitFiles> = {
    [commit(2).hash]: [{ status: "M", path: "a.ts", additions: 1, deletions: 1 }],
    [commit(3).hash]: "loading",
  };
  const { root, view } = renderHistory(pages, expanded);
  const list = view.container.querySelector<HTMLElement>('[aria-label="History"]')!;
  const offsetOf = (index: number) =>
    commits.slice(0, index).reduce((sum, entry) => sum + commitHeight(expanded[entry.hash]), 0);
  expect(list.style.height).toBe(`${offsetOf(500)}px`);
  let scrollTop = 0;
  Object.defineProperty(root.current!, "scrollTop", { get: () => scrollTop });
  // A long step, a step of one row (rows kept and moved), and back up.
  for (const row of [300, 301, 100]) {
    act(() => {
      scrollTop = offsetOf(row) + 5;
      fireEvent.scroll(root.current!);
    });
    const rows = [...list.children] as HTMLElement[];
    const positions = rows.map((li) => Number(li.getAttribute("aria-posinset")));
    expect(positions).toContain(row + 1);
    expect(positions).toEqual(positions.map((_, at) => positions[0]! + at));
    expect(rows.map((li) => li.style.marginTop)).toEqual(
      rows.map((_, at) => (at === 0 ? `${offsetOf(positions[0]! - 1)}px` : "")),
    );
  }
});

it("draws the view alone while each step passes every row drawn, and the overscan again after a short one or a pause", async () => {
  const pages = new HistoryCommits();
  pages.reset(Array.from({ length: 500 }, (_, i) => commit(i)));
  const { root, view } = renderHistory(pages, {}, 10 * COMMIT_ROW_HEIGHT);
  let scrollTop = 0;
  Object.defineProperty(root.current!, "scrollTop", { get: () => scrollTop });
  const drawn = () =>
    [...view.container.querySelectorAll('[aria-label="History"] > .git-commit')].map((li) =>
      Number(li.getAttribute("aria-posinset")),
    );
  for (const [row, first, last] of [
    [100, 101, 110],
    [200, 201, 210],
    [201, 198, 215],
    [202, 199, 216],
    [50, 51, 60],
  ] as const) {
    act(() => {
      scrollTop = row * COMMIT_ROW_HEIGHT;
      fireEvent.scroll(root.current!);
    });
    expect([drawn()[0], drawn().at(-1)]).toEqual([first, last]);
  }
  // A frame without a scroll: the rows beside the view are drawn again.
  await act(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect([drawn()[0], drawn().at(-1)]).toEqual([47, 64]);
});
