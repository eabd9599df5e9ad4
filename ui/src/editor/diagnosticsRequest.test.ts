import { describe, expect, it } from "vitest";
import { fixOffer, fixRequestText, type FileDiagnostic } from "./diagnosticsRequest";

const error = (line: number, column: number, message: string): FileDiagnostic => ({
  line,
  column,
  severity: "error",
  message,
});
const warning = (line: number, column: number, message: string): FileDiagnostic => ({
  line,
  column,
  severity: "warning",
  message,
});

const CLOSING =
  "Please read the current file content, identify the root cause of each error, and fix them all. " +
  "Make the changes in the file with your file tools (replace_in_file for targeted edits, write_file to rewrite it).";

describe("the fix-with-AI offer", () => {
  it.each([
    ["no problems", [], null],
    ["one error", [error(1, 1, "a")], { label: "1 error - fix with AI", title: "Ask AI to fix these errors" }],
    [
      "two errors",
      [error(1, 1, "a"), error(2, 1, "b")],
      { label: "2 errors - fix with AI", title: "Ask AI to fix these errors" },
    ],
    [
      "errors beside warnings count the errors",
      [warning(1, 1, "w"), error(2, 1, "e"), warning(3, 1, "w")],
      { label: "1 error - fix with AI", title: "Ask AI to fix these errors" },
    ],
    ["one warning", [warning(4, 2, "w")], { label: "1 warning - fix with AI", title: "Ask AI to fix these warnings" }],
    [
      "three warnings",
      [warning(1, 1, "a"), warning(2, 1, "b"), warning(3, 1, "c")],
      { label: "3 warnings - fix with AI", title: "Ask AI to fix these warnings" },
    ],
  ])("%s", (_name, diagnostics, expected) => {
    expect(fixOffer(diagnostics)).toEqual(expected);
  });
});

describe("the fix request text", () => {
  it.each([
    [
      "errors only",
      [error(3, 7, "Type 'string' is not assignable to type 'number'.")],
      ["  Line 3, Col 7 [ERROR]: Type 'string' is not assignable to type 'number'."],
    ],
    [
      "warnings only",
      [warning(1, 10, "'x' is declared but its value is never read.")],
      ["  Line 1, Col 10 [WARNING]: 'x' is declared but its value is never read."],
    ],
    [
      "mixed, in file order whatever order they came in",
      [warning(9, 1, "unused"), error(2, 5, "missing name"), error(2, 1, "bad start")],
      [
        "  Line 2, Col 1 [ERROR]: bad start",
        "  Line 2, Col 5 [ERROR]: missing name",
        "  Line 9, Col 1 [WARNING]: unused",
      ],
    ],
    [
      "a chained compiler message stays on its line",
      [error(5, 2, "Argument of type 'A' is not assignable.\n  Property 'b' is missing in type 'A'.")],
      ["  Line 5, Col 2 [ERROR]: Argument of type 'A' is not assignable. Property 'b' is missing in type 'A'."],
    ],
  ])("%s", (_name, diagnostics, lines) => {
    expect(fixRequestText("src/app.ts", diagnostics)).toBe(
      ["I have the following TypeScript/compiler errors in src/app.ts:", "", "```", ...lines, "```", "", CLOSING].join(
        "\n",
      ),
    );
  });

  it("fences messages that hold backticks with a longer fence", () => {
    const text = fixRequestText("notes.md", [error(1, 1, "Unexpected ``` here")]);
    const lines = text.split("\n");
    expect(lines[2]).toBe("````");
    expect(lines[4]).toBe("````");
  });
});
