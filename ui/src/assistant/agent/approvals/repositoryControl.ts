// Git's own files (its configuration, hooks and attributes under ".git", or a
// ".git" file pointing elsewhere) decide which programs the next git run
// starts. A change to them waits for the user in every mode but yolo. So do
// the names that make a plain folder a repository of its own ("HEAD",
// "config", "objects", ...) at the root of a project that is not a checkout:
// git would then read that "config" as the project's.

import { joinPath, parentOf, relativePath, toSlashes } from "../../../base/paths";
import type { OperatingMode } from "../workspaceTools/host";

/** Whether the path names a ".git" entry or something below one (Windows' trailing dots and spaces ignored). */
export function isRepositoryControlPath(path: string): boolean {
  return toSlashes(path)
    .split("/")
    .some((segment) => segment.replace(/[. ]+$/, "").toLowerCase() === ".git");
}

/**
 * Whether a file change applies without asking: never in ask mode, and in
 * auto mode not for git's own files (judged inside the project, so a project
 * that itself lies below a ".git" folder is not caught by its location).
 */
export function appliesWithoutApproval(mode: OperatingMode, path: string, project: string | null): boolean {
  if (mode === "yolo") return true;
  if (mode !== "auto") return false;
  return !isRepositoryControlPath(project ? relativePath(path, project) : path);
}

const ROOT_REPOSITORY_NAMES = new Set(["head", "config", "objects", "refs", "packed-refs", "commondir", "gitdir"]);

/** Whether a path relative to the project starts with a name git reads in a repository folder. */
export function namesRootRepositoryFile(relative: string): boolean {
  const first = toSlashes(relative)
    .split("/")
    .find((segment) => segment !== "" && segment !== ".");
  return first !== undefined && ROOT_REPOSITORY_NAMES.has(first.replace(/[. ]+$/, "").toLowerCase());
}

/** Whether the folder or one above it holds a ".git" entry. */
async function insideCheckout(folder: string, exists: (path: string) => Promise<boolean>): Promise<boolean> {
  let current = folder;
  for (let depth = 0; current !== "" && depth < 256; depth += 1) {
    if (await exists(joinPath(current, ".git")).catch(() => false)) return true;
    const parent = parentOf(current);
    if (parent === current) break;
    current = parent;
  }
  return false;
}

/**
 * Whether a change to `path` could make the project, which is no checkout, a repository of
 * its own: it then waits for the user in auto mode as git's own files do.
 */
export async function makesProjectARepository(
  path: string,
  project: string | null,
  exists: (path: string) => Promise<boolean>,
): Promise<boolean> {
  if (!project || !namesRootRepositoryFile(relativePath(path, project))) return false;
  return !(await insideCheckout(project, exists));
}
