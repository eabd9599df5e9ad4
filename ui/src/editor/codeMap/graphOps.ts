// Walks over a code map: a node's neighbourhood and its trace levels.

import type { CodeMapEdge, CodeMapNode } from "./types";

const isBoundary = (node: CodeMapNode | undefined) =>
  node?.kind === "component" || node?.kind === "hook" || node?.kind === "class";

/** The node, what it reaches and what reaches it; other components, hooks and classes end a walk. */
export function neighbourhood(
  nodes: readonly CodeMapNode[],
  edges: readonly CodeMapEdge[],
  start: string,
): Set<string> {
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const found = new Set<string>([start]);
  for (const forward of [true, false]) {
    const seen = new Set<string>([start]);
    const queue = [start];
    while (queue.length > 0) {
      const id = queue.shift()!;
      for (const edge of edges) {
        const [from, to] = forward ? [edge.from, edge.to] : [edge.to, edge.from];
        if (from !== id || seen.has(to)) continue;
        seen.add(to);
        found.add(to);
        if (!isBoundary(byId.get(to))) queue.push(to);
      }
    }
  }
  return found;
}

export const MAX_TRACE_LEVELS = 12;

/** Level 0 is the node; each next level holds the nodes first reached along outgoing edges. */
export function traceLevels(nodes: readonly CodeMapNode[], edges: readonly CodeMapEdge[], start: string): string[][] {
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const levels: string[][] = [[start]];
  const seen = new Set([start]);
  let frontier = [start];
  while (levels.length <= MAX_TRACE_LEVELS) {
    const next: string[] = [];
    for (const id of frontier) {
      if (id !== start && isBoundary(byId.get(id))) continue;
      for (const edge of edges)
        if (edge.from === id && !seen.has(edge.to)) {
          seen.add(edge.to);
          next.push(edge.to);
        }
    }
    if (next.length === 0) break;
    levels.push(next);
    frontier = next;
  }
  return levels;
}
