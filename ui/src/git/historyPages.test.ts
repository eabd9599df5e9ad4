// The history's pages: what a scrolled history keeps while pages arrive, a
// commit lands meanwhile, or a refresh overtakes a page on its way.

import { describe, expect, it, vi } from "vitest";
import type { GitCommit } from "./GitService";
import { HistoryPages } from "./historyPages";

const commit = (n: number): GitCommit => ({
  hash: `h${n}`,
  abbreviated_hash: `a${n}`,
  message: `Change ${n}`,
  author: "A",
  date: "2026-01-01",
});
/** Commits newest first: `count` of them from `newest` down. */
const range = (newest: number, count: number) => Array.from({ length: count }, (_, i) => commit(newest - i));

/** A loader whose answers the test gives, in the order asked. */
function pagedLoader() {
  const asked: { count: number; skip: number; answer: (page: GitCommit[]) => void; fail: (e: unknown) => void }[] = [];
  const load = (count: number, skip: number) =>
    new Promise<GitCommit[]>((answer, fail) => asked.push({ count, skip, answer, fail }));
  return { asked, load };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const hashes = (pages: HistoryPages) => pages.getSnapshot().commits.map((c) => c.hash);

describe("HistoryPages", () => {
  it("asks for one page at a time after what is loaded, and is complete at a short page", async () => {
    const { asked, load } = pagedLoader();
    const pages = new HistoryPages(load, 3, () => undefined);
    const seen = vi.fn();
    pages.subscribe(seen);
    pages.reset(range(10, 2), false);
    pages.loadMore();
    pages.loadMore();
    expect(asked.map(({ count, skip }) => [count, skip])).toEqual([[3, 2]]);
    asked[0]!.answer(range(8, 3));
    await settle();
    expect(hashes(pages)).toEqual(["h10", "h9", "h8", "h7", "h6"]);
    expect(pages.getSnapshot().complete).toBe(false);
    pages.loadMore();
    expect(asked[1]!.skip).toBe(5);
    asked[1]!.answer(range(5, 1));
    await settle();
    expect(pages.getSnapshot()).toMatchObject({ complete: true });
    expect(hashes(pages)).toHaveLength(6);
    pages.loadMore();
    expect(asked).toHaveLength(2);
    expect(seen).toHaveBeenCalledTimes(3);
  });

  it("lists a commit made while pages load once, and drops a page a refresh overtook", async () => {
    const { asked, load } = pagedLoader();
    const pages = new HistoryPages(load, 3, () => undefined);
    pages.reset(range(10, 3), false);
    pages.loadMore();
    // Commit 11 landed meanwhile: the page after the first three starts at 8 again.
    asked[0]!.answer(range(8, 3));
    await settle();
    expect(hashes(pages)).toEqual(["h10", "h9", "h8", "h7", "h6"]);

    pages.loadMore();
    pages.reset(range(11, 3), false);
    asked[1]!.answer(range(5, 3));
    await settle();
    expect(hashes(pages)).toEqual(["h11", "h10", "h9"]);
    // The refresh let a new page be asked for, after its own first page.
    pages.loadMore();
    expect(asked[2]!.skip).toBe(3);
  });

  it("keeps what it has and stops paging when a page fails", async () => {
    const { asked, load } = pagedLoader();
    const onError = vi.fn();
    const pages = new HistoryPages(load, 3, onError);
    pages.reset(range(10, 3), false);
    pages.loadMore();
    asked[0]!.fail(new Error("fatal: bad object"));
    await settle();
    expect(onError).toHaveBeenCalledWith(new Error("fatal: bad object"));
    expect(pages.getSnapshot()).toMatchObject({ complete: true });
    expect(hashes(pages)).toEqual(["h10", "h9", "h8"]);
  });
});
