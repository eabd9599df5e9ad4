// The project walk both scans share. The back end's mention listing (the one
// walk the page already makes of a project, folders first, by name) is cut to
// the scans' own limits: skipped folder names at any depth, 5 levels below
// the project, 600 files. Credential files never enter the walk, whatever
// their extension, so no scan reads or names them.

import { isCredentialPath } from "../../../base/credentialPaths";
import { nameOf, normalisePath, relativeBelow } from "../../../base/paths";

export const SCAN_SKIPPED_FOLDERS: ReadonlySet<string> = new Set([
  "node_modules",
  ".git",
  ".gemini",
  ".antigravity",
  ".codex",
  ".next",
  "dist",
  "build",
  "target",
  "coverage",
  "vendor",
  "venv",
  ".venv",
  "Pods",
  "DerivedData",
  ".turbo",
  ".cache",
]);
export const MAX_SCAN_DEPTH = 5;
export const MAX_SCAN_FILES = 600;

const TEXT_EXTENSIONS = new Set([
  "md",
  "mdx",
  "txt",
  "json",
  "js",
  "jsx",
  "ts",
  "tsx",
  "mjs",
  "cjs",
  "html",
  "css",
  "scss",
  "sass",
  "rs",
  "py",
  "go",
  "dart",
  "java",
  "kt",
  "swift",
  "yml",
  "yaml",
  "toml",
  "env",
  "sql",
  "graphql",
  "prisma",
]);
const TEXT_NAMES = new Set([
  "readme",
  "license",
  "dockerfile",
  "makefile",
  "package-lock.json",
  "pnpm-lock.yaml",
  "yarn.lock",
]);

/** An entry of a project listing, path absolute. */
export interface ListedItem {
  name: string;
  path: string;
  isDirectory: boolean;
}

/** The walked project; paths are project-relative with "/". */
export interface ProjectWalk {
  root: string;
  /** Top-level folders and files, by name (".git" left out). */
  topFolders: string[];
  topFiles: string[];
  /** Every folder and file kept, in walk order. */
  folders: string[];
  files: string[];
  /** True when the 600-file limit cut the walk. */
  capped: boolean;
}

const trimRoot = (root: string) => normalisePath(root) || "/";

/** A text file by the scans' list: the extension, or one of the known names (any case). */
export function isScanTextFile(path: string): boolean {
  const name = nameOf(path).toLowerCase();
  if (TEXT_NAMES.has(name)) return true;
  const dot = name.lastIndexOf(".");
  return dot >= 0 && TEXT_EXTENSIONS.has(name.slice(dot + 1));
}

const byName = (left: string, right: string) => (left < right ? -1 : left > right ? 1 : 0);

/** The walk within the scans' limits, from a listing in walk order. */
export function walkFromListing(root: string, listing: readonly ListedItem[]): ProjectWalk {
  const walk: ProjectWalk = {
    root: trimRoot(root),
    topFolders: [],
    topFiles: [],
    folders: [],
    files: [],
    capped: false,
  };
  for (const item of listing) {
    const relative = relativeBelow(root, item.path);
    if (relative === null) continue;
    const segments = relative.split("/");
    const folderSegments = item.isDirectory ? segments : segments.slice(0, -1);
    if (folderSegments.some((segment) => SCAN_SKIPPED_FOLDERS.has(segment))) continue;
    if (isCredentialPath(relative)) continue;
    if (segments.length === 1) (item.isDirectory ? walk.topFolders : walk.topFiles).push(relative);
    if (folderSegments.length > MAX_SCAN_DEPTH) continue;
    if (item.isDirectory) {
      walk.folders.push(relative);
    } else if (walk.files.length < MAX_SCAN_FILES) {
      walk.files.push(relative);
    } else {
      walk.capped = true;
    }
  }
  walk.topFolders.sort(byName);
  walk.topFiles.sort(byName);
  return walk;
}

/** Leading "/" and every "../" or "..\" removed: what a model names stays a project-relative path. */
export function cleanModelPath(path: string): string {
  let cleaned = path.trim();
  let previous = "";
  while (previous !== cleaned) {
    previous = cleaned;
    cleaned = cleaned.replace(/\.\.[\\/]/g, "").replace(/^[\\/]+/, "");
  }
  cleaned = normalisePath(cleaned);
  return cleaned === "." || cleaned === ".." ? "" : cleaned;
}
