import { describe, expect, it } from "vitest";
import { completionKind, completionsOf, resolvedParts } from "./lspCompletion";

// The editor's own numbering of kinds, as the editor library defines it.
const Kind = {
  Method: 0,
  Function: 1,
  Constructor: 2,
  Field: 3,
  Variable: 4,
  Class: 5,
  Struct: 6,
  Interface: 7,
  Module: 8,
  Property: 9,
  Event: 10,
  Operator: 11,
  Unit: 12,
  Value: 13,
  Constant: 14,
  Enum: 15,
  EnumMember: 16,
  Keyword: 17,
  Text: 18,
  Color: 19,
  File: 20,
  Reference: 21,
  Customcolor: 22,
  Folder: 23,
  TypeParameter: 24,
  User: 25,
  Issue: 26,
  Snippet: 27,
};
const monaco = {
  languages: { CompletionItemKind: Kind, CompletionItemInsertTextRule: { InsertAsSnippet: 4 } },
} as never;
const word = { startLineNumber: 3, startColumn: 5, endLineNumber: 3, endColumn: 8 };

describe("completions from a language server", () => {
  it.each([
    [1, "Text"],
    [2, "Method"],
    [3, "Function"],
    [6, "Variable"],
    [9, "Module"],
    [14, "Keyword"],
    [20, "EnumMember"],
    [25, "TypeParameter"],
    [undefined, "Text"],
    [99, "Text"],
  ] as const)("the protocol's kind %s is the editor's %s", (kind, name) => {
    expect(completionKind(Kind as never, kind)).toBe(Kind[name]);
  });

  it.each([
    ["a bare list", [{ label: "double", kind: 3 }], false],
    ["a list that may grow", { isIncomplete: true, items: [{ label: "double", kind: 3 }] }, true],
  ])("reads %s", (_name, answer, incomplete) => {
    expect(completionsOf(monaco, answer, word)).toEqual({
      suggestions: [{ label: "double", kind: Kind.Function, insertText: "double", range: word }],
      incomplete,
    });
  });

  it("takes the item's own edit, text, documentation and extra edits, and skips items without a label", () => {
    const answer = {
      items: [
        {
          label: { label: "greetingFromA" },
          kind: 6,
          detail: "const greetingFromA: string",
          documentation: { kind: "markdown", value: "**Hello**" },
          sortText: "0",
          textEdit: {
            replace: { start: { line: 0, character: 9 }, end: { line: 0, character: 12 } },
            insert: { start: { line: 0, character: 9 }, end: { line: 0, character: 11 } },
            newText: "greetingFromA",
          },
          additionalTextEdits: [
            { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, newText: "import x;\n" },
          ],
        },
        { label: "log", insertText: "log($1)", insertTextFormat: 2, documentation: "Writes a line." },
        { label: "" },
        { kind: 3 },
      ],
    };
    expect(completionsOf(monaco, answer, word).suggestions).toEqual([
      {
        label: "greetingFromA",
        kind: Kind.Variable,
        insertText: "greetingFromA",
        range: { startLineNumber: 1, startColumn: 10, endLineNumber: 1, endColumn: 13 },
        detail: "const greetingFromA: string",
        documentation: { value: "**Hello**" },
        sortText: "0",
        additionalTextEdits: [
          { range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 }, text: "import x;\n" },
        ],
      },
      {
        label: "log",
        kind: Kind.Text,
        insertText: "log($1)",
        range: word,
        insertTextRules: 4,
        documentation: "Writes a line.",
      },
    ]);
    expect(completionsOf(monaco, null, word)).toEqual({ suggestions: [], incomplete: false });
  });

  it("keeps each suggestion's server item for resolving, and takes the import the resolved item adds", () => {
    const item = { label: "greetingFromA", kind: 6, data: { file: "/p/src/a.ts", entryNames: ["greetingFromA"] } };
    const kept: unknown[] = [];
    const [suggestion] = completionsOf(monaco, [item], word, (shown, origin) => kept.push([shown, origin])).suggestions;
    expect(kept).toEqual([[suggestion, item]]);
    // Nothing to add before resolving: the editor then resolves the item when it is accepted.
    expect(suggestion).not.toHaveProperty("additionalTextEdits");

    const resolved = {
      ...item,
      detail: 'Add import from "./a"',
      documentation: { kind: "plaintext", value: "const greetingFromA: string" },
      additionalTextEdits: [
        {
          range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } },
          newText: 'import { greetingFromA } from "./a";\n',
        },
      ],
    };
    expect(resolvedParts(resolved)).toEqual({
      detail: 'Add import from "./a"',
      documentation: "const greetingFromA: string",
      additionalTextEdits: [
        {
          range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 },
          text: 'import { greetingFromA } from "./a";\n',
        },
      ],
    });
    expect(resolvedParts(item)).toEqual({});
    expect(resolvedParts(null)).toEqual({});
  });
});
