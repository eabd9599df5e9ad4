// End-to-end: the semantic project index and the change ledger over the real
// binary's file services and workspace guard, driven from a page through the
// shipped modules.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite, openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

/** The one project-data folder holding the given subfolder. */
function projectDataFolderWith(dataFolder, subfolder) {
  const root = path.join(dataFolder, "project-data");
  const found = readdirSync(root).filter((name) => existsSync(path.join(root, name, subfolder)));
  assert.equal(found.length, 1, `one project-data folder with ${subfolder}: ${found}`);
  return path.join(root, found[0]);
}

describe("assistant index and change ledger through the web front door", () => {
  const suite = invokePageSuite(door, skip, {
    page: false,
    project: "index",
    files: {
      "src/net.ts": "export function openSocket() { return network.connect(); }\n",
      "src/disk.ts": "export function writeBlock() { return storage.write(); }\n",
      ".env.local": "TOKEN=network-secret\n",
      "node_modules/lib/index.js": "network network network\n",
    },
  });
  const { project } = suite;

  it("indexes the project's files, caches vectors in the project-data folder and reuses them", { skip }, async () => {
    const page = await openInvokePage(suite.browser, door);
    try {
      const answer = await page.evaluate(async (project) => {
        const layer = window.tovraneInvokeLayer;
        const { ProjectIndexer } = window.tovraneAssistant;
        await layer.setWorkspaceRoot(project);
        // The workspace index holds the folders the explorer has opened.
        for (const folder of ["src", "node_modules", "node_modules/lib"])
          await layer.getFolderContents(`${project}/${folder}`);
        const items = (await layer.getAllWorkspaceItems())
          .filter((item) => item !== null)
          .map((item) => ({ name: item.name, path: item.path, isDirectory: item.is_dir }));
        const embedded = [];
        const embedder = {
          async getEmbeddings(texts) {
            embedded.push(...texts);
            return texts.map((text) => [text.split("network").length - 1, text.split("storage").length - 1]);
          },
        };
        const indexer = new ProjectIndexer();
        indexer.setAIService(embedder);
        await indexer.buildIndex(project, items);
        const stats = indexer.getStats();
        const keyword = await indexer.search("network", 5);
        const semantic = await indexer.searchSemantic("storage write", 5);
        await indexer.whenCacheSaved();
        const firstEmbedded = embedded.length;

        const again = new ProjectIndexer();
        again.setAIService(embedder);
        await again.buildIndex(project, items);
        await again.searchSemantic("storage write", 5);
        return {
          stats,
          keyword: keyword.map((result) => [result.path, result.content]),
          semantic: semantic.map((result) => result.path),
          firstEmbedded,
          secondEmbedded: embedded.slice(firstEmbedded),
          dataFolder: await layer.appDataDir(),
        };
      }, project);

      assert.equal(answer.stats.totalDocs, 2);
      assert.deepEqual(answer.keyword, [
        [path.join(project, "src", "net.ts"), readFileSync(path.join(project, "src", "net.ts"), "utf8")],
      ]);
      assert.equal(answer.semantic[0], path.join(project, "src", "disk.ts"));
      assert.equal(answer.firstEmbedded, 2, "the query and the one hit's only chunk");
      assert.deepEqual(answer.secondEmbedded, ["storage write"], "the rebuild reuses the cached vectors");

      const folder = projectDataFolderWith(answer.dataFolder, "semantic-index");
      const cache = JSON.parse(readFileSync(path.join(folder, "semantic-index", "vector-cache.json"), "utf8"));
      assert.deepEqual(Object.keys(cache), [path.join(project, "src", "disk.ts")]);
      assert.equal(existsSync(path.join(project, ".tovrane")), false, "nothing is written into the project");
    } finally {
      await page.close();
    }
  });

  it("records agent changes and reverts them on disk, skipping a file the user changed", { skip }, async () => {
    const page = await openInvokePage(suite.browser, door);
    const created = path.join(project, "src", "created", "new.ts");
    const edited = path.join(project, "src", "disk.ts");
    const userFile = path.join(project, "src", "net.ts");
    try {
      const originalDisk = readFileSync(edited, "utf8");
      const originalNet = readFileSync(userFile, "utf8");
      const since = await page.evaluate(async (project) => {
        await window.tovraneInvokeLayer.setWorkspaceRoot(project);
        return Date.now() - 1;
      }, project);

      mkdirSync(path.dirname(created));
      writeFileSync(created, "export const made = 1;\n");
      writeFileSync(edited, "changed by the agent\n");
      writeFileSync(userFile, "changed by the agent\n");
      const recorded = await page.evaluate(
        async ({ project, changes }) => {
          const ledger = new window.tovraneAssistant.RollbackLedger();
          const entries = [];
          for (const change of changes)
            entries.push(await ledger.recordChange(project, /** @type {any} */ ({ sessionId: "chat/e2e", ...change })));
          return { entries, turn: await ledger.loadTurnFileChanges(project, "chat/e2e", 0) };
        },
        {
          project,
          changes: [
            { path: created, kind: "write", before: null, after: "export const made = 1;\n" },
            { path: edited, kind: "write", before: originalDisk, after: "changed by the agent\n" },
            { path: userFile, kind: "write", before: originalNet, after: "changed by the agent\n" },
          ],
        },
      );
      assert.ok(recorded.entries.every((entry) => entry !== null));
      assert.deepEqual(
        recorded.turn.map((change) => [change.displayPath, change.state]),
        [
          ["src/created/new.ts", "applied"],
          ["src/disk.ts", "applied"],
          ["src/net.ts", "applied"],
        ],
      );

      writeFileSync(userFile, "the user's own edit\n");
      const outcome = await page.evaluate(
        ({ project, since }) => new window.tovraneAssistant.RollbackLedger().revertSession(project, "chat/e2e", since),
        { project, since },
      );
      assert.deepEqual(outcome.reverted.sort(), [created, edited].sort());
      assert.deepEqual(outcome.skipped, [{ path: userFile, reason: "File changed after the agent edit." }]);
      assert.equal(existsSync(created), false);
      assert.equal(readFileSync(edited, "utf8"), originalDisk);
      assert.equal(readFileSync(userFile, "utf8"), "the user's own edit\n");

      const dataFolder = await page.evaluate(() => window.tovraneInvokeLayer.appDataDir());
      const sessionFolder = path.join(
        projectDataFolderWith(dataFolder, "change-ledger"),
        "change-ledger",
        "sessions",
        "chat_e2e",
      );
      const records = readdirSync(sessionFolder);
      assert.equal(records.length, 1, "only the skipped change keeps its record");
      assert.equal(JSON.parse(readFileSync(path.join(sessionFolder, records[0]), "utf8")).path, userFile);
    } finally {
      await page.close();
    }
  });
});
