// End-to-end: the agent workspace guard and the project text stream of the
// real binary, called from a page through the shipped invoke layer.

import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { before, describe, it } from "node:test";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite, openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const OUTSIDE_PROJECT = "Agent workspace paths must stay inside the current project.";
const PARENT_COMPONENT = "Agent workspace paths may not contain '..'.";

describe("agent tools through the web front door", () => {
  const suite = invokePageSuite(door, skip, {
    page: false,
    project: "agent",
    files: { "src/main.ts": "export const needle = 1;\n" },
  });
  const { base, project } = suite;

  // A folder beside the project, reachable from it through a link.
  before(() => {
    if (skip) return;
    mkdirSync(path.join(base, "outside"));
    writeFileSync(path.join(base, "outside", "notes.ts"), "export const needle = 2;\n");
    symlinkSync(path.join(base, "outside"), path.join(project, "escape"));
  });

  it("refuses paths outside the project and answers paths inside it", { skip }, async () => {
    const page = await openInvokePage(suite.browser, door);
    try {
      const answers = await page.evaluate(
        async ({ project, outside }) => {
          const layer = window.tovraneInvokeLayer;
          await layer.setWorkspaceRoot(project);
          const ask = (requested) =>
            layer.validateAgentWorkspacePath(requested, false).then(
              (value) => ({ ok: true, value }),
              (error) => ({ ok: false, value: String(error) }),
            );
          return {
            outside: await ask(outside),
            throughLink: await ask("escape/notes.ts"),
            climbing: await ask("../outside/notes.ts"),
            inside: await ask("src/main.ts"),
            filtered: await layer.filterAgentWorkspacePaths(["src/main.ts", outside, "escape/notes.ts"], false),
          };
        },
        { project, outside: path.join(base, "outside", "notes.ts") },
      );
      assert.deepEqual(answers.outside, { ok: false, value: OUTSIDE_PROJECT });
      assert.deepEqual(answers.throughLink, { ok: false, value: OUTSIDE_PROJECT });
      assert.deepEqual(answers.climbing, { ok: false, value: PARENT_COMPONENT });
      assert.deepEqual(answers.inside, { ok: true, value: path.join(project, "src", "main.ts") });
      assert.deepEqual(answers.filtered, ["src/main.ts"]);
    } finally {
      await page.close();
    }
  });

  it("streams project text matches without following the link out of the project", { skip }, async () => {
    const page = await openInvokePage(suite.browser, door);
    try {
      const batches = await page.evaluate(async (project) => {
        const layer = window.tovraneInvokeLayer;
        await layer.setWorkspaceRoot(project);
        const seen = [];
        await layer.followStream({
          event: "search-project-text-batch",
          streamId: "e2e-project-1",
          idOf: (payload) => payload.search_id,
          isDone: (payload) => payload.done,
          errorOf: (payload) => payload.error,
          onPayload: (payload) => seen.push(payload),
          start: () => layer.searchProjectTextStream("NEEDLE", false, "e2e-project-1"),
          cancel: () => layer.cancelProjectTextSearch("e2e-project-1"),
        });
        return seen;
      }, project);
      const matches = batches.flatMap((batch) => batch.matches);
      assert.deepEqual(matches, [
        { path: path.join(project, "src", "main.ts"), line: 1, column: 14, preview: "export const needle = 1;" },
      ]);
      assert.deepEqual(batches.at(-1), {
        search_id: "e2e-project-1",
        matches: [],
        done: true,
        cancelled: false,
        error: null,
      });
    } finally {
      await page.close();
    }
  });
});
