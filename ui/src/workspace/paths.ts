// Path rules of the explorer, the project feed and the transfers: one
// comparison key (slashes, no trailing separator, drive paths lower-cased),
// parents, names, joins and the sibling order.

const DRIVE = /^[A-Za-z]:\//;

/** The comparison key of a path. */
export function pathKey(path: string): string {
  let key = path.replaceAll("\\", "/");
  while (key.length > 1 && key.endsWith("/") && !/^[A-Za-z]:\/$/.test(key)) key = key.slice(0, -1);
  return DRIVE.test(key) ? key.toLowerCase() : key;
}

export const samePath = (a: string, b: string) => pathKey(a) === pathKey(b);

/** True when `path` lies inside `folder` (not the folder itself). */
export function isInside(path: string, folder: string): boolean {
  const folderKey = pathKey(folder);
  const prefix = folderKey.endsWith("/") ? folderKey : `${folderKey}/`;
  return pathKey(path).startsWith(prefix);
}

export const isSameOrInside = (path: string, folder: string) => samePath(path, folder) || isInside(path, folder);

/** The parent of a path in key form (slashes), "" at the top. */
export function parentOf(path: string): string {
  const text = path.replaceAll("\\", "/").replace(/\/+$/, "");
  const cut = text.lastIndexOf("/");
  if (cut < 0) return "";
  return cut === 0 ? "/" : text.slice(0, cut);
}

/** The last segment of a path. */
export function nameOf(path: string): string {
  const text = path.replaceAll("\\", "/").replace(/\/+$/, "");
  return text.slice(text.lastIndexOf("/") + 1);
}

/** Joins a folder and a name with the folder's own separator. */
export function joinPath(folder: string, name: string): string {
  if (folder.endsWith("/") || folder.endsWith("\\")) return folder + name;
  return folder + (folder.includes("\\") ? "\\" : "/") + name;
}

/** Folders between the project root and the item (0 for a direct child). */
export function depthBelow(path: string, root: string): number {
  const rootKey = pathKey(root);
  const key = pathKey(path);
  const relative = key.startsWith(rootKey) ? key.slice(rootKey.length).replace(/^\//, "") : key;
  return relative.split("/").length - 1;
}

/** The path relative to the root with slashes; "" for the root itself. */
export function relativePath(path: string, root: string): string {
  if (samePath(path, root)) return "";
  const rootKey = pathKey(root);
  const text = path.replaceAll("\\", "/").replace(/\/+$/, "");
  return isInside(path, root) ? text.slice(rootKey.length).replace(/^\//, "") : text;
}

/** The last non-empty segment of the project path, or "Workspace". */
export function projectDisplayName(path: string | null | undefined): string {
  const segments = (path ?? "").split(/[\\/]/).filter((segment) => segment.length > 0);
  return segments.at(-1) ?? "Workspace";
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

/** A local path as a file:// address: each segment percent-encoded once. */
export function fileUrlOf(path: string): string {
  const text = path.replaceAll("\\", "/");
  const segments = text
    .split("/")
    .map((segment, index) => (index === 0 && /^[A-Za-z]:$/.test(segment) ? segment : encodeURIComponent(segment)));
  const joined = segments.join("/");
  return joined.startsWith("/") ? `file://${joined}` : `file:///${joined}`;
}
