// Which folder the panel manages: the project or a git project inside it,
// remembered per project; and the walk that finds those git projects.

import { readDir } from "../invoke";
import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "../frame/settings";
import { isInside, pathKey, relativePath } from "../base/paths";
import { isRecord } from "../base/records";

export const FOLDER_CHOICE_KEY = "tovrane-git-panel-folder-v1";
export const DIFF_VIEW_KEY = "tovrane-git-diff-view";

const SKIPPED = new Set([
  "node_modules",
  ".git",
  "dist",
  "build",
  "out",
  "target",
  ".next",
  ".nuxt",
  ".turbo",
  ".cache",
  "vendor",
  "Pods",
  "DerivedData",
  ".venv",
  "venv",
  "__pycache__",
  ".idea",
  ".vscode",
  "coverage",
]);
export const WALK_DEPTH = 4;
export const WALK_FOLDER_LIMIT = 3000;

const projectKey = (project: string) => project.replace(/[\\/]+$/, "") || project;

function readChoices(): Record<string, string> {
  try {
    const value: unknown = JSON.parse(getPersistentSetting(FOLDER_CHOICE_KEY) ?? "{}");
    return isRecord(value) ? (value as Record<string, string>) : {};
  } catch {
    return {};
  }
}

/** The folder to manage for a project: its stored choice while that lies inside it, else the project. */
export function managedFolder(project: string): string {
  const chosen = readChoices()[projectKey(project)];
  return typeof chosen === "string" && isInside(chosen, project) ? chosen : project;
}

/** Stores the choice; choosing the project itself removes it. */
export function chooseFolder(project: string, folder: string) {
  const choices = readChoices();
  if (pathKey(folder) === pathKey(project)) delete choices[projectKey(project)];
  else choices[projectKey(project)] = folder;
  if (Object.keys(choices).length === 0) removePersistentSetting(FOLDER_CHOICE_KEY);
  else setPersistentSetting(FOLDER_CHOICE_KEY, JSON.stringify(choices));
}

export interface DiffViewOptions {
  sideBySide: boolean;
  wrap: boolean;
}

export function readDiffViewOptions(): DiffViewOptions {
  try {
    const value = JSON.parse(getPersistentSetting(DIFF_VIEW_KEY) ?? "{}") as Partial<DiffViewOptions>;
    return { sideBySide: value.sideBySide !== false, wrap: value.wrap === true };
  } catch {
    return { sideBySide: true, wrap: false };
  }
}

export function storeDiffViewOptions(options: DiffViewOptions) {
  setPersistentSetting(DIFF_VIEW_KEY, JSON.stringify(options));
}

export type ListFolder = (path: string) => Promise<{ name: string; path: string; isDirectory: boolean }[]>;

/** Git projects below the project folder, breadth first and bounded, sorted by relative path. */
export async function findGitProjects(project: string, list: ListFolder = readDir): Promise<string[]> {
  const found: string[] = [];
  let level = [project];
  let listed = 0;
  for (let depth = 0; depth <= WALK_DEPTH && level.length > 0; depth += 1) {
    const next: string[] = [];
    for (const folder of level) {
      if (listed >= WALK_FOLDER_LIMIT) break;
      listed += 1;
      let entries: Awaited<ReturnType<ListFolder>>;
      try {
        entries = await list(folder);
      } catch {
        continue;
      }
      if (depth > 0 && entries.some((entry) => entry.name === ".git")) found.push(folder);
      if (depth === WALK_DEPTH) continue;
      for (const entry of entries) {
        if (entry.isDirectory && !entry.name.startsWith(".") && !SKIPPED.has(entry.name)) next.push(entry.path);
      }
    }
    level = next;
  }
  return found.sort((a, b) => relativePath(a, project).localeCompare(relativePath(b, project)));
}
