// The explorer's own path rules: the project's display name and the sibling
// order. The path text rules themselves live in base/paths.

import { nameOf } from "../base/paths";

/** The last non-empty segment of the project path, or "Workspace". */
export function projectDisplayName(path: string | null | undefined): string {
  return nameOf(path ?? "") || "Workspace";
}

export interface TreeNode {
  path: string;
  name: string;
  is_dir: boolean;
}

const collator = new Intl.Collator(undefined);

/** The one sibling rule: folders first, then by lower-cased name. */
function order(aIsDir: boolean, aName: string, bIsDir: boolean, bName: string): number {
  if (aIsDir !== bIsDir) return aIsDir ? -1 : 1;
  return collator.compare(aName, bName);
}

/** Display order of siblings: folders first, then by lower-cased name. */
export function compareSiblings(a: TreeNode, b: TreeNode): number {
  return order(a.is_dir, a.name.toLowerCase(), b.is_dir, b.name.toLowerCase());
}

/** Siblings in display order; each name is lower-cased once, not once per comparison. */
export function sortSiblings<T extends TreeNode>(nodes: readonly T[]): T[] {
  // The back end answers listings in this order: one pass finds them so,
  // without a record per node for the sort.
  if (inOrder(nodes)) return nodes.slice();
  const keyed = nodes.map((node) => ({ node, name: node.name.toLowerCase() }));
  keyed.sort((a, b) => order(a.node.is_dir, a.name, b.node.is_dir, b.name));
  return keyed.map((entry) => entry.node);
}

function inOrder(nodes: readonly TreeNode[]): boolean {
  let previousName = nodes[0]?.name.toLowerCase() ?? "";
  for (let at = 1; at < nodes.length; at++) {
    const name = nodes[at]!.name.toLowerCase();
    if (order(nodes[at - 1]!.is_dir, previousName, nodes[at]!.is_dir, name) > 0) return false;
    previousName = name;
  }
  return true;
}
