// The code map's words: kind, edge, severity and category labels.

import type { CodeMapEdgeKind, CodeMapNode, CodeMapNodeKind, IssueCategory, IssueSeverity } from "./types";

export const KIND_LABELS: Record<CodeMapNodeKind, string> = {
  component: "Component",
  hook: "Hook",
  function: "Function",
  handler: "Handler",
  memo: "Memo",
  class: "Class",
  method: "Method",
  prop: "Prop",
  state: "State",
  effect: "Effect",
  external: "Import",
  api: "API",
};

export const EDGE_LABELS: Record<CodeMapEdgeKind, string> = {
  calls: "calls",
  handles: "on event",
  sets: "sets",
  reads: "read by",
  triggers: "triggers",
  renders: "renders",
  requests: "requests",
  uses: "uses",
};

export const DASHED_EDGES = new Set<CodeMapEdgeKind>(["reads", "renders"]);

export const SEVERITY_LABELS: Record<IssueSeverity, { one: string; many: string }> = {
  error: { one: "Bug", many: "Bugs" },
  warning: { one: "Risk", many: "Risks" },
  info: { one: "Tip", many: "Tips" },
};

export const CATEGORY_LABELS: Record<IssueCategory, string> = {
  loop: "Infinite loop",
  stale: "Stale value",
  timing: "Timing",
  state: "State",
  logic: "Logic",
  hooks: "Rules of hooks",
  performance: "Efficiency",
  async: "Async & errors",
};

export const kindLabel = (node: CodeMapNode) =>
  node.kind === "external" ? `Import · ${node.externalKind ?? "function"}` : KIND_LABELS[node.kind];

export function tooltipOf(node: CodeMapNode): string {
  const parts = [`${KIND_LABELS[node.kind]}: ${node.name}${node.parent ? ` (in ${node.parent})` : ""}`];
  if (node.line > 0) parts.push(`line ${node.line}`);
  if (node.fileLabel) parts.push(node.fileLabel);
  return `${parts.join(" · ")}\n${node.kind === "external" ? "Double-click to expand it onto this map" : "Double-click to jump to the code"}`;
}

export const TRUNCATED_NOTE = "Very large file: showing the first 1,500 items";
export const MAPPING_NOTE = "Mapping this file…";
export const EMPTY_NOTE = "No functions, components or hooks to map in this file.";
export const CHECKS_SUMMARY =
  "Checks: render and effect loops, stale values, missing dependencies and cleanups, out-of-order responses, state changed in place, rules of hooks, broken conditions, missing keys, unhandled errors, and wasted work.";
