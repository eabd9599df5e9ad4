// Imports expanded onto the map: resolving a module specifier to a project
// file, and joining the maps of expanded files to the current one.

import { joinPath, nameOf, normalisePath, parentOf } from "../../base/paths";
import type { CodeMapEdge, CodeMapIssue, CodeMapNode, CodeMapResult } from "./types";

/** The path with "." and ".." segments worked out. */
function withoutDots(path: string): string {
  const kept: string[] = [];
  for (const segment of path.split("/")) {
    if (segment === ".") continue;
    if (segment === ".." && kept.length > 1) kept.pop();
    else if (segment !== "..") kept.push(segment);
  }
  return kept.join("/");
}

const CANDIDATE_ENDINGS = [
  "",
  ".tsx",
  ".ts",
  ".jsx",
  ".js",
  ".mjs",
  "/index.tsx",
  "/index.ts",
  "/index.jsx",
  "/index.js",
];

/** Whether "Expand imports" has anything to expand: relative, "@…" or "~…" specifiers. */
export const isExpandable = (specifier: string) => /^[.@~]/.test(specifier);

/** The project file a specifier names, or null for a package. */
export async function resolveSpecifier(
  fromFile: string,
  specifier: string,
  projectPath: string | null,
  exists: (path: string) => Promise<boolean>,
): Promise<string | null> {
  let base: string;
  if (specifier.startsWith(".")) base = withoutDots(normalisePath(joinPath(parentOf(fromFile), specifier)));
  else if (specifier.startsWith("@/") || specifier.startsWith("~/")) {
    const file = fromFile.replace(/\\/g, "/");
    const at = file.lastIndexOf("/src/");
    const root = at >= 0 ? file.slice(0, at) : projectPath;
    if (!root) return null;
    base = withoutDots(normalisePath(joinPath(joinPath(root, "src"), specifier.slice(2))));
  } else return null;
  for (const ending of CANDIDATE_ENDINGS) {
    const candidate = base + ending;
    if (!/\.[^./]+$/.test(nameOf(candidate))) continue;
    if (await exists(candidate).catch(() => false)) return candidate;
  }
  return null;
}

export interface ExpandedFile {
  path: string;
  text: string;
  map: CodeMapResult;
}

/**
 * The current file's map with the expanded files' maps: their ids prefixed
 * with "<path>#", and each import that names an exported node of a linked
 * file replaced by that node.
 */
export function mergeMaps(
  base: CodeMapResult,
  basePath: string,
  expanded: readonly ExpandedFile[],
  links: Readonly<Record<string, string>>,
): CodeMapResult {
  if (expanded.length === 0) return base;
  const nodes: CodeMapNode[] = base.nodes.map((node) => ({ ...node }));
  const edges: CodeMapEdge[] = [...base.edges];
  const issues: CodeMapIssue[] = [...base.issues];
  let truncated = base.truncated;
  for (const file of expanded) {
    const prefix = `${file.path}#`;
    const label = nameOf(file.path);
    truncated ||= file.map.truncated;
    for (const node of file.map.nodes) nodes.push({ ...node, id: prefix + node.id, file: file.path, fileLabel: label });
    for (const edge of file.map.edges) edges.push({ ...edge, from: prefix + edge.from, to: prefix + edge.to });
    for (const issue of file.map.issues)
      issues.push({ ...issue, id: prefix + issue.id, nodeId: issue.nodeId && prefix + issue.nodeId, file: file.path });
  }
  // Imports that name an exported node of a file on the map move onto that node.
  const replaced = new Map<string, string>();
  for (const node of nodes) {
    if (node.kind !== "external" || !node.source) continue;
    const target = links[`${node.file ?? basePath}|${node.source}`];
    if (!target) continue;
    const wanted = node.imported === "default" ? "default" : node.imported;
    const match = nodes.find(
      (other) =>
        (other.file ?? basePath) === target &&
        other.kind !== "external" &&
        other.exported !== undefined &&
        other.exported === wanted,
    );
    if (match) replaced.set(node.id, match.id);
  }
  const seen = new Set<string>();
  const merged: CodeMapEdge[] = [];
  for (const edge of edges) {
    const from = replaced.get(edge.from) ?? edge.from;
    const to = replaced.get(edge.to) ?? edge.to;
    const key = `${from}\u0000${to}\u0000${edge.kind}\u0000${edge.label ?? ""}`;
    if (from === to || seen.has(key)) continue;
    seen.add(key);
    merged.push({ ...edge, from, to });
  }
  return {
    nodes: nodes.filter((node) => !replaced.has(node.id)),
    edges: merged,
    truncated,
    issues: issues.map((issue) =>
      issue.nodeId && replaced.has(issue.nodeId) ? { ...issue, nodeId: replaced.get(issue.nodeId) } : issue,
    ),
  };
}
