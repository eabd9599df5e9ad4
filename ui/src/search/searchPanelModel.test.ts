// The search panel's model on fake doors: what a change searches and when,
// the filters and the clear, and the replace flow's refusals and failures.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceSearchBatch, WorkspaceSearchFileResult, WorkspaceSearchNameResult } from "../invoke";
import { HISTORY_KEY, SCOPE_KEY } from "./searchModel";
import { createSearchPanelModel, SEARCH_DELAY_MS, type SearchPanelDoors } from "./searchPanelModel";

const file = (path: string, ranges: [number, number][]): WorkspaceSearchFileResult => ({
  path,
  relative: path.replace("/w/", ""),
  rows: [{ line: 3, preview: "let needle = needle;", preview_start: 0, ranges, before: [], after: [] }],
  match_count: ranges.length,
});

function setUp(over: Partial<SearchPanelDoors> = {}) {
  let deliver: (batch: WorkspaceSearchBatch) => void = () => undefined;
  const start = vi.fn((_query: string, _options: unknown, _id: string) => new Promise<unknown>(() => undefined));
  const doors = {
    start,
    cancel: vi.fn(async () => null),
    errorText: (failure: unknown) => `failed: ${String(failure)}`,
    listen: async (handler: (batch: WorkspaceSearchBatch) => void) => {
      deliver = handler;
      return () => undefined;
    },
    replace: vi.fn(),
    undo: vi.fn(),
    ...over,
  };
  const model = createSearchPanelModel(doors as SearchPanelDoors);
  const stop = model.start();
  const searches = () => start.mock.calls.map(([query, options]) => ({ query, options }));
  /** Answers the newest search with these files, done. */
  const answer = async (files: WorkspaceSearchFileResult[], names: WorkspaceSearchNameResult[] = []) => {
    await Promise.resolve();
    deliver({
      search_id: start.mock.calls.at(-1)![2],
      files,
      names,
      done: true,
      cancelled: false,
      limit_hit: false,
      files_searched: 2,
      error: null,
    });
    vi.advanceTimersByTime(20);
  };
  return { model, doors, stop, searches, answer };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => vi.useRealTimers());

describe("the search panel's model", () => {
  it("searches once after the pause that follows the last change, with the filters and switches", () => {
    sessionStorage.setItem(SCOPE_KEY, "/w/src");
    const { model, searches, stop, doors } = setUp();
    expect(model.getState().include).toEqual(["/w/src"]);
    model.setQuery("ne");
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    model.setQuery("needle");
    model.toggleOption("wholeWord");
    model.skipFolder("/w/src");
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    expect(searches()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(searches()).toEqual([
      { query: "needle", options: expect.objectContaining({ wholeWord: true, include: [], exclude: ["/w/src"] }) },
    ]);

    // A scope asked from outside replaces the folders searched in and is no longer skipped.
    model.onlyHere("/w/lib");
    model.searchInFile("/w/src");
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    expect(searches().at(-1)!.options).toMatchObject({ include: ["/w/src"], exclude: [] });

    // Clear searches the empty query, which only empties the results.
    model.clear();
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    expect(searches()).toHaveLength(2);
    expect(model.getState()).toMatchObject({ query: "", include: [], exclude: [] });

    // A stopped panel searches no more.
    model.setQuery("late");
    stop();
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    expect(searches()).toHaveLength(2);
    expect(doors.cancel).toHaveBeenCalled();
  });

  it("walks the rows by keys: Enter opens a match, Left folds its file, Escape clears then empties", async () => {
    const open = vi.fn();
    const { model, answer, searches } = setUp();
    model.setQuery("needle");
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    await answer([file("/w/a.txt", [[4, 10]]), file("/w/b.txt", [[13, 19]])]);
    expect(model.view().rows.map((row) => row.kind)).toEqual(["file", "match", "file", "match"]);

    // The first step from no selection takes the first row; a page stops at the last.
    expect(model.pressKey("PageDown", true, open)).toBe(true);
    expect(model.getState().selected).toBe(0);
    model.pressKey("PageDown", true, open);
    expect(model.getState().selected).toBe(3);
    model.pressKey("Enter", true, open);
    expect(open).toHaveBeenCalledWith("/w/b.txt", 3, 14, 3, 20);
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!)).toEqual(["needle"]);

    expect(model.pressKey("ArrowLeft", true, open)).toBe(false);
    model.pressKey("ArrowLeft", false, open);
    expect(model.getState().selected).toBe(2);
    expect(model.view().rows).toHaveLength(3);

    model.pressKey("Escape", true, open);
    expect(model.getState()).toMatchObject({ selected: null, query: "needle" });
    model.pressKey("Escape", true, open);
    expect(model.getState().query).toBe("");
    // Enter with nothing selected searches at once.
    model.setQuery("pin");
    model.pressKey("Enter", true, open);
    expect(searches().at(-1)!.query).toBe("pin");
  });

  it.each(["file", "match", "name", "more"] as const)(
    "stores the query in the history when a %s row is activated",
    async (kind) => {
      const open = vi.fn();
      const { model, answer } = setUp();
      model.setQuery("needle");
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
      const names = Array.from({ length: 7 }, (_, at) => ({ path: `/w/n${at}.txt`, relative: `n${at}.txt`, score: 1 }));
      await answer([file("/w/a.txt", [[4, 10]])], names);
      const index = model.view().rows.findIndex((row) => row.kind === kind);
      expect(index).toBeGreaterThanOrEqual(0);
      model.clickRow(index, open);
      expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!)).toEqual(["needle"]);
      expect(model.getState().history).toEqual(["needle"]);
    },
  );

  it("refuses a replace with nothing left to change and keeps a failed one's words, searching again", async () => {
    const replace = vi.fn().mockRejectedValueOnce("file is read-only");
    const undo = vi.fn().mockRejectedValueOnce("undo expired");
    const { model, answer, searches } = setUp({ replace, undo });
    model.setQuery("needle");
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    await answer([file("/w/a.txt", [[4, 10]])]);
    model.toggleReplaceMode();
    model.setReplacement("pin");

    model.toggleTicks(["/w/a.txt\u00003\u00004"]);
    expect(model.view().tickedCount).toBe(0);
    model.askToReplace(model.view().targets);
    expect(model.getState()).toMatchObject({ confirmation: null, message: "Nothing selected to replace." });
    model.toggleTicks(["/w/a.txt\u00003\u00004"]);

    model.askToReplace(model.view().targets);
    const { confirmation } = model.getState();
    expect(confirmation).toMatchObject({ matches: 1, files: 1 });
    await model.replace(confirmation!.targets, ["/w/a.txt"]);
    expect(model.getState()).toMatchObject({ confirmation: null, message: "Save a.txt first, then replace again." });
    expect(replace).not.toHaveBeenCalled();

    const before = searches().length;
    await model.replace(confirmation!.targets, []);
    expect(replace).toHaveBeenCalledWith("needle", "pin", expect.objectContaining({ include: [] }), [
      { path: "/w/a.txt", spots: [{ line: 3, start: 4 }] },
    ]);
    expect(model.getState()).toMatchObject({ outcome: null, replacing: false, message: "failed: file is read-only" });
    expect(searches()).toHaveLength(before + 1);

    await model.undo("undo-1");
    expect(model.getState().message).toBe("failed: undo expired");
    expect(searches()).toHaveLength(before + 2);
  });
});
