import { describe, expect, it } from "vitest";
import {
  compareSiblings,
  depthBelow,
  fileUrlOf,
  isInside,
  joinPath,
  pathKey,
  projectDisplayName,
  samePath,
} from "./paths";

describe("path keys", () => {
  it.each([
    ["C:\\Work\\App\\", "c:/work/app", true],
    ["C:\\Work\\App", "c:/work/app/", true],
    ["/home/a/App", "/home/a/app", false],
    ["/home/a/app/", "/home/a/app", true],
  ])("%s and %s are the same: %s", (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });

  it("places paths inside folders by whole segments", () => {
    expect(isInside("/p/src/a.ts", "/p/src")).toBe(true);
    expect(isInside("/p/src", "/p/src")).toBe(false);
    expect(isInside("/p/srcx/a.ts", "/p/src")).toBe(false);
    expect(isInside("C:\\P\\Src\\a.ts", "c:/p/src/")).toBe(true);
    expect(pathKey("/")).toBe("/");
  });

  it("joins with the folder's separator and counts depth below the project", () => {
    expect(joinPath("C:\\p", "a")).toBe("C:\\p\\a");
    expect(joinPath("/p/", "a")).toBe("/p/a");
    expect(depthBelow("/p/a", "/p")).toBe(0);
    expect(depthBelow("/p/a/b/c", "/p/")).toBe(2);
    expect(projectDisplayName("/home/me/proj/")).toBe("proj");
    expect(projectDisplayName("")).toBe("Workspace");
  });

  it("orders folders first, then names without letter case", () => {
    const nodes = [
      { path: "/p/b.txt", name: "b.txt", is_dir: false },
      { path: "/p/Z", name: "Z", is_dir: true },
      { path: "/p/A.txt", name: "A.txt", is_dir: false },
      { path: "/p/a", name: "a", is_dir: true },
    ];
    expect(nodes.sort(compareSiblings).map((node) => node.name)).toEqual(["a", "Z", "A.txt", "b.txt"]);
  });

  it("builds file addresses percent-encoded once", () => {
    expect(fileUrlOf("/home/me/my site/a#1%.html")).toBe("file:///home/me/my%20site/a%231%25.html");
    expect(fileUrlOf("C:\\Sites\\a b.html")).toBe("file:///C:/Sites/a%20b.html");
  });
});
