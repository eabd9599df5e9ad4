import { describe, expect, it } from "vitest";
import { changeHunk, codeWindow, nextEditUserText, qualifies, readPrediction } from "./nextEditText";

const BEFORE = ["const count = 1;", "log(count);", "send(count);"].join("\n");
const AFTER = ["const total = 1;", "log(count);", "send(count);"].join("\n");

describe("the change since the last attempt", () => {
  it("is the lines between the common head and tail", () => {
    expect(changeHunk(BEFORE, AFTER)).toEqual({
      startLine: 1,
      removed: ["const count = 1;"],
      added: ["const total = 1;"],
    });
  });

  it.each<[string, string, string, boolean]>([
    ["a rename", BEFORE, AFTER, true],
    ["nothing", BEFORE, BEFORE, false],
    ["new lines only", "a\nb", "a\nx\nb", false],
    ["indentation only", "a\n  b\nc", "a\n    b\nc", false],
    ["more than 20 lines", Array(22).fill("x").join("\n"), Array(22).fill("y").join("\n"), false],
  ])("%s qualifies: %s", (_name, before, after, expected) =>
    expect(qualifies(before, after, changeHunk(before, after))).toBe(expected),
  );
});

describe("the prompt", () => {
  it("tells the file, the change and the numbered code", () => {
    const lines = AFTER.split("\n");
    expect(nextEditUserText("/w/a.ts", "typescript", changeHunk(BEFORE, AFTER), lines, codeWindow(1, 3))).toBe(
      [
        "File: /w/a.ts",
        "Language: typescript",
        "",
        "RECENT CHANGE (at line 1):",
        "- const count = 1;",
        "+ const total = 1;",
        "",
        "CODE:",
        "1: const total = 1;",
        "2: log(count);",
        "3: send(count);",
      ].join("\n"),
    );
  });

  it("keeps 40 lines each side of the cursor", () => {
    expect(codeWindow(100, 500)).toEqual({ first: 60, last: 140 });
    expect(codeWindow(3, 10)).toEqual({ first: 1, last: 10 });
  });
});

describe("reading the answer", () => {
  const lines = AFTER.split("\n");
  const hunk = changeHunk(BEFORE, AFTER);
  const window = codeWindow(1, 3);
  it.each<[string, string, ReturnType<typeof readPrediction>]>([
    [
      "exact line",
      '{"line":2,"find":"count","replace":"total"}',
      { line: 2, startColumn: 5, endColumn: 10, find: "count", replace: "total" },
    ],
    [
      "fenced, with words around",
      'Sure:\n```json\n{"line":3,"find":"count","replace":"total"}\n```',
      { line: 3, startColumn: 6, endColumn: 11, find: "count", replace: "total" },
    ],
    [
      "line off by one",
      '{"line":1,"find":"log(count)","replace":"log(total)"}',
      { line: 2, startColumn: 1, endColumn: 11, find: "log(count)", replace: "log(total)" },
    ],
    ["none", '{"none":true}', null],
    ["not JSON", "change line 2", null],
    ["find equals replace", '{"line":2,"find":"count","replace":"count"}', null],
    ["line not an integer", '{"line":"2","find":"count","replace":"total"}', null],
    ["text not there", '{"line":2,"find":"amount","replace":"total"}', null],
    ["undoing the change", '{"line":1,"find":"total","replace":"count"}', null],
  ])("%s", (_name, answer, expected) => expect(readPrediction(answer, lines, window, hunk)).toEqual(expected));
});
