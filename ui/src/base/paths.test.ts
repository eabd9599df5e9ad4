import { describe, expect, it } from "vitest";
import {
  depthBelow,
  fileUrlOf,
  isAbsolutePath,
  isInside,
  isInsideFolder,
  isSameOrInside,
  joinPath,
  joinSegments,
  nameOf,
  normalisePath,
  normaliseWindowPath,
  parentOf,
  pathKey,
  relativeBelow,
  relativePath,
  resolveUnder,
  samePath,
} from "./paths";

describe("path helpers", () => {
  it.each([
    ["C:\\Work\\App\\", "c:/work/app", true],
    ["C:\\Work\\App", "c:/work/app/", true],
    ["/home/a/App", "/home/a/app", false],
    ["/home/a/app/", "/home/a/app", true],
  ])("%s and %s are the same: %s", (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });

  it.each([
    ["/p/src/a.ts", "/p/src", true],
    ["/p/src", "/p/src", false],
    ["/p/srcx/a.ts", "/p/src", false],
    ["C:\\P\\Src\\a.ts", "c:/p/src/", true],
    ["/a", "/", true],
  ])("%s inside %s: %s", (path, folder, inside) => {
    expect(isInside(path, folder)).toBe(inside);
    expect(isSameOrInside(path, folder)).toBe(inside || samePath(path, folder));
  });

  it.each([
    ["/p/data/x.json", "/p/data", true],
    ["/p/data", "/p/data", true],
    ["C:/P/Data/x.json", "c:\\p\\data", true],
    ["/P/data/x.json", "/p/data", false],
    ["/p/data/../secret", "/p/data", false],
    ["/p/data/./x", "/p/data", false],
    ["/p/database", "/p/data", false],
    ["/p", "/p/data", false],
  ])("a store may write %s under %s: %s", (target, folder, inside) => {
    expect(isInsideFolder(target, folder)).toBe(inside);
  });

  it.each([
    // path, parent, name, key, normalised
    ["/p/src/a.ts", "/p/src", "a.ts", "/p/src/a.ts", "/p/src/a.ts"],
    ["C:\\P\\src\\", "C:/P", "src", "c:/p/src", "C:/P/src"],
    ["/top", "/", "top", "/top", "/top"],
    ["name.txt", "", "name.txt", "name.txt", "name.txt"],
    ["/", "", "", "/", ""],
  ])("%s: parent %s, name %s, key %s", (path, parent, name, key, normalised) => {
    expect(parentOf(path)).toBe(parent);
    expect(nameOf(path)).toBe(name);
    expect(pathKey(path)).toBe(key);
    expect(normalisePath(path)).toBe(normalised);
  });

  it.each([
    ["/p/src/a.ts", "/p", "src/a.ts", "src/a.ts"],
    ["/p", "/p/", "", null],
    ["/q/a", "/p", "/q/a", null],
    ["C:\\P\\a\\b", "c:/p", "a/b", null],
    ["/a/b/", "/", "a/b", "a/b"],
  ])("%s relative to %s: %s (below: %s)", (path, root, relative, below) => {
    expect(relativePath(path, root)).toBe(relative);
    expect(relativeBelow(root, path)).toBe(below);
  });

  it("joins with the folder's separator, or by trimmed segments, and counts depth below the project", () => {
    expect(joinPath("C:\\p", "a")).toBe("C:\\p\\a");
    expect(joinPath("/p/", "a")).toBe("/p/a");
    expect(joinPath("/p", "a")).toBe("/p/a");
    expect(joinSegments("/data/", "/project-data/", "x/", "", "vibe-sessions")).toBe(
      "/data/project-data/x/vibe-sessions",
    );
    expect(depthBelow("/p/a", "/p")).toBe(0);
    expect(depthBelow("/p/a/b/c", "/p/")).toBe(2);
  });

  it.each([
    ["\\\\?\\C:\\Work\\a.ts", "C:/Work/a.ts", true],
    ["\\\\?\\UNC\\server\\share\\a", "/server/share/a", true],
    ["src//a.ts", "src/a.ts", false],
    ["/p/a", "/p/a", true],
  ])("the window form of %s is %s (absolute: %s)", (path, form, absolute) => {
    expect(normaliseWindowPath(path)).toBe(form);
    expect(isAbsolutePath(path)).toBe(absolute);
  });

  it("resolves relative paths under a folder and keeps absolute ones", () => {
    expect(resolveUnder("src/a.ts", "C:\\p")).toBe("C:/p/src/a.ts");
    expect(resolveUnder("/etc/x", "/p")).toBe("/etc/x");
  });

  it("builds file addresses percent-encoded once", () => {
    expect(fileUrlOf("/home/me/my site/a#1%.html")).toBe("file:///home/me/my%20site/a%231%25.html");
    expect(fileUrlOf("C:\\Sites\\a b.html")).toBe("file:///C:/Sites/a%20b.html");
  });
});
