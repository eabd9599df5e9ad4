// Search and agent tools: the streaming workspace search with replace and undo,
// the project text search, the agent's path guard, outside reads, workspace map,
// directory finder and regular-expression file search.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { invoke } from "../core";
import { payloadListener } from "../events";
import type {
  DirectoryMatch,
  ExternalFolderEntry,
  ExternalItemDescription,
  ProjectTextSearchBatch,
  ReplaceOutcome,
  ReplaceTarget,
  SearchMatch,
  UndoOutcome,
  WorkspaceMap,
  WorkspaceSearchBatch,
  WorkspaceSearchOptions,
} from "./types";

/** Answers after the search's last batch event. */
export const searchWorkspaceStream = (
  query: string,
  options: WorkspaceSearchOptions,
  searchId: string,
) => invoke<null>("search_workspace_stream", { query, options, searchId });

export const cancelWorkspaceSearch = (searchId: string) =>
  invoke<null>("cancel_workspace_search", { searchId });

export const replaceInWorkspace = (
  query: string,
  replacement: string,
  options: WorkspaceSearchOptions,
  targets: ReplaceTarget[],
) => invoke<ReplaceOutcome>("replace_in_workspace", { query, replacement, options, targets });

export const undoWorkspaceReplace = (undoId: string) =>
  invoke<UndoOutcome>("undo_workspace_replace", { undoId });

export const searchProjectText = (query: string, caseSensitive: boolean) =>
  invoke<SearchMatch[]>("search_project_text", { query, caseSensitive });

export const searchProjectTextStream = (query: string, caseSensitive: boolean, searchId: string) =>
  invoke<null>("search_project_text_stream", { query, caseSensitive, searchId });

export const cancelProjectTextSearch = (searchId: string) =>
  invoke<null>("cancel_project_text_search", { searchId });

export const validateAgentWorkspacePath = (path: string, allowCredentialFiles: boolean) =>
  invoke<string>("validate_agent_workspace_path", { path, allowCredentialFiles });

export const filterAgentWorkspacePaths = (paths: string[], allowCredentialFiles: boolean) =>
  invoke<string[]>("filter_agent_workspace_paths", { paths, allowCredentialFiles });

export const validateAgentExternalReadPath = (path: string, directory: boolean) =>
  invoke<ExternalItemDescription>("validate_agent_external_read_path", { path, directory });

export const listAgentExternalFolder = (path: string) =>
  invoke<ExternalFolderEntry[]>("list_agent_external_folder", { path });

export const getWorkspaceMap = (includeCredentialFiles?: boolean | null) =>
  invoke<WorkspaceMap>("get_workspace_map", { includeCredentialFiles });

export const findDirectories = (pattern: string, path?: string | null) =>
  invoke<DirectoryMatch[]>("find_directories", { pattern, path });

/** Answers the agent's text report. */
export const searchFilesRegex = (
  pattern: string,
  path?: string | null,
  mode?: string | null,
  caseSensitive?: boolean | null,
  includeCredentialFiles?: boolean | null,
) =>
  invoke<string>("search_files_regex", {
    pattern,
    path,
    mode,
    caseSensitive,
    includeCredentialFiles,
  });

// Events.

export const onWorkspaceSearchBatch = payloadListener<WorkspaceSearchBatch>(
  "workspace-search-batch",
);

export const onProjectTextSearchBatch = payloadListener<ProjectTextSearchBatch>(
  "search-project-text-batch",
);
