import { describe, expect, it } from "vitest";
import { offersQuickFix, problemsDraft, quickFixDraft, quickFixTitle, type MarkerLike } from "./quickFixes";

const marker = (over: Partial<MarkerLike>): MarkerLike => ({
  message: "'}' expected.",
  startLineNumber: 12,
  startColumn: 3,
  ...over,
});

describe("the debug assistant's quick fixes", () => {
  it.each([
    ["'}' expected.", `DDA: Try deterministic fix for "'}' expected."`],
    ["  Unexpected\n\t token   here ", 'DDA: Try deterministic fix for "Unexpected token here"'],
    ["x".repeat(72), `DDA: Try deterministic fix for "${"x".repeat(72)}"`],
    ["y".repeat(73), `DDA: Try deterministic fix for "${"y".repeat(69)}..."`],
    [" \n ", "DDA: Try deterministic quick fix"],
  ])("titles %j", (message, title) => {
    expect(quickFixTitle(message)).toBe(title);
  });

  it.each([
    ["source and code", marker({ source: "ts", code: "1005" }), "/p/src/a.ts:12:3 - TS 1005: '}' expected."],
    [
      "a code with a link",
      marker({ source: "eslint", code: { value: "no-undef" } }),
      "/p/src/a.ts:12:3 - ESLINT no-undef: '}' expected.",
    ],
    ["no source", marker({}), "/p/src/a.ts:12:3 - ERROR: '}' expected."],
    ["a blank message", marker({ message: " ", source: " " }), "/p/src/a.ts:12:3 - ERROR: Diagnostic reported"],
  ])("drafts %s", (_name, input, errorText) => {
    expect(quickFixDraft("/p/src/a.ts", input)).toEqual({ errorText, failingFile: "/p/src/a.ts", failingLine: 12 });
  });

  it("offers a fix only for markers with a message and a start line", () => {
    expect([marker({}), marker({ message: "" }), marker({ startLineNumber: 0 })].map(offersQuickFix)).toEqual([
      true,
      false,
      false,
    ]);
  });

  it("drafts the Problems tab's problems with the first error's file and line leading", () => {
    const warning = { file: "/p/a.ts", line: 2, column: 1, message: "unused", source: "ts", severity: "warning" };
    const trailing = {
      file: "/p/config.json",
      line: 3,
      column: 9,
      message: "Trailing comma",
      source: "json",
      code: 519,
      severity: "error",
    };
    const missing = {
      file: "/p/b.ts",
      line: 7,
      column: 4,
      message: `Property 'usrName' does not exist on type 'typeof import("./user")'.`,
      source: "",
      severity: "error",
    };
    expect(problemsDraft([warning, trailing])).toEqual({
      errorText: "/p/config.json:3:9 - JSON 519: Trailing comma\n/p/a.ts:2:1 - TS: unused",
      failingFile: "/p/config.json",
      failingLine: 3,
    });
    expect(problemsDraft([warning])).toMatchObject({ failingFile: "/p/a.ts", failingLine: 2 });
    expect(problemsDraft([missing, trailing])).toMatchObject({
      failingFile: "/p/b.ts",
      failingLine: 7,
      badSymbol: "usrName",
      sourceModule: "./user",
    });
    expect(problemsDraft([])).toEqual({ errorText: "" });
  });
});
