// End-to-end: the back end lists a folder in the explorer's order, so the
// page's own sort (the rule: folders first, then Intl.Collator over lower-cased
// names) finds it sorted. The shipped explorer model sorts the listings of the
// real binary in the browser; both orders must be the same over names that
// differ by case, digits, accents, dots, punctuation and script.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const FOLDERS = ["Zeta", "alpha", "\u00c4rger", "_build", "10", "9", ".config", "\u00e9t\u00e9"];
const FILES = [
  "b.txt",
  "B2.txt",
  "a.txt",
  "file10.ts",
  "file2.ts",
  "file-1.ts",
  "file_1.ts",
  "file.1.ts",
  "file 1.ts",
  ".env",
  "~backup",
  "#tmp#",
  "r\u00e9sum\u00e9.md",
  "resume.md",
  "Resume2.md",
  "\u00e9clair",
  "eclair",
  "Stra\u00dfe",
  "strasse",
  "\u65e5\u672c.txt",
  "\u03a9mega",
  "\u03c9mega2",
  "\ufb01le.txt",
  "\u0130stanbul",
  "istanbul2",
  "nai\u0308ve",
  "na\u00efve2",
  "a b.txt",
  "a-b.txt",
  "a_b.txt",
  "a.b.txt",
  "ab.txt",
  "(1).txt",
  "[x].txt",
  "{y}.txt",
  "@at",
  "$d",
  "%p",
  "&amp",
  "+plus",
  "=eq",
  "'q",
  "!bang",
  "^caret",
  "`tick",
  "\ud83d\ude00.txt",
  "\u0391\u03b8\u03ae\u03bd\u03b1",
  "\u0416\u0443\u043a",
  "zz",
  "Z",
  "000",
  "0.0",
];

describe("the explorer's order from the back end", () => {
  const suite = invokePageSuite(door, skip, { page: true, project: "explorer-order" });

  it("lists every folder as the page sorts it", { skip }, async () => {
    const root = suite.project;
    for (const folder of FOLDERS) mkdirSync(path.join(root, folder), { recursive: true });
    for (const file of FILES) {
      writeFileSync(path.join(root, file), "");
      writeFileSync(path.join(root, "alpha", file), "");
    }
    mkdirSync(path.join(root, "alpha", "Inner"));

    const { listed, inner, rows } = await suite.page.evaluate(async (root) => {
      const { createExplorerModel } = window.tovraneWorkspace;
      const layer = window.tovraneInvokeLayer;
      await layer.setWorkspaceRoot(root);
      const alpha = `${root}/alpha`;
      const names = (listing) => listing.map((entry) => entry.name);
      const listed = names(await layer.refreshFolder(root));
      const inner = names(await layer.refreshFolder(alpha));
      const none = () => Promise.resolve();
      const commands = {
        refreshFolder: (path) => layer.refreshFolder(path),
        getFolderContents: (path) => layer.getFolderContents(path),
        searchWorkspacePaths: () => Promise.resolve([]),
        createFile: none,
        createDirectory: none,
        renameItem: none,
        moveItem: none,
        copyItem: none,
        replaceFile: none,
        exists: () => Promise.resolve(true),
        holdingFolder: () => Promise.resolve("/nowhere"),
        searchFolders: () => Promise.resolve([]),
      };
      const embedding = { onFileSelect() {}, onRefresh() {}, onFileDelete() {}, onItemRename() {} };
      const model = createExplorerModel(root, commands, embedding, { hasFocus: () => true });
      await model.toggleFolder(alpha);
      await model.fullLoad();
      const rows = model.getState().rows.map((row) => row.path.slice(root.length + 1));
      model.dispose();
      return { listed, inner, rows };
    }, root);

    const top = rows.filter((row) => !row.includes("/"));
    const inAlpha = rows.filter((row) => row.startsWith("alpha/")).map((row) => row.slice("alpha/".length));
    assert.equal(top.length, FOLDERS.length + FILES.length + 1); // and the suite's "src"
    assert.equal(inAlpha.length, FILES.length + 1);
    assert.deepEqual(listed, top, "the root's listing");
    assert.deepEqual(inner, inAlpha, "an inner folder's listing");
    // The children follow their folder.
    assert.equal(rows[rows.indexOf("alpha") + 1], "alpha/Inner");
  });
});
