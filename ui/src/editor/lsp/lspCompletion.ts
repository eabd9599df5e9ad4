// Completions from the file's language server: asked at the editor's
// trigger points (typing a word, a trigger character, Ctrl+Space) and shown
// with the editor's own. The server's items are read as the protocol gives
// them, whatever the client declared (it declares no completion feature);
// a server that resolves items fills in their extra edits (an import) then.

import type * as Monaco from "monaco-editor";

interface LspPosition {
  line: number;
  character: number;
}
interface LspRange {
  start: LspPosition;
  end: LspPosition;
}
interface LspTextEdit {
  range?: LspRange;
  insert?: LspRange;
  replace?: LspRange;
  newText: string;
}
export interface LspCompletionItem {
  label: string | { label: string };
  kind?: number;
  detail?: string;
  documentation?: string | { kind?: string; value: string };
  sortText?: string;
  filterText?: string;
  insertText?: string;
  insertTextFormat?: number;
  textEdit?: LspTextEdit;
  additionalTextEdits?: LspTextEdit[];
  preselect?: boolean;
}

/** Characters after which the editor asks the server without a word typed. */
export const COMPLETION_TRIGGERS = [".", ":", "/", '"', "'", "<", "@"];

/**
 * The editor's kind for each of the protocol's (1 Text … 25 TypeParameter);
 * the two lists are ordered differently.
 */
const KIND_NAMES = [
  "Text",
  "Method",
  "Function",
  "Constructor",
  "Field",
  "Variable",
  "Class",
  "Interface",
  "Module",
  "Property",
  "Unit",
  "Value",
  "Enum",
  "Keyword",
  "Snippet",
  "Color",
  "File",
  "Reference",
  "Folder",
  "EnumMember",
  "Constant",
  "Struct",
  "Event",
  "Operator",
  "TypeParameter",
] as const;

type Kinds = typeof Monaco.languages.CompletionItemKind;

export function completionKind(kinds: Kinds, kind: number | undefined): Monaco.languages.CompletionItemKind {
  const name = kind !== undefined ? KIND_NAMES[kind - 1] : undefined;
  return name ? kinds[name] : kinds.Text;
}

const toRange = (range: LspRange): Monaco.IRange => ({
  startLineNumber: range.start.line + 1,
  startColumn: range.start.character + 1,
  endLineNumber: range.end.line + 1,
  endColumn: range.end.character + 1,
});

const SNIPPET_FORMAT = 2;

type Suggestion = Monaco.languages.CompletionItem;

/** The parts of an item a server may fill in when it is resolved, as the editor reads them. */
function resolvableParts(
  item: LspCompletionItem,
): Pick<Suggestion, "detail" | "documentation" | "additionalTextEdits"> {
  const documentation =
    typeof item.documentation === "string"
      ? item.documentation
      : item.documentation?.value
        ? item.documentation.kind === "markdown"
          ? { value: item.documentation.value }
          : item.documentation.value
        : undefined;
  return {
    ...(item.detail ? { detail: item.detail } : {}),
    ...(documentation ? { documentation } : {}),
    ...(item.additionalTextEdits?.length
      ? {
          additionalTextEdits: item.additionalTextEdits
            .filter((extra) => extra.range)
            .map((extra) => ({ range: toRange(extra.range!), text: extra.newText })),
        }
      : {}),
  };
}

/**
 * The server's answer (a list, or a list with `isIncomplete`) as the editor's suggestions.
 * `keep` is told which server item each suggestion came from, for resolving it later.
 */
export function completionsOf(
  monaco: { languages: { CompletionItemKind: Kinds; CompletionItemInsertTextRule: { InsertAsSnippet: number } } },
  answer: unknown,
  wordRange: Monaco.IRange,
  keep?: (suggestion: Suggestion, item: LspCompletionItem) => void,
): Monaco.languages.CompletionList {
  const list = answer as { items?: unknown; isIncomplete?: unknown } | unknown[] | null;
  const items = (Array.isArray(list) ? list : Array.isArray(list?.items) ? list.items : []) as LspCompletionItem[];
  const incomplete = !Array.isArray(list) && list?.isIncomplete === true;
  const suggestions: Suggestion[] = [];
  for (const item of items) {
    const label = typeof item?.label === "string" ? item.label : item?.label?.label;
    if (typeof label !== "string" || label === "") continue;
    const edit = item.textEdit;
    const editRange = edit?.range ?? edit?.replace ?? edit?.insert;
    const suggestion: Suggestion = {
      label,
      kind: completionKind(monaco.languages.CompletionItemKind, item.kind),
      insertText: edit?.newText ?? item.insertText ?? label,
      range: editRange ? toRange(editRange) : wordRange,
      ...(item.insertTextFormat === SNIPPET_FORMAT
        ? { insertTextRules: monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet }
        : {}),
      ...(item.sortText ? { sortText: item.sortText } : {}),
      ...(item.filterText ? { filterText: item.filterText } : {}),
      ...(item.preselect ? { preselect: true } : {}),
      ...resolvableParts(item),
    };
    keep?.(suggestion, item);
    suggestions.push(suggestion);
  }
  return { suggestions, incomplete };
}

/**
 * What resolving adds to a suggestion: the server's resolved item's detail,
 * documentation and extra edits (an import the accepted name needs). An
 * answer without extra edits leaves none, so accepting inserts the name alone.
 */
export function resolvedParts(resolved: unknown): Partial<Suggestion> {
  if (!resolved || typeof resolved !== "object") return {};
  return resolvableParts(resolved as LspCompletionItem);
}
