// The code map of one script file: its owners (components, hooks, functions,
// handlers, methods), their props, state, memos and effects, the imports and
// API calls they reach, and the edges between them. Purely syntactic: a name
// is matched by its text, from the innermost owner outwards.

import ts from "typescript";
import { runProblemChecks } from "./problemChecks";
import {
  boundNames,
  calleeName,
  endLine,
  isEffectHook,
  parse,
  rendersMarkup,
  scriptKindOf,
  startLine,
  unwrapExpression,
  unwrapFunction,
  type FunctionLike,
} from "./syntax";
import {
  cut,
  isCapitalised,
  isHookName,
  MAX_MAP_NODES,
  MAX_PROPS,
  type CodeMapEdge,
  type CodeMapEdgeKind,
  type CodeMapIssue,
  type CodeMapNode,
  type CodeMapResult,
} from "./types";

const REACT_HOOKS = new Set([
  "useState",
  "useReducer",
  "useEffect",
  "useLayoutEffect",
  "useInsertionEffect",
  "useMemo",
  "useCallback",
  "useRef",
  "useId",
  "useTransition",
  "useDeferredValue",
  "useImperativeHandle",
  "useDebugValue",
  "useSyncExternalStore",
  "useOptimistic",
  "useActionState",
  "useFormStatus",
]);
const ICON_LIBRARIES = [
  "lucide-react",
  "react-icons",
  "@heroicons",
  "@radix-ui/react-icons",
  "@phosphor-icons",
  "@tabler/icons",
  "@hugeicons",
  "react-feather",
  "@mui/icons-material",
];
const OWNER_WRAPPERS = new Set(["memo", "forwardRef", "observer", "useCallback", "withRouter", "styled", "connect"]);
const HTTP_METHODS = new Set(["get", "post", "put", "patch", "delete", "head", "options"]);

const isIconLibrary = (specifier: string) =>
  ICON_LIBRARIES.some((library) => specifier === library || specifier.startsWith(`${library}/`));

interface ImportCandidate {
  name: string;
  source: string;
  imported: string;
}

/** A function that gets a node and is walked for edges. */
interface Owner {
  nodeId: string;
  name: string;
  fn: FunctionLike;
  scope: Scope;
  className?: string;
  /** Dependency list of an effect or memo owner. */
  deps?: ts.ArrayLiteralExpression;
}

/** Names bound inside one owner, looked up from the innermost owner outwards. */
interface Scope {
  parent: Scope | null;
  names: Map<string, Binding>;
}

interface Binding {
  nodeId: string;
  setter?: boolean;
  /** Bound to a custom hook's result or a context. */
  hookResult?: boolean;
}

class MapBuilder {
  private readonly nodes = new Map<string, CodeMapNode>();
  private readonly edges: CodeMapEdge[] = [];
  private readonly owners: Owner[] = [];
  private readonly ownerFunctions = new Set<ts.Node>();
  private readonly imports = new Map<string, ImportCandidate>();
  private readonly topScope: Scope = { parent: null, names: new Map() };
  private readonly classMethods = new Map<string, Map<string, string>>();
  private readonly instances = new Map<string, string>();
  private readonly aliases = new Map<string, string>();
  private effectCount = 0;
  truncated = false;

  constructor(private readonly file: ts.SourceFile) {}

  build(): CodeMapResult {
    this.collectImports();
    for (const statement of this.file.statements) this.collectTopLevel(statement);
    for (let index = 0; index < this.owners.length; index += 1) this.collectInside(this.owners[index]!);
    for (const owner of this.owners) this.walkOwner(owner);
    this.markExports();
    const edges = this.finishEdges();
    const nodes = [...this.nodes.values()];
    return { nodes, edges, truncated: this.truncated, issues: [] };
  }

  // ---- nodes ---------------------------------------------------------------

  private addNode(node: CodeMapNode): boolean {
    if (this.nodes.has(node.id)) return true;
    if (this.nodes.size >= MAX_MAP_NODES) {
      this.truncated = true;
      return false;
    }
    this.nodes.set(node.id, node);
    return true;
  }

  private collectImports(): void {
    for (const statement of this.file.statements) {
      if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
      const clause = statement.importClause;
      if (!clause || clause.isTypeOnly) continue;
      const source = statement.moduleSpecifier.text;
      if (isIconLibrary(source)) continue;
      if (clause.name && source !== "react") this.addImport(clause.name.text, source, "default");
      const bindings = clause.namedBindings;
      if (bindings && ts.isNamespaceImport(bindings)) this.addImport(bindings.name.text, source, "*");
      else if (bindings && ts.isNamedImports(bindings))
        for (const element of bindings.elements) {
          if (element.isTypeOnly) continue;
          const imported = (element.propertyName ?? element.name).text;
          if (REACT_HOOKS.has(imported)) continue;
          this.addImport(element.name.text, source, imported);
        }
    }
  }

  private addImport(name: string, source: string, imported: string) {
    this.imports.set(name, { name, source, imported });
  }

  /** The import node a name would get; it joins the map only with its first edge. */
  private importPreview(id: string): CodeMapNode | undefined {
    const candidate = id.startsWith("ext:") ? this.imports.get(id.slice(4)) : undefined;
    if (!candidate) return undefined;
    const name = candidate.name;
    return {
      id,
      kind: "external",
      name,
      line: 0,
      endLine: 0,
      detail: candidate.source,
      externalKind: isHookName(name) ? "hook" : isCapitalised(name) ? "component" : "function",
      source: candidate.source,
      imported: candidate.imported,
    };
  }

  /** A node of the map, or the import node a name would get. */
  private nodeInfo(id: string): CodeMapNode | undefined {
    return this.nodes.get(id) ?? this.importPreview(id);
  }

  private addOwner(
    name: string,
    fn: FunctionLike,
    options: { nested: boolean; parent?: string; wrapper?: string; scope: Scope; at: ts.Node; kind?: "method" },
  ): Owner | null {
    const kind =
      options.kind ??
      (isHookName(name)
        ? "hook"
        : isCapitalised(name) && rendersMarkup(fn)
          ? "component"
          : options.nested || options.wrapper === "useCallback"
            ? "handler"
            : "function");
    const line = startLine(options.at);
    const id = `${kind}:${name}:${line}`;
    const node: CodeMapNode = { id, kind, name, line, endLine: endLine(options.at) };
    if (options.parent) node.parent = options.parent;
    if (options.wrapper) node.detail = options.wrapper;
    if (!this.addNode(node)) return null;
    const owner: Owner = { nodeId: id, name, fn, scope: { parent: options.scope, names: new Map() } };
    this.owners.push(owner);
    this.ownerFunctions.add(fn);
    options.scope.names.set(name, { nodeId: id });
    return owner;
  }

  private collectTopLevel(statement: ts.Statement): void {
    const scope = this.topScope;
    if (ts.isFunctionDeclaration(statement) && statement.body) {
      const name =
        statement.name?.text ??
        (statement.modifiers?.some((modifier) => modifier.kind === ts.SyntaxKind.DefaultKeyword) ? "default" : null);
      if (name) this.addOwner(name, statement, { nested: false, scope, at: statement });
    } else if (ts.isVariableStatement(statement)) {
      for (const declaration of statement.declarationList.declarations) this.topLevelVariable(declaration);
    } else if (ts.isClassDeclaration(statement) && statement.name) {
      this.collectClass(statement, statement.name.text);
    } else if (ts.isExportAssignment(statement) && !statement.isExportEquals) {
      const found = unwrapFunction(statement.expression, OWNER_WRAPPERS, 4);
      if (found) this.addOwner("default", found.fn, { nested: false, wrapper: found.wrapper, scope, at: statement });
    }
  }

  private topLevelVariable(declaration: ts.VariableDeclaration): void {
    const init = declaration.initializer;
    if (!init) return;
    if (!ts.isIdentifier(declaration.name)) {
      this.recordAlias(declaration);
      return;
    }
    const name = declaration.name.text;
    const found = unwrapFunction(init, OWNER_WRAPPERS, 4);
    if (found) {
      this.addOwner(name, found.fn, { nested: false, wrapper: found.wrapper, scope: this.topScope, at: declaration });
      return;
    }
    const value = unwrapExpression(init);
    if (ts.isObjectLiteralExpression(value)) this.collectObject(value, name, 1);
    else this.recordAlias(declaration);
  }

  private collectObject(object: ts.ObjectLiteralExpression, prefix: string, depth: number): void {
    for (const property of object.properties) {
      const key =
        property.name && (ts.isIdentifier(property.name) || ts.isStringLiteral(property.name))
          ? property.name.text
          : null;
      if (!key) continue;
      const name = `${prefix}.${key}`;
      if (ts.isMethodDeclaration(property) && property.body) {
        this.addOwner(name, property, { nested: false, scope: this.topScope, at: property });
      } else if (ts.isPropertyAssignment(property)) {
        const value = unwrapExpression(property.initializer);
        if (ts.isArrowFunction(value) || ts.isFunctionExpression(value))
          this.addOwner(name, value, { nested: false, scope: this.topScope, at: property });
        else if (ts.isObjectLiteralExpression(value) && depth < 3) this.collectObject(value, name, depth + 1);
      }
    }
  }

  private collectClass(declaration: ts.ClassDeclaration, name: string): void {
    const line = startLine(declaration);
    const id = `class:${name}:${line}`;
    if (!this.addNode({ id, kind: "class", name, line, endLine: endLine(declaration) })) return;
    this.topScope.names.set(name, { nodeId: id });
    const methods = new Map<string, string>();
    this.classMethods.set(name, methods);
    const scope: Scope = { parent: this.topScope, names: new Map() };
    for (const member of declaration.members) {
      const memberName = member.name && ts.isIdentifier(member.name) ? member.name.text : null;
      if (!memberName) continue;
      let fn: FunctionLike | null = null;
      if (ts.isMethodDeclaration(member) && member.body) fn = member;
      else if (ts.isPropertyDeclaration(member) && member.initializer) {
        const value = unwrapExpression(member.initializer);
        if (ts.isArrowFunction(value) || ts.isFunctionExpression(value)) fn = value;
      }
      if (!fn) continue;
      const owner = this.addOwner(memberName, fn, { nested: false, parent: name, scope, at: member, kind: "method" });
      if (!owner) continue;
      owner.className = name;
      methods.set(memberName, owner.nodeId);
      scope.names.delete(memberName);
    }
  }

  /** Instances (new X), property-chain aliases and destructuring from a chain. */
  private recordAlias(declaration: ts.VariableDeclaration): void {
    const init = declaration.initializer && unwrapExpression(declaration.initializer);
    if (!init) return;
    if (ts.isIdentifier(declaration.name)) {
      if (ts.isNewExpression(init) && ts.isIdentifier(init.expression))
        this.instances.set(declaration.name.text, init.expression.text);
      else if (ts.isPropertyAccessExpression(init) && isChain(init))
        this.aliases.set(declaration.name.text, init.getText());
    } else if (ts.isObjectBindingPattern(declaration.name) && isChain(init)) {
      for (const element of declaration.name.elements) {
        if (element.dotDotDotToken || !ts.isIdentifier(element.name)) continue;
        const key =
          element.propertyName && ts.isIdentifier(element.propertyName) ? element.propertyName.text : element.name.text;
        this.aliases.set(element.name.text, `${init.getText()}.${key}`);
      }
    }
  }

  // ---- inside owners -------------------------------------------------------

  private collectInside(owner: Owner): void {
    const node = this.nodes.get(owner.nodeId);
    const reactOwner = node?.kind === "component" || node?.kind === "hook";
    if (reactOwner) this.collectProps(owner, node!.kind === "hook");
    const visit = (child: ts.Node): void => {
      switch (child.kind) {
        case ts.SyntaxKind.ArrowFunction:
        case ts.SyntaxKind.FunctionExpression:
        case ts.SyntaxKind.FunctionDeclaration:
        case ts.SyntaxKind.MethodDeclaration:
          if (child !== owner.fn && this.ownerFunctions.has(child)) return;
          if (ts.isFunctionDeclaration(child) && child !== owner.fn && child.name && child.body) {
            this.addOwner(child.name.text, child, { nested: true, parent: owner.name, scope: owner.scope, at: child });
            return;
          }
          break;
        case ts.SyntaxKind.VariableDeclaration:
          this.insideVariable(owner, child as ts.VariableDeclaration, reactOwner);
          break;
        case ts.SyntaxKind.CallExpression:
          this.maybeEffect(owner, child as ts.CallExpression);
          break;
      }
      ts.forEachChild(child, visit);
    };
    if (owner.fn.body) visit(owner.fn.body);
  }

  private collectProps(owner: Owner, hook: boolean): void {
    const first = owner.fn.parameters[0];
    const names: { name: string; at: ts.Node }[] = [];
    if (hook) {
      for (const parameter of owner.fn.parameters)
        if (ts.isIdentifier(parameter.name)) names.push({ name: parameter.name.text, at: parameter });
    } else if (first && ts.isObjectBindingPattern(first.name)) {
      for (const element of first.name.elements)
        if (!element.dotDotDotToken && ts.isIdentifier(element.name))
          names.push({ name: element.name.text, at: element });
    }
    for (const { name, at } of names.slice(0, MAX_PROPS)) {
      const line = startLine(at);
      const node: CodeMapNode = {
        id: `prop:${owner.name}.${name}`,
        kind: "prop",
        name,
        parent: owner.name,
        line,
        endLine: line,
      };
      if (/^on[A-Z]/.test(name)) node.detail = "callback prop";
      if (this.addNode(node)) owner.scope.names.set(name, { nodeId: node.id });
    }
  }

  private insideVariable(owner: Owner, declaration: ts.VariableDeclaration, reactOwner: boolean): void {
    const init = declaration.initializer;
    if (!init) return;
    const value = unwrapExpression(init);
    const hookCall = ts.isCallExpression(value) ? calleeName(value) : null;
    if (ts.isIdentifier(declaration.name)) {
      const name = declaration.name.text;
      const found = unwrapFunction(init, OWNER_WRAPPERS, 4);
      if (found) {
        this.addOwner(name, found.fn, {
          nested: true,
          parent: owner.name,
          wrapper: found.wrapper,
          scope: owner.scope,
          at: declaration,
        });
        return;
      }
      if (hookCall === "useMemo" && ts.isCallExpression(value)) {
        this.addMemo(owner, declaration, name, value);
        return;
      }
    }
    if ((hookCall === "useState" || hookCall === "useReducer") && ts.isArrayBindingPattern(declaration.name)) {
      this.addState(owner, declaration, declaration.name, value as ts.CallExpression, hookCall);
      return;
    }
    if (reactOwner && hookCall && ts.isCallExpression(value) && (isHookName(hookCall) || hookCall === "useContext")) {
      this.bindHookResult(owner, declaration, value, hookCall);
      return;
    }
    this.recordAlias(declaration);
  }

  private addState(
    owner: Owner,
    declaration: ts.VariableDeclaration,
    pattern: ts.ArrayBindingPattern,
    call: ts.CallExpression,
    hook: string,
  ): void {
    const [valueElement, setterElement] = pattern.elements;
    const valueName =
      valueElement && ts.isBindingElement(valueElement) && ts.isIdentifier(valueElement.name)
        ? valueElement.name.text
        : null;
    const setterName =
      setterElement && ts.isBindingElement(setterElement) && ts.isIdentifier(setterElement.name)
        ? setterElement.name.text
        : null;
    const name =
      valueName ?? (setterName ? setterName.replace(/^set/, "").replace(/^./, (first) => first.toLowerCase()) : null);
    if (!name) return;
    const line = startLine(declaration);
    const initial = call.arguments[0];
    const node: CodeMapNode = {
      id: `state:${name}:${line}`,
      kind: "state",
      name,
      parent: owner.name,
      line,
      endLine: endLine(declaration),
    };
    if (hook === "useReducer") node.detail = "useReducer";
    else if (initial) node.detail = `= ${cut(initial.getText(), 28)}`;
    if (!this.addNode(node)) return;
    if (valueName) owner.scope.names.set(valueName, { nodeId: node.id });
    if (setterName) owner.scope.names.set(setterName, { nodeId: node.id, setter: true });
  }

  private addMemo(owner: Owner, declaration: ts.VariableDeclaration, name: string, call: ts.CallExpression): void {
    const line = startLine(declaration);
    const node: CodeMapNode = {
      id: `memo:${name}:${line}`,
      kind: "memo",
      name,
      parent: owner.name,
      line,
      endLine: endLine(declaration),
      detail: "useMemo",
    };
    if (!this.addNode(node)) return;
    owner.scope.names.set(name, { nodeId: node.id });
    this.ownFunction(owner, node.id, name, call);
  }

  private maybeEffect(owner: Owner, call: ts.CallExpression): void {
    const hook = calleeName(call);
    if (!hook || !isEffectHook(hook)) return;
    const fn = call.arguments[0] && unwrapExpression(call.arguments[0]);
    if (!fn || !(ts.isArrowFunction(fn) || ts.isFunctionExpression(fn))) return;
    this.effectCount += 1;
    const n = this.effectCount;
    const line = startLine(call);
    const deps = call.arguments[1];
    const detail = !deps
      ? "deps: every render"
      : ts.isArrayLiteralExpression(deps) && deps.elements.length === 0
        ? "deps: mount only"
        : `deps: ${ts.isArrayLiteralExpression(deps) ? deps.elements.map((entry) => cut(entry.getText(), 20)).join(", ") : cut(deps.getText(), 20)}`;
    const node: CodeMapNode = {
      id: `effect:${n}:${line}`,
      kind: "effect",
      name: `${hook} #${n}`,
      parent: owner.name,
      line,
      endLine: endLine(call),
      detail,
    };
    if (!this.addNode(node)) return;
    this.ownFunction(owner, node.id, node.name, call);
  }

  /** The function of an effect or memo becomes an owner whose node is the effect or memo. */
  private ownFunction(owner: Owner, nodeId: string, name: string, call: ts.CallExpression): void {
    const fn = call.arguments[0] && unwrapExpression(call.arguments[0]);
    if (!fn || !(ts.isArrowFunction(fn) || ts.isFunctionExpression(fn))) return;
    const deps = call.arguments[1];
    this.owners.push({
      nodeId,
      name,
      fn,
      scope: { parent: owner.scope, names: new Map() },
      deps: deps && ts.isArrayLiteralExpression(deps) ? deps : undefined,
    });
    this.ownerFunctions.add(fn);
  }

  private bindHookResult(
    owner: Owner,
    declaration: ts.VariableDeclaration,
    call: ts.CallExpression,
    hook: string,
  ): void {
    let target: string | null;
    if (hook === "useContext") {
      const context = call.arguments[0];
      target = context && ts.isIdentifier(context) && this.imports.has(context.text) ? `ext:${context.text}` : null;
    } else target = this.resolveName(owner.scope, hook)?.nodeId ?? null;
    if (!target) return;
    for (const name of boundNames(declaration.name)) owner.scope.names.set(name, { nodeId: target, hookResult: true });
  }

  // ---- resolution ----------------------------------------------------------

  private resolveName(scope: Scope, name: string): Binding | null {
    for (let current: Scope | null = scope; current; current = current.parent) {
      const found = current.names.get(name);
      if (found && this.nodes.has(found.nodeId)) return found;
    }
    return this.imports.has(name) ? { nodeId: `ext:${name}` } : null;
  }

  /** Rewrites the chain's leading alias (twice, so an alias of an alias works). */
  private dealias(chain: string): string {
    let current = chain;
    for (let round = 0; round < 2; round += 1) {
      const [head, ...rest] = current.split(".");
      const alias = head ? this.aliases.get(head) : undefined;
      if (alias) current = [alias, ...rest].join(".");
    }
    return current;
  }

  /** The node a callee names: a.b.c resolves through this, instances, aliases and object owners. */
  private resolveCallee(owner: Owner, callee: ts.Expression): { binding: Binding; onImportOrHook?: string } | null {
    const expression = unwrapExpression(callee);
    if (ts.isIdentifier(expression)) {
      const alias = this.aliases.get(expression.text);
      if (alias && alias.includes(".")) return this.resolveChain(owner, alias);
      const binding = this.resolveName(owner.scope, expression.text);
      return binding ? { binding } : null;
    }
    if (!ts.isPropertyAccessExpression(expression)) return null;
    if (!isChain(expression)) return null;
    return this.resolveChain(owner, this.dealias(expression.getText()));
  }

  private resolveChain(owner: Owner, chain: string): { binding: Binding; onImportOrHook?: string } | null {
    const parts = chain.split(".");
    const head = parts[0]!;
    const last = parts[parts.length - 1]!;
    if (head === "this" && parts.length === 2) {
      const className = this.classOf(owner);
      const id = className ? this.classMethods.get(className)?.get(last) : undefined;
      return id ? { binding: { nodeId: id } } : null;
    }
    if (parts.length === 2) {
      const methods = this.classMethods.get(head) ?? this.classMethods.get(this.instances.get(head) ?? "");
      const method = methods?.get(last);
      if (method) return { binding: { nodeId: method } };
    }
    const objectOwner = this.topScope.names.get(chain);
    if (objectOwner && this.nodes.has(objectOwner.nodeId)) return { binding: objectOwner };
    const base = this.resolveName(owner.scope, head);
    if (!base) return null;
    const kind = this.nodeInfo(base.nodeId)?.kind;
    if (kind === "external" || base.hookResult || kind === "hook")
      return { binding: base, onImportOrHook: `.${last}()` };
    return { binding: base };
  }

  private classOf(owner: Owner): string | undefined {
    if (owner.className) return owner.className;
    for (let node: ts.Node | undefined = owner.fn.parent; node; node = node.parent)
      if (ts.isClassDeclaration(node) && node.name) return node.name.text;
    return undefined;
  }

  // ---- edges ---------------------------------------------------------------

  private addEdge(
    from: string | null | undefined,
    to: string | null | undefined,
    kind: CodeMapEdgeKind,
    line: number,
    label?: string,
  ) {
    if (!from || !to || from === to) return;
    for (const end of [from, to]) {
      const preview = this.nodes.has(end) ? undefined : this.importPreview(end);
      if (preview && !this.addNode(preview)) return;
    }
    const edge: CodeMapEdge = { from, to, kind, line };
    if (label) edge.label = label;
    this.edges.push(edge);
  }

  private walkOwner(owner: Owner): void {
    const self = owner.nodeId;
    const walk = (node: ts.Node, label: string | undefined): void => {
      // Most nodes of a large body are plain expressions and data: they are told apart by kind once.
      switch (node.kind) {
        case ts.SyntaxKind.ArrowFunction:
        case ts.SyntaxKind.FunctionExpression:
        case ts.SyntaxKind.FunctionDeclaration:
        case ts.SyntaxKind.MethodDeclaration:
          if (node !== owner.fn && this.ownerFunctions.has(node)) return;
          if (ts.isFunctionDeclaration(node) && node !== owner.fn && node.name && node.body) return;
          break;
        case ts.SyntaxKind.CallExpression:
          this.callEdges(owner, node as ts.CallExpression, label);
          break;
        case ts.SyntaxKind.Identifier:
          this.readEdge(owner, node as ts.Identifier);
          break;
        case ts.SyntaxKind.JsxAttribute:
        case ts.SyntaxKind.JsxOpeningElement:
        case ts.SyntaxKind.JsxSelfClosingElement:
          if (walkMarkup(node, label)) return;
          break;
      }
      ts.forEachChild(node, (child) => walk(child, label));
    };
    /** Edges of an event attribute or a rendered component; true when its children are walked already. */
    const walkMarkup = (node: ts.Node, label: string | undefined): boolean => {
      if (ts.isJsxAttribute(node)) {
        const attribute = node.name.getText();
        const expression =
          node.initializer && ts.isJsxExpression(node.initializer) ? node.initializer.expression : undefined;
        if (/^on[A-Z]/.test(attribute) && expression) {
          const tag = node.parent.parent.tagName.getText();
          const eventLabel = isCapitalised(tag) ? `<${tag} ${attribute}>` : attribute;
          const value = unwrapExpression(expression);
          if (ts.isArrowFunction(value) || ts.isFunctionExpression(value)) {
            ts.forEachChild(value, (child) => walk(child, eventLabel));
            return true;
          }
          const target = this.resolveCallee(owner, value);
          if (target) {
            const targetNode = this.nodeInfo(target.binding.nodeId);
            this.addEdge(
              self,
              target.binding.nodeId,
              targetNode?.kind === "state" ? "sets" : "handles",
              startLine(node),
              eventLabel,
            );
            return true;
          }
        }
        return false;
      }
      if (ts.isJsxOpeningElement(node) || ts.isJsxSelfClosingElement(node)) {
        const tag = node.tagName.getText();
        if (isCapitalised(tag)) {
          const target = this.resolveCallee(owner, node.tagName as ts.Expression);
          if (target)
            this.addEdge(self, target.binding.nodeId, "renders", startLine(node), tag.includes(".") ? tag : undefined);
        }
        if (ts.isJsxOpeningElement(node)) node.attributes.properties.forEach((child) => walk(child, label));
        else node.attributes.properties.forEach((child) => walk(child, label));
        return true;
      }
      return false;
    };
    if (owner.fn.body) walk(owner.fn.body, undefined);
    if (owner.deps)
      for (const entry of owner.deps.elements) {
        const value = unwrapExpression(entry);
        const root = ts.isIdentifier(value)
          ? value.text
          : ts.isPropertyAccessExpression(value) && ts.isIdentifier(value.expression)
            ? value.expression.text
            : null;
        const binding = root ? this.resolveName(owner.scope, root) : null;
        if (binding) this.addEdge(binding.nodeId, self, "triggers", startLine(entry));
      }
  }

  private callEdges(owner: Owner, call: ts.CallExpression, label: string | undefined): void {
    const line = startLine(call);
    const api = apiCall(call);
    if (api) {
      const id = `api:${api.method} ${api.url}`;
      if (
        this.addNode({
          id,
          kind: "api",
          name: `${api.method} ${api.url}`,
          line: 0,
          endLine: 0,
          detail: cut(call.getText(), 80),
        })
      )
        this.addEdge(owner.nodeId, id, "requests", line, label);
      return;
    }
    const callee = unwrapExpression(call.expression);
    const target = this.resolveCallee(owner, callee);
    if (target) {
      const node = this.nodeInfo(target.binding.nodeId);
      const methodOnValue =
        ts.isPropertyAccessExpression(callee) &&
        (node?.kind === "state" || node?.kind === "prop" || node?.kind === "memo");
      if (methodOnValue) this.addEdge(target.binding.nodeId, owner.nodeId, "reads", line);
      else {
        const kind: CodeMapEdgeKind = target.binding.setter
          ? "sets"
          : node?.kind === "external" && node.externalKind === "hook" && ts.isIdentifier(callee)
            ? "uses"
            : "calls";
        this.addEdge(owner.nodeId, target.binding.nodeId, kind, line, label ?? target.onImportOrHook);
      }
    }
    for (const argument of call.arguments) {
      if (!ts.isIdentifier(argument)) continue;
      const binding = this.resolveName(owner.scope, argument.text);
      const kind = binding && this.nodeInfo(binding.nodeId)?.kind;
      if (kind === "function" || kind === "handler" || kind === "hook" || kind === "method")
        this.addEdge(owner.nodeId, binding!.nodeId, "uses", line);
    }
  }

  private readEdge(owner: Owner, identifier: ts.Identifier): void {
    if (!isReadPosition(identifier)) return;
    const binding = this.resolveName(owner.scope, identifier.text);
    if (!binding || binding.setter) return;
    const kind = this.nodeInfo(binding.nodeId)?.kind;
    if (kind === "state" || kind === "memo" || kind === "prop" || binding.hookResult)
      this.addEdge(binding.nodeId, owner.nodeId, "reads", startLine(identifier));
  }

  private markExports(): void {
    const exported = new Map<string, string>();
    for (const statement of this.file.statements) {
      const modifiers = ts.canHaveModifiers(statement) ? ts.getModifiers(statement) : undefined;
      const isExported = modifiers?.some((modifier) => modifier.kind === ts.SyntaxKind.ExportKeyword);
      const isDefault = modifiers?.some((modifier) => modifier.kind === ts.SyntaxKind.DefaultKeyword);
      if (isExported && (ts.isFunctionDeclaration(statement) || ts.isClassDeclaration(statement)))
        exported.set(statement.name?.text ?? "default", isDefault ? "default" : (statement.name?.text ?? "default"));
      else if (isExported && ts.isVariableStatement(statement))
        for (const declaration of statement.declarationList.declarations)
          for (const name of boundNames(declaration.name)) exported.set(name, name);
      else if (ts.isExportAssignment(statement) && !statement.isExportEquals) {
        const value = unwrapExpression(statement.expression);
        exported.set(ts.isIdentifier(value) ? value.text : "default", "default");
      } else if (
        ts.isExportDeclaration(statement) &&
        !statement.moduleSpecifier &&
        statement.exportClause &&
        ts.isNamedExports(statement.exportClause)
      )
        for (const element of statement.exportClause.elements)
          exported.set((element.propertyName ?? element.name).text, element.name.text);
    }
    for (const node of this.nodes.values()) {
      if (node.parent || node.kind === "external" || node.kind === "api") continue;
      const root = node.name.split(".")[0]!;
      const as = exported.get(node.name) ?? exported.get(root);
      if (as !== undefined) node.exported = node.name.includes(".") && as === root ? node.name : as;
    }
  }

  private finishEdges(): CodeMapEdge[] {
    const seen = new Set<string>();
    const triggers = new Set<string>();
    const kept: CodeMapEdge[] = [];
    for (const edge of this.edges) {
      if (!this.nodes.has(edge.from) || !this.nodes.has(edge.to) || edge.from === edge.to) continue;
      const key = `${edge.from}\u0000${edge.to}\u0000${edge.kind}\u0000${edge.label ?? ""}`;
      if (seen.has(key)) continue;
      seen.add(key);
      if (edge.kind === "triggers" && !edge.label) triggers.add(`${edge.from}\u0000${edge.to}`);
      kept.push(edge);
    }
    return kept.filter((edge) => edge.kind !== "reads" || !triggers.has(`${edge.from}\u0000${edge.to}`));
  }
}

/** a, a.b, this.a.b: identifiers (or this) joined by dots. */
function isChain(node: ts.Expression): boolean {
  const value = unwrapExpression(node);
  if (ts.isIdentifier(value) || value.kind === ts.SyntaxKind.ThisKeyword) return true;
  return ts.isPropertyAccessExpression(value) && isChain(value.expression);
}

/** A name that is read here, not declared, a property name, a markup name or a callee. */
function isReadPosition(identifier: ts.Identifier): boolean {
  const parent = identifier.parent;
  if (ts.isPropertyAccessExpression(parent) && parent.name === identifier) return false;
  if (ts.isCallExpression(parent) && parent.expression === identifier) return false;
  if (
    (ts.isVariableDeclaration(parent) ||
      ts.isParameter(parent) ||
      ts.isBindingElement(parent) ||
      ts.isFunctionDeclaration(parent) ||
      ts.isPropertyAssignment(parent) ||
      ts.isMethodDeclaration(parent) ||
      ts.isPropertyDeclaration(parent)) &&
    parent.name === identifier
  )
    return false;
  if (ts.isBindingElement(parent) && parent.propertyName === identifier) return false;
  if (
    ts.isJsxAttribute(parent) ||
    ts.isJsxOpeningElement(parent) ||
    ts.isJsxClosingElement(parent) ||
    ts.isJsxSelfClosingElement(parent)
  )
    return false;
  if (ts.isImportSpecifier(parent) || ts.isImportClause(parent) || ts.isExportSpecifier(parent)) return false;
  return true;
}

/** Text of a URL argument: literals, templates with "{…}" placeholders, concatenations. */
function urlText(node: ts.Expression): string | null {
  const value = unwrapExpression(node);
  if (ts.isStringLiteral(value) || ts.isNoSubstitutionTemplateLiteral(value)) return value.text;
  if (ts.isTemplateExpression(value))
    return (
      value.head.text +
      value.templateSpans.map((span) => `{${cut(span.expression.getText(), 18)}}${span.literal.text}`).join("")
    );
  if (ts.isBinaryExpression(value) && value.operatorToken.kind === ts.SyntaxKind.PlusToken) {
    const left = urlText(value.left) ?? `{${cut(value.left.getText(), 18)}}`;
    const right = urlText(value.right) ?? `{${cut(value.right.getText(), 18)}}`;
    return urlText(value.left) === null && urlText(value.right) === null ? null : left + right;
  }
  return null;
}

function apiCall(call: ts.CallExpression): { method: string; url: string } | null {
  const first = call.arguments[0];
  if (!first) return null;
  const callee = unwrapExpression(call.expression);
  if (ts.isIdentifier(callee) && callee.text === "fetch") {
    const url = urlText(first);
    if (url === null) return null;
    let method = "GET";
    const options = call.arguments[1] && unwrapExpression(call.arguments[1]);
    if (options && ts.isObjectLiteralExpression(options))
      for (const property of options.properties)
        if (
          ts.isPropertyAssignment(property) &&
          property.name.getText() === "method" &&
          (ts.isStringLiteral(property.initializer) || ts.isNoSubstitutionTemplateLiteral(property.initializer))
        )
          method = property.initializer.text.toUpperCase();
    return { method, url };
  }
  if (ts.isPropertyAccessExpression(callee) && HTTP_METHODS.has(callee.name.text)) {
    const url = urlText(first);
    if (url === null || !/^[/{h]/.test(url)) return null;
    return { method: callee.name.text.toUpperCase(), url };
  }
  return null;
}

/** Each issue falls in the smallest node (by line span, imports and API calls left out) that holds its line. */
function placeIssues(nodes: readonly CodeMapNode[], issues: CodeMapIssue[]): CodeMapIssue[] {
  const placed = nodes.filter((node) => node.kind !== "external" && node.kind !== "api" && node.line > 0);
  return issues.map((issue) => {
    let best: CodeMapNode | undefined;
    for (const node of placed)
      if (
        node.line <= issue.line &&
        node.endLine >= issue.line &&
        (!best || node.endLine - node.line < best.endLine - best.line)
      )
        best = node;
    return best ? { ...issue, nodeId: best.id } : issue;
  });
}

export function buildCodeMap(path: string, source: string): CodeMapResult {
  const file = parse(path, source, scriptKindOf(path, true));
  const result = new MapBuilder(file).build();
  result.issues = placeIssues(result.nodes, runProblemChecks(file));
  return result;
}
