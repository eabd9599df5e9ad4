import { describe, expect, it } from "vitest";
import {
  cachedRemainder,
  cleanSuggestion,
  durationText,
  hasEnoughText,
  isMultiline,
  suffixAllowsSuggestion,
  type CleanInput,
} from "./suggestionText";

const input = (answer: string, extra: Partial<CleanInput> = {}): CleanInput => ({
  answer,
  prefix: "function add(a, b) {\n  return ",
  linePrefix: "  return ",
  lineSuffix: "",
  maxLines: 12,
  multiline: true,
  ...extra,
});

describe("when a suggestion may be asked for", () => {
  it.each([
    ["", true],
    ["  ", true],
    [");", true],
    ['"]} ,', true],
    ["abc", false],
    ["x)", false],
  ])("line suffix %j allows: %s", (suffix, allowed) => expect(suffixAllowsSuggestion(suffix)).toBe(allowed));

  it.each([
    ["", true],
    ["    ", true],
    ["function f() {", true],
    ["const x = (a) => ", true],
    ["case 1:  ", true],
    ["const x = fo", false],
  ])("line prefix %j spans lines: %s", (prefix, multi) => expect(isMultiline(prefix)).toBe(multi));

  it("needs 4 non-blank characters", () => {
    expect(hasEnoughText("a b\n c")).toBe(false);
    expect(hasEnoughText("ab\ncd")).toBe(true);
  });

  it.each([
    [4, "0 ms"],
    [346, "350 ms"],
    [994, "990 ms"],
    [996, "1.0 s"],
    [1540, "1.5 s"],
  ])("%d ms reads %s", (ms, text) => expect(durationText(ms)).toBe(text));
});

describe("cleaning an answer", () => {
  it.each<[string, string, Partial<CleanInput>, ReturnType<typeof cleanSuggestion>]>([
    [
      "JSON edit",
      '{"insertText":"a + b;","replaceBefore":0,"replaceAfter":0}',
      {},
      { insertText: "a + b;", replaceBefore: 0, replaceAfter: 0 },
    ],
    [
      "fenced JSON edit with label",
      '```json\nJSON EDIT: {"insertText":"a+b","replaceBefore":2.7,"replaceAfter":5000}\n```',
      {},
      { insertText: "a+b", replaceBefore: 2, replaceAfter: 2400 },
    ],
    ["quoted string", '"a\\n+ b"', {}, { insertText: "a\n+ b", replaceBefore: 0, replaceAfter: 0 }],
    [
      "fence and label",
      "```js\nINSERTION: a + b;\n```",
      {},
      { insertText: "a + b;", replaceBefore: 0, replaceAfter: 0 },
    ],
    ["repeated line prefix", "  return a + b;", {}, { insertText: "a + b;", replaceBefore: 0, replaceAfter: 0 }],
    ["overlap with the line prefix", "rn a + b;", {}, { insertText: "a + b;", replaceBefore: 0, replaceAfter: 0 }],
    [
      "suffix ) dropped when unbalanced",
      "b, c));",
      { linePrefix: "f(a, ", prefix: "f(a, ", lineSuffix: ")" },
      { insertText: "b, c));", replaceBefore: 0, replaceAfter: 0 },
    ],
    [
      "suffix ) dropped when more closers",
      "b, c)",
      { linePrefix: "f(g(a, ", prefix: "f(g(a, ", lineSuffix: ")" },
      { insertText: "b, c", replaceBefore: 0, replaceAfter: 0 },
    ],
    [
      "suffix ) kept when balanced",
      "h(b)",
      { linePrefix: "f(a, ", prefix: "f(a, ", lineSuffix: ")" },
      { insertText: "h(b)", replaceBefore: 0, replaceAfter: 0 },
    ],
    [
      "one line unless multi-line",
      "a\nb\nc",
      { multiline: false },
      { insertText: "a", replaceBefore: 0, replaceAfter: 0 },
    ],
    ["max lines", "a\nb\nc", { maxLines: 2 }, { insertText: "a\nb", replaceBefore: 0, replaceAfter: 0 }],
    ["blank is nothing", "```\n \n```", {}, null],
  ])("%s", (_name, answer, extra, expected) => expect(cleanSuggestion(input(answer, extra))).toEqual(expected));

  it("keeps at most 1,200 characters", () => {
    expect(cleanSuggestion(input("x".repeat(5000)))?.insertText).toHaveLength(1200);
  });
});

describe("the cache of typed-along suggestions", () => {
  const text = "const total = ";
  const entry = {
    uri: "file:///a.ts",
    offset: text.length,
    anchor: text,
    lineSuffix: "",
    insertText: "price * count;",
  };
  it.each<[string, string, number, string, string | null]>([
    ["typed two letters", text + "pr", text.length + 2, "", "ice * count;"],
    ["at the start", text, text.length, "", "price * count;"],
    ["typed something else", text + "qu", text.length + 2, "", null],
    ["anchor changed", "let total = pr", 14, "", null],
    ["another line suffix", text + "pr", text.length + 2, ")", null],
    ["typed it all", text + "price * count;", text.length + 14, "", null],
  ])("%s", (_name, now, cursor, suffix, expected) =>
    expect(cachedRemainder([entry], "file:///a.ts", now, cursor, suffix)).toBe(expected),
  );
});
