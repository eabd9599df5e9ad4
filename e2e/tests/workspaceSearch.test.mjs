// End-to-end: the workspace and search commands of the real binary, called
// through the shipped invoke layer on a page behind the web front door.
//
// Every page is a window of its own, and a workspace root belongs to the window
// that set it, so each test sets the root from the page it uses. The folder the
// commands work on is made fresh for this file and removed afterwards.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const ABSOLUTE_PATH_REQUIRED = "Text file operations require an absolute path without parent traversal.";
const NEEDLE = "needle-e2e";
// Characters outside the Basic Multilingual Plane before the match, so a
// column counted in bytes or code points instead of UTF-16 units shows.
const NEEDLE_LINE = `Grüße 🚀 ${NEEDLE} at the end`;

describe("workspace and search commands through the web front door", () => {
  let browser;
  let folder;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    folder = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-workspace-")));
    mkdirSync(path.join(folder, "sub"));
    writeFileSync(path.join(folder, "alpha.txt"), `${NEEDLE} first\nsecond line\n`);
    writeFileSync(path.join(folder, "other.md"), "nothing to find here\n");
    writeFileSync(path.join(folder, "sub", "deep.txt"), `one\ntwo\n${NEEDLE_LINE}\nfour\n`);
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  async function callOk(page, command, args) {
    const answer = await invokeFromPage(page, command, args);
    assert.equal(answer.ok, true, `${command} failed: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  /** A page running the invoke layer whose window has the test folder as its workspace root. */
  async function openWorkspacePage() {
    const page = await openInvokePage(browser, door);
    const root = await page.evaluate((folder) => window.tovraneInvokeLayer.setWorkspaceRoot(folder), folder);
    assert.equal(root, null);
    return page;
  }

  it("lists the folder, round-trips a non-ASCII text file and refuses relative paths", { skip }, async () => {
    const page = await openWorkspacePage();
    try {
      const listing = await callOk(page, "get_folder_contents", { path: folder });
      const entries = listing
        .map((entry) => ({ path: entry.path, name: entry.name, is_dir: entry.is_dir }))
        .sort((left, right) => left.name.localeCompare(right.name));
      assert.deepEqual(entries, [
        { path: path.join(folder, "alpha.txt"), name: "alpha.txt", is_dir: false },
        { path: path.join(folder, "other.md"), name: "other.md", is_dir: false },
        { path: path.join(folder, "sub"), name: "sub", is_dir: true },
      ]);

      const written = path.join(folder, "sub", "written.txt");
      const contents = "Grüße, 世界 — ✓ 🚀\nzweite Zeile\n";
      assert.equal(await callOk(page, "write_utf8_text_file", { path: written, contents }), null);
      assert.equal(readFileSync(written, "utf8"), contents);
      assert.equal(await callOk(page, "read_utf8_text_file", { path: written }), contents);

      /** @type {[string, { path: string, contents?: string }][]} */
      const refusals = [
        ["read_utf8_text_file", { path: "sub/deep.txt" }],
        ["write_utf8_text_file", { path: "relative.txt", contents: "x" }],
        ["read_utf8_text_file", { path: `${folder}/sub/../alpha.txt` }],
      ];
      for (const [command, args] of refusals) {
        assert.deepEqual(
          await invokeFromPage(page, command, args),
          { ok: false, value: ABSOLUTE_PATH_REQUIRED },
          `${command} ${args.path}`,
        );
      }
      rmSync(written);
    } finally {
      await page.close();
    }
  });

  it("streams search batches to a listener and answers only after the last one", { skip }, async () => {
    const page = await openWorkspacePage();
    try {
      const searchId = "e2e-search-1";
      // The stream followed as the interface follows it; a listener of its own
      // notes each delivery's event name and listener id as well.
      const outcome = await page.evaluate(
        async ({ query, searchId }) => {
          const layer = window.tovraneInvokeLayer;
          const batches = [];
          const deliveries = [];
          let batchesBefore = null;
          const stopListening = await layer.listen("workspace-search-batch", ({ event, id, payload }) =>
            deliveries.push({ event, id, searchId: payload?.search_id }),
          );
          const timer = new Promise((resolve) => setTimeout(() => resolve("timed out"), 30000));
          try {
            const followed = layer.followStream({
              event: "workspace-search-batch",
              streamId: searchId,
              idOf: (payload) => payload.search_id,
              isDone: (payload) => payload.done,
              errorOf: (payload) => payload.error,
              onPayload: (payload) => batches.push(payload),
              // Notes how many batches had arrived when the call answered.
              start: () =>
                layer.searchWorkspaceStream(query, {}, searchId).then((answer) => {
                  batchesBefore = batches.length;
                  return answer;
                }),
              cancel: () => layer.cancelWorkspaceSearch(searchId),
            });
            const ended = await Promise.race([
              followed.then(
                () => "done",
                (failure) => `failed: ${failure}`,
              ),
              timer,
            ]);
            // The call's own answer may still be on its way once the last batch is in.
            for (let wait = 0; batchesBefore === null && wait < 100; wait += 1) {
              await new Promise((resolve) => setTimeout(resolve, 50));
            }
            return { ended, batches, deliveries, batchesBefore };
          } finally {
            stopListening();
          }
        },
        { query: NEEDLE, searchId },
      );

      assert.equal(outcome.ended, "done", `batches: ${JSON.stringify(outcome.batches)}`);
      assert.notEqual(outcome.batchesBefore, null, "the search call never answered");

      const listenerIds = new Set(outcome.deliveries.map((delivery) => delivery.id));
      assert.equal(listenerIds.size, 1, "deliveries to one listener carried different ids");
      assert.equal(typeof [...listenerIds][0], "number");
      for (const delivery of outcome.deliveries) {
        assert.equal(delivery.event, "workspace-search-batch");
        assert.equal(delivery.searchId, searchId, "a batch without this search id arrived");
      }
      const ours = outcome.batches;
      assert.equal(ours.length, outcome.deliveries.length);
      const doneAt = ours.findIndex((payload) => payload.done === true);
      assert.ok(doneAt >= 0, "no batch marked done arrived");
      assert.equal(doneAt, ours.length - 1, "batches arrived after the one marked done");
      assert.ok(doneAt < outcome.batchesBefore, "the call answered before the batch marked done");
      const last = ours[doneAt];
      assert.equal(last.cancelled, false);
      assert.equal(last.error ?? null, null);

      const files = ours
        .flatMap((payload) => payload.files)
        .map((file) => ({
          path: file.path,
          relative: file.relative,
          match_count: file.match_count,
          rows: file.rows.map((row) => ({
            line: row.line,
            ranges: row.ranges,
            has_needle: row.preview.includes(NEEDLE),
          })),
        }))
        .sort((left, right) => left.relative.localeCompare(right.relative));
      const column = NEEDLE_LINE.indexOf(NEEDLE);
      assert.deepEqual(files, [
        {
          path: path.join(folder, "alpha.txt"),
          relative: "alpha.txt",
          match_count: 1,
          rows: [{ line: 1, ranges: [[0, NEEDLE.length]], has_needle: true }],
        },
        {
          path: path.join(folder, "sub", "deep.txt"),
          relative: "sub/deep.txt",
          match_count: 1,
          rows: [{ line: 3, ranges: [[column, column + NEEDLE.length]], has_needle: true }],
        },
      ]);
    } finally {
      await page.close();
    }
  });
});
