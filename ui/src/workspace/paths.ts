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

/** Display order of siblings: folders first, then by lower-cased name. */
export function compareSiblings(a: TreeNode, b: TreeNode): number {
  if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
  return collator.compare(a.name.toLowerCase(), b.name.toLowerCase());
}

/** Siblings in display order; each name is lower-cased once, not once per comparison. */
export function sortSiblings<T extends TreeNode>(nodes: readonly T[]): T[] {
  // The back end answers listings in this order: one pass finds them so,
  // without a record per node for the sort.
  if (inOrder(nodes)) return nodes.slice();
  const keyed = nodes.map((node) => ({ node, name: node.name.toLowerCase() }));
  keyed.sort((a, b) => (a.node.is_dir !== b.node.is_dir ? (a.node.is_dir ? -1 : 1) : collator.compare(a.name, b.name)));
  return keyed.map((entry) => entry.node);
}

function inOrder(nodes: readonly TreeNode[]): boolean {
  let previous = nodes[0];
  let previousName = previous?.name.toLowerCase() ?? "";
  for (let at = 1; at < nodes.length; at++) {
    const node = nodes[at]!;
    const name = node.name.toLowerCase();
    if (previous!.is_dir !== node.is_dir) {
      if (node.is_dir) return false;
    } else if (collator.compare(previousName, name) > 0) return false;
    previous = node;
    previousName = name;
  }
  return true;
}
