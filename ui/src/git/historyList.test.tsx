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
import { HistoryPages } from "./historyPages";

afterEach(cleanup);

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
  const pages = new HistoryPages(
    () => Promise.resolve([]),
    100,
    () => undefined,
  );
  pages.reset([commit(1), commit(2)], true);
  const files: GitCommitFile[] = Array.from({ length: 80_000 }, (_, i) => ({
    status: "M",
    path: `src/file${i}.ts`,
    additions: 1,
    deletions: 0,
  }));
  const root = createRef<HTMLDivElement>();
  // The scrolling element exists before the list, as the panel's body does.
  const view = render(<div ref={root} />);
  view.rerender(
    <div ref={root}>
      <HistoryList
        pages={pages}
        expanded={{ [commit(1).hash]: files }}
        scrollRoot={root}
        onToggle={() => undefined}
        onCopyHash={() => undefined}
        onOpenFile={() => undefined}
      />
    </div>,
  );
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
