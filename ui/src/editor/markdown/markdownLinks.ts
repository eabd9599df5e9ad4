// What a click on a link in the Markdown preview means: a section of this
// file, a file on disk (perhaps at a section), or a web address for the
// user's browser. Pure text rules; the preview does the opening.

import { DRIVE_PATH } from "./markdownRender";

/** A heading's slug: trimmed, lower-cased, only letters, digits, spaces and "-", spaces as "-". */
export function headingSlug(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, "")
    .replace(/\s+/g, "-");
}

export type LinkTarget =
  | { kind: "none" }
  | { kind: "anchor"; id: string }
  | { kind: "web"; url: string }
  | { kind: "path"; path: string; fragment: string };

const SCHEME = /^([a-zA-Z][a-zA-Z0-9+.-]*):/;
const NETWORK_SHARE = /^(\\\\|\/\/)[^\\/]/;

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** "file:" addresses as paths: scheme and "//" off, query and fragment kept apart, decoded. */
function fileLinkPath(href: string): { path: string; fragment: string } {
  let rest = href.replace(/^file:/i, "").replace(/^\/\//, "");
  const hash = rest.indexOf("#");
  const fragment = hash >= 0 ? decode(rest.slice(hash + 1)) : "";
  if (hash >= 0) rest = rest.slice(0, hash);
  const query = rest.indexOf("?");
  if (query >= 0) rest = rest.slice(0, query);
  let path = decode(rest);
  if (/^\/[a-zA-Z]:[\\/]/.test(path)) path = path.slice(1);
  else if (!path.startsWith("/") && !DRIVE_PATH.test(path)) path = `//${path}`;
  return { path, fragment };
}

export function classifyLink(href: string | null | undefined): LinkTarget {
  const target = (href ?? "").trim();
  if (target === "") return { kind: "none" };
  if (target.startsWith("#")) return { kind: "anchor", id: decode(target.slice(1)) };
  if (/^file:/i.test(target)) return { kind: "path", ...fileLinkPath(target) };
  if (SCHEME.test(target) && !DRIVE_PATH.test(target)) return { kind: "web", url: target };
  const hash = target.indexOf("#");
  const fragment = hash >= 0 ? decode(target.slice(hash + 1)) : "";
  let path = hash >= 0 ? target.slice(0, hash) : target;
  const query = path.indexOf("?");
  if (query >= 0) path = path.slice(0, query);
  return { kind: "path", path: decode(path), fragment };
}

/** "." and ".." resolved in a path written with "/", keeping its root. */
function normalise(path: string): string {
  const root = /^([a-zA-Z]:\/|\/\/|\/)/.exec(path)?.[0] ?? "";
  const parts: string[] = [];
  for (const part of path.slice(root.length).split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return root + parts.join("/");
}

const parentOf = (path: string) => {
  const cut = path.replace(/[\\/]+$/, "").search(/[\\/][^\\/]*$/);
  return cut <= 0 ? path.slice(0, cut + 1) || "/" : path.slice(0, cut);
};

/**
 * The places a link's path may name, in the order to try: drive and network
 * paths as written (with the file's separator), "/…" below the project root
 * and then the file system root, others against the file's folder (or the
 * project without a file).
 */
export function candidatePaths(path: string, filePath: string | null, projectPath: string | null): string[] {
  const separator = filePath?.includes("\\") && !filePath.includes("/") ? "\\" : "/";
  const written = (value: string) => (separator === "\\" ? value.replace(/\//g, "\\") : value);
  const slashed = path.replace(/\\/g, "/");
  if (DRIVE_PATH.test(path) || NETWORK_SHARE.test(path)) return [written(normalise(slashed))];
  if (slashed.startsWith("/")) {
    if (!projectPath) return [written(normalise(slashed))];
    const project = projectPath.replace(/\\/g, "/").replace(/\/+$/, "");
    return [written(normalise(`${project}${slashed}`)), written(normalise(slashed))];
  }
  const base = filePath ? parentOf(filePath.replace(/\\/g, "/")) : projectPath?.replace(/\\/g, "/");
  if (!base) return [];
  return [written(normalise(`${base.replace(/\/+$/, "")}/${slashed}`))];
}
