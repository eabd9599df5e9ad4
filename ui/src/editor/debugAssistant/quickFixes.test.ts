import { describe, expect, it } from "vitest";
import { offersQuickFix, quickFixDraft, quickFixTitle, type MarkerLike } from "./quickFixes";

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
});
