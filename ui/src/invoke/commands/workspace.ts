// Workspace: the window's root and index, listings, mention and path searches,
// text reads and writes, item operations, the file watcher and its events.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { invoke } from "../core";
import { emit, payloadListener } from "../events";
import type {
  FileChangeBatch,
  FileChangedNotice,
  FileMeta,
  MentionItem,
  WorkspaceEntry,
} from "./types";

export const setWorkspaceRoot = (path: string) => invoke<null>("set_workspace_root", { path });

export const clearWorkspaceRoot = () => invoke<null>("clear_workspace_root");

export const initWorkspaceIndexer = () => invoke<null>("init_workspace_indexer");

export const getRootItems = () => invoke<WorkspaceEntry[]>("get_root_items");

export const getFolderContents = (path: string) =>
  invoke<(FileMeta | null)[]>("get_folder_contents", { path });

export const refreshFolder = (path: string) =>
  invoke<(FileMeta | null)[]>("refresh_folder", { path });

export const getAllWorkspaceItems = () => invoke<WorkspaceEntry[]>("get_all_workspace_items");

export const searchFiles = (pattern: string) =>
  invoke<(FileMeta | null)[]>("search_files", { pattern });

export const listWorkspaceItemsForMentions = (root: string, maxItems?: number | null) =>
  invoke<MentionItem[]>("list_workspace_items_for_mentions", { root, maxItems });

export const searchWorkspacePaths = (root: string, query: string) =>
  invoke<MentionItem[]>("search_workspace_paths", { root, query });

export const searchWorkspaceItemsForMentions = (
  root: string,
  query: string,
  kind: string,
  limit?: number | null,
) => invoke<MentionItem[]>("search_workspace_items_for_mentions", { root, query, kind, limit });

export const readEditorTextFile = (path: string) =>
  invoke<string>("read_editor_text_file", { path });

export const readUtf8TextFile = (path: string) => invoke<string>("read_utf8_text_file", { path });

export const writeUtf8TextFile = (path: string, contents: string) =>
  invoke<null>("write_utf8_text_file", { path, contents });

export const createFile = (path: string) => invoke<null>("create_file", { path });

export const createDirectory = (path: string) => invoke<null>("create_directory", { path });

export const renameItem = (oldPath: string, newPath: string) =>
  invoke<null>("rename_item", { oldPath, newPath });

export const moveItem = (source: string, target: string) =>
  invoke<null>("move_item", { source, target });

export const copyItem = (source: string, target: string) =>
  invoke<null>("copy_item", { source, target });

export const deleteItem = (path: string) => invoke<null>("delete_item", { path });

export const openPathExternal = (path: string) => invoke<null>("open_path_external", { path });

export const startFileWatcher = (path: string) => invoke<null>("start_file_watcher", { path });

export const stopFileWatcher = () => invoke<null>("stop_file_watcher");

// Events.

/** The watcher's batches, sent to the window that started it. */
export const onFileChanges = payloadListener<FileChangeBatch>("file-changes");

/** The interface's own notices of its writes, deletions and restorations. */
export const onFileChanged = payloadListener<FileChangedNotice>("file-changed");

/** Tells every window, this one included, about a write of the interface's own. */
export const emitFileChanged = (notice: FileChangedNotice) => emit("file-changed", notice);
