// The explorer's flat row list: sorting, inserting in place, dropping and
// renaming subtrees, and how a change batch is to be handled.

import { isInside, nameOf, parentOf, pathKey, samePath } from "../base/paths";
import { compareSiblings, sortSiblings, type TreeNode } from "./paths";

export const FULL_LOAD_OVER = 40;

export const sortNodes = (nodes: readonly TreeNode[]) => sortSiblings(nodes);

export const toNodes = (entries: readonly ({ path: string; name: string; is_dir: boolean } | null)[]) =>
  entries.filter((entry) => entry !== null).map(({ path, name, is_dir }) => ({ path, name, is_dir }));

/**
 * The rows of `top` in order, each folder followed by its listed children
 * (`children`, keyed by path key), depth first: the tree a full load shows.
 */
export function assembleTree(top: readonly TreeNode[], children: ReadonlyMap<string, readonly TreeNode[]>): TreeNode[] {
  const rows: TreeNode[] = [];
  const visit = (nodes: readonly TreeNode[]) => {
    for (const node of nodes) {
      rows.push(node);
      const inner = node.is_dir ? children.get(pathKey(node.path)) : undefined;
      if (inner) visit(inner);
    }
  };
  visit(top);
  return rows;
}

/** Rows without the folder's descendants. */
export const withoutInside = (rows: readonly TreeNode[], folder: string) =>
  rows.filter((row) => !isInside(row.path, folder));

/** Rows without the item and its descendants. */
export const withoutItem = (rows: readonly TreeNode[], path: string) =>
  rows.filter((row) => !samePath(row.path, path) && !isInside(row.path, path));

/** Replaces the rows inside `folder` with `subtree` (placed right after the folder's row). */
export function replaceInside(rows: readonly TreeNode[], folder: string, subtree: readonly TreeNode[], root: string) {
  const kept = withoutInside(rows, folder);
  if (samePath(folder, root)) return [...subtree];
  const at = kept.findIndex((row) => samePath(row.path, folder));
  if (at < 0) return kept;
  return [...kept.slice(0, at + 1), ...subtree, ...kept.slice(at + 1)];
}

/** Inserts one node among its siblings in display order; unchanged when present. */
export function insertSorted(rows: readonly TreeNode[], node: TreeNode, root: string): TreeNode[] {
  if (rows.some((row) => samePath(row.path, node.path))) return [...rows];
  const parent = parentOf(node.path);
  const parentAt = rows.findIndex((row) => samePath(row.path, parent));
  if (parentAt < 0 && !samePath(parent, root)) return [...rows];
  let index = parentAt + 1;
  let insertAt = -1;
  for (; index < rows.length; index += 1) {
    const row = rows[index]!;
    if (!isInside(row.path, parent)) break;
    if (!samePath(parentOf(row.path), parent)) continue;
    if (compareSiblings(node, row) < 0) {
      insertAt = index;
      break;
    }
  }
  const next = [...rows];
  next.splice(insertAt < 0 ? index : insertAt, 0, node);
  return next;
}

/** Rewrites the paths of an item and everything inside it. */
export function renameRows(rows: readonly TreeNode[], oldPath: string, newPath: string): TreeNode[] {
  const oldKey = pathKey(oldPath);
  return rows.map((row) => {
    if (samePath(row.path, oldPath)) return { ...row, path: newPath, name: nameOf(newPath) };
    if (isInside(row.path, oldPath)) return { ...row, path: newPath + row.path.slice(oldKey.length) };
    return row;
  });
}

/** Moves the expanded entries of a renamed or moved folder. */
export function renameExpanded(expanded: ReadonlySet<string>, oldPath: string, newPath: string): Set<string> {
  const oldKey = pathKey(oldPath);
  const next = new Set<string>();
  for (const path of expanded) {
    if (samePath(path, oldPath)) next.add(newPath);
    else if (isInside(path, oldPath)) next.add(newPath + path.slice(oldKey.length));
    else next.add(path);
  }
  return next;
}

export interface Change {
  path: string;
  kind: string;
}

export type BatchPlan =
  { kind: "ignore" } | { kind: "full"; removes: string[]; modifies: string[] } | { kind: "apply"; changes: Change[] };

/** How one batch is handled: ignored, one full load, or row by row. */
export function planBatch(changes: readonly Change[], overflow: boolean, project: string): BatchPlan {
  const kept = changes.filter((change) => samePath(change.path, project) || isInside(change.path, project));
  if (kept.length === 0 && !overflow) return { kind: "ignore" };
  if (overflow || kept.length > FULL_LOAD_OVER) {
    return {
      kind: "full",
      removes: kept.filter((change) => change.kind === "remove").map((change) => change.path),
      modifies: kept.filter((change) => change.kind === "modify").map((change) => change.path),
    };
  }
  return { kind: "apply", changes: kept };
}

/** The inline name's refusal text, or null when it may be used. */
export function inlineNameProblem(text: string): string | null {
  const name = text.trim();
  if (name === "." || name === ".." || name.includes("/") || name.includes("\\"))
    return "Use a file or folder name, not a path.";
  return null;
}

export const CLASH_TEXT = "A file or folder with that name already exists. Choose a different name.";

/** The rename decision: cancel, refuse with a text, or go to the new path. */
export function planRename(
  rows: readonly TreeNode[],
  node: TreeNode,
  text: string,
): { kind: "cancel" } | { kind: "refuse"; message: string } | { kind: "rename"; newPath: string } {
  const name = text.trim();
  if (name.length === 0 || name === node.name) return { kind: "cancel" };
  const problem = inlineNameProblem(name);
  if (problem) return { kind: "refuse", message: problem };
  const parent = node.path.slice(0, node.path.length - node.name.length);
  const newPath = parent + name;
  // The item itself never clashes with its own new name (a letter-case rename).
  const clash = rows.some((row) => row.path !== node.path && samePath(row.path, newPath));
  if (clash) return { kind: "refuse", message: CLASH_TEXT };
  return { kind: "rename", newPath };
}
