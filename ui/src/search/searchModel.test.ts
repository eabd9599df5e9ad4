import { beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceSearchBatch, WorkspaceSearchFileResult, WorkspaceSearchRow } from "../invoke";
import {
  buildRows,
  buildTargets,
  confirmText,
  displayPath,
  elapsedText,
  emptyResults,
  highlightPieces,
  HISTORY_KEY,
  matchRows,
  mergeBatch,
  nothingFoundHint,
  OPTIONS_KEY,
  previewReplacement,
  readHistory,
  readOptions,
  replaceOutcomeLines,
  rowHeight,
  sortedFiles,
  sortedNames,
  spotKey,
  statusText,
  undoOutcomeText,
  withoutUnsaved,
  withQueryStored,
  DEFAULT_OPTIONS,
} from "./searchModel";

const row = (line: number, ranges: [number, number][] = [[0, 3]], extra: Partial<WorkspaceSearchRow> = {}) => ({
  line,
  preview: "foo bar foo",
  preview_start: 0,
  ranges,
  before: [],
  after: [],
  ...extra,
});

const file = (path: string, rows: WorkspaceSearchRow[]): WorkspaceSearchFileResult => ({
  path,
  relative: path.replace(/^\/p\//, ""),
  rows,
  match_count: rows.reduce((sum, r) => sum + r.ranges.length, 0),
});

const batch = (over: Partial<WorkspaceSearchBatch>): WorkspaceSearchBatch => ({
  search_id: "s",
  files: [],
  names: [],
  done: false,
  cancelled: false,
  limit_hit: false,
  files_searched: 0,
  error: null,
  ...over,
});

describe("stored options and history", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["nothing stored", null, DEFAULT_OPTIONS],
    ["unreadable JSON", "{nope", DEFAULT_OPTIONS],
    ["a missing key", '{"caseSensitive":true}', { ...DEFAULT_OPTIONS, caseSensitive: true }],
    ["a badly typed key", '{"wholeWord":"yes","usePattern":true}', { ...DEFAULT_OPTIONS, usePattern: true }],
  ])("options from %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(OPTIONS_KEY, stored);
    expect(readOptions()).toEqual(expected);
  });

  it("history keeps texts only, newest first, no duplicates, at most 12", () => {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(["a", 3, null, "b"]));
    expect(readHistory()).toEqual(["a", "b"]);
    expect(withQueryStored(["a", "b", "c"], "b")).toEqual(["b", "a", "c"]);
    expect(withQueryStored(["a"], "  ")).toEqual(["a"]);
    const full = Array.from({ length: 12 }, (_, i) => `q${i}`);
    expect(withQueryStored(full, "new")).toEqual(["new", ...full.slice(0, 11)]);
  });
});

describe("batches and rows", () => {
  it("a later result for a path replaces the earlier; names append; done keeps the limit flag", () => {
    const results = emptyResults();
    expect(mergeBatch(results, batch({ files: [file("/p/a", [row(1)])], files_searched: 10 }))).toBe(true);
    mergeBatch(
      results,
      batch({ files: [file("/p/a", [row(1), row(2)])], names: [{ path: "/p/a", relative: "a", score: 1 }] }),
    );
    expect(mergeBatch(results, batch({ done: true, limit_hit: true, files_searched: 20 }))).toBe(false);
    expect(results.files.get("/p/a")!.rows).toHaveLength(2);
    expect(results.names).toHaveLength(1);
    expect(results).toMatchObject({ done: true, limitHit: true, filesSearched: 20 });
  });

  it("keeps files in path order and the match total right as batches merge and replace", () => {
    const results = emptyResults();
    const named = (relative: string, lines: number[]) => ({
      ...file(
        `/p/${relative}`,
        lines.map((line) => row(line)),
      ),
      relative,
    });
    mergeBatch(results, batch({ files: [named("m", [1]), named("c", [1, 2])] }));
    mergeBatch(results, batch({ files: [named("z", [1]), named("a", [1]), named("m", [1, 2, 3])] }));
    // The same path twice in one batch: the later one stands.
    mergeBatch(results, batch({ files: [named("b", [1]), named("b", [1, 2, 3, 4])] }));
    expect(sortedFiles(results).map((entry) => `${entry.relative}${entry.match_count}`)).toEqual([
      "a1",
      "b4",
      "c2",
      "m3",
      "z1",
    ]);
    expect(results.matchCount).toBe(11);
    expect(statusText({ query: "x", searching: false, results, includeIgnored: false, elapsedMs: null })).toBe(
      "11 matches in 5 files",
    );
  });

  it("sorts names by score, then shorter path, then path", () => {
    const names = [
      { path: "", relative: "b/long.ts", score: 5 },
      { path: "", relative: "z.ts", score: 5 },
      { path: "", relative: "a.ts", score: 5 },
      { path: "", relative: "top.ts", score: 9 },
    ];
    expect(sortedNames(names).map((n) => n.relative)).toEqual(["top.ts", "a.ts", "z.ts", "b/long.ts"]);
  });

  it.each([
    [5, ["section", "name", "name", "name", "name", "name"], "5 file names match"],
    [6, ["section", "name", "name", "name", "name", "name", "more"], "6 file names match"],
    [1, ["section", "name"], "1 file name matches"],
  ])("%i name hits give rows %j", (count, kinds, heading) => {
    const names = Array.from({ length: count }, (_, i) => ({ path: `/p/${i}`, relative: `${i}`, score: 1 }));
    const rows = buildRows([], names, false, new Set());
    expect(rows.map((r) => r.kind)).toEqual(kinds);
    expect(rows[0]).toEqual({ kind: "section", text: heading });
  });

  it("shows 'Inside files' only beside name hits and hides a collapsed file's matches", () => {
    const files = [file("/p/a", [row(1), row(2)]), file("/p/b", [row(4)])];
    const names = [{ path: "/p/a", relative: "a", score: 1 }];
    expect(buildRows(files, [], false, new Set()).map((r) => r.kind)).toEqual([
      "file",
      "match",
      "match",
      "file",
      "match",
    ]);
    const rows = buildRows(files, names, false, new Set(["/p/a"]));
    expect(rows.map((r) => (r.kind === "section" ? r.text : r.kind))).toEqual([
      "1 file name matches",
      "name",
      "Inside files",
      "file",
      "file",
      "match",
    ]);
  });

  it("shows a context line once: as the first row's after-line, not again as the next row's before-line", () => {
    const rows = matchRows(
      file("/p/a", [
        row(10, [[0, 3]], { before: ["l8", "l9"], after: ["l11", "l12"] }),
        row(12, [[0, 3]], { before: ["l10", "l11"], after: ["l13", "l14"] }),
      ]),
    );
    const [first, second] = rows as Extract<(typeof rows)[number], { kind: "match" }>[];
    expect(first!.before).toEqual(["l8", "l9"]);
    expect(first!.after).toEqual(["l11"]);
    expect(second!.before).toEqual([]);
    expect(second!.after).toEqual(["l13", "l14"]);
    expect(rowHeight(first!)).toBe(26 + 3 * 17);
  });

  it("highlights ranges relative to the preview's start, clipped to it", () => {
    const pieces = highlightPieces({
      line: 1,
      preview: "cdefgh",
      preview_start: 2,
      ranges: [
        [0, 4],
        [6, 20],
      ],
      before: [],
      after: [],
    });
    expect(pieces.map((p) => [p.text, p.hit])).toEqual([
      ["cd", true],
      ["ef", false],
      ["gh", true],
    ]);
  });
});

describe("replace", () => {
  const files = [
    file("/p/a", [
      row(1, [
        [0, 3],
        [8, 11],
      ]),
      row(2),
    ]),
    file("/p/b", [row(5)]),
  ];

  it("unticking one range keeps the line's others; unticking all of a file drops it", () => {
    const unticked = new Set([spotKey("/p/a", 1, 8), spotKey("/p/b", 5, 0)]);
    expect(buildTargets(files, unticked)).toEqual([
      {
        path: "/p/a",
        spots: [
          { line: 1, start: 0 },
          { line: 2, start: 0 },
        ],
      },
    ]);
  });

  it("takes files with unsaved changes out and says why when nothing is left", () => {
    const targets = buildTargets(files, new Set());
    expect(withoutUnsaved(targets, ["/p/b"])).toMatchObject({ skipped: ["/p/b"], refusal: null });
    expect(withoutUnsaved(targets, ["/p/a", "/p/b"]).refusal).toBe("Save 2 files first, then replace again.");
    expect(withoutUnsaved(targets.slice(1), ["/p/b"]).refusal).toBe("Save b first, then replace again.");
    expect(withoutUnsaved([], []).refusal).toBe("Nothing selected to replace.");
  });

  it.each([
    ["plain text", "colour", "colou?r", "X$1", { usePattern: false, caseSensitive: false }, "X$1"],
    [
      "a numbered group in braces",
      "foo-12",
      "(\\w+)-(\\d+)",
      "${2}:${1}",
      { usePattern: true, caseSensitive: false },
      "12:foo",
    ],
    ["a named group", "a=b", "(?<k>\\w)=(?<v>\\w)", "${v}=${k}", { usePattern: true, caseSensitive: false }, "b=a"],
    ["case-insensitive by default", "FOO", "foo", "bar", { usePattern: true, caseSensitive: false }, "bar"],
    ["a pattern the browser refuses", "x", "(", "raw", { usePattern: true, caseSensitive: true }, "raw"],
  ])("previews %s", (_name, matched, query, replacement, options, expected) => {
    expect(previewReplacement(matched, query, replacement, options)).toBe(expected);
  });

  it("words the confirmation and the outcomes with singular and plural", () => {
    expect(confirmText(1, 1, "x")).toBe("Replace 1 match in 1 file with x?");
    expect(confirmText(3, 2, "")).toBe("Replace 3 matches in 2 files with nothing (delete them)?");
    expect(
      replaceOutcomeLines(
        { undoId: "u", filesChanged: 2, replacements: 5, skipped: [{ path: "/p/c.txt", reason: "changed" }] },
        1,
      ),
    ).toEqual([
      "Replaced 5 matches in 2 files. Skipped 1 file with unsaved changes. Save, then replace again.",
      "c.txt: changed",
    ]);
    expect(undoOutcomeText({ restored: 1, skipped: [] })).toBe("Undone. Restored 1 file.");
    expect(
      undoOutcomeText({
        restored: 2,
        skipped: [
          { path: "a", reason: "r" },
          { path: "b", reason: "r" },
        ],
      }),
    ).toBe("Restored 2 files. 2 changed since and were left as is.");
  });
});

describe("status texts", () => {
  it.each([
    [{ query: "", searching: false }, "Skips ignored files, dependencies and build output"],
    [{ query: "x", searching: true }, "Searching… 7 files checked"],
    [{ query: "x", searching: false }, "No matches · 7 files checked"],
  ])("%j reads %s", (state, expected) => {
    const results = emptyResults();
    results.filesSearched = 7;
    expect(statusText({ ...state, results, includeIgnored: false, elapsedMs: null })).toBe(expected);
  });

  it("counts matches, files and names with the time", () => {
    const results = emptyResults();
    mergeBatch(
      results,
      batch({
        files: [
          file("/p/a", [
            row(1, [
              [0, 1],
              [2, 3],
            ]),
          ]),
        ],
        names: [{ path: "", relative: "a", score: 1 }],
      }),
    );
    expect(statusText({ query: "x", searching: false, results, includeIgnored: false, elapsedMs: 0.2 })).toBe(
      "2 matches in 1 file · 1 name · 1 ms",
    );
    expect(elapsedText(1530)).toBe("1.5 s");
  });

  it("suggests at most two ways to widen a search", () => {
    expect(nothingFoundHint({ ...DEFAULT_OPTIONS, caseSensitive: true, wholeWord: true }, ["/p"], [])).toBe(
      "Try to turn off Match case or turn off Whole word.",
    );
    expect(nothingFoundHint({ ...DEFAULT_OPTIONS, includeIgnored: true }, [], ["/p/x"])).toBe(
      "Try to stop skipping folders.",
    );
    expect(nothingFoundHint({ ...DEFAULT_OPTIONS, includeIgnored: true }, [], [])).toBeNull();
  });

  it("shows paths relative to the workspace with slashes", () => {
    expect(displayPath("/w/src/lib", "/w")).toBe("src/lib");
    expect(displayPath("C:\\w\\src", "C:\\w")).toBe("src");
    expect(displayPath("/elsewhere", "/w")).toBe("/elsewhere");
  });
});
