// Shapes the generated contract cannot name: the page's own event payloads,
// and the listing element the wrappers have always answered.
// Every record type of the back end is in ../generated/contract.ts. Times are
// Unix nanoseconds for the modification times of file and folder entries.

// Workspace listings.

import type { FileMeta, FolderMeta } from "../generated/contract";

/** An element of a listing; null where the back end could not write the entry. */
export type WorkspaceEntry = FileMeta | FolderMeta | null;

export type FileChangeKind = "create" | "modify" | "remove";

/** Payload of the page emission "file-changed". */
export interface FileChangedNotice {
  path: string;
  kind: FileChangeKind;
}

// Agent tools.

/** Answer of get_workspace_map; paths as the workspace index holds them. */
export interface WorkspaceMap {
  root: string;
  package_manager: "npm/yarn/pnpm" | "cargo" | "pip" | "composer" | "unknown";
  frameworks: string[];
  total_folders: number;
  total_files: number;
  folders: { path: string }[];
  files: { path: string }[];
}

/** An element of the answer of find_directories. */
export interface DirectoryMatch {
  name: string;
  path: string;
  absolute_path: string;
  searched_in: string;
}

/** Answer of validate_agent_external_read_path. */
export interface ExternalItem {
  path: string;
  size: number;
}

/** An element of the answer of list_agent_external_folder. */
export interface ExternalFolderEntry {
  name: string;
  is_dir: boolean;
  size_bytes: number;
}
