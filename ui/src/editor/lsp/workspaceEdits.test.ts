import { describe, expect, it } from "vitest";
import { applyDiskEdits, applyTextEdits, editsByFile, RefusedEdit, type LspTextEdit } from "./workspaceEdits";

const edit = (line: number, from: number, to: number, newText: string, endLine = line): LspTextEdit => ({
  range: { start: { line, character: from }, end: { line: endLine, character: to } },
  newText,
});

/** Files in memory; `onRead` runs after each read (something else writing meanwhile). */
function memoryDisk(files: Record<string, string>, onRead?: (path: string, reads: number) => void) {
  let reads = 0;
  const writes: string[] = [];
  return {
    files,
    writes,
    async read(path: string) {
      const text = files[path];
      if (text === undefined) throw new Error("No such file");
      reads += 1;
      onRead?.(path, reads);
      return text;
    },
    async write(path: string, text: string) {
      writes.push(path);
      files[path] = text;
    },
  };
}

describe("text edits", () => {
  it.each([
    ["one line", "let a = 1;\n", [edit(0, 4, 5, "b")], "let b = 1;\n"],
    [
      "several, given in any order",
      "a a\na\n",
      [edit(1, 0, 1, "bb"), edit(0, 0, 1, "bb"), edit(0, 2, 3, "bb")],
      "bb bb\nbb\n",
    ],
    ["across lines", "one\ntwo\nthree\n", [edit(0, 1, 3, "X", 2)], "oXee\n"],
    ["inserts at one place keep their order", "ab", [edit(0, 1, 1, "1"), edit(0, 1, 1, "2")], "a12b"],
    ["CRLF lines", "x\r\ny\r\n", [edit(1, 0, 1, "z")], "x\r\nz\r\n"],
    ["past the text", "short\n", [edit(0, 3, 9, "x")], null],
    ["a line that is not there", "one\n", [edit(4, 0, 1, "x")], null],
    ["overlapping", "abcdef", [edit(0, 0, 3, "x"), edit(0, 2, 4, "y")], null],
  ])("%s", (_name, text, edits, expected) => {
    expect(applyTextEdits(text, edits)).toBe(expected);
  });

  it("checks the replaced text when asked to", () => {
    const old = (replaced: string) => replaced === "double";
    expect(applyTextEdits("double(2)", [edit(0, 0, 6, "twice")], old)).toBe("twice(2)");
    expect(applyTextEdits("triple(2)", [edit(0, 0, 6, "twice")], old)).toBeNull();
  });
});

describe("workspace edits", () => {
  it("takes changes and document changes by file, and refuses file operations", () => {
    expect(
      editsByFile({
        changes: {
          "file:///p/a.ts": [edit(0, 0, 1, "x")],
          "file:///p/b%20c.ts": [edit(1, 0, 1, "y")],
          "file:///p/e.ts": [],
        },
      }),
    ).toEqual([
      { path: "/p/a.ts", edits: [edit(0, 0, 1, "x")] },
      { path: "/p/b c.ts", edits: [edit(1, 0, 1, "y")] },
    ]);
    expect(
      editsByFile({
        documentChanges: [{ textDocument: { uri: "file:///p/a.ts", version: 3 }, edits: [edit(0, 0, 1, "x")] }],
      }),
    ).toEqual([{ path: "/p/a.ts", edits: [edit(0, 0, 1, "x")] }]);
    expect(() =>
      editsByFile({ documentChanges: [{ kind: "rename", oldUri: "file:///a", newUri: "file:///b" }] }),
    ).toThrow(RefusedEdit);
    expect(editsByFile(null)).toEqual([]);
  });

  it("writes every file of a rename", async () => {
    const disk = memoryDisk({
      "/p/a.ts": "export const old = 1;\n",
      "/p/b.ts": "import { old } from './a';\nold + old;\n",
    });
    const written = await applyDiskEdits(
      [
        { path: "/p/a.ts", edits: [edit(0, 13, 16, "fresh")] },
        { path: "/p/b.ts", edits: [edit(0, 9, 12, "fresh"), edit(1, 0, 3, "fresh"), edit(1, 6, 9, "fresh")] },
      ],
      disk,
      (replaced) => replaced === "old",
    );
    expect(written).toEqual(["/p/a.ts", "/p/b.ts"]);
    expect(disk.files).toEqual({
      "/p/a.ts": "export const fresh = 1;\n",
      "/p/b.ts": "import { fresh } from './a';\nfresh + fresh;\n",
    });
  });

  it("refuses the whole change when one file is not what the server read, writing none", async () => {
    // b.ts was changed on disk: the old name no longer stands where the server saw it.
    const disk = memoryDisk({
      "/p/a.ts": "export const old = 1;\n",
      "/p/b.ts": "// a new first line\nimport { old } from './a';\n",
    });
    const files = [
      { path: "/p/a.ts", edits: [edit(0, 13, 16, "fresh")] },
      { path: "/p/b.ts", edits: [edit(0, 9, 12, "fresh")] },
    ];
    await expect(applyDiskEdits(files, disk, (replaced) => replaced === "old")).rejects.toThrow(
      /b\.ts changed on disk since the language server read it; no file was changed/,
    );
    expect(disk.writes).toEqual([]);
  });

  it("refuses a file written by something else between its reading and the write", async () => {
    const files: Record<string, string> = { "/p/a.ts": "old\n", "/p/b.ts": "old\n" };
    const disk = memoryDisk(files, (path, reads) => {
      if (path === "/p/b.ts" && reads === 2) files["/p/b.ts"] = "old\nsaved by someone else\n";
    });
    await expect(
      applyDiskEdits(
        [
          { path: "/p/a.ts", edits: [edit(0, 0, 3, "new")] },
          { path: "/p/b.ts", edits: [edit(0, 0, 3, "new")] },
        ],
        disk,
      ),
    ).rejects.toThrow(/b\.ts changed on disk/);
    expect(disk.writes).toEqual([]);
    expect(files["/p/b.ts"]).toBe("old\nsaved by someone else\n");
  });

  it("refuses a file that cannot be read", async () => {
    await expect(applyDiskEdits([{ path: "/p/gone.ts", edits: [edit(0, 0, 1, "x")] }], memoryDisk({}))).rejects.toThrow(
      /gone\.ts could not be read \(No such file\); no file was changed/,
    );
  });
});
