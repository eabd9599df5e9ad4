// Path text rules shared by every subsystem: both separators read, "/"
// written, one comparison key (no trailing separator, drive paths compared
// without letter case), parents, names, joins and containment. Nothing here
// touches the disk.

const DRIVE = /^[A-Za-z]:\//;

/** Backslashes become "/". */
export const toSlashes = (path: string) => path.replace(/\\/g, "/");

/** "/" separators and no trailing slash. */
export const normalisePath = (path: string) => toSlashes(path).replace(/\/+$/, "");

/** The comparison key of a path. */
export function pathKey(path: string): string {
  let key = toSlashes(path);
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

/**
 * True when `target` names `folder` itself or something below it, segment by
 * segment, refusing any "." or ".." segment in the target (letter case ignored
 * on drive-letter paths). The check for paths a store is about to write.
 */
export function isInsideFolder(target: string, folder: string): boolean {
  const split = (value: string) => normalisePath(value).split("/");
  const targetSegments = split(target);
  if (targetSegments.some((segment) => segment === "." || segment === "..")) return false;
  const folderSegments = split(folder);
  if (folderSegments.length > targetSegments.length) return false;
  const caseless = /^[A-Za-z]:$/.test(folderSegments[0] ?? "");
  return folderSegments.every((segment, index) => {
    const other = targetSegments[index]!;
    return caseless ? segment.toLowerCase() === other.toLowerCase() : segment === other;
  });
}

/** The parent with "/" separators, "/" for a child of the root, "" at the top. */
export function parentOf(path: string): string {
  const text = normalisePath(path);
  const cut = text.lastIndexOf("/");
  if (cut < 0) return "";
  return cut === 0 ? "/" : text.slice(0, cut);
}

/** The last segment, trailing separators ignored; "" for the root or an empty path. */
export function nameOf(path: string): string {
  const text = normalisePath(path);
  return text.slice(text.lastIndexOf("/") + 1);
}

/** Joins a folder and a name with the folder's own separator. */
export function joinPath(folder: string, name: string): string {
  if (folder.endsWith("/") || folder.endsWith("\\")) return folder + name;
  return folder + (folder.includes("\\") ? "\\" : "/") + name;
}

/** Joins with "/", trimming the slashes of every segment after the first; empty segments are skipped. */
export function joinSegments(first: string, ...rest: string[]): string {
  let joined = first.replace(/\/+$/, "");
  for (const segment of rest) {
    const trimmed = segment.replace(/^\/+|\/+$/g, "");
    if (trimmed.length > 0) joined += `/${trimmed}`;
  }
  return joined;
}

/** The path relative to the root with slashes; "" for the root itself, the whole path when outside. */
export function relativePath(path: string, root: string): string {
  if (samePath(path, root)) return "";
  const rootKey = pathKey(root);
  const text = normalisePath(path);
  return isInside(path, root) ? text.slice(rootKey.length).replace(/^\//, "") : text;
}

/**
 * The relative form of a path strictly below the root, compared as written
 * (letter case kept); null for the root itself or a path outside it.
 */
export function relativeBelow(root: string, path: string): string | null {
  const base = normalisePath(root) || "/";
  const full = toSlashes(path);
  const prefix = base === "/" ? "/" : `${base}/`;
  if (!full.startsWith(prefix)) return null;
  const relative = full.slice(prefix.length).replace(/\/+$/, "");
  return relative.length > 0 ? relative : null;
}

/** Folders between the root and the item (0 for a direct child). */
export function depthBelow(path: string, root: string): number {
  const rootKey = pathKey(root);
  const key = pathKey(path);
  const relative = key.startsWith(rootKey) ? key.slice(rootKey.length).replace(/^\//, "") : key;
  return relative.split("/").length - 1;
}

/** The form with "/" separators and single slashes, without the long-path prefixes "\\?\" and "\\?\UNC\". */
export function normaliseWindowPath(path: string): string {
  let text = path;
  if (text.startsWith("\\\\?\\UNC\\")) text = `\\\\${text.slice(8)}`;
  else if (text.startsWith("\\\\?\\")) text = text.slice(4);
  return text.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
}

export function isAbsolutePath(path: string): boolean {
  const text = normaliseWindowPath(path);
  return text.startsWith("/") || /^[A-Za-z]:[\\/]/.test(text);
}

/** An absolute path as it stands, a relative one under `folder`; normalised either way. */
export function resolveUnder(path: string, folder: string): string {
  if (isAbsolutePath(path)) return normaliseWindowPath(path);
  return normaliseWindowPath(`${folder}/${path}`);
}

/** A local path as a file:// address: each segment percent-encoded once. */
export function fileUrlOf(path: string): string {
  const segments = toSlashes(path)
    .split("/")
    .map((segment, index) => (index === 0 && /^[A-Za-z]:$/.test(segment) ? segment : encodeURIComponent(segment)));
  const joined = segments.join("/");
  return joined.startsWith("/") ? `file://${joined}` : `file:///${joined}`;
}
