// Agent tools: the workspace guard, outside reads, the file search report,
// the workspace map and the directory finder; and the project text search
// with its stream and cancel.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { command, eventListener } from "./command";

export interface FileSearchChoices {
  path?: string;
  /** "regex", "literal" or "auto" (the default). */
  mode?: string;
  caseSensitive?: boolean;
  /** Absent means allowed; the project boundary applies either way. */
  includeCredentialFiles?: boolean;
}

/** The plain-text report meant for the model. */
export const searchFilesRegex = (pattern: string, choices: FileSearchChoices = {}) =>
  command("search_files_regex", { pattern, ...choices });

/** Credential files are left out unless asked for. */
export const getWorkspaceMap = (includeCredentialFiles?: boolean) =>
  command("get_workspace_map", { includeCredentialFiles });

export const findDirectories = (pattern: string, path?: string) => command("find_directories", { pattern, path });

export const searchProjectText = (query: string, caseSensitive: boolean) =>
  command("search_project_text", { query, caseSensitive });

/** Answers after the search's last batch event. */
export const searchProjectTextStream = (query: string, caseSensitive: boolean, searchId: string) =>
  command("search_project_text_stream", { query, caseSensitive, searchId });

export const cancelProjectTextSearch = (searchId: string) => command("cancel_project_text_search", { searchId });

/** The resolved path inside the project, or the refusal text. */
export const validateAgentWorkspacePath = (path: string, allowCredentialFiles: boolean) =>
  command("validate_agent_workspace_path", { path, allowCredentialFiles });

/** The given paths that pass the check, unchanged and in order. */
export const filterAgentWorkspacePaths = (paths: string[], allowCredentialFiles: boolean) =>
  command("filter_agent_workspace_paths", { paths, allowCredentialFiles });

export const validateAgentExternalReadPath = (path: string, directory: boolean) =>
  command("validate_agent_external_read_path", { path, directory });

export const listAgentExternalFolder = (path: string) => command("list_agent_external_folder", { path });

// Events.

export const onProjectTextSearchBatch = eventListener("search-project-text-batch");
