// The folders the explorer's index would read below a root, walked as the
// index walks: .git and .DS_Store left out, links to folders entered.

import { readdirSync, statSync } from "node:fs";
import path from "node:path";

export const SKIPPED = new Set([".git", ".DS_Store"]);

/** Every folder below `root` and the entries listed on the way. */
export function walk(root) {
  const folders = [];
  let entries = 0;
  const visit = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      if (SKIPPED.has(entry.name)) continue;
      entries += 1;
      const at = path.join(folder, entry.name);
      const isDir =
        entry.isDirectory() || (entry.isSymbolicLink() && statSync(at, { throwIfNoEntry: false })?.isDirectory());
      if (isDir) {
        folders.push(at);
        visit(at);
      }
    }
  };
  visit(root);
  return { folders, entries };
}
