// End-to-end: the project text index follows the open project. The window's
// project controller, with the page's layers connected as at start, opens a
// project behind the real binary; the assistant's semantic search then finds
// a file that was written after the project opened (through the watch feed).

import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite, openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

describe("project text index kept current", () => {
  const suite = invokePageSuite(door, skip, {
    page: false,
    project: "text-index",
    files: { "first.ts": "export const harbour = 'lighthouse keeper';\n" },
  });

  /** The paths the assistant's semantic search answers for a query. */
  const found = (page, query) =>
    page.evaluate(
      (query) =>
        window.tovraneWorkspace.searchWindowIndex(query, 5).then((results) => results.map((result) => result.path)),
      query,
    );

  async function eventually(page, query, expected) {
    let paths = [];
    for (let attempt = 0; attempt < 100; attempt += 1) {
      paths = await found(page, query);
      if (paths.some((entry) => entry.endsWith(expected))) return paths;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.fail(`no ${expected} for "${query}": ${JSON.stringify(paths)}`);
  }

  it("is built when the project opens and answers for a file created afterwards", { skip }, async () => {
    const page = await openInvokePage(suite.browser, door);
    try {
      await page.bringToFront();
      await page.evaluate(async (project) => {
        const { connectLayers, projectController } = window.tovraneWorkspace;
        connectLayers();
        await projectController.loadProject(project);
      }, suite.project);
      await eventually(page, "lighthouse", "first.ts");

      // In a folder the explorer never opened: only the watch feed tells of it.
      writeFileSync(path.join(suite.project, "src", "later.ts"), "export const cargo = 'zeppelin manifest';\n");
      const paths = await eventually(page, "zeppelin", "later.ts");
      assert.equal(
        paths.some((entry) => entry.endsWith("first.ts")),
        false,
      );
    } finally {
      await page.close();
    }
  });
});
