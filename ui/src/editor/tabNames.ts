// Telling apart the editor tabs of files with the same name.

import { nameOf } from "../base/paths";

/**
 * For tabs whose names are taken by another tab: the shortest end of their folder path that tells
 * them apart ("docs", "src/docs"); the other tabs get none.
 */
export function tabFolderHints(paths: readonly string[]): Map<string, string> {
  const hints = new Map<string, string>();
  const groups = new Map<string, string[]>();
  for (const path of paths) {
    const name = nameOf(path).toLowerCase();
    groups.set(name, [...(groups.get(name) ?? []), path]);
  }
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    const folders = group.map((path) => path.split(/[\\/]/).slice(0, -1).filter(Boolean));
    const deepest = Math.max(...folders.map((parts) => parts.length));
    for (let depth = 1; depth <= deepest; depth += 1) {
      const ends = folders.map((parts) => parts.slice(-depth).join("/"));
      if (new Set(ends.map((end) => end.toLowerCase())).size === ends.length || depth === deepest) {
        group.forEach((path, index) => hints.set(path, ends[index]!));
        break;
      }
    }
  }
  return hints;
}
