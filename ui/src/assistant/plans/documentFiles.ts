// Disk side shared by the plan and draft stores: their folders, listing the
// documents, reading sidecars, and writing files only inside the folder.

import { readDir, readTextFile, writeTextFileAtomically } from "../../invoke/services";
import { projectDataFolder } from "../storage/projectData";
import { joinSegments, isInsideFolder } from "../../base/paths";
import { recordOrNull } from "../../base/records";

export const OUTSIDE_FOLDER = "The document path is outside this project's plans and drafts folders.";

export interface DocumentFile {
  name: string;
  path: string;
}

export async function documentFolder(projectPath: string, kind: "plans" | "drafts"): Promise<string> {
  return projectDataFolder(projectPath, kind);
}

/** Regular files of the folder (links are left out: writes must stay in the folder), by name. */
export async function folderFiles(folder: string): Promise<DocumentFile[]> {
  const entries = await readDir(folder);
  return entries
    .filter((entry) => entry.isFile && !entry.isSymlink)
    .map((entry) => ({ name: entry.name, path: joinSegments(folder, entry.name) }))
    .sort((left, right) => (left.name < right.name ? -1 : left.name > right.name ? 1 : 0));
}

/** A JSON object file, or null when it is missing, unreadable or not an object. */
export async function readJsonObject(path: string): Promise<Record<string, unknown> | null> {
  try {
    const parsed: unknown = JSON.parse(await readTextFile(path));
    return recordOrNull(parsed);
  } catch {
    return null;
  }
}

export function checkInside(path: string, folder: string): void {
  if (!isInsideFolder(path, folder) || isInsideFolder(folder, path)) throw new Error(OUTSIDE_FOLDER);
}

/** Writes each file in turn through a temporary file, after checking that all lie inside `folder`. */
export async function writeInside(folder: string, files: { path: string; contents: string }[]): Promise<void> {
  for (const file of files) checkInside(file.path, folder);
  for (const file of files) await writeTextFileAtomically(file.path, file.contents);
}

export function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** The trimmed text when it is not blank. */
export function givenText(value: unknown): string | undefined {
  return typeof value === "string" && value.trim().length > 0 ? value.trim() : undefined;
}

export const EPOCH = new Date(0).toISOString();

/** Newest first by `updatedAt` as text; ties by path. */
export function newestFirst<T extends { updatedAt: string }>(items: T[], pathOf: (item: T) => string): T[] {
  return items.sort((left, right) => {
    if (left.updatedAt !== right.updatedAt) return left.updatedAt < right.updatedAt ? 1 : -1;
    return pathOf(left) < pathOf(right) ? -1 : 1;
  });
}
