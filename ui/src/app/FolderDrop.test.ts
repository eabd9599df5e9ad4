import { describe, expect, it } from "vitest";
import { dropFolder } from "./FolderDrop";

describe("the folder a drop opens", () => {
  it.each([
    ["/home/u/proj", true, "/home/u/proj"],
    ["/home/u/proj/notes.txt", false, "/home/u/proj"],
    ["C:\\Code\\App\\main.ts", false, "C:/Code/App"],
    ["/top.txt", false, "/"],
    ["loose.txt", false, null],
  ])("%j (folder: %s) opens %j", (path, isDirectory, folder) => {
    expect(dropFolder(path, isDirectory)).toBe(folder);
  });
});
