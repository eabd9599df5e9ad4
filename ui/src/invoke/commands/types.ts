// Shapes the generated contract cannot name: answers the back end writes
// without a record type (the listings) and the page's own event payloads.
// Every record type of the back end is in ../generated/contract.ts. Times are
// Unix nanoseconds for the modification times of file and folder entries.

// Workspace listings.

export interface FileMeta {
  path: string;
  name: string;
  is_dir: boolean;
  size_bytes: number;
  modified_time: number | null;
  extension: string | null;
  is_symlink: boolean;
}

export interface FolderMeta {
  path: string;
  name: string;
  is_dir: true;
  child_count: number;
  last_modified: number | null;
}

/** An element of a listing; null where the back end could not write the entry. */
export type WorkspaceEntry = FileMeta | FolderMeta | null;

export type FileChangeKind = "create" | "modify" | "remove";

/** Payload of the page emission "file-changed". */
export interface FileChangedNotice {
  path: string;
  kind: FileChangeKind;
}
