// The records the code-map and source-analysis workers answer, and the pane draws.

export type CodeMapNodeKind =
  | "component"
  | "hook"
  | "function"
  | "handler"
  | "memo"
  | "class"
  | "method"
  | "prop"
  | "state"
  | "effect"
  | "external"
  | "api";

export type CodeMapEdgeKind = "calls" | "handles" | "sets" | "reads" | "triggers" | "renders" | "requests" | "uses";

export interface CodeMapNode {
  id: string;
  kind: CodeMapNodeKind;
  name: string;
  parent?: string;
  line: number;
  endLine: number;
  detail?: string;
  exported?: string;
  externalKind?: "hook" | "component" | "function";
  source?: string;
  imported?: string;
  /** Set on nodes of files expanded onto the map. */
  file?: string;
  fileLabel?: string;
}

export interface CodeMapEdge {
  from: string;
  to: string;
  kind: CodeMapEdgeKind;
  label?: string;
  line: number;
}

export type IssueSeverity = "error" | "warning" | "info";
export type IssueCategory = "loop" | "stale" | "timing" | "state" | "logic" | "hooks" | "performance" | "async";

export interface CodeMapIssue {
  id: string;
  severity: IssueSeverity;
  category: IssueCategory;
  title: string;
  detail: string;
  fix: string;
  related?: string[];
  line: number;
  endLine: number;
  nodeId?: string;
  file?: string;
}

export interface CodeMapResult {
  nodes: CodeMapNode[];
  edges: CodeMapEdge[];
  truncated: boolean;
  issues: CodeMapIssue[];
}

export interface OutlineSymbol {
  id: string;
  name: string;
  kind: "class" | "interface" | "type" | "function" | "variable" | "method";
  line: number;
  column: number;
  endLine: number;
  path: string[];
  parentIds: string[];
  children?: OutlineSymbol[];
}

export interface SyntaxMarker {
  severity: 8;
  message: string;
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
  source: "TypeScript syntax";
  code: string;
}

export interface SourceAnalysis {
  symbols: OutlineSymbol[];
  markers: SyntaxMarker[];
}

export const MAX_MAP_NODES = 1500;
export const MAX_OUTLINE_SYMBOLS = 1000;
export const MAX_SYNTAX_MARKERS = 300;
export const MAX_PROPS = 24;

/** File names the code map reads: js, jsx, ts, tsx with an optional m or c in front, never declaration files. */
export function isCodeMapFile(path: string): boolean {
  const name = path.replace(/^.*[\\/]/, "").toLowerCase();
  return /\.[mc]?[jt]sx?$/.test(name) && !name.endsWith(".d.ts") && !/\.[mc][jt]sx$/.test(name);
}

/** Cuts a text to `limit` characters, ending a cut one with "…". */
export function cut(text: string, limit: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
}

export const isHookName = (name: string) => /^use[A-Z0-9]/.test(name);
export const isCapitalised = (name: string) => /^[A-Z]/.test(name);
