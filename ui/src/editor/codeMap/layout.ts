// Places a code map's boxes in columns along its edges, left to right, with
// the loose nodes in a grid below, and draws the edges' paths.

import type { CodeMapEdge, CodeMapNode } from "./types";

export const BOX_WIDTH = 196;
export const BOX_HEIGHT = 46;
const COLUMN_GAP = 84;
const ROW_GAP = 16;
const MAX_COLUMN = 12;
const LOOSE_TOP = 72;

export interface Placed {
  node: CodeMapNode;
  x: number;
  y: number;
}

export interface Layout {
  boxes: Map<string, Placed>;
  width: number;
  height: number;
}

function rankOf(node: CodeMapNode): number {
  if (node.kind === "external" || node.kind === "api") return 2;
  if (
    !node.parent &&
    (node.kind === "component" || node.kind === "hook" || node.kind === "class" || node.kind === "function")
  )
    return 0;
  return 1;
}

const byRankThenLine = (a: CodeMapNode, b: CodeMapNode) =>
  rankOf(a) - rankOf(b) || (a.line || Infinity) - (b.line || Infinity);

export function layoutMap(nodes: readonly CodeMapNode[], edges: readonly CodeMapEdge[]): Layout {
  const ids = new Set(nodes.map((node) => node.id));
  const shownEdges = edges.filter((edge) => ids.has(edge.from) && ids.has(edge.to) && edge.from !== edge.to);
  const linked = new Set(shownEdges.flatMap((edge) => [edge.from, edge.to]));
  const graph = nodes.filter((node) => linked.has(node.id)).sort(byRankThenLine);
  const loose = nodes
    .filter((node) => !linked.has(node.id))
    .sort((a, b) => (a.line || Infinity) - (b.line || Infinity));

  // Break cycles: an edge back to a node still on the walk's stack is left out of the layout.
  const outgoing = new Map<string, string[]>();
  const append = (lists: Map<string, string[]>, key: string, value: string) => {
    const list = lists.get(key);
    if (list) list.push(value);
    else lists.set(key, [value]);
  };
  for (const edge of shownEdges) append(outgoing, edge.from, edge.to);
  const state = new Map<string, 1 | 2>();
  const kept = new Map<string, string[]>();
  for (const start of graph) {
    if (state.has(start.id)) continue;
    const stack: { id: string; next: number }[] = [{ id: start.id, next: 0 }];
    state.set(start.id, 1);
    while (stack.length > 0) {
      const top = stack[stack.length - 1]!;
      const targets = outgoing.get(top.id) ?? [];
      if (top.next >= targets.length) {
        state.set(top.id, 2);
        stack.pop();
        continue;
      }
      const target = targets[top.next]!;
      top.next += 1;
      if (state.get(target) === 1) continue;
      append(kept, top.id, target);
      if (!state.has(target)) {
        state.set(target, 1);
        stack.push({ id: target, next: 0 });
      }
    }
  }

  // Longest-path levels.
  const incoming = new Map<string, string[]>();
  for (const [from, targets] of kept) for (const to of targets) append(incoming, to, from);
  const level = new Map<string, number>();
  const order = new Map(graph.map((node, index) => [node.id, index]));
  // Kahn's order over the acyclic edges, so each node comes after all its predecessors.
  const topo: string[] = [];
  {
    const indegree = new Map(graph.map((node) => [node.id, (incoming.get(node.id) ?? []).length]));
    const ready = graph.filter((node) => indegree.get(node.id) === 0).map((node) => node.id);
    for (let next = 0; next < ready.length; next += 1) {
      const id = ready[next]!;
      topo.push(id);
      for (const to of kept.get(id) ?? []) {
        indegree.set(to, indegree.get(to)! - 1);
        if (indegree.get(to) === 0) ready.push(to);
      }
    }
  }
  for (const id of topo) {
    let value = 0;
    for (const from of incoming.get(id) ?? []) value = Math.max(value, (level.get(from) ?? 0) + 1);
    level.set(id, value);
  }
  const columns: CodeMapNode[][] = [];
  for (const node of graph) {
    const index = level.get(node.id) ?? 0;
    (columns[index] ??= []).push(node);
  }
  const filled = columns.filter((column) => column && column.length > 0);

  // Order each column by its predecessors' average position, twice.
  const position = new Map<string, number>();
  filled.forEach((column) => column.forEach((node, index) => position.set(node.id, index)));
  for (let pass = 0; pass < 2; pass += 1)
    for (const column of filled.slice(1)) {
      const weight = new Map<string, number>();
      for (const node of column) {
        const from = (incoming.get(node.id) ?? []).filter((id) => position.has(id));
        weight.set(
          node.id,
          from.length > 0 ? from.reduce((sum, id) => sum + position.get(id)!, 0) / from.length : position.get(node.id)!,
        );
      }
      column.sort(
        (a, b) => weight.get(a.id)! - weight.get(b.id)! || rankOf(a) - rankOf(b) || order.get(a.id)! - order.get(b.id)!,
      );
      column.forEach((node, index) => position.set(node.id, index));
    }

  const wrapped: CodeMapNode[][] = [];
  for (const column of filled)
    for (let start = 0; start < column.length; start += MAX_COLUMN)
      wrapped.push(column.slice(start, start + MAX_COLUMN));

  const boxes = new Map<string, Placed>();
  const tallest = Math.max(0, ...wrapped.map((column) => column.length));
  const graphHeight = tallest > 0 ? tallest * (BOX_HEIGHT + ROW_GAP) - ROW_GAP : 0;
  wrapped.forEach((column, index) => {
    const height = column.length * (BOX_HEIGHT + ROW_GAP) - ROW_GAP;
    const top = (graphHeight - height) / 2;
    column.forEach((node, row) =>
      boxes.set(node.id, { node, x: index * (BOX_WIDTH + COLUMN_GAP), y: top + row * (BOX_HEIGHT + ROW_GAP) }),
    );
  });
  const graphWidth = wrapped.length > 0 ? wrapped.length * (BOX_WIDTH + COLUMN_GAP) - COLUMN_GAP : 0;

  let width = graphWidth;
  let height = graphHeight;
  if (loose.length > 0) {
    const perRow = Math.max(
      1,
      Math.min(loose.length, Math.max(3, Math.floor(Math.max(graphWidth, 3 * BOX_WIDTH) / (BOX_WIDTH + ROW_GAP)))),
    );
    const top = graph.length > 0 ? graphHeight + LOOSE_TOP : 0;
    loose.forEach((node, index) =>
      boxes.set(node.id, {
        node,
        x: (index % perRow) * (BOX_WIDTH + ROW_GAP),
        y: top + Math.floor(index / perRow) * (BOX_HEIGHT + ROW_GAP),
      }),
    );
    const rows = Math.ceil(loose.length / perRow);
    width = Math.max(width, perRow * (BOX_WIDTH + ROW_GAP) - ROW_GAP);
    height = top + rows * (BOX_HEIGHT + ROW_GAP) - ROW_GAP;
  }
  return { boxes, width, height };
}

/** The SVG path of an edge between two placed boxes. */
export function edgePath(from: Placed, to: Placed): string {
  if (to.x > from.x + BOX_WIDTH) {
    const x1 = from.x + BOX_WIDTH;
    const y1 = from.y + BOX_HEIGHT / 2;
    const x2 = to.x;
    const y2 = to.y + BOX_HEIGHT / 2;
    const bend = Math.max(36, (x2 - x1) / 2);
    return `M${x1},${y1} C${x1 + bend},${y1} ${x2 - bend},${y2} ${x2},${y2}`;
  }
  const x1 = from.x + BOX_WIDTH / 2;
  const y1 = from.y + BOX_HEIGHT;
  const x2 = to.x + BOX_WIDTH / 2;
  const y2 = to.y + BOX_HEIGHT;
  const low = Math.max(y1, y2) + 36 + 0.08 * Math.abs(x2 - x1);
  return `M${x1},${y1} C${x1},${low} ${x2},${low} ${x2},${y2}`;
}
