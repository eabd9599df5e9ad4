// Search: the streaming workspace search with replace and undo.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import type { ReplaceTarget, WorkspaceSearchOptions } from "../generated/contract";
import { command, eventListener } from "./command";

/** Answers after the search's last batch event. */
export const searchWorkspaceStream = (query: string, options: WorkspaceSearchOptions, searchId: string) =>
  command("search_workspace_stream", { query, options, searchId });

export const cancelWorkspaceSearch = (searchId: string) => command("cancel_workspace_search", { searchId });

export const replaceInWorkspace = (
  query: string,
  replacement: string,
  options: WorkspaceSearchOptions,
  targets: ReplaceTarget[],
) => command("replace_in_workspace", { query, replacement, options, targets });

export const undoWorkspaceReplace = (undoId: string) => command("undo_workspace_replace", { undoId });

// Events.

export const onWorkspaceSearchBatch = eventListener("workspace-search-batch");
