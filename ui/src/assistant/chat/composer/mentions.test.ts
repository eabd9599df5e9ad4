import { describe, expect, it } from "vitest";
import { insertMentions, mentionQueryAt, mentionText } from "./mentions";

describe("composer mentions", () => {
  it.each([
    ["@", 1, { start: 0, query: "" }],
    ["see @src/ma", 11, { start: 4, query: "src/ma" }],
    ["see @src/ma and", 11, { start: 4, query: "src/ma" }],
    ["line\n@app", 9, { start: 5, query: "app" }],
    // An address or a word with "@" inside is no mention.
    ["mail me@host", 12, null],
    // A blank between the "@" and the caret ends the word.
    ["@src main", 9, null],
    ["no at sign", 5, null],
    // The caret before the "@" is outside the word.
    ["x @abc", 1, null],
  ])("finds the word typed in %j at %i", (text, caret, expected) => {
    expect(mentionQueryAt(text, caret)).toEqual(expected);
  });

  it.each([
    [{ path: "/p/src/main.ts", isDir: false }, "/p", "@src/main.ts"],
    [{ path: "/p/src", isDir: true }, "/p", "@src/"],
    [{ path: "/p/my notes.md", isDir: false }, "/p", '@"my notes.md"'],
    [{ path: "/elsewhere/a.txt", isDir: false }, "/p", "@/elsewhere/a.txt"],
    [{ path: "/p/a.txt", isDir: false }, null, "@/p/a.txt"],
    [{ path: "C:\\p\\src\\a.ts", isDir: false }, "C:\\p", "@src/a.ts"],
  ])("writes %j below %j as %s", (target, project, expected) => {
    expect(mentionText(target, project)).toBe(expected);
  });

  it.each([
    // The typed word is replaced and a blank follows.
    ["see @sr", 4, 7, ["@src/"], "see @src/ ", 10],
    // Text after the caret keeps its own blank.
    ["see @sr now", 4, 7, ["@src/"], "see @src/ now", 9],
    // Dropped at the end of a word: set apart by a blank; several in a row.
    ["look at", 7, 7, ["@a.ts", "@b/"], "look at @a.ts @b/ ", 18],
    ["", 0, 0, ["@a.ts"], "@a.ts ", 6],
  ])("puts mentions into %j", (text, from, to, mentions, expected, caret) => {
    expect(insertMentions(text, from, to, mentions)).toEqual({ text: expected, caret });
  });
});
