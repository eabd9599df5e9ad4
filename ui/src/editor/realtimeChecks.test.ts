import { describe, expect, it, vi } from "vitest";
import { isProblem, problemsOf, sameProblems } from "./problemsStore";
import {
  capMarkers,
  jsonErrorOffset,
  jsonMarkers,
  pythonMarkers,
  tomlMarkers,
  yamlMarkers,
  type CheckMarker,
} from "./realtimeChecks";

const brief = (markers: CheckMarker[]) =>
  markers.map((m) => [m.message, m.level, m.startLineNumber, m.startColumn, m.endLineNumber, m.endColumn]);

describe("JSON check", () => {
  it("marks the place the parser names, and nothing for empty or valid text", () => {
    expect(jsonMarkers("")).toEqual([]);
    expect(jsonMarkers("  \n")).toEqual([]);
    expect(jsonMarkers('{"a": [1, 2]}')).toEqual([]);
    const [trailing] = jsonMarkers('{\n  "a": 1,\n}');
    expect(trailing).toMatchObject({ level: "error", source: "JSON syntax", startLineNumber: 3, startColumn: 1 });
    expect(trailing!.endColumn).toBe(trailing!.startColumn + 1);
  });

  // WebKit's parser names no place ("JSON Parse error: Property name must be a string literal"):
  // the place is found in the text, whichever engine's message comes.
  it.each([
    ['{\n  "a": 1,\n}', 3, 1],
    ["[1, 2,\n]", 2, 1],
    ['{"a" 1}', 1, 6],
    ['{\n "a": tru }', 2, 7],
    ['{"a": "x\ny"}', 1, 9],
    ['{"a": "\\q"}', 1, 8],
    ['{"a": 1} x', 1, 10],
    ['{"a": [1, 2', 1, 12],
    ["[01]", 1, 3],
  ])("marks %j at line %i, column %i with a message that names no place", (text, line, column) => {
    const parse = vi.spyOn(JSON, "parse").mockImplementation(() => {
      throw new SyntaxError("JSON Parse error: Unexpected token");
    });
    try {
      expect(jsonMarkers(text)).toMatchObject([{ startLineNumber: line, startColumn: column }]);
    } finally {
      parse.mockRestore();
    }
  });

  it("finds no place in text that parses, however deep", () => {
    const deep = "[".repeat(100000) + "]".repeat(100000);
    for (const text of [deep, '{"a": [true, false, null, -1.5e3, "\\u00e9\\n"], "b": {}}', ' "x" ', "0"])
      expect(jsonErrorOffset(text)).toBe(-1);
  });
});

describe("YAML check", () => {
  it.each([
    ["items: [1, 2\n", [['Unclosed "[".', "error", 1, 8, 1, 9]]],
    ["items: 1]\n", [['Unexpected closing "]".', "error", 1, 9, 1, 10]]],
    ["a: { b: 1 ]\n", [['Unexpected closing "]".', "error", 1, 11, 1, 12]]],
    ["a: \"[not a list\"\nb: '{' # ]\n", []],
    ["\tkey: 1\n", [["YAML indentation must use spaces, not tabs.", "error", 1, 1, 1, 1]]],
    ["parent:\nother: 1\n", [["This YAML key has no indented value below it.", "warning", 1, 1, 1, 8]]],
    ["parent:\n  child: 1\n", []],
    ["list: [\n  1,\n  2\n]\n", []],
  ])("%j", (text, expected) => {
    expect(brief(yamlMarkers(text))).toEqual(expected);
  });
});

describe("TOML check", () => {
  it.each([
    ['[tool.poetry]\nname = "x"\n[[bin.entry-point]]\n# note\n', []],
    ["[tool poetry]\n", [["Invalid TOML table header.", "error", 1, 1, 1, 14]]],
    ["just words\n", [["Expected a TOML key/value pair.", "error", 1, 1, 1, 11]]],
    ['name = "open\n', [["Unterminated string literal.", "error", 1, 8, 1, 13]]],
    ['name = "say \\"hi\\""\n', []],
  ])("%j", (text, expected) => {
    expect(brief(tomlMarkers(text))).toEqual(expected);
  });
});

describe("markers to problems", () => {
  it("maps Python answers and covers at least one character", () => {
    expect(
      brief(pythonMarkers([{ message: "'(' was never closed", line: 1, column: 6, end_line: 1, end_column: 6 }])),
    ).toEqual([["'(' was never closed", "error", 1, 6, 1, 7]]);
  });

  it("puts a Python marker under its character on a line with emoji (columns in characters there)", () => {
    const text = 'ok = 1\r\nx = "😀😀" + )\n';
    const [unmatched] = pythonMarkers(
      [{ message: "unmatched ')'", line: 2, column: 12, end_line: 2, end_column: 13 }],
      text,
    );
    expect([unmatched!.startColumn, unmatched!.endColumn]).toEqual([14, 15]);
    expect(text.split("\r\n")[1]!.charAt(unmatched!.startColumn - 1)).toBe(")");
  });

  it("keeps 300 markers and notes the rest", () => {
    const many = Array.from(
      { length: 450 },
      (_, index) =>
        pythonMarkers([{ message: `m${index}`, line: index + 1, column: 1, end_line: index + 1, end_column: 2 }])[0]!,
    );
    const capped = capMarkers(many);
    expect(capped).toHaveLength(301);
    expect(capped[300]).toMatchObject({
      level: "info",
      message: "150 additional diagnostics are hidden to keep the editor responsive.",
      source: "Tovrane",
    });
    const problems = problemsOf(
      "/p/a.py",
      capped.map((m) => ({ ...m, severity: m.level === "error" ? 8 : 2 })),
    );
    expect(problems).toHaveLength(301);
    expect(problems[300]!.severity).toBe("info");
  });

  it("lists a problem several owners report at one place once, at its highest severity", () => {
    const at = (message: string, severity: number, source: string, line = 3, column = 1) => ({
      message,
      severity,
      startLineNumber: line,
      startColumn: column,
      source,
      code: "1005",
    });
    const problems = problemsOf("/p/a.ts", [
      at("'}' expected.", 8, "ts"),
      at("'}' expected.", 8, "TypeScript syntax"),
      at("'}'  expected.", 8, "typescript"),
      at("Unused 'x'.", 4, "ts", 2),
      at("Unused 'x'.", 8, "typescript", 2),
      at("'}' expected.", 8, "ts", 4),
      at("';' expected.", 8, "ts"),
    ]);
    expect(problems.map((p) => [p.line, p.message, p.severity, p.source])).toEqual([
      [3, "'}' expected.", "error", "ts"],
      [2, "Unused 'x'.", "error", "typescript"],
      [4, "'}' expected.", "error", "ts"],
      [3, "';' expected.", "error", "ts"],
    ]);
    // The end of a text of two lines of 9 characters, named as the server and the editor name it.
    const ends = problemsOf(
      "/p/a.ts",
      [at("'}' expected.", 8, "ts", 3, 1), at("'}' expected.", 8, "typescript", 2, 11)],
      (line, column) => (line - 1) * 10 + column - 1,
    );
    expect(ends.map((p) => [p.line, p.column, p.source])).toEqual([[3, 1, "ts"]]);
  });

  it("keeps notices about missing servers out of the list", () => {
    expect(isProblem("Python language server is not available.", "lsp")).toBe(false);
    expect(isProblem("No language server for this file", undefined)).toBe(false);
    expect(isProblem("JSON diagnostics will use editor fallback checks", "x")).toBe(false);
    expect(isProblem("unexpected token", "editor-fallback")).toBe(false);
    expect(isProblem("  ", "x")).toBe(false);
    expect(isProblem("Cannot find name 'x'.", "ts")).toBe(true);
  });

  it("maps severities, codes and the default source, and compares lists field by field", () => {
    const problems = problemsOf("/p/a.ts", [
      { message: "bad", severity: 8, startLineNumber: 2, startColumn: 3, code: { value: "2322" } },
      { message: "meh", severity: 4, startLineNumber: 1, startColumn: 1, code: "W1", source: "lint" },
      { message: "fyi", severity: 1, startLineNumber: 1, startColumn: 1 },
    ]);
    expect(problems).toEqual([
      { message: "bad", severity: "error", line: 2, column: 3, code: "2322", source: "monaco", file: "/p/a.ts" },
      { message: "meh", severity: "warning", line: 1, column: 1, code: "W1", source: "lint", file: "/p/a.ts" },
      { message: "fyi", severity: "info", line: 1, column: 1, source: "monaco", file: "/p/a.ts" },
    ]);
    expect(
      sameProblems(
        problems,
        problems.map((p) => ({ ...p })),
      ),
    ).toBe(true);
    expect(sameProblems(problems, [{ ...problems[0]!, line: 9 }, ...problems.slice(1)])).toBe(false);
  });
});
