import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceSearchBatch, WorkspaceSearchFileResult } from "../invoke";

const backend = vi.hoisted(() => ({
  emit: (_batch: unknown) => undefined as void,
  searchWorkspaceStream: vi.fn(),
  cancelWorkspaceSearch: vi.fn(async () => null),
  replaceInWorkspace: vi.fn(),
  undoWorkspaceReplace: vi.fn(),
}));

vi.mock("../invoke", () => ({
  searchWorkspaceStream: backend.searchWorkspaceStream,
  cancelWorkspaceSearch: backend.cancelWorkspaceSearch,
  replaceInWorkspace: backend.replaceInWorkspace,
  undoWorkspaceReplace: backend.undoWorkspaceReplace,
  errorText: (failure: unknown) => String(failure),
  onWorkspaceSearchBatch: async (handler: (batch: unknown) => void) => {
    backend.emit = handler;
    return () => undefined;
  },
}));

const { SearchPanel } = await import("./SearchPanel");

const fileResult = (
  path: string,
  line: number,
  ranges: [number, number][],
  preview = "let needle = needle;",
): WorkspaceSearchFileResult => ({
  path,
  relative: path.replace("/w/", ""),
  rows: [{ line, preview, preview_start: 0, ranges, before: [], after: [] }],
  match_count: ranges.length,
});

const batch = (searchId: string, over: Partial<WorkspaceSearchBatch> = {}): WorkspaceSearchBatch => ({
  search_id: searchId,
  files: [],
  names: [],
  done: false,
  cancelled: false,
  limit_hit: false,
  files_searched: 3,
  error: null,
  ...over,
});

/** The id of the newest search call. */
const lastSearchId = () => backend.searchWorkspaceStream.mock.calls.at(-1)![2] as string;

async function typeQuery(text: string) {
  fireEvent.change(screen.getByRole("textbox", { name: "Search" }), { target: { value: text } });
  await act(async () => vi.advanceTimersByTime(180));
}

const deliver = (payload: WorkspaceSearchBatch) =>
  act(async () => {
    backend.emit(payload);
    vi.advanceTimersByTime(20);
  });

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"],
  });
  localStorage.clear();
  sessionStorage.clear();
  backend.searchWorkspaceStream.mockReset().mockImplementation(() => new Promise(() => undefined));
  backend.replaceInWorkspace.mockReset();
  backend.undoWorkspaceReplace.mockReset();
  backend.cancelWorkspaceSearch.mockClear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("SearchPanel", () => {
  it("searches 180 ms after typing, keeps only current batches and opens a hit at its UTF-16 range", async () => {
    const open = vi.fn();
    render(<SearchPanel visible onOpenLocation={open} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Search" }), { target: { value: "needle" } });
    await act(async () => vi.advanceTimersByTime(179));
    expect(backend.searchWorkspaceStream).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    const first = lastSearchId();
    expect(first).toMatch(/^search-1-\d+$/);
    expect(backend.searchWorkspaceStream.mock.calls[0]![1]).toMatchObject({ contextLines: 0, caseSensitive: false });

    // Match case reruns after the pause and cancels the first search.
    fireEvent.click(screen.getByRole("button", { name: "Match case" }));
    await act(async () => vi.advanceTimersByTime(180));
    const second = lastSearchId();
    expect(second).not.toBe(first);
    expect(backend.cancelWorkspaceSearch).toHaveBeenCalledWith(first);

    await deliver(batch(first, { files: [fileResult("/w/stale.txt", 1, [[0, 3]])] }));
    await deliver(
      batch(second, {
        files: [
          fileResult("/w/b.txt", 4, [
            [4, 10],
            [13, 19],
          ]),
        ],
      }),
    );
    expect(screen.queryByText("stale.txt")).toBeNull();
    expect(screen.getByText("b.txt")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Searching… 3 files checked");
    await deliver(batch(second, { done: true }));
    expect(screen.getByRole("status").textContent).toMatch(/^2 matches in 1 file · \d+ ms$/);

    // Keys: Down selects the file row, Down again the match, Enter opens it.
    const box = screen.getByRole("textbox", { name: "Search" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(open).toHaveBeenCalledWith("/w/b.txt", 4, 5, 4, 11);
    expect(JSON.parse(localStorage.getItem("tovrane:search-history")!)).toEqual(["needle"]);

    // Enter with no selection searches at once.
    fireEvent.keyDown(box, { key: "Escape" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(lastSearchId()).not.toBe(second);
  });

  it.each([
    ["a rejected call", "Search failed: no workspace"],
    ["an error in the final batch", "Pattern error: unclosed group"],
  ])("ends searching and shows the failure for %s", async (name, text) => {
    let reject: (reason: unknown) => void = () => undefined;
    backend.searchWorkspaceStream.mockImplementation(
      () => new Promise((_resolve, rejectCall) => (reject = rejectCall)),
    );
    render(<SearchPanel visible />);
    await typeQuery("(");
    if (name === "a rejected call") await act(async () => reject(text));
    else await deliver(batch(lastSearchId(), { done: true, error: text }));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.getByRole("status").textContent).not.toMatch(/Searching/);
  });

  it("replaces the ticked spots less unsaved files, then undoes, searching again after each", async () => {
    backend.replaceInWorkspace.mockResolvedValue({ undoId: "undo-1", filesChanged: 1, replacements: 1, skipped: [] });
    backend.undoWorkspaceReplace.mockResolvedValue({ restored: 1, skipped: [] });
    render(<SearchPanel visible getUnsavedPaths={() => ["/w/dirty.txt"]} />);
    await typeQuery("needle");
    const id = lastSearchId();
    await deliver(
      batch(id, {
        files: [
          fileResult("/w/a.txt", 1, [
            [4, 10],
            [13, 19],
          ]),
          fileResult("/w/dirty.txt", 2, [[0, 6]], "needle"),
        ],
        done: true,
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Replace text across files" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Replace" }), { target: { value: "pin" } });
    // The preview strikes the match out and shows the replacement.
    expect(screen.getAllByRole("checkbox", { name: "Replace “needle”" })[0]!.textContent).toBe("needlepin");
    // Untick the second range on a.txt's line.
    fireEvent.click(screen.getAllByRole("checkbox", { name: "Replace “needle”" })[1]!);

    fireEvent.click(screen.getByRole("button", { name: "Replace all" }));
    expect(screen.getByRole("alertdialog").textContent).toContain("Replace 2 matches in 2 files with pin?");
    const dialog = screen.getByRole("alertdialog");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Replace" })));
    expect(backend.replaceInWorkspace).toHaveBeenCalledWith(
      "needle",
      "pin",
      expect.objectContaining({ caseSensitive: false }),
      [{ path: "/w/a.txt", spots: [{ line: 1, start: 4 }] }],
    );
    const outcome = screen.getByTestId("replace-outcome");
    expect(outcome.textContent).toContain(
      "Replaced 1 match in 1 file. Skipped 1 file with unsaved changes. Save, then replace again.",
    );
    expect(lastSearchId()).not.toBe(id);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Undo" })));
    expect(backend.undoWorkspaceReplace).toHaveBeenCalledWith("undo-1");
    expect(screen.getByTestId("replace-outcome").textContent).toBe("Undone. Restored 1 file.");
  });

  it("lists recent searches for an empty box and scopes to a file on request", async () => {
    localStorage.setItem("tovrane:search-history", JSON.stringify(["alpha", "beta"]));
    render(<SearchPanel visible />);
    expect(screen.getByText("Recent searches")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "beta" }));
    await act(async () => vi.advanceTimersByTime(180));
    expect(backend.searchWorkspaceStream.mock.calls.at(-1)![0]).toBe("beta");

    act(() => {
      window.dispatchEvent(new CustomEvent("tovrane-search-in-file", { detail: { path: "/w/src/main.ts" } }));
    });
    await act(async () => vi.advanceTimersByTime(180));
    expect(screen.getByText("Only /w/src/main.ts")).toBeTruthy();
    expect(backend.searchWorkspaceStream.mock.calls.at(-1)![1]).toMatchObject({ include: ["/w/src/main.ts"] });
  });

  it("lays the results out as a tree grid whose rows hold their ticks in cells, following the keys", async () => {
    render(<SearchPanel visible />);
    await typeQuery("needle");
    await deliver(
      batch(lastSearchId(), {
        files: [
          fileResult("/w/a.txt", 2, [
            [4, 10],
            [13, 19],
          ]),
        ],
        done: true,
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Replace text across files" }));
    const grid = screen.getByRole("treegrid", { name: "Search results" });
    expect(grid.getAttribute("aria-rowcount")).toBe("2");
    const [fileRow, matchRow] = within(grid).getAllByRole("row");
    expect([fileRow!.getAttribute("aria-level"), matchRow!.getAttribute("aria-level")]).toEqual(["1", "2"]);
    for (const row of [fileRow!, matchRow!]) {
      // Every control sits in the row's cell; no control is inside another.
      const cell = within(row).getByRole("gridcell");
      expect(within(cell).getAllByRole("checkbox").length).toBeGreaterThan(0);
      for (const control of within(row).getAllByRole("checkbox"))
        expect(control.closest("[role=option],button")).toBeNull();
    }

    const box = screen.getByRole("textbox", { name: "Search" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    expect(box.getAttribute("aria-activedescendant")).toBe(fileRow!.id);
    expect(fileRow!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(grid, { key: "ArrowDown" });
    expect(grid.getAttribute("aria-activedescendant")).toBe(matchRow!.id);
    // Left on a match collapses its file and selects the file row.
    fireEvent.keyDown(grid, { key: "ArrowLeft" });
    const [collapsed] = within(grid).getAllByRole("row");
    expect(within(grid).getAllByRole("row")).toHaveLength(1);
    expect(collapsed!.getAttribute("aria-expanded")).toBe("false");
    expect(grid.getAttribute("aria-activedescendant")).toBe(collapsed!.id);
    fireEvent.keyDown(grid, { key: "ArrowRight" });
    expect(within(grid).getAllByRole("row")[0]!.getAttribute("aria-expanded")).toBe("true");
  });
});
