import { describe, expect, it } from "vitest";

import { parseBlame } from "./gitParsers";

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
