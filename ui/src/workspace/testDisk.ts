// A small in-memory disk behind the explorer's commands, for the model tests.

import type { ExplorerCommands } from "./explorerModel";
import { isInside, nameOf, parentOf, samePath } from "../base/paths";

export function memoryDisk(initial: string[]) {
  // Folders end in "/" in the initial list.
  const entries = new Map<string, boolean>();
  for (const entry of initial) entries.set(entry.replace(/\/$/, ""), entry.endsWith("/"));
  const calls: string[] = [];
  const failing = new Set<string>();
  const fail = (name: string) => {
    if (failing.has(name)) throw new Error(`${name} refused`);
  };
  const listing = async (folder: string) => {
    calls.push(`list ${folder}`);
    return [...entries]
      .filter(([path]) => samePath(parentOf(path), folder))
      .map(([path, isDir]) => ({ path, name: nameOf(path), is_dir: isDir }));
  };
  const relocate = (source: string, target: string) => {
    if (!entries.has(source)) throw new Error(`missing ${source}`);
    if (entries.has(target)) throw new Error(`exists ${target}`);
    for (const [path, isDir] of [...entries]) {
      if (samePath(path, source) || isInside(path, source)) {
        entries.delete(path);
        entries.set(target + path.slice(source.length), isDir);
      }
    }
  };
  const commands: ExplorerCommands = {
    refreshFolder: listing,
    getFolderContents: listing,
    searchWorkspacePaths: async (_root, query) =>
      [...entries]
        .filter(([path]) => path.toLowerCase().includes(query))
        .map(([path, isDir]) => ({ path, name: nameOf(path), is_dir: isDir })),
    createFile: async (path) => {
      fail("createFile");
      entries.set(path, false);
    },
    createDirectory: async (path) => {
      if (!entries.has(path)) entries.set(path, true);
    },
    renameItem: async (from, to) => relocate(from, to),
    moveItem: async (from, to) => {
      calls.push(`move ${from} -> ${to}`);
      fail("moveItem");
      relocate(from, to);
    },
    copyItem: async (from, to) => {
      calls.push(`copy ${from} -> ${to}`);
      for (const [path, isDir] of [...entries])
        if (samePath(path, from) || isInside(path, from)) entries.set(to + path.slice(from.length), isDir);
    },
    replaceFile: async (from, to) => {
      calls.push(`replace ${to} with ${from}`);
      fail("replaceFile");
      if (!entries.has(from)) throw new Error(`missing ${from}`);
      entries.delete(to);
      relocate(from, to);
    },
    exists: async (path) => entries.has(path),
    holdingFolder: async () => "/data/explorer-holding",
    searchFolders: async (_root, word) =>
      [...entries].filter(([path, isDir]) => isDir && nameOf(path).toLowerCase().includes(word)).map(([path]) => path),
  };
  return { entries, calls, failing, commands, has: (path: string) => entries.has(path) };
}
