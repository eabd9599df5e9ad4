// Workspace: the window's root and index, listings, mention and path searches,
// text reads and writes, item operations, the file watcher and its events.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { emit, payloadListener } from "../events";
import { command, eventListener } from "./command";
import type { FileChangedNotice } from "./types";

export const setWorkspaceRoot = (path: string) => command("set_workspace_root", { path });

export const clearWorkspaceRoot = () => command("clear_workspace_root");

export const initWorkspaceIndexer = () => command("init_workspace_indexer");

export const getRootItems = () => command("get_root_items");

export const getFolderContents = (path: string) => command("get_folder_contents", { path });

export const refreshFolder = (path: string) => command("refresh_folder", { path });

export const getAllWorkspaceItems = () => command("get_all_workspace_items");

export const searchFiles = (pattern: string) => command("search_files", { pattern });

export const listWorkspaceItemsForMentions = (root: string, maxItems?: number | null) =>
  command("list_workspace_items_for_mentions", { root, maxItems });

export const searchWorkspacePaths = (root: string, query: string) => command("search_workspace_paths", { root, query });

export const searchWorkspaceItemsForMentions = (root: string, query: string, kind: string, limit?: number | null) =>
  command("search_workspace_items_for_mentions", { root, query, kind, limit });

export const readEditorTextFile = (path: string) => command("read_editor_text_file", { path });

export const readUtf8TextFile = (path: string) => command("read_utf8_text_file", { path });

export const writeUtf8TextFile = (path: string, contents: string) =>
  command("write_utf8_text_file", { path, contents });

export const createFile = (path: string) => command("create_file", { path });

export const createDirectory = (path: string) => command("create_directory", { path });

export const renameItem = (oldPath: string, newPath: string) => command("rename_item", { oldPath, newPath });

export const moveItem = (source: string, target: string) => command("move_item", { source, target });

export const copyItem = (source: string, target: string) => command("copy_item", { source, target });

export const deleteItem = (path: string) => command("delete_item", { path });

export const openPathExternal = (path: string) => command("open_path_external", { path });

export const startFileWatcher = (path: string) => command("start_file_watcher", { path });

export const stopFileWatcher = () => command("stop_file_watcher");

// Events.

/** The watcher's batches, sent to the window that started it. */
export const onFileChanges = eventListener("file-changes");

/** The interface's own notices of its writes, deletions and restorations. */
export const onFileChanged = payloadListener<FileChangedNotice>("file-changed");

/** Tells every window, this one included, about a write of the interface's own. */
export const emitFileChanged = (notice: FileChangedNotice) => emit("file-changed", notice);
