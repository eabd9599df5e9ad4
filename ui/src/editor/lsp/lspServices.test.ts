import type * as Monaco from "monaco-editor";
import { describe, expect, it, vi } from "vitest";
import { createLanguageServices } from "./lspServices";

type Marker = Pick<
  Monaco.editor.IMarker,
  "startLineNumber" | "startColumn" | "endLineNumber" | "endColumn" | "message" | "source"
>;

/** Just what the services read of Monaco: the registrations, a file's markers and ranges. */
function fakeMonaco(markers: Marker[]) {
  let hover: Monaco.languages.HoverProvider | null = null;
  const register = (selector: unknown, provider: object) => {
    if (selector === "*") hover = provider as Monaco.languages.HoverProvider;
    return { dispose: () => {} };
  };
  class Range {
    constructor(
      readonly startLineNumber: number,
      readonly startColumn: number,
      readonly endLineNumber: number,
      readonly endColumn: number,
    ) {}
    containsPosition({ lineNumber, column }: Monaco.IPosition) {
      if (lineNumber < this.startLineNumber || lineNumber > this.endLineNumber) return false;
      if (lineNumber === this.startLineNumber && column < this.startColumn) return false;
      return !(lineNumber === this.endLineNumber && column > this.endColumn);
    }
  }
  const monaco = {
    Range,
    Uri: { file: (path: string) => ({ scheme: "file", fsPath: path }) },
    MarkerSeverity: { Hint: 1, Info: 2, Warning: 4, Error: 8 },
    editor: {
      getModel: () => null,
      getModels: () => [],
      getModelMarkers: () => markers,
      registerEditorOpener: () => ({ dispose: () => {} }),
    },
    languages: {
      registerHoverProvider: register,
      registerDefinitionProvider: register,
      registerCompletionItemProvider: register,
      registerReferenceProvider: register,
      registerRenameProvider: register,
      registerDocumentFormattingEditProvider: register,
      registerDocumentRangeFormattingEditProvider: register,
    },
  };
  createLanguageServices(monaco as unknown as typeof Monaco, {
    openFileAt: vi.fn(),
    openModel: () => null,
    statusesChanged: vi.fn(),
  });
  return (path: string, lineNumber: number, column: number, scheme = "file") => {
    const model = { uri: { scheme, fsPath: path } } as Monaco.editor.ITextModel;
    const position = { lineNumber, column } as Monaco.Position;
    return hover!.provideHover(model, position, {} as Monaco.CancellationToken);
  };
}

const at = (line: number, start: number, end: number, message: string, source?: string): Marker => ({
  startLineNumber: line,
  startColumn: start,
  endLineNumber: line,
  endColumn: end,
  message,
  source,
});

describe("hover without a server answer", () => {
  const markers = [
    at(1, 3, 8, "Cannot find name 'total'.", "ts"),
    at(1, 1, 2, "Unused label.", "eslint"),
    { ...at(1, 1, 4, "Unreachable code."), endLineNumber: 2 },
    at(3, 1, 9, "Expected ';'.", "ts"),
  ];

  it.each<[string, string, number, number, string[] | null]>([
    [
      "a served file with no running server",
      "/w/src/sum.ts",
      1,
      5,
      ["**ts**: Cannot find name 'total'.", "**diagnostic**: Unreachable code."],
    ],
    ["a file no server takes", "/w/notes.txt", 3, 9, ["**ts**: Expected ';'."]],
    [
      "the first column of a marker",
      "/w/notes.txt",
      1,
      1,
      ["**eslint**: Unused label.", "**diagnostic**: Unreachable code."],
    ],
    ["no marker under the cursor", "/w/src/sum.ts", 3, 10, null],
  ])("%s lists the problems under the cursor with their source", async (_name, path, line, column, expected) => {
    const hover = await fakeMonaco(markers)(path, line, column);
    expect(hover ? hover.contents.map((part) => part.value) : null).toEqual(expected);
  });

  it("answers nothing outside files", async () => {
    expect(await fakeMonaco(markers)("/w/src/sum.ts", 1, 5, "inmemory")).toBeNull();
  });
});
