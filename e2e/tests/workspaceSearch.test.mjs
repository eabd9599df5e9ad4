// End-to-end: the workspace and search commands of the real binary, called from
// the page behind the web front door the way the interface calls them.
//
// Every page is a window of its own, and a workspace root belongs to the window
// that set it, so each test sets the root from the page it uses. The folder the
// commands work on is made fresh for this file and removed afterwards.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { callFromPage, openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";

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

  async function callOk(page, message) {
    const answer = await callFromPage(page, message);
    assert.equal(answer.ok, true, `${message.cmd} failed: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  /** A connected page whose window has the test folder as its workspace root. */
  async function openWorkspacePage() {
    const page = await browser.context.newPage();
    await page.goto(door.address);
    await page.getByTestId("status-line").filter({ hasText: /^Connected\.$/ }).waitFor({ timeout: 15000 });
    assert.equal(await callOk(page, { cmd: "set_workspace_root", path: folder }), null);
    return page;
  }

  it("lists the folder, round-trips a non-ASCII text file and refuses relative paths", { skip }, async () => {
    const page = await openWorkspacePage();
    try {
      const listing = await callOk(page, { cmd: "get_folder_contents", path: folder });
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
      assert.equal(await callOk(page, { cmd: "write_utf8_text_file", path: written, contents }), null);
      assert.equal(readFileSync(written, "utf8"), contents);
      assert.equal(await callOk(page, { cmd: "read_utf8_text_file", path: written }), contents);

      const refusals = [
        { cmd: "read_utf8_text_file", path: "sub/deep.txt" },
        { cmd: "write_utf8_text_file", path: "relative.txt", contents: "x" },
        { cmd: "read_utf8_text_file", path: `${folder}/sub/../alpha.txt` },
      ];
      for (const message of refusals) {
        assert.deepEqual(
          await callFromPage(page, message),
          { ok: false, value: ABSOLUTE_PATH_REQUIRED },
          `${message.cmd} ${message.path}`,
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
      const outcome = await page.evaluate(
        ({ query, searchId }) =>
          new Promise((resolve) => {
            const drawId = () => crypto.getRandomValues(new Uint32Array(1))[0];
            const events = window.__TOVRANE_EVENTS__;
            const pageDispatch = events.dispatch;
            const listeners = [];
            const batches = [];
            let finished = false;

            // Deliveries reach the page's own registry as before, and the
            // listeners registered here as well, as the invoke layer would.
            events.dispatch = (delivery) => {
              for (const listener of listeners) {
                if (listener.event !== delivery.event) continue;
                window[`_${listener.handler}`]({ ...delivery, id: listener.id });
              }
              pageDispatch.call(events, delivery);
            };

            const send = (message) =>
              window.__e2eCall(message, () => ({ batchesBefore: batches.length }));

            const finish = async (result) => {
              if (finished) return;
              finished = true;
              clearTimeout(timer);
              for (const listener of listeners) {
                delete window[`_${listener.handler}`];
                await send({ cmd: "unlisten", __module: "event", event: listener.event, eventId: listener.id });
              }
              events.dispatch = pageDispatch;
              resolve({ ...result, batches });
            };
            const timer = setTimeout(() => finish({ timedOut: true }), 30000);

            (async () => {
              const handler = drawId();
              window[`_${handler}`] = (delivery) => batches.push(delivery);
              const event = "workspace-search-batch";
              const listened = await send({ cmd: "listen", __module: "event", event, windowLabel: null, handler });
              if (!listened.ok) return finish({ listened });
              listeners.push({ event, id: listened.value, handler });
              const answer = await send({ cmd: "search_workspace_stream", query, options: {}, searchId });
              finish({ listened, answer });
            })();
          }),
        { query: NEEDLE, searchId },
      );

      assert.ok(!outcome.timedOut, `no answer within 30 s; batches: ${JSON.stringify(outcome.batches)}`);
      assert.equal(outcome.listened.ok, true, `listen failed: ${JSON.stringify(outcome.listened.value)}`);
      assert.equal(typeof outcome.listened.value, "number");
      assert.equal(outcome.answer.ok, true, `search failed: ${JSON.stringify(outcome.answer.value)}`);
      assert.equal(outcome.answer.value, null);

      const ours = outcome.batches.filter((delivery) => delivery.payload?.search_id === searchId);
      assert.equal(ours.length, outcome.batches.length, "a batch without this search id arrived");
      for (const delivery of ours) {
        assert.equal(delivery.event, "workspace-search-batch");
        assert.equal(delivery.id, outcome.listened.value);
      }
      const doneAt = ours.findIndex((delivery) => delivery.payload.done === true);
      assert.ok(doneAt >= 0, "no batch marked done arrived");
      assert.equal(doneAt, ours.length - 1, "batches arrived after the one marked done");
      assert.ok(doneAt < outcome.answer.batchesBefore, "the call answered before the batch marked done");
      const last = ours[doneAt].payload;
      assert.equal(last.cancelled, false);
      assert.equal(last.error ?? null, null);

      const files = ours
        .flatMap((delivery) => delivery.payload.files)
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
