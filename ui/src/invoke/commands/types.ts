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
