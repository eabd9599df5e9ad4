// Git's own files (its configuration, hooks and attributes under ".git", or a
// ".git" file pointing elsewhere) decide which programs the next git run
// starts. A change to them waits for the user in every mode but yolo.

import { relativePath, toSlashes } from "../../../base/paths";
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
