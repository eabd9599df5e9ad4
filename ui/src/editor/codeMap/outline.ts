// The outline of a script file's symbols and its syntax errors as editor
// markers, for the breadcrumb, the symbol list and the realtime checks.

import ts from "typescript";
import { parse, scriptKindOf } from "./syntax";
import {
  MAX_OUTLINE_SYMBOLS,
  MAX_SYNTAX_MARKERS,
  type OutlineSymbol,
  type SourceAnalysis,
  type SyntaxMarker,
} from "./types";

function symbolKind(node: ts.Node): OutlineSymbol["kind"] | null {
  if (ts.isFunctionDeclaration(node)) return "function";
  if (ts.isClassDeclaration(node)) return "class";
  if (ts.isInterfaceDeclaration(node)) return "interface";
  if (ts.isTypeAliasDeclaration(node) || ts.isEnumDeclaration(node)) return "type";
  if (ts.isMethodDeclaration(node) || ts.isConstructorDeclaration(node)) return "method";
  if (ts.isVariableDeclaration(node)) {
    if (!ts.isIdentifier(node.name)) return null;
    const init = node.initializer;
    return init && (ts.isArrowFunction(init) || ts.isFunctionExpression(init) || ts.isCallExpression(init))
      ? "function"
      : "variable";
  }
  if (
    ts.isPropertyDeclaration(node) ||
    ts.isPropertyAssignment(node) ||
    ts.isPropertySignature(node) ||
    ts.isMethodSignature(node) ||
    ts.isShorthandPropertyAssignment(node) ||
    ts.isBindingElement(node) ||
    ts.isParameter(node)
  )
    return "function";
  return null;
}

function symbolName(node: ts.Node): string | null {
  if (ts.isConstructorDeclaration(node)) return "constructor";
  const name = (node as ts.NamedDeclaration).name;
  if (!name) return null;
  if (ts.isIdentifier(name) || ts.isPrivateIdentifier(name) || ts.isStringLiteral(name) || ts.isNumericLiteral(name))
    return name.text;
  if (ts.isComputedPropertyName(name)) return name.getText();
  return null;
}

export function outlineOf(file: ts.SourceFile): OutlineSymbol[] {
  let count = 0;
  const walk = (node: ts.Node, ancestors: OutlineSymbol[]): OutlineSymbol[] => {
    const found: OutlineSymbol[] = [];
    ts.forEachChild(node, (child) => {
      const kind = symbolKind(child);
      const name = kind ? symbolName(child) : null;
      if (kind && name !== null && count < MAX_OUTLINE_SYMBOLS) {
        count += 1;
        const start = file.getLineAndCharacterOfPosition(child.getStart(file));
        const parentIds = ancestors.map((ancestor) => ancestor.id);
        const prefix = parentIds.length > 0 ? `${parentIds[parentIds.length - 1]}/` : "";
        const symbol: OutlineSymbol = {
          id: `${prefix}${name}:${start.line + 1}:${start.character + 1}`,
          name,
          kind,
          line: start.line + 1,
          column: start.character + 1,
          endLine: file.getLineAndCharacterOfPosition(child.getEnd()).line + 1,
          path: [...ancestors.map((ancestor) => ancestor.name), name],
          parentIds,
        };
        const children = walk(child, [...ancestors, symbol]);
        if (children.length > 0) symbol.children = children;
        found.push(symbol);
      } else found.push(...walk(child, ancestors));
    });
    return found;
  };
  return walk(file, []);
}

export function syntaxMarkersOf(file: ts.SourceFile): SyntaxMarker[] {
  // The parser's own diagnostics: no program, no type checking.
  const diagnostics = (file as unknown as { parseDiagnostics?: readonly ts.Diagnostic[] }).parseDiagnostics ?? [];
  return diagnostics.slice(0, MAX_SYNTAX_MARKERS).map((diagnostic) => {
    const start = file.getLineAndCharacterOfPosition(diagnostic.start ?? 0);
    return {
      severity: 8,
      message: ts.flattenDiagnosticMessageText(diagnostic.messageText, "\n"),
      startLineNumber: start.line + 1,
      startColumn: start.character + 1,
      endLineNumber: start.line + 1,
      endColumn: start.character + 1 + Math.max(1, diagnostic.length ?? 0),
      source: "TypeScript syntax",
      code: String(diagnostic.code),
    };
  });
}

export function analyseSource(path: string | undefined, source: string, language: string | undefined): SourceAnalysis {
  const name = path || "current.ts";
  const kind =
    language === "javascript" || language === "javascriptreact"
      ? name.toLowerCase().endsWith("x")
        ? ts.ScriptKind.JSX
        : ts.ScriptKind.JS
      : scriptKindOf(name, false);
  const file = parse(name, source, kind);
  return { symbols: outlineOf(file), markers: syntaxMarkersOf(file) };
}
