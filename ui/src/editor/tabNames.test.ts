import { describe, expect, it } from "vitest";
import { tabFolderHints } from "./tabNames";

describe("tab folder hints", () => {
  it.each<[string[], Record<string, string>]>([
    [["/p/README.md", "/p/src/main.ts"], {}],
    [["/p/README.md", "/p/e2e/README.md"], { "/p/README.md": "p", "/p/e2e/README.md": "e2e" }],
    [
      ["/p/a/docs/index.md", "/p/b/docs/index.md", "/p/b/other.md"],
      { "/p/a/docs/index.md": "a/docs", "/p/b/docs/index.md": "b/docs" },
    ],
    [["/p/Notes.txt", "/p/x/notes.txt"], { "/p/Notes.txt": "p", "/p/x/notes.txt": "x" }],
    [["C:\\w\\one\\a.ts", "C:\\w\\two\\a.ts"], { "C:\\w\\one\\a.ts": "one", "C:\\w\\two\\a.ts": "two" }],
  ])("%j", (paths, hints) => {
    expect(Object.fromEntries(tabFolderHints(paths))).toEqual(hints);
  });
});
