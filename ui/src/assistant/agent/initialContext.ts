// The project overview the agent gets once per memory: the first two folder
// levels, the files, and the root configuration files, all filtered by the
// workspace guard so credential files never reach the model unasked.

import {
  filterAgentWorkspacePaths,
  listWorkspaceItemsForMentions,
  readEditorTextFile,
  validateAgentWorkspacePath,
} from "../../invoke/commands";
import { normalisePath, relativeBelow, toSlashes } from "../../base/paths";
import { errorText } from "../../base/errorText";

export const INITIAL_CONTEXT_MARKER = "[INITIAL PROJECT CONTEXT]";
const CONFIGURATION_FILES = ["package.json", "README.md", "tsconfig.json"];
const CONFIGURATION_LIMIT = 12000;
const TRUNCATED_NOTE = "\n...[initial context truncated; use read_file for the full file]";

export interface InitialContextIo {
  listItems(root: string, maxItems: number): Promise<{ name: string; path: string; is_dir: boolean }[]>;
  filterPaths(paths: string[], allowCredentialFiles: boolean): Promise<string[]>;
  validatePath(path: string, allowCredentialFiles: boolean): Promise<string>;
  readText(path: string): Promise<string>;
}

export const commandInitialContextIo: InitialContextIo = {
  listItems: (root, maxItems) => listWorkspaceItemsForMentions(root, maxItems),
  filterPaths: (paths, allow) => filterAgentWorkspacePaths(paths, allow),
  validatePath: (path, allow) => validateAgentWorkspacePath(path, allow),
  readText: (path) => readEditorTextFile(path),
};

const relativeTo = (root: string, path: string) => relativeBelow(root, path) ?? toSlashes(path);

export async function buildInitialContext(
  projectPath: string,
  allowCredentialFiles: boolean,
  io: InitialContextIo = commandInitialContextIo,
): Promise<string> {
  try {
    const items = await io.listItems(projectPath, 120);
    const allowed = new Set(
      await io.filterPaths(
        items.map((item) => item.path),
        allowCredentialFiles,
      ),
    );
    const visible = items.filter((item) => allowed.has(item.path));
    const folders = visible
      .filter((item) => item.is_dir && relativeTo(projectPath, item.path).split("/").length <= 2)
      .slice(0, 80)
      .map((item) => relativeTo(projectPath, item.path));
    const files = visible
      .filter((item) => !item.is_dir)
      .slice(0, 100)
      .map((item) => relativeTo(projectPath, item.path));

    const blocks: string[] = [];
    for (const name of CONFIGURATION_FILES) {
      try {
        const resolved = await io.validatePath(`${normalisePath(projectPath)}/${name}`, allowCredentialFiles);
        const text = await io.readText(resolved);
        blocks.push(
          `--- ${name} ---\n${text.length > CONFIGURATION_LIMIT ? text.slice(0, CONFIGURATION_LIMIT) + TRUNCATED_NOTE : text}`,
        );
      } catch {
        // Missing or unreadable configuration files are simply left out.
      }
    }

    return [
      INITIAL_CONTEXT_MARKER,
      `PROJECT ROOT: ${projectPath}`,
      "All structured path tools resolve relative paths from this root. Sibling folders at the root may be separate applications.",
      "TOP-LEVEL AND SECOND-LEVEL DIRECTORIES:",
      folders.length > 0 ? folders.map((folder) => `- ${folder}/`).join("\n") : "(none found)",
      "FILES:",
      files.length > 0 ? files.map((file) => `- ${file}`).join("\n") : "(none found)",
      "CONFIGURATIONS:",
      blocks.length > 0 ? blocks.join("\n\n") : "(none found)",
      "[END INITIAL CONTEXT]",
    ].join("\n");
  } catch (failure) {
    return `Failed to build initial context: ${errorText(failure)}`;
  }
}
