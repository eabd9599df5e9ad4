import { describe, expect, it } from "vitest";

import { parseBlame, parsePorcelainStatus, parseStatusRecords } from "./gitParsers";

const hash = "a".repeat(40);
const porcelain = (authorTime: string) =>
  [`${hash} 1 1 1`, "author Ada", `author-time ${authorTime}`, "summary First", "\tline one", ""].join("\n");

describe("parseBlame", () => {
  it.each([
    ["an ordinary time", "1700000000", "2023-11-14"],
    ["the epoch", "0", "1970-01-01"],
    ["a time past any date", "99999999999999", "unknown"],
    ["a time past year 9999", "300000000000", "unknown"],
  ])("reads %s", (_label, authorTime, date) => {
    expect(parseBlame(porcelain(authorTime))).toEqual([
      { hash, author: "Ada", date, summary: "First", originalLine: 1, finalLine: 1, content: "line one" },
    ]);
  });
});

describe("status records", () => {
  // Both sides changed, a staged rename (old path after it) and an untracked file.
  const output = "MM both.txt\0R  new.txt\0old.txt\0?? odd name.txt\0";

  it("gives one record per path, with a rename's old path", () => {
    expect(parseStatusRecords(output)).toEqual([
      { path: "both.txt", indexStatus: "M", worktreeStatus: "M" },
      { path: "new.txt", originalPath: "old.txt", indexStatus: "R", worktreeStatus: " " },
      { path: "odd name.txt", indexStatus: "?", worktreeStatus: "?" },
    ]);
  });

  it("gives one entry per changed side", () => {
    expect(parsePorcelainStatus(output).map((entry) => [entry.path, entry.status, entry.staged])).toEqual([
      ["both.txt", "modified", true],
      ["both.txt", "modified", false],
      ["new.txt", "renamed", true],
      ["odd name.txt", "untracked", false],
    ]);
  });
});
