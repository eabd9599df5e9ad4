import { afterEach, describe, expect, it, vi } from "vitest";
import { analyseSource } from "./outline";
import { createOutlineSymbols, OUTLINE_DELAY_MS, toDocumentSymbols } from "./outlineSymbols";
import type { SourceAnalysis } from "./types";

afterEach(() => vi.useRealTimers());

const SymbolKind = { Class: 4, Method: 5, Function: 11, Variable: 12, Interface: 10, TypeParameter: 25 };
const monaco = { languages: { SymbolKind } } as never;

const SOURCE = [
  "interface Row { id: number }",
  "export class Store {",
  "  load() {",
  "    return 1;",
  "  }",
  "}",
  "const limit = 3;",
].join("\n");

/** A text model as far as the outline reads it. */
function fakeModel(text: string, language = "typescript") {
  let version = 1;
  let value = text;
  return {
    uri: { toString: () => "file:///p/a.ts", fsPath: "/p/a.ts" },
    getVersionId: () => version,
    getValue: () => value,
    getLanguageId: () => language,
    getLineMaxColumn: (line: number) => (value.split("\n")[line - 1] ?? "").length + 1,
    isDisposed: () => false,
    edit(next: string) {
      value = next;
      version += 1;
    },
  };
}

describe("the editor's symbol list from the outline", () => {
  it("turns the outline into nested document symbols with kinds and ranges", () => {
    const { symbols } = analyseSource("/p/a.ts", SOURCE, "typescript")!;
    const model = fakeModel(SOURCE);
    const shown = toDocumentSymbols(symbols, monaco, model.getLineMaxColumn);
    expect(
      shown.map((symbol) => [symbol.name, symbol.kind, symbol.range.startLineNumber, symbol.range.endLineNumber]),
    ).toEqual([
      ["Row", SymbolKind.Interface, 1, 1],
      ["Store", SymbolKind.Class, 2, 6],
      ["limit", SymbolKind.Variable, 7, 7],
    ]);
    expect(shown[0]!.children!.map((symbol) => [symbol.name, symbol.kind])).toEqual([["id", SymbolKind.Function]]);
    expect(shown[1]!.children!.map((symbol) => [symbol.name, symbol.kind])).toEqual([["load", SymbolKind.Method]]);
    expect(shown[1]!.range.endColumn).toBe(2);
  });

  it("asks 220 ms after the last change, at the next idle moment, and keeps the answer for that text", async () => {
    vi.useFakeTimers();
    const analyse = vi.fn(async (_kind: string, path: string, source: string, language: string) =>
      analyseSource(path, source, language),
    );
    const idle = vi.fn((run: () => void) => run());
    const outline = createOutlineSymbols(monaco, { analyse }, idle);
    const model = fakeModel(SOURCE);
    outline.changed(model as never);
    model.edit(`${SOURCE}\nconst more = 1;`);
    outline.changed(model as never);
    await vi.advanceTimersByTimeAsync(OUTLINE_DELAY_MS - 1);
    expect(analyse).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(idle).toHaveBeenCalledTimes(1);
    expect(analyse).toHaveBeenCalledTimes(1);
    expect(analyse.mock.calls[0]!.slice(0, 2)).toEqual(["symbols", "/p/a.ts"]);
    // The list opens from what was kept; a later edit asks again.
    const names = async () =>
      (await outline.provider.provideDocumentSymbols(model as never)).map((symbol) => symbol.name);
    expect(await names()).toEqual(["Row", "Store", "limit", "more"]);
    expect(analyse).toHaveBeenCalledTimes(1);
    model.edit(SOURCE);
    expect(await names()).toEqual(["Row", "Store", "limit"]);
    expect(analyse).toHaveBeenCalledTimes(2);
  });

  it("joins a question on its way for the same text: an open list gets its symbols", async () => {
    vi.useFakeTimers();
    // As the worker's client: a newer question of the kind answers the one still waiting with nothing.
    const waiting: ((answer: boolean) => void)[] = [];
    const analyse = vi.fn(
      (_kind: string, path: string, source: string, language: string) =>
        new Promise<SourceAnalysis | null>((resolve) => {
          waiting.splice(0).forEach((answer) => answer(false));
          waiting.push((answer) => resolve(answer ? analyseSource(path, source, language) : null));
        }),
    );
    const outline = createOutlineSymbols(monaco, { analyse }, (run) => run());
    const model = fakeModel(SOURCE);
    // The list opens while the worker is still busy; the file's own question comes after.
    const listed = outline.provider.provideDocumentSymbols(model as never);
    outline.changed(model as never);
    await vi.advanceTimersByTimeAsync(OUTLINE_DELAY_MS);
    waiting.splice(0).forEach((answer) => answer(true));
    expect((await listed).map((symbol) => symbol.name)).toEqual(["Row", "Store", "limit"]);
    expect(analyse).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a language other than script", fakeModel(SOURCE, "python"), true],
    ["a failed analysis", fakeModel(SOURCE), false],
  ])("asks nothing, or lists nothing, for %s", async (_, model, other) => {
    vi.useFakeTimers();
    const analyse = vi.fn(async () => null);
    const outline = createOutlineSymbols(monaco, { analyse }, (run) => run());
    outline.changed(model as never);
    await vi.advanceTimersByTimeAsync(OUTLINE_DELAY_MS);
    expect(analyse).toHaveBeenCalledTimes(other ? 0 : 1);
    if (!other) expect(await outline.provider.provideDocumentSymbols(model as never)).toEqual([]);
  });
});
