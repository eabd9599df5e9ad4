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

// Agent tools: the answers of get_workspace_map, find_directories,
// validate_agent_external_read_path and list_agent_external_folder are
// records of the contract.

export type { DirectoryMatch, ExternalFolderEntry, ExternalItem, WorkspaceMap } from "../generated/contract";
