// Static checks over one script file's syntax tree: likely faults in React
// components and hooks, and common logic, async and efficiency slips anywhere.
// Names are matched by text, so shadowed names can give false findings; the
// pane presents them as likely problems.

import ts from "typescript";
import {
  boundNames,
  calleeName,
  endLine,
  isEffectHook,
  rendersMarkup,
  startLine,
  unwrapExpression,
  unwrapFunction,
} from "./syntax";
import { cut, isHookName, type CodeMapIssue, type IssueCategory, type IssueSeverity } from "./types";

const BODY_WRAPPERS = new Set(["memo", "forwardRef", "observer"]);
const MEMO_HOOKS = new Set(["useMemo", "useCallback", "useImperativeHandle"]);
const MUTATORS = new Set(["push", "pop", "shift", "unshift", "splice", "sort", "reverse", "fill", "copyWithin"]);
const TYPEOF_NAMES = new Set(["undefined", "object", "boolean", "number", "string", "function", "symbol", "bigint"]);
const SEVERITY_ORDER: Record<IssueSeverity, number> = { error: 0, warning: 1, info: 2 };

class Findings {
  readonly list: CodeMapIssue[] = [];
  add(
    node: ts.Node,
    severity: IssueSeverity,
    category: IssueCategory,
    title: string,
    detail: string,
    fix: string,
    related?: string[],
  ) {
    const line = startLine(node);
    const issue: CodeMapIssue = {
      id: `${category}:${line}:${title}`,
      severity,
      category,
      title,
      detail,
      fix,
      line,
      endLine: endLine(node),
    };
    if (related && related.length > 0) issue.related = related;
    this.list.push(issue);
  }
}

interface StateInfo {
  name: string;
  setter?: string;
  numeric: boolean;
}

interface Body {
  name: string;
  fn: ts.ArrowFunction | ts.FunctionExpression | ts.FunctionDeclaration;
}

function isConditionalNode(node: ts.Node): boolean {
  if (
    ts.isIfStatement(node) ||
    ts.isConditionalExpression(node) ||
    ts.isSwitchStatement(node) ||
    ts.isCaseClause(node) ||
    ts.isForStatement(node) ||
    ts.isForOfStatement(node) ||
    ts.isForInStatement(node) ||
    ts.isWhileStatement(node) ||
    ts.isDoStatement(node)
  )
    return true;
  if (ts.isBinaryExpression(node)) {
    const operator = node.operatorToken.kind;
    return (
      operator === ts.SyntaxKind.AmpersandAmpersandToken ||
      operator === ts.SyntaxKind.BarBarToken ||
      operator === ts.SyntaxKind.QuestionQuestionToken
    );
  }
  return false;
}

const isFunctionNode = (node: ts.Node) =>
  ts.isArrowFunction(node) ||
  ts.isFunctionExpression(node) ||
  ts.isFunctionDeclaration(node) ||
  ts.isMethodDeclaration(node);

/** Conditional and nested, between `node` and the body `fn`. */
function placeOf(node: ts.Node, fn: ts.Node): { conditional: boolean; nested: boolean } {
  let conditional = false;
  let nested = false;
  for (let current = node.parent; current && current !== fn; current = current.parent) {
    if (isFunctionNode(current)) nested = true;
    if (isConditionalNode(current)) conditional = true;
  }
  return { conditional, nested };
}

/** The body a declaration names, if it is a function: a component or hook candidate. */
function bodyOf(node: ts.Node): Body | null {
  if (ts.isFunctionDeclaration(node) && node.name && node.body) return { name: node.name.text, fn: node };
  if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer) {
    const found = unwrapFunction(node.initializer, BODY_WRAPPERS, 3);
    if (found) return { name: node.name.text, fn: found.fn };
  }
  return null;
}

const isComponentOrHook = (body: Body) => isHookName(body.name) || (/^[A-Z]/.test(body.name) && rendersMarkup(body.fn));

const isLiteral = (node: ts.Expression) => {
  const value = unwrapExpression(node);
  return (
    ts.isNumericLiteral(value) ||
    ts.isStringLiteral(value) ||
    ts.isNoSubstitutionTemplateLiteral(value) ||
    value.kind === ts.SyntaxKind.TrueKeyword ||
    value.kind === ts.SyntaxKind.FalseKeyword ||
    value.kind === ts.SyntaxKind.NullKeyword
  );
};

const isNumberLiteral = (node: ts.Expression | undefined) => {
  if (!node) return false;
  const value = unwrapExpression(node);
  return (
    ts.isNumericLiteral(value) ||
    (ts.isPrefixUnaryExpression(value) &&
      value.operator === ts.SyntaxKind.MinusToken &&
      ts.isNumericLiteral(value.operand))
  );
};

/** The root name of a.b[c]!.d. */
function rootName(node: ts.Expression): string | null {
  let value = unwrapExpression(node);
  while (ts.isPropertyAccessExpression(value) || ts.isElementAccessExpression(value))
    value = unwrapExpression(value.expression);
  return ts.isIdentifier(value) ? value.text : null;
}

function identifiersIn(node: ts.Node, skip?: (node: ts.Node) => boolean): ts.Identifier[] {
  const found: ts.Identifier[] = [];
  const visit = (child: ts.Node) => {
    if (skip?.(child)) return;
    if (ts.isIdentifier(child)) {
      const parent = child.parent;
      if (
        !(ts.isPropertyAccessExpression(parent) && parent.name === child) &&
        !(ts.isPropertyAssignment(parent) && parent.name === child)
      )
        found.push(child);
    }
    ts.forEachChild(child, visit);
  };
  visit(node);
  return found;
}

const joinNames = (names: string[]) => names.join(", ");
const capital = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

function checkBody(body: Body, findings: Findings): void {
  const component = body.name;
  const states: StateInfo[] = [];
  const stable = new Set<string>();
  const reactive = new Set<string>();
  const recreated = new Map<string, "function" | "object" | "array">();
  for (const parameter of body.fn.parameters) for (const name of boundNames(parameter.name)) reactive.add(name);
  const statements = body.fn.body && ts.isBlock(body.fn.body) ? body.fn.body.statements : [];
  for (const statement of statements) {
    if (ts.isFunctionDeclaration(statement) && statement.name) {
      reactive.add(statement.name.text);
      recreated.set(statement.name.text, "function");
    }
    if (!ts.isVariableStatement(statement)) continue;
    for (const declaration of statement.declarationList.declarations) {
      const init = declaration.initializer && unwrapExpression(declaration.initializer);
      const hook = init && ts.isCallExpression(init) ? calleeName(init) : null;
      if ((hook === "useState" || hook === "useReducer") && ts.isArrayBindingPattern(declaration.name)) {
        const [value, setter] = declaration.name.elements.map((element) =>
          ts.isBindingElement(element) && ts.isIdentifier(element.name) ? element.name.text : undefined,
        );
        if (value)
          states.push({ name: value, setter, numeric: isNumberLiteral((init as ts.CallExpression).arguments[0]) });
        if (setter) stable.add(setter);
        continue;
      }
      if (hook === "useRef") {
        boundNames(declaration.name).forEach((name) => stable.add(name));
        continue;
      }
      for (const name of boundNames(declaration.name)) if (!init || !isLiteral(init)) reactive.add(name);
      if (init && ts.isIdentifier(declaration.name)) {
        const kind =
          ts.isArrowFunction(init) || ts.isFunctionExpression(init)
            ? "function"
            : ts.isObjectLiteralExpression(init)
              ? "object"
              : ts.isArrayLiteralExpression(init)
                ? "array"
                : null;
        if (kind) recreated.set(declaration.name.text, kind);
      }
    }
  }
  for (const name of stable) reactive.delete(name);
  const setterState = new Map(states.filter((state) => state.setter).map((state) => [state.setter!, state]));
  const stateNames = new Map(states.map((state) => [state.name, state]));

  const fn = body.fn;
  const visit = (node: ts.Node): void => {
    if (ts.isCallExpression(node)) {
      const name = calleeName(node);
      const place = placeOf(node, fn);
      const direct = ts.isIdentifier(unwrapExpression(node.expression));
      // 1: an initial state computed by a call.
      if (name === "useState" && node.arguments[0]) {
        const initial = unwrapExpression(node.arguments[0]);
        if (
          ts.isCallExpression(initial) &&
          !["Boolean", "Number", "String", "Symbol"].includes(calleeName(initial) ?? "")
        )
          findings.add(
            node,
            "info",
            "performance",
            "Initial state is recomputed on every render",
            `${cut(initial.getText(), 50)} runs on every render of ${component}, even though useState only uses the first result.`,
            `Pass a function instead: useState(() => ${cut(initial.getText(), 40)}).`,
          );
      }
      // 2: rules of hooks.
      if (name && isHookName(name) && !place.nested) {
        if (place.conditional)
          findings.add(
            node,
            "error",
            "hooks",
            `${name} is called conditionally`,
            'React matches hooks by call order. When the condition changes, every hook after this one gets another hook\'s data, or React throws "Rendered fewer hooks than expected".',
            "Call the hook unconditionally at the top of the component, and put the condition inside it.",
          );
        else if (afterEarlyReturn(node, fn))
          findings.add(
            node,
            "error",
            "hooks",
            `${name} is called after an early return`,
            'React matches hooks by call order. When the early return happens, every hook after this one gets another hook\'s data, or React throws "Rendered fewer hooks than expected".',
            "Move the hook above the early return.",
          );
      }
      // 3: state set while rendering.
      if (name && direct && setterState.has(name) && !place.nested) {
        findings.add(
          node,
          place.conditional ? "warning" : "error",
          "loop",
          place.conditional ? "State is set during render" : "State is set on every render: infinite loop",
          `${name}() runs while ${component} renders.` +
            (place.conditional
              ? ' It works only if the condition becomes false right after; otherwise React stops with "Too many re-renders".'
              : ', which schedules another render, which calls it again. React stops with "Too many re-renders".'),
          "Compute the value directly during render, or set it in an event handler or effect.",
          [setterState.get(name)!.name],
        );
      }
      if (name && (isEffectHook(name) || MEMO_HOOKS.has(name))) checkHookCall(node, name);
      // 14: state changed in place.
      if (ts.isPropertyAccessExpression(node.expression) && MUTATORS.has(node.expression.name.text)) {
        const root = rootName(node.expression.expression);
        const state = root ? stateNames.get(root) : undefined;
        if (state) {
          const method = node.expression.name.text;
          findings.add(
            node,
            "error",
            "state",
            `${state.name} is changed in place with .${method}()`,
            `.${method}() modifies the existing ${state.name} array. React compares by reference, sees the same array, and may not re-render; other code holding ${state.name} also sees the change unexpectedly.`,
            method === "sort" || method === "reverse"
              ? `Copy first: [...${state.name}].${method}(…), or use ${state.name}.${method === "sort" ? "toSorted" : "toReversed"}().`
              : `Create a new array and set it, e.g. set${capital(state.name)}(prev => [...prev, item]).`,
            [state.name],
          );
        }
      }
      // 13: a setter reading its own state later.
      if (name && direct && setterState.has(name)) checkStaleSetter(node, name);
      // 17, 18: list items and their keys.
      if (ts.isPropertyAccessExpression(node.expression) && node.expression.name.text === "map") checkListKeys(node);
    }
    // 15: state assigned through a path.
    if (ts.isBinaryExpression(node) && isAssignment(node.operatorToken.kind)) {
      const target = unwrapExpression(node.left);
      if (ts.isPropertyAccessExpression(target) || ts.isElementAccessExpression(target)) {
        const root = rootName(target);
        const state = root ? stateNames.get(root) : undefined;
        if (state)
          findings.add(
            node,
            "error",
            "state",
            `${state.name} is modified directly`,
            `Assigning to ${cut(target.getText(), 40)} changes the state object without telling React, so the screen does not update until something else re-renders.`,
            `Set a new object: set${capital(state.name)}(prev => ({ ...prev, … })).`,
            [state.name],
          );
      }
    }
    // 16: {A && <markup>} with a count on the left.
    if (ts.isJsxExpression(node) && node.expression && ts.isBinaryExpression(node.expression)) {
      const expression = node.expression;
      if (expression.operatorToken.kind === ts.SyntaxKind.AmpersandAmpersandToken && rendersJsx(expression.right)) {
        const left = unwrapExpression(expression.left);
        const counted =
          (ts.isPropertyAccessExpression(left) && left.name.text === "length") ||
          (ts.isIdentifier(left) && stateNames.get(left.text)?.numeric === true);
        if (counted)
          findings.add(
            node,
            "warning",
            "logic",
            `Shows "0" when ${left.getText()} is 0`,
            `When ${left.getText()} is 0, the && returns 0 and React renders the digit 0 on screen instead of nothing.`,
            `Compare explicitly: {${left.getText()} > 0 && …}.`,
          );
      }
    }
    ts.forEachChild(node, visit);
  };

  const checkHookCall = (call: ts.CallExpression, hook: string) => {
    const fnIndex = hook === "useImperativeHandle" ? 1 : 0;
    const callback = call.arguments[fnIndex] && unwrapExpression(call.arguments[fnIndex]);
    if (!callback || !(ts.isArrowFunction(callback) || ts.isFunctionExpression(callback))) return;
    const list = call.arguments[fnIndex + 1];
    const deps = list && ts.isArrayLiteralExpression(list) ? list : undefined;
    const effect = isEffectHook(hook);
    const depNames = new Set<string>();
    for (const entry of deps?.elements ?? []) {
      const root = rootName(entry);
      if (root) depNames.add(root);
      depNames.add(entry.getText());
    }
    const silenced = exhaustiveDepsSilenced(call, deps ?? call);
    // 4: async effect.
    if (effect && callback.modifiers?.some((modifier) => modifier.kind === ts.SyntaxKind.AsyncKeyword))
      findings.add(
        call,
        "error",
        "async",
        "Effect function is async",
        "An async function returns a Promise, but React expects an effect to return nothing or a cleanup function. The cleanup never runs, and React warns in the console.",
        "Define an async function inside the effect and call it: useEffect(() => { const load = async () => { … }; load(); }, […]).",
      );
    if (deps && !silenced) {
      // 5: names used but not listed.
      const declaredInside = new Set<string>();
      const collectDeclared = (node: ts.Node) => {
        if ((ts.isVariableDeclaration(node) || ts.isParameter(node) || ts.isBindingElement(node)) && node.name)
          boundNames(node.name as ts.BindingName).forEach((name) => declaredInside.add(name));
        if (ts.isFunctionDeclaration(node) && node.name) declaredInside.add(node.name.text);
        ts.forEachChild(node, collectDeclared);
      };
      collectDeclared(callback);
      const missing: string[] = [];
      for (const identifier of identifiersIn(callback.body))
        if (
          reactive.has(identifier.text) &&
          !depNames.has(identifier.text) &&
          !declaredInside.has(identifier.text) &&
          !missing.includes(identifier.text)
        )
          missing.push(identifier.text);
      if (missing.length > 0) {
        const several = missing.length > 1;
        const names = joinNames(missing);
        const thing = effect ? "effect" : "callback";
        findings.add(
          call,
          "warning",
          "stale",
          `${hook} uses ${joinNames(missing.slice(0, 3))}${missing.length > 3 ? "…" : ""} but does not list ${several ? "them" : "it"}`,
          deps.elements.length === 0
            ? `${effect ? "This effect runs only once" : "This value is computed only once"}, so it keeps the first value of ${names} forever. Later changes are ignored.`
            : `When ${names} change${several ? "" : "s"}, ${effect ? "this effect does not re-run and keeps using the old value" : "this value is not recomputed"}.`,
          `Add ${names} to the dependency list, or move ${several ? "them" : "it"} inside the ${thing} if ${several ? "they do" : "it does"} not depend on props or state.`,
          missing,
        );
      }
      // 6: a listed value made anew each render.
      for (const entry of deps.elements) {
        if (!ts.isIdentifier(entry)) continue;
        const kind = recreated.get(entry.text);
        if (!kind) continue;
        findings.add(
          entry,
          effect ? "warning" : "info",
          "performance",
          `${hook} depends on ${entry.text}, which is recreated every render`,
          `${entry.text} is a new ${kind} on every render of ${component}, ` +
            (effect
              ? "so this effect re-runs after every render. If the effect sets state, that is an infinite loop."
              : "so this memo never reuses its result."),
          kind === "function"
            ? `Wrap ${entry.text} in useCallback, or move it inside the ${effect ? "effect" : "callback"}.`
            : `Wrap ${entry.text} in useMemo, or depend on the specific fields it contains.`,
          [entry.text],
        );
      }
    }
    if (effect) checkEffect(call, callback, deps);
  };

  const checkEffect = (
    call: ts.CallExpression,
    callback: ts.ArrowFunction | ts.FunctionExpression,
    deps?: ts.ArrayLiteralExpression,
  ) => {
    let waits = false;
    let guarded = false;
    const setterCalls: { node: ts.CallExpression; state: StateInfo; conditional: boolean; nested: boolean }[] = [];
    const subscriptions: string[] = [];
    let timeout = false;
    const hasCleanup =
      !ts.isBlock(callback.body) ||
      callback.body.statements.some(
        (statement) => ts.isReturnStatement(statement) && statement.expression !== undefined,
      );
    const visitEffect = (node: ts.Node) => {
      if (ts.isAwaitExpression(node)) waits = true;
      if (
        ts.isIdentifier(node) &&
        /^(AbortController|signal|cancel+ed|ignore|isMounted|mounted|active|stale|alive|isActive|didCancel|current)$/.test(
          node.text,
        )
      )
        guarded = true;
      if (ts.isCallExpression(node)) {
        const name = calleeName(node);
        if (name === "then") waits = true;
        const place = placeOf(node, callback);
        if (name && setterState.has(name)) setterCalls.push({ node, state: setterState.get(name)!, ...place });
        if (
          !place.nested &&
          name &&
          /^(addEventListener|setInterval|subscribe|on|addListener|observe|watch|listen)$/.test(name)
        )
          subscriptions.push(name);
        if (!place.nested && name === "setTimeout") timeout = true;
      }
      ts.forEachChild(node, visitEffect);
    };
    visitEffect(callback.body);
    const listed = (state: StateInfo) => deps?.elements.some((entry) => entry.getText() === state.name) ?? false;
    const reported = new Set<string>();
    for (const entry of setterCalls) {
      const name = entry.state.name;
      if (reported.has(name)) continue;
      if (entry.nested && listed(entry.state)) {
        reported.add(name);
        findings.add(
          entry.node,
          "info",
          "performance",
          `Setting ${name} restarts this effect`,
          `A callback inside the effect sets ${name}, and ${name} is a dependency, so every time it fires the effect tears down and starts again (listeners removed and re-added, requests re-sent).`,
          `If the effect only needs the latest ${name}, read it through a ref or the updater form and drop it from the dependencies.`,
          [name],
        );
      } else if (!deps || listed(entry.state)) {
        reported.add(name);
        const soft = entry.conditional || entry.nested;
        const unless = soft ? " unless the condition stops it" : "";
        findings.add(
          entry.node,
          soft ? "warning" : "error",
          "loop",
          (!deps ? `Effect without dependencies sets ${name}` : `Effect sets ${name}, which re-runs the same effect`) +
            (soft ? "" : ": infinite loop"),
          !deps
            ? `This effect has no dependency list, so it runs after every render. Setting ${name} causes a render, which runs the effect again${unless}.`
            : `${name} is in this effect's dependency list, and the effect sets it. Each change re-runs the effect, which changes it again${unless}.`,
          !deps
            ? "Add a dependency list with only the values that should re-run it."
            : `Remove ${name} from the dependencies (use setter(prev => …) if you need the current value), or guard the set so it stops.`,
          [name],
        );
      }
    }
    // 9: an effect that only copies values into state.
    if (deps && ts.isBlock(callback.body) && callback.body.statements.length > 0) {
      const copies = callback.body.statements.map((statement) => {
        if (!ts.isExpressionStatement(statement) || !ts.isCallExpression(statement.expression)) return null;
        const setCall = statement.expression;
        const name = calleeName(setCall);
        const state = name ? setterState.get(name) : undefined;
        const argument = setCall.arguments[0];
        if (!state || setCall.arguments.length !== 1 || !argument) return null;
        const value = unwrapExpression(argument);
        return ts.isArrowFunction(value) || ts.isFunctionExpression(value) ? null : state;
      });
      if (copies.every((state) => state !== null) && !copies.some((state) => listed(state!))) {
        const names = [...new Set(copies.map((state) => state!.name))];
        const several = names.length > 1;
        findings.add(
          call,
          "info",
          "performance",
          `${joinNames(names)} ${several ? "are" : "is"} derived state`,
          `This effect only copies other values into ${joinNames(names)}. That costs an extra render each time, and for one render the screen shows the old value.`,
          `Delete the state and the effect, and compute ${several ? "them" : "it"} during render (with useMemo if it is expensive).`,
          names,
        );
      }
    }
    // 10: subscriptions without a cleanup.
    if (subscriptions.length > 0 && !hasCleanup) {
      const first = subscriptions[0]!;
      findings.add(
        call,
        "warning",
        "timing",
        `${joinNames([...new Set(subscriptions)])} is never cleaned up`,
        `The effect starts ${joinNames([...new Set(subscriptions)])} but returns no cleanup. Each re-run, and each time ${component} mounts, adds another one, and they keep running after it unmounts.`,
        first === "setInterval"
          ? "Return a cleanup: return () => clearInterval(id);"
          : first === "addEventListener"
            ? "Return a cleanup: return () => target.removeEventListener(…);"
            : "Return a cleanup: return () => unsubscribe();",
      );
    }
    // 11: a timeout that sets state after the component may be gone.
    if (timeout && subscriptions.length === 0 && !hasCleanup && setterCalls.some((entry) => entry.nested))
      findings.add(
        call,
        "info",
        "timing",
        "Timeout can fire after the component is gone",
        `The effect schedules setTimeout and sets state when it fires, but never clears it. If ${component} unmounts or the effect re-runs first, the old timeout still runs and sets stale state.`,
        "Keep the id and clear it in the cleanup: const id = setTimeout(…); return () => clearTimeout(id);",
      );
    // 12: responses that can overtake each other.
    if (waits && setterCalls.length > 0 && !guarded && deps && deps.elements.length > 0) {
      const plain = deps.elements.map((entry) => entry.getText()).filter((text) => !text.includes("."));
      const states = [...new Set(setterCalls.map((entry) => entry.state.name))];
      findings.add(
        call,
        "warning",
        "timing",
        "Responses can arrive out of order",
        `This effect waits for something, then sets ${joinNames(states)}. If ${plain.length > 0 ? joinNames(plain) : "a dependency"} changes before the first request finishes, the slower, older response can overwrite the newer one.`,
        'Use an AbortController (abort in the cleanup) or a "let ignore = false" flag set to true in the cleanup, and skip the set when ignored.',
        states,
      );
    }
  };

  const checkStaleSetter = (call: ts.CallExpression, setter: string) => {
    const state = setterState.get(setter)!;
    const argument = call.arguments[0] && unwrapExpression(call.arguments[0]);
    if (!argument || ts.isArrowFunction(argument) || ts.isFunctionExpression(argument)) return;
    if (!identifiersIn(argument).some((identifier) => identifier.text === state.name)) return;
    let later = false;
    let enclosing: ts.Node | undefined;
    for (let current: ts.Node = call.parent; current && current !== fn; current = current.parent) {
      if (!isFunctionNode(current)) continue;
      enclosing ??= current;
      const parent = current.parent;
      const host = parent && ts.isCallExpression(parent) ? calleeName(parent) : null;
      if (host && /^(setTimeout|setInterval|addEventListener|then|subscribe|on|requestAnimationFrame)$/.test(host))
        later = true;
    }
    if (!later && enclosing) {
      const awaitBefore = (node: ts.Node): boolean =>
        (ts.isAwaitExpression(node) && node.getEnd() <= call.getStart()) || (node.forEachChild(awaitBefore) ?? false);
      later = awaitBefore(enclosing);
    }
    if (later)
      findings.add(
        call,
        "warning",
        "stale",
        `${setter} uses a stale ${state.name}`,
        `This runs later (in a timer, listener or after await), but reads ${state.name} from the render that created it. If ${state.name} changed in between, the update is based on an old value and earlier changes are lost.`,
        `Use the updater form: ${setter}(prev => …prev…) instead of reading ${state.name}.`,
        [state.name],
      );
  };

  const checkListKeys = (call: ts.CallExpression) => {
    const mapper = call.arguments[0] && unwrapExpression(call.arguments[0]);
    if (!mapper || !(ts.isArrowFunction(mapper) || ts.isFunctionExpression(mapper))) return;
    let returned: ts.Expression | undefined;
    if (ts.isBlock(mapper.body)) {
      const findReturn = (node: ts.Node): ts.ReturnStatement | undefined =>
        ts.isReturnStatement(node) ? node : isFunctionNode(node) ? undefined : ts.forEachChild(node, findReturn);
      returned = findReturn(mapper.body)?.expression;
    } else returned = mapper.body;
    if (!returned) return;
    const element = unwrapExpression(returned);
    const attributes = ts.isJsxElement(element)
      ? element.openingElement.attributes
      : ts.isJsxSelfClosingElement(element)
        ? element.attributes
        : null;
    if (!attributes) return;
    if (attributes.properties.some((property) => ts.isJsxSpreadAttribute(property))) return;
    const key = attributes.properties.find(
      (property) => ts.isJsxAttribute(property) && property.name.getText() === "key",
    ) as ts.JsxAttribute | undefined;
    if (!key)
      findings.add(
        element,
        "warning",
        "logic",
        "List items have no key",
        "Without a key React cannot tell items apart. When the list is reordered or filtered, inputs, focus and state can end up on the wrong row.",
        "Add key={item.id} (a stable, unique value) to the element returned from .map().",
      );
    else {
      const index = mapper.parameters[1];
      const value = key.initializer && ts.isJsxExpression(key.initializer) ? key.initializer.expression : undefined;
      if (index && ts.isIdentifier(index.name) && value && ts.isIdentifier(value) && value.text === index.name.text)
        findings.add(
          key,
          "info",
          "logic",
          "List key is the array index",
          "An index key changes when items are inserted, removed or reordered, so React reuses the wrong row and state can jump between items.",
          "Use a stable id from the item instead of the index.",
        );
    }
  };

  if (fn.body) visit(fn.body);

  // 19, 20: state that is never read, or never changes.
  const used = new Map<string, number>();
  for (const identifier of identifiersIn(fn.body ?? fn))
    used.set(identifier.text, (used.get(identifier.text) ?? 0) + 1);
  for (const state of states) {
    const declaration = findDeclaration(fn, state.name);
    if (!declaration) continue;
    if ((used.get(state.name) ?? 0) <= 1)
      findings.add(
        declaration,
        "info",
        "performance",
        `${state.name} is set but never read`,
        `Every ${state.setter ?? "update"} re-renders ${component}, but nothing uses ${state.name}.`,
        "Remove the state, or use a ref (useRef) if you only need to remember it between renders.",
        [state.name],
      );
    else if (!state.setter || (used.get(state.setter) ?? 0) <= 1)
      findings.add(
        declaration,
        "info",
        "state",
        `${state.name} never changes`,
        `${state.setter ?? "The setter"} is never called, so ${state.name} always has its initial value.`,
        `Use a constant instead of state, or wire up ${state.setter ?? "a setter"} where it should change.`,
        [state.name],
      );
  }
}

function findDeclaration(fn: ts.Node, name: string): ts.VariableDeclaration | undefined {
  const visit = (node: ts.Node): ts.VariableDeclaration | undefined => {
    if (ts.isVariableDeclaration(node) && ts.isArrayBindingPattern(node.name) && boundNames(node.name)[0] === name)
      return node;
    return ts.forEachChild(node, visit);
  };
  return visit(fn);
}

function rendersJsx(node: ts.Expression): boolean {
  const value = unwrapExpression(node);
  return ts.isJsxElement(value) || ts.isJsxSelfClosingElement(value) || ts.isJsxFragment(value);
}

/** A return not directly in the body that comes before `node`. */
function afterEarlyReturn(node: ts.Node, fn: ts.FunctionLikeDeclaration): boolean {
  const body = fn.body;
  if (!body || !ts.isBlock(body)) return false;
  const position = node.getStart();
  const visit = (child: ts.Node): boolean => {
    if (child.getStart() >= position) return false;
    if (isFunctionNode(child)) return false;
    if (ts.isReturnStatement(child) && child.parent !== body && child.getEnd() <= position) return true;
    return ts.forEachChild(child, visit) ?? false;
  };
  return ts.forEachChild(body, visit) ?? false;
}

function exhaustiveDepsSilenced(call: ts.CallExpression, list: ts.Node): boolean {
  const file = call.getSourceFile();
  const text = file.text;
  const lineStarts = file.getLineStarts();
  const callLine = file.getLineAndCharacterOfPosition(call.getStart()).line;
  const above = callLine > 0 ? text.slice(lineStarts[callLine - 1], lineStarts[callLine]) : "";
  const before = text.slice(Math.max(0, list.getStart() - 120), list.getStart());
  const listLine = file.getLineAndCharacterOfPosition(list.getEnd()).line;
  const rest = text.slice(list.getEnd(), lineStarts[listLine + 1] ?? text.length);
  return [above, before, rest].some((part) => part.includes("exhaustive-deps"));
}

const isAssignment = (kind: ts.SyntaxKind) =>
  kind >= ts.SyntaxKind.FirstAssignment && kind <= ts.SyntaxKind.LastAssignment;

const EQUALITY = new Set([
  ts.SyntaxKind.EqualsEqualsEqualsToken,
  ts.SyntaxKind.EqualsEqualsToken,
  ts.SyntaxKind.ExclamationEqualsEqualsToken,
  ts.SyntaxKind.ExclamationEqualsToken,
]);

/**
 * One walk over the file: it gathers the candidate bodies for checkBody and
 * makes the file-wide checks. A function's fetch-status check (27) sees its
 * body and, through `.then(…)` callbacks, theirs: `frames` are the functions
 * the node being visited counts for. Nodes are told apart by their kind
 * once, as most of a large file (data, plain expressions) needs no check.
 */
function checkFile(file: ts.SourceFile, findings: Findings, bodies: Body[]): void {
  let frames: readonly FetchFrame[] = [];
  const visit = (node: ts.Node): void => {
    switch (node.kind) {
      case ts.SyntaxKind.IfStatement:
      case ts.SyntaxKind.WhileStatement:
        checkAssignedCondition(node as ts.IfStatement | ts.WhileStatement, findings);
        break;
      case ts.SyntaxKind.BinaryExpression:
        if (EQUALITY.has((node as ts.BinaryExpression).operatorToken.kind))
          checkComparison(node as ts.BinaryExpression, findings);
        break;
      case ts.SyntaxKind.ExpressionStatement:
        checkUnhandledThen(node as ts.ExpressionStatement, findings);
        break;
      case ts.SyntaxKind.FunctionDeclaration:
      case ts.SyntaxKind.ArrowFunction:
      case ts.SyntaxKind.FunctionExpression:
      case ts.SyntaxKind.MethodDeclaration: {
        const body = bodyOf(node);
        if (body) bodies.push(body);
        visitFunction(node as ts.FunctionLikeDeclaration);
        return;
      }
      case ts.SyntaxKind.VariableDeclaration: {
        const body = bodyOf(node);
        if (body) bodies.push(body);
        break;
      }
      case ts.SyntaxKind.Block:
      case ts.SyntaxKind.SourceFile:
        checkAwaitRuns((node as ts.Block | ts.SourceFile).statements, findings);
        break;
      case ts.SyntaxKind.AwaitExpression:
        checkAwaitInLoop(node as ts.AwaitExpression, findings);
        break;
      case ts.SyntaxKind.DebuggerStatement:
        // 30: debugger.
        findings.add(
          node,
          "warning",
          "logic",
          "debugger statement left in",
          "Execution pauses here whenever dev tools are open.",
          "Remove it.",
        );
        break;
    }
    if (frames.length > 0) noteFetchUse(frames, node);
    ts.forEachChild(node, visit);
  };
  const visitFunction = (fn: ts.FunctionLikeDeclaration) => {
    const around = frames;
    const parent = fn.parent;
    // A .then(…) callback's code counts for the function around it; any other function's does not.
    const outer = parent && ts.isCallExpression(parent) && calleeName(parent) === "then" ? around : [];
    const frame: FetchFrame | null = fn.body
      ? { fetchCall: undefined, checksStatus: false, hasTry: false, at: findings.list.length }
      : null;
    const inner = frame ? [frame, ...outer] : outer;
    ts.forEachChild(fn, (child) => {
      frames = child === fn.body ? inner : outer;
      visit(child);
    });
    frames = around;
    if (frame) reportFetchStatus(frame, findings);
  };
  visit(file);
}

/** 21: assignment as a condition. */
function checkAssignedCondition(node: ts.IfStatement | ts.WhileStatement, findings: Findings): void {
  const condition = node.expression;
  if (ts.isBinaryExpression(condition) && condition.operatorToken.kind === ts.SyntaxKind.EqualsToken)
    findings.add(
      condition,
      "error",
      "logic",
      "Assignment inside a condition",
      `"${cut(condition.getText(), 40)}" assigns instead of comparing, so the condition is whatever value was assigned.`,
      "Use === to compare.",
    );
}

/** 26: a promise chain without error handling. */
function checkUnhandledThen(node: ts.ExpressionStatement, findings: Findings): void {
  const call = unwrapExpression(node.expression);
  if (
    ts.isCallExpression(call) &&
    calleeName(call) === "then" &&
    ts.isPropertyAccessExpression(call.expression) &&
    call.arguments.length < 2
  )
    findings.add(
      node,
      "warning",
      "async",
      "Promise has no error handling",
      "If this request or promise fails, the error is unhandled: nothing is shown to the user and loading state may never end.",
      "Add .catch(error => …) to the chain, or use await inside try/catch.",
    );
}

/** 29: await inside a loop. */
function checkAwaitInLoop(node: ts.AwaitExpression, findings: Findings): void {
  for (let current = node.parent; current && !isFunctionNode(current); current = current.parent) {
    if (ts.isForStatement(current) || ts.isForOfStatement(current) || ts.isWhileStatement(current)) {
      if (current.getText().length < 4000)
        findings.add(
          current,
          "info",
          "performance",
          "await inside a loop runs one item at a time",
          "Each iteration waits for the previous one to finish. For independent items (requests, file reads) the total time grows with the list.",
          "If the items are independent, use await Promise.all(items.map(async item => …)).",
        );
      return;
    }
    if (ts.isForInStatement(current) || ts.isDoStatement(current)) return;
  }
}

function checkComparison(node: ts.BinaryExpression, findings: Findings): void {
  const operator = node.operatorToken.kind;
  const negated =
    operator === ts.SyntaxKind.ExclamationEqualsEqualsToken || operator === ts.SyntaxKind.ExclamationEqualsToken;
  const left = node.left.getText();
  const right = node.right.getText();
  const text = cut(node.getText(), 40);
  if (left === "NaN" || right === "NaN") {
    findings.add(
      node,
      "error",
      "logic",
      "Comparison with NaN is always false",
      `NaN is not equal to anything, including itself, so "${text}" never matches.`,
      "Use Number.isNaN(value).",
    );
  } else if (left === right && !left.includes("(")) {
    findings.add(
      node,
      "warning",
      "logic",
      "A value is compared with itself",
      `"${text}" is always ${negated ? "false" : "true"} (unless it is NaN). One side is probably the wrong variable.`,
      "Check which two values were meant to be compared.",
    );
  }
  const typeofSide = ts.isTypeOfExpression(node.left)
    ? node.right
    : ts.isTypeOfExpression(node.right)
      ? node.left
      : null;
  if (
    typeofSide &&
    (ts.isStringLiteral(typeofSide) || ts.isNoSubstitutionTemplateLiteral(typeofSide)) &&
    !TYPEOF_NAMES.has(typeofSide.text)
  )
    findings.add(
      node,
      "error",
      "logic",
      `typeof is never "${typeofSide.text}"`,
      `typeof only returns undefined, object, boolean, number, string, function, symbol, bigint, so this check is always ${negated ? "true" : "false"}.`,
      "Fix the spelling of the type name.",
    );
  const loose = operator === ts.SyntaxKind.EqualsEqualsToken || operator === ts.SyntaxKind.ExclamationEqualsToken;
  if (loose && ![left, right].some((side) => side === "null" || side === "undefined"))
    findings.add(
      node,
      "info",
      "logic",
      "Loose equality converts types",
      `"${text}" converts types before comparing, so 0 == "" and "1" == 1 are true.`,
      `Use ${operator === ts.SyntaxKind.ExclamationEqualsToken ? "!==" : "==="} unless the conversion is intended.`,
    );
}

/** 27: what one function shows of a fetch call and of a look at the response status. */
interface FetchFrame {
  fetchCall: ts.CallExpression | undefined;
  checksStatus: boolean;
  hasTry: boolean;
  /** Where its finding goes in the list, so it stays ahead of the findings inside the function. */
  at: number;
}

function noteFetchUse(frames: readonly FetchFrame[], node: ts.Node): void {
  switch (node.kind) {
    case ts.SyntaxKind.TryStatement:
      for (const frame of frames) frame.hasTry = true;
      return;
    case ts.SyntaxKind.CallExpression: {
      const callee = (node as ts.CallExpression).expression;
      if (ts.isIdentifier(callee) && callee.text === "fetch")
        for (const frame of frames) frame.fetchCall ??= node as ts.CallExpression;
      return;
    }
    case ts.SyntaxKind.PropertyAccessExpression: {
      const name = (node as ts.PropertyAccessExpression).name.text;
      if (name === "ok" || name === "status") for (const frame of frames) frame.checksStatus = true;
      return;
    }
    case ts.SyntaxKind.BindingElement: {
      const element = node as ts.BindingElement;
      if (["ok", "status"].includes((element.propertyName ?? element.name).getText()))
        for (const frame of frames) frame.checksStatus = true;
      return;
    }
  }
}

/** 27: fetch whose response status is never looked at. */
function reportFetchStatus(frame: FetchFrame, findings: Findings): void {
  if (!frame.fetchCall || frame.checksStatus) return;
  const at = findings.list.length;
  findings.add(
    frame.fetchCall,
    "info",
    "async",
    "fetch() never checks the response status",
    'fetch only fails on network errors. A 404 or 500 still "succeeds", so the code goes on to read an error page as if it were data' +
      (frame.hasTry ? "" : ", and nothing catches the failure") +
      ".",
    "Check if (!response.ok) throw new Error(…) before reading the body.",
  );
  findings.list.splice(frame.at, 0, ...findings.list.splice(at, 1));
}

/** 28: runs of independent awaited declarations. */
function checkAwaitRuns(statements: ts.NodeArray<ts.Statement>, findings: Findings): void {
  let run: { statement: ts.Statement; name: string }[] = [];
  const flush = () => {
    if (run.length >= 2) {
      const names = run.map((entry) => entry.name);
      findings.add(
        run[0]!.statement,
        "info",
        "performance",
        `${run.length} independent awaits run one after another`,
        `${joinNames(names)} do not depend on each other, but each waits for the previous one, so the total time is the sum of all of them.`,
        `Run them together: const [${joinNames(names)}] = await Promise.all([...]).`,
        names,
      );
    }
    run = [];
  };
  for (const statement of statements) {
    const declaration =
      ts.isVariableStatement(statement) && statement.declarationList.declarations.length === 1
        ? statement.declarationList.declarations[0]
        : undefined;
    const init = declaration?.initializer && unwrapExpression(declaration.initializer);
    if (!declaration || !init || !ts.isAwaitExpression(init)) {
      flush();
      continue;
    }
    const names = boundNames(declaration.name);
    const earlier = new Set(run.flatMap((entry) => entry.name.split(", ")));
    if (identifiersIn(init.expression).some((identifier) => earlier.has(identifier.text))) flush();
    run.push({ statement, name: names[0] ?? "value" });
  }
  flush();
}

export function runProblemChecks(file: ts.SourceFile): CodeMapIssue[] {
  const fileFindings = new Findings();
  const bodies: Body[] = [];
  checkFile(file, fileFindings, bodies);
  const findings = new Findings();
  for (const body of bodies) if (isComponentOrHook(body)) checkBody(body, findings);
  findings.list.push(...fileFindings.list);
  const unique = new Map<string, CodeMapIssue>();
  for (const issue of findings.list) if (!unique.has(issue.id)) unique.set(issue.id, issue);
  return [...unique.values()].sort(
    (a, b) => SEVERITY_ORDER[a.severity] - SEVERITY_ORDER[b.severity] || a.line - b.line,
  );
}
