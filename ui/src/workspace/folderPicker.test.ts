import { describe, expect, it } from "vitest";
import { longestWord, rankFolders, readRecentFolders, rememberRecentFolder, scoreFolder } from "./folderPicker";

describe("folder picker ranking", () => {
  it.each([
    ["src/components", "components", 0],
    ["src/components", "comp", 1],
    ["src/my-components", "comp", 2],
    ["src/components/ui", "components/u", 3],
    ["src/components", "src comp", 4 + 1 / 60],
    ["src/components", "xyz", null],
  ])("%s for %j scores %s", (relative, query, score) => {
    expect(scoreFolder(relative, query)).toBe(score);
  });

  it("searches the back end for the longest word and puts recent folders ahead", () => {
    expect(longestWord("src comp")).toBe("comp");
    expect(longestWord("a/bcd e")).toBe("bcd");
    const rows = rankFolders(
      [
        { path: "/p/lib/comp", relative: "lib/comp", recent: false },
        { path: "/p/comp", relative: "comp", recent: false },
        { path: "/p/x/company", relative: "x/company", recent: true },
        { path: "/p/other", relative: "other", recent: false },
      ],
      "comp",
    );
    expect(rows.map((row) => row.relative)).toEqual(["comp", "lib/comp", "x/company"]);
  });

  it("keeps six recent folders per project, newest first, one per path key", () => {
    for (const name of ["a", "b", "c", "d", "e", "f", "g", "A"]) rememberRecentFolder("C:\\P", `C:\\P\\${name}`);
    expect(readRecentFolders("c:/p")).toEqual(["C:\\P\\A", "C:\\P\\g", "C:\\P\\f", "C:\\P\\e", "C:\\P\\d", "C:\\P\\c"]);
    localStorage.setItem("tovrane.explorer.recentFolders:/q", "{bad");
    expect(readRecentFolders("/q")).toEqual([]);
  });
});
