// The agent's workspace file and search tools: one handler per tool name,
// bound to a host (the agent) and the back end's doors.

import type { GroupHandlers } from "../tools/registry";
import { updateTodo } from "./checklist";
import type { ToolContext } from "./context";
import { applyDiff, deleteFile, makeDirectory, replaceInFile, replaceLines, writeFile } from "./edits";
import { gitStatus } from "./git";
import type { WorkspaceToolDoors, WorkspaceToolHost } from "./host";
import { readImages } from "./images";
import { PathResolver } from "./paths";
import {
  analyzeFile,
  getCachedFileContext,
  getCachedToolResult,
  getLastCommandOutput,
  listFiles,
  readFile,
} from "./reads";
import { findDirectories, getWorkspaceMap, searchCode, searchFilesRegex } from "./searches";
import { shellWorkspaceToolDoors } from "./shellDoors";

export type * from "./host";
export { PathResolver, hasMediaExtension, displayForm, type ResolvedPath } from "./paths";
export { STALE_RUN } from "./context";
export { shellWorkspaceToolDoors };

export function createWorkspaceTools(
  host: WorkspaceToolHost,
  doors: WorkspaceToolDoors = shellWorkspaceToolDoors,
): GroupHandlers<"workspace"> {
  const context: ToolContext = { host, doors, paths: new PathResolver(host, doors) };
  return {
    list_files: (args) => listFiles(context, args),
    read_images: (args) => readImages(context, args),
    search_code: (args) => searchCode(context, args),
    read_file: (args) => readFile(context, args),
    analyze_file: (args) => analyzeFile(context, args),
    get_cached_file_context: (args) => getCachedFileContext(context, args),
    update_todo: async (args) => updateTodo(host, args),
    get_cached_tool_result: (args) => getCachedToolResult(context, args),
    get_last_command_output: (args) => getLastCommandOutput(context, args),
    mkdir: (args) => makeDirectory(context, args),
    write_file: (args) => writeFile(context, args),
    apply_diff: (args) => applyDiff(context, args),
    replace_in_file: (args) => replaceInFile(context, args),
    replace_lines: (args) => replaceLines(context, args),
    delete_file: (args) => deleteFile(context, args),
    git_status: (args) => gitStatus(context, args),
    get_workspace_map: () => getWorkspaceMap(context),
    find_directories: (args) => findDirectories(context, args),
    search_files_regex: (args) => searchFilesRegex(context, args),
  };
}
