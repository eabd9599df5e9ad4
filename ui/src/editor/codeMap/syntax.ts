// Parsing and small syntax helpers the map, the checks and the outline share.

import ts from "typescript";

/** TSX, JSX, JS by the file's ending (mjs and cjs too when `moduleScripts`), else TS. */
export function scriptKindOf(path: string, moduleScripts: boolean): ts.ScriptKind {
  const name = path.toLowerCase();
  if (name.endsWith(".tsx")) return ts.ScriptKind.TSX;
  if (name.endsWith(".jsx")) return ts.ScriptKind.JSX;
  if (name.endsWith(".js")) return ts.ScriptKind.JS;
  if (moduleScripts && (name.endsWith(".mjs") || name.endsWith(".cjs"))) return ts.ScriptKind.JS;
  return ts.ScriptKind.TS;
}

export function parse(path: string, source: string, kind: ts.ScriptKind): ts.SourceFile {
  return ts.createSourceFile(path, source, ts.ScriptTarget.Latest, true, kind);
}

export const lineOf = (file: ts.SourceFile, position: number) => file.getLineAndCharacterOfPosition(position).line + 1;
export const startLine = (node: ts.Node) => lineOf(node.getSourceFile(), node.getStart());
export const endLine = (node: ts.Node) => lineOf(node.getSourceFile(), node.getEnd());

export type FunctionLike = ts.ArrowFunction | ts.FunctionExpression | ts.FunctionDeclaration | ts.MethodDeclaration;

export const isFunctionLike = (node: ts.Node | undefined): node is FunctionLike =>
  !!node &&
  (ts.isArrowFunction(node) ||
    ts.isFunctionExpression(node) ||
    ts.isFunctionDeclaration(node) ||
    ts.isMethodDeclaration(node));

/** Strips parentheses, type assertions and non-null marks. */
export function unwrapExpression(node: ts.Expression): ts.Expression {
  let current = node;
  for (;;) {
    if (
      ts.isParenthesizedExpression(current) ||
      ts.isAsExpression(current) ||
      ts.isTypeAssertionExpression(current) ||
      ts.isNonNullExpression(current) ||
      ts.isSatisfiesExpression(current)
    )
      current = current.expression;
    else return current;
  }
}

/** The called name: "x" for x(), "b" for a.b(). */
export function calleeName(call: ts.CallExpression): string | null {
  const callee = unwrapExpression(call.expression);
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return null;
}

/**
 * The function behind wrapper calls (memo(forwardRef(() => …))), at most
 * `depth` of them, and the outermost wrapper's name.
 */
export function unwrapFunction(
  node: ts.Expression,
  wrappers: ReadonlySet<string>,
  depth: number,
): { fn: ts.ArrowFunction | ts.FunctionExpression; wrapper?: string } | null {
  let current = unwrapExpression(node);
  let wrapper: string | undefined;
  for (let level = 0; level <= depth; level += 1) {
    if (ts.isArrowFunction(current) || ts.isFunctionExpression(current)) return { fn: current, wrapper };
    if (level === depth || !ts.isCallExpression(current)) return null;
    const name = calleeName(current);
    if (!name || !wrappers.has(name) || current.arguments.length === 0) return null;
    wrapper ??= name;
    const inner = name === "connect" && !isFunctionLike(current.arguments[0]) ? null : current.arguments[0];
    if (!inner) return null;
    current = unwrapExpression(inner);
  }
  return null;
}

/** Whether a function body renders markup; capitalised nested function variables are not looked into. */
export function rendersMarkup(fn: ts.Node): boolean {
  let found = false;
  const visit = (node: ts.Node): void => {
    if (found) return;
    if (ts.isJsxElement(node) || ts.isJsxSelfClosingElement(node) || ts.isJsxFragment(node)) {
      found = true;
      return;
    }
    if (
      ts.isVariableDeclaration(node) &&
      ts.isIdentifier(node.name) &&
      /^[A-Z]/.test(node.name.text) &&
      node.initializer &&
      isFunctionLike(unwrapExpression(node.initializer))
    )
      return;
    if (ts.isFunctionDeclaration(node) && node !== fn && node.name && /^[A-Z]/.test(node.name.text)) return;
    ts.forEachChild(node, visit);
  };
  const body = (fn as FunctionLike).body;
  if (body) visit(body);
  return found;
}

/** Names bound by a binding name (identifiers of patterns, rest included). */
export function boundNames(name: ts.BindingName): string[] {
  if (ts.isIdentifier(name)) return [name.text];
  const names: string[] = [];
  for (const element of name.elements) if (!ts.isOmittedExpression(element)) names.push(...boundNames(element.name));
  return names;
}

export const isEffectHook = (name: string) =>
  name === "useEffect" || name === "useLayoutEffect" || name === "useInsertionEffect";
