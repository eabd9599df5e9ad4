// The workspace tools' doors bound to the back end's commands, the shell's
// file, dialog, HTTP and process services and the bundled edit workers.

import { editWorkers } from "../../../base/editWorkers";
import {
  filterAgentWorkspacePaths,
  findDirectories,
  getWorkspaceMap,
  listAgentExternalFolder,
  searchFilesRegex,
  validateAgentExternalReadPath,
  validateAgentWorkspacePath,
} from "../../../invoke/commands/agentTools";
import { getFolderContents, readEditorTextFile } from "../../../invoke/commands/workspace";
import {
  createFolder,
  executeProgram,
  pathExists,
  readBinaryFile,
  shellHttpFetchBytes,
  statPath,
} from "../../../invoke/services";
import type { WorkspaceToolDoors } from "./host";
import { chooseFolder } from "../../../frame/pathChooser";

const IMAGE_FETCH_TIMEOUT_MS = 30_000;

export const shellWorkspaceToolDoors: WorkspaceToolDoors = {
  validateWorkspacePath: (path, allowCredentialFiles) =>
    validateAgentWorkspacePath(path, allowCredentialFiles) as Promise<string>,
  filterWorkspacePaths: (paths, allowCredentialFiles) =>
    filterAgentWorkspacePaths(paths, allowCredentialFiles) as Promise<string[]>,
  validateExternalReadPath: validateAgentExternalReadPath,
  listExternalFolder: listAgentExternalFolder,
  listFolder: async (path) =>
    (await getFolderContents(path)).flatMap((entry) =>
      entry ? [{ name: entry.name, is_dir: entry.is_dir, size_bytes: entry.size_bytes }] : [],
    ),
  readText: (path) => readEditorTextFile(path) as Promise<string>,
  readBytes: async (path) => Uint8Array.from(await readBinaryFile(path)),
  exists: pathExists,
  status: statPath,
  createFolder: async (path) => void (await createFolder(path)),
  searchFilesRegex: (pattern, choices) => searchFilesRegex(pattern, choices) as Promise<string>,
  findDirectories,
  pickFolder: chooseFolder,
  workspaceMap: getWorkspaceMap,
  fetchBytes: async (url, maxBytes) => {
    const answer = await shellHttpFetchBytes({
      url,
      method: "GET",
      timeoutMs: IMAGE_FETCH_TIMEOUT_MS,
      publicOnly: true,
      maxBytes,
    });
    const bytes = Uint8Array.from(answer.body ?? []);
    return {
      status: answer.status,
      headers: answer.headers,
      bytes,
      truncated: answer.truncated === true || bytes.length > maxBytes,
    };
  },
  runGit: async (args, cwd) => {
    const output = await executeProgram("git", args, cwd, { GIT_TERMINAL_PROMPT: "0" });
    return { code: output.code, stdout: output.stdout, stderr: output.stderr };
  },
  workers: editWorkers,
};
