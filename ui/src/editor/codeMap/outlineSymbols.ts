// The editor's symbol list ("Go to Symbol in Editor…") for script files, from
// the source-analysis worker's outline. It is asked 220 ms after the last
// change and then at the next idle moment, and kept for that text version,
// so the list opens at once on a file that has not changed since.

import type * as Monaco from "monaco-editor";
import type { AnalysisKind } from "./clients";
import type { OutlineSymbol, SourceAnalysis } from "./types";

export const OUTLINE_DELAY_MS = 220;
export const OUTLINE_LANGUAGES = ["typescript", "javascript", "typescriptreact", "javascriptreact"];

type MonacoApi = typeof Monaco;
type Model = Monaco.editor.ITextModel;

export interface Analyser {
  analyse(kind: AnalysisKind, path: string, source: string, language: string): Promise<SourceAnalysis | null>;
}

const KINDS = {
  class: "Class",
  interface: "Interface",
  type: "TypeParameter",
  function: "Function",
  variable: "Variable",
  method: "Method",
} as const;

/** The outline as the editor's document symbols. */
export function toDocumentSymbols(
  symbols: readonly OutlineSymbol[],
  monaco: Pick<MonacoApi, "languages">,
  lineEnd: (line: number) => number,
): Monaco.languages.DocumentSymbol[] {
  return symbols.map((symbol) => {
    const endLine = Math.max(symbol.line, symbol.endLine);
    return {
      name: symbol.name,
      detail: "",
      kind: monaco.languages.SymbolKind[KINDS[symbol.kind]],
      tags: [],
      range: {
        startLineNumber: symbol.line,
        startColumn: symbol.column,
        endLineNumber: endLine,
        endColumn: lineEnd(endLine),
      },
      selectionRange: {
        startLineNumber: symbol.line,
        startColumn: symbol.column,
        endLineNumber: symbol.line,
        endColumn: symbol.column + 1,
      },
      children: symbol.children ? toDocumentSymbols(symbol.children, monaco, lineEnd) : undefined,
    };
  });
}

const whenIdle = (run: () => void) => {
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 0);
};

export function createOutlineSymbols(monaco: Pick<MonacoApi, "languages">, analyser: Analyser, idle = whenIdle) {
  const kept = new Map<string, { version: number; symbols: OutlineSymbol[] }>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  // A question still on its way for the same text is joined, not asked again:
  // the worker answers a superseded question of its kind with nothing, which
  // would leave an open symbol list empty.
  const asking = new Map<string, { version: number; answer: Promise<OutlineSymbol[] | null> }>();

  const ask = (model: Model): Promise<OutlineSymbol[] | null> => {
    const key = model.uri.toString();
    const version = model.getVersionId();
    const have = kept.get(key);
    if (have?.version === version) return Promise.resolve(have.symbols);
    const going = asking.get(key);
    if (going?.version === version) return going.answer;
    const answer = analyser
      .analyse("symbols", model.uri.fsPath, model.getValue(), model.getLanguageId())
      .then((result) => {
        if (!result || model.isDisposed() || model.getVersionId() !== version) return null;
        kept.set(key, { version, symbols: result.symbols });
        return result.symbols;
      })
      .finally(() => {
        if (asking.get(key)?.answer === answer) asking.delete(key);
      });
    asking.set(key, { version, answer });
    return answer;
  };

  const outline = {
    /** A script file's text changed (or it opened): its outline is asked after a pause. */
    changed(model: Model) {
      if (!OUTLINE_LANGUAGES.includes(model.getLanguageId())) return;
      const key = model.uri.toString();
      clearTimeout(timers.get(key));
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          idle(() => void (!model.isDisposed() && ask(model)));
        }, OUTLINE_DELAY_MS),
      );
    },
    forget(model: Model) {
      const key = model.uri.toString();
      clearTimeout(timers.get(key));
      timers.delete(key);
      kept.delete(key);
      asking.delete(key);
    },
    provider: {
      displayName: "Outline",
      async provideDocumentSymbols(model: Model): Promise<Monaco.languages.DocumentSymbol[]> {
        const symbols = await ask(model);
        return symbols ? toDocumentSymbols(symbols, monaco, (line) => model.getLineMaxColumn(line)) : [];
      },
    } satisfies Monaco.languages.DocumentSymbolProvider,
  };
  return outline;
}
