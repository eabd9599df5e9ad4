// Where the assistant keeps a project's own data (chats, memory, plans,
// drafts, the change ledger): one folder per project under the application
// data folder, named so that two projects with one base name never share it.

import { appDataDir, createFolder, pathExists } from "../../invoke/services";
import { joinSegments, normalisePath } from "../../base/paths";

/** The djb2-xor hash of the path's UTF-16 code units, unsigned, base 36. */
export function projectPathHash(normalised: string): string {
  let hash = 5381;
  for (let index = 0; index < normalised.length; index += 1) {
    hash = ((hash << 5) + hash) ^ normalised.charCodeAt(index);
  }
  return (hash >>> 0).toString(36);
}

/** Content fingerprint of a text: "{length}:{hash}", "null" for a missing file. */
export function contentFingerprint(text: string | null): string {
  return text === null ? "null" : `${text.length}:${projectPathHash(text)}`;
}

/** "{base name}-{hash}" for a project path. */
export function projectDataFolderName(projectPath: string): string {
  const normalised = normalisePath(projectPath);
  const last =
    normalised
      .split("/")
      .filter((segment) => segment.length > 0)
      .pop() ?? "workspace";
  const base = last.replace(/[^A-Za-z0-9._-]/g, "-").slice(0, 48) || "workspace";
  return `${base}-${projectPathHash(normalised)}`;
}

/** The project's own folder of the application: "{project}/.tovrane". */
export function projectLocalFolder(projectPath: string): string {
  return joinSegments(normalisePath(projectPath), ".tovrane");
}

/** The application data's folder of every project's own folder. */
export const PROJECT_DATA_FOLDER = "project-data";

const madeFolders = new Set<string>();

async function ensureFolder(folder: string): Promise<string> {
  if (!madeFolders.has(folder)) {
    if (!(await pathExists(folder))) await createFolder(folder);
    madeFolders.add(folder);
  }
  return folder;
}

/**
 * "{application data}/project-data/{name}" or one of its subfolders
 * ("vibe-sessions", "chat", "plans", "drafts", "stoweld", "change-ledger"),
 * made on first use.
 */
export async function projectDataFolder(projectPath: string, subfolder?: string): Promise<string> {
  const root = joinSegments(
    (await appDataDir()).replace(/\\/g, "/"),
    PROJECT_DATA_FOLDER,
    projectDataFolderName(projectPath),
  );
  return ensureFolder(subfolder === undefined ? root : joinSegments(root, subfolder));
}

/** The application data folder itself (for data kept when no project is open), made on first use. */
export async function applicationDataFolder(): Promise<string> {
  return ensureFolder((await appDataDir()).replace(/\\/g, "/").replace(/\/+$/, ""));
}
