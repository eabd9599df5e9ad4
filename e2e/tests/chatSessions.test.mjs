// End-to-end: the chat session store through the real binary's file service.
// Sessions are serialised in the page's worker, written through a temporary
// file and read back with their repairs; two windows' saves merge; a write
// killed part-way leaves the old file readable; attachments keep their limits
// and a PDF's text is read by the bundled PDF library; saved messages reach
// every window of the project.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoor, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { makePdf } from "../lib/makePdf.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const MODEL = {
  id: "local-e2e",
  provider: "local",
  label: "E2E",
  model: "e2e",
  description: "",
  badge: "",
  badgeColor: "",
  category: "local",
};

/** Runs `body(S, project, model)` in the page, S being the session store module. */
function inPage(page, body, arg) {
  return page.evaluate(
    async ({ source, arg, model }) => {
      const S = window.tovraneSessions;
      // eslint-disable-next-line no-new-func
      const run = new Function("S", "arg", "model", `return (${source})(S, arg, model);`);
      return run(S, arg, model);
    },
    { source: body.toString(), arg, model: MODEL },
  );
}

describe("chat sessions through the real file service", () => {
  let browser;
  let page;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    page = await openInvokePage(browser, door);
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
  });

  it("writes the persisted form from the worker and reads sessions back repaired, newest first", { skip }, async () => {
    const written = await inPage(
      page,
      async (S, project, model) => {
        const store = S.createSessionStore({ project, debounceMs: 20, activeModel: () => model, readiness: () => "ready" });
        await store.load();
        const id = store.getState().currentId;
        const stamp = (second) => new Date(Date.UTC(2026, 0, 1, 0, 0, second)).toISOString();
        store.putMessage(id, { id: "u1", role: "user", content: "add a test", timestamp: stamp(1) });
        store.putMessage(id, {
          id: "a1",
          role: "activity",
          content: "Calling write_file",
          timestamp: stamp(2),
          metadata: { tool: "write_file", args: { path: "a.ts", content: "x".repeat(600) } },
        });
        store.putMessage(id, { id: "c1", role: "assistant", content: "[TOVRANE_INTERNAL_TURN_CLOSED]", timestamp: stamp(3) });
        await new Promise((resolve) => setTimeout(resolve, 100));
        await store.flush();
        return { id, file: await new S.SessionFiles(project).pathOf(id) };
      },
      door.project,
    );
    const saved = JSON.parse(readFileSync(written.file, "utf8"));
    assert.equal(saved.id, written.id);
    assert.equal(saved.title, "New Task");
    assert.deepEqual(saved.model, MODEL);
    assert.deepEqual(
      saved.messages.map((message) => message.id),
      [saved.messages[0].id, "u1", "a1"],
    );
    assert.match(saved.messages[0].content, /^Hey! I'm Tovrane\./);
    assert.equal(saved.messages[2].metadata.args.content, "[large content omitted from persisted activity; 600 chars]");
    assert.deepEqual(readdirSync(path.dirname(written.file)).filter((name) => name.endsWith(".tmp")), []);

    // Files written by an older run: one with failures to repair, one that does not parse.
    const folder = path.dirname(written.file);
    writeFileSync(
      path.join(folder, "1700000000000.json"),
      JSON.stringify({
        id: "1700000000000",
        title: "Older",
        updatedAt: "2030-01-01T00:00:00.000Z",
        messages: [
          { id: "u", role: "user", content: "go", timestamp: "2030-01-01T00:00:00.000Z" },
          { id: "e", role: "assistant", content: "System Error: AIRequestError: socket hang up", timestamp: "2030-01-01T00:00:01.000Z" },
          { id: "t", role: "assistant", content: 'Sure.\nread_file{"path":"x"}', timestamp: "2030-01-01T00:00:02.000Z" },
        ],
      }),
    );
    writeFileSync(path.join(folder, "broken.json"), "{ not json");
    const loaded = await inPage(
      page,
      async (S, project, model) => {
        const store = S.createSessionStore({ project, activeModel: () => model, readiness: () => "ready" });
        await store.load();
        const { sessions, currentId } = store.getState();
        store.dispose();
        return { ids: sessions.map((session) => session.id), currentId, newest: sessions[0] };
      },
      door.project,
    );
    assert.deepEqual(loaded.ids, ["1700000000000", written.id]);
    assert.equal(loaded.currentId, "1700000000000");
    assert.deepEqual(loaded.newest.model, MODEL, "a session without a model takes the active one");
    const [, failure, markup] = loaded.newest.messages;
    assert.equal(failure.content, "A temporary issue interrupted the connection to the model provider. Check your connection, then retry.");
    assert.equal(failure.metadata.retrySource, "background-resume");
    assert.equal(markup.content, 'Sure.\nread_file{"path":"x"}');
    assert.equal(markup.metadata.requestErrorCode, "PROVIDER_TOOL_PROTOCOL_ERROR");
  });

  it("moves sessions from the project's legacy folder and deletes a session with its files", { skip }, async () => {
    const project = mkdtempSync(path.join(tmpdir(), "tovrane-legacy-"));
    try {
      const legacy = path.join(project, ".tovrane", "vibe-sessions");
      mkdirSync(legacy, { recursive: true });
      const old = { id: "1600000000000", title: "Legacy", updatedAt: "2020-01-01T00:00:00.000Z", messages: [] };
      writeFileSync(path.join(legacy, "1600000000000.json"), JSON.stringify(old));
      const result = await inPage(
        page,
        async (S, project, model) => {
          const store = S.createSessionStore({ project, activeModel: () => model, readiness: () => "ready" });
          await store.load();
          const files = new S.SessionFiles(project);
          const file = await files.pathOf("1600000000000");
          const ids = store.getState().sessions.map((session) => session.id);
          await S.storeMessageAttachments(project, "1600000000000", { files: [{ name: "notes.md", text: "# notes" }] });
          const movedBefore = await window.tovraneInvokeLayer.pathExists(file);
          await store.deleteSession("1600000000000");
          const attachments = `${file.slice(0, -".json".length)}/attachments`;
          return {
            ids,
            movedBefore,
            fileAfter: await window.tovraneInvokeLayer.pathExists(file),
            attachmentsAfter: await window.tovraneInvokeLayer.pathExists(attachments),
            current: store.getState().currentId,
          };
        },
        project,
      );
      assert.deepEqual(result.ids, ["1600000000000"]);
      assert.equal(result.movedBefore, true);
      assert.equal(result.fileAfter, false);
      assert.equal(result.attachmentsAfter, false);
      assert.equal(result.current, null);
      assert.equal(existsSync(path.join(legacy, "1600000000000.json")), false, "the legacy copy goes too");
    } finally {
      rmSync(project, { recursive: true, force: true });
    }
  });

  it("merges two windows' saves of one session instead of dropping either", { skip }, async () => {
    const project = path.join(door.home, "shared-project");
    mkdirSync(project, { recursive: true });
    const second = await openInvokePage(browser, door);
    const start = async (target) =>
      inPage(
        target,
        async (S, project, model) => {
          window.e2eStore = S.createSessionStore({ project, debounceMs: 10_000, activeModel: () => model, readiness: () => "ready" });
          await window.e2eStore.load();
          await window.e2eStore.flush();
          return window.e2eStore.getState().currentId;
        },
        project,
      );
    const add = (target, id) =>
      inPage(
        target,
        async (S, id) => {
          const store = window.e2eStore;
          const sessionId = store.getState().currentId;
          store.putMessage(sessionId, { id, role: "user", content: id, timestamp: new Date().toISOString() });
          await store.flush();
          return store.current().messages.map((message) => message.id).slice(1);
        },
        id,
      );
    const id = await start(page);
    assert.equal(await start(second), id, "the second window reads the first one's session");
    assert.deepEqual(await add(page, "from-first"), ["from-first"]);
    assert.deepEqual(await add(second, "from-second"), ["from-first", "from-second"], "the second window took in the first's message");
    assert.deepEqual(await add(page, "first-again"), ["from-first", "from-second", "first-again"]);
    const file = await inPage(page, (S, arg) => new S.SessionFiles(arg.project).pathOf(arg.id), { project, id });
    const onDisk = JSON.parse(readFileSync(file, "utf8")).messages.map((message) => message.id).slice(1);
    assert.deepEqual(onDisk, ["from-first", "from-second", "first-again"]);
    await second.close();
  });

  it("stores attachments within their limits and refuses ids that would leave the folder", { skip }, async () => {
    const result = await inPage(
      page,
      async (S, project) => {
        const sessionId = "1700000000001";
        const outcome = async (work) => {
          try {
            return { ok: await work() };
          } catch (failure) {
            return { error: failure.message };
          }
        };
        const bytes = (size) => {
          const data = new Uint8Array(size);
          for (let index = 0; index < size; index += 1) data[index] = index % 251;
          return data;
        };
        const dataUrlOf = (data, type) => {
          let binary = "";
          for (let start = 0; start < data.length; start += 32768) binary += String.fromCharCode(...data.subarray(start, start + 32768));
          return `data:${type};base64,${btoa(binary)}`;
        };
        const heard = [];
        window.addEventListener(S.UPLOADS_CHANGED_EVENT, (event) => heard.push(event.detail.sessionId));
        const limit = 8 * 1024 * 1024;
        const exact = await outcome(() =>
          S.storeMessageAttachments(project, sessionId, {
            images: [{ attachmentId: "img-exact", name: "exact.png", dataUrl: dataUrlOf(bytes(limit), "image/png") }],
          }),
        );
        const over = await outcome(() =>
          S.storeMessageAttachments(project, sessionId, {
            images: [{ attachmentId: "img-over", name: "over.png", dataUrl: dataUrlOf(bytes(limit + 1), "image/png") }],
          }),
        );
        const small = bytes(300);
        await S.storeMessageAttachments(project, sessionId, {
          images: [{ attachmentId: "img-small", name: "small.gif", type: "image/gif", dataUrl: dataUrlOf(small, "image/gif") }],
          files: [{ attachmentId: "notes", name: "notes.txt", text: "café notes" }],
        });
        const errors = [
          await outcome(() => S.storeMessageAttachments(project, sessionId, { images: [{ name: "empty.png", dataUrl: "data:image/png;base64," }] })),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { images: [{ name: "gone.png" }] })),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { files: [{ name: "gone.pdf" }] })),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { files: [{ name: "gone.txt" }] })),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { images: [{ name: "bad.png", dataUrl: "data:image/png;base64,@@" }] })),
          await outcome(() => S.storeMessageAttachments(project, "../escape", { files: [{ name: "x.txt", text: "x" }] })),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { files: [{ attachmentId: "a/b", name: "x.txt", text: "x" }] })),
        ];
        const index = await S.listAttachments(project, sessionId);
        const parts = await S.resolveAttachmentReferences(
          project,
          sessionId,
          "see attachment:img-small and attachment:notes and attachment:img-exact and attachment:missing",
          ["img-exact"],
        );
        const image = await S.readImageDataUrl(project, sessionId, "img-small");
        await S.removeAttachment(project, sessionId, "notes");
        await S.removeAttachment(project, sessionId, "img-small", true);
        const folder = `${(await new S.SessionFiles(project).sessionsFolder())}/${sessionId}/attachments`;
        const layer = window.tovraneInvokeLayer;
        return {
          exact: exact.ok?.map((entry) => entry.size),
          over: over.error,
          errors: errors.map((entry) => entry.error),
          index: index.map((entry) => [entry.attachmentId, entry.kind, entry.mimeType, entry.size]),
          parts: parts.map((part) => [part.type, part.attachmentId, part.content ?? null, part.dataUrl?.slice(0, 22) ?? null]),
          imageRoundTrip: image === dataUrlOf(small, "image/gif"),
          afterRemoval: (await S.listAttachments(project, sessionId)).map((entry) => entry.attachmentId),
          notesText: await layer.pathExists(`${folder}/notes.txt`),
          keptImage: await layer.pathExists(`${folder}/img-small.img`),
          escaped: await layer.pathExists(`${(await new S.SessionFiles(project).sessionsFolder())}/../escape`),
          heard,
        };
      },
      door.project,
    );
    assert.deepEqual(result.exact, [8 * 1024 * 1024], "exactly 8 MiB is accepted");
    assert.equal(result.over, "over.png is empty or exceeds the 8 MB attachment limit.");
    assert.deepEqual(result.errors, [
      "empty.png is empty or exceeds the 8 MB attachment limit.",
      "Could not preserve gone.png: the image payload is unavailable. Reattach the image and try again.",
      "Could not preserve gone.pdf: the PDF payload is unavailable. Reattach the file and try again.",
      "Could not preserve gone.txt: the file text is unavailable. Reattach the file and try again.",
      "Could not read image data for bad.png: the base64 data is damaged",
      "Invalid chat session identifier.",
      "Invalid image attachment identifier.",
    ]);
    assert.deepEqual(result.index, [
      ["notes", "file", "text/plain", 11],
      ["img-small", "image", "image/gif", 300],
      ["img-exact", "image", "image/png", 8 * 1024 * 1024],
    ]);
    assert.deepEqual(result.parts, [
      ["image", "img-small", null, "data:image/gif;base64,"],
      ["document", "notes", "café notes", null],
    ]);
    assert.equal(result.imageRoundTrip, true);
    assert.deepEqual(result.afterRemoval, ["img-exact"]);
    assert.equal(result.notesText, false);
    assert.equal(result.keptImage, true, "a removal asked to keep the files keeps them");
    assert.equal(result.escaped, false);
    assert.ok(result.heard.length >= 4 && result.heard.every((id) => id === "1700000000001"));
  });

  it("reads the text of a real PDF, and only the first 300 pages of a longer one", { skip }, async () => {
    const small = makePdf(["Hello from page one", "Second (page) text"]).toString("base64");
    const long = makePdf(Array.from({ length: 350 }, (_, index) => `Line of page ${index + 1}`)).toString("base64");
    const result = await inPage(
      page,
      async (S, arg) => {
        const sessionId = "1700000000002";
        await S.storeMessageAttachments(arg.project, sessionId, {
          files: [
            { attachmentId: "small", name: "small.pdf", type: "application/pdf", dataUrl: `data:application/pdf;base64,${arg.small}` },
            { attachmentId: "long", name: "long.pdf", dataUrl: `data:application/pdf;base64,${arg.long}` },
          ],
        });
        const parts = await S.resolveAttachmentReferences(arg.project, sessionId, "attachment:small");
        return {
          small: await S.readDocumentText(arg.project, sessionId, "small"),
          long: await S.readDocumentText(arg.project, sessionId, "long"),
          part: [parts[0].type, parts[0].content, parts[0].dataUrl.slice(0, 28)],
        };
      },
      { project: door.project, small, long },
    );
    assert.equal(
      result.small,
      "Text extracted from small.pdf (2 pages).\n\n--- Page 1 ---\nHello from page one\n\n--- Page 2 ---\nSecond (page) text",
    );
    const [header, cut] = result.long.split("\n");
    assert.equal(header, "Text extracted from long.pdf (350 pages).");
    assert.equal(cut, "Only the first 300 pages fit; later pages are not included.");
    assert.ok(result.long.includes("--- Page 300 ---\nLine of page 300"));
    assert.ok(!result.long.includes("Page 301"));
    assert.deepEqual(result.part, ["document", "", "data:application/pdf;base64,"]);
  });

  it("keeps saved messages in order and tells the project's other windows", { skip }, async () => {
    const second = await openInvokePage(browser, door);
    await inPage(
      second,
      async (S, project) => {
        window.e2eHeard = [];
        await S.onSavedMessagesChanged(project, (entries) => window.e2eHeard.push(entries.map((entry) => entry.text)));
      },
      door.project,
    );
    const lists = await inPage(
      page,
      async (S, project) => {
        const message = (text, id = S.newSavedMessageId()) => ({
          id,
          text,
          html: `<p>${text}</p>`,
          attachedFiles: [],
          attachedImages: [],
          attachedDocuments: [],
          attachedCodeContext: [],
          createdAt: new Date().toISOString(),
        });
        const first = message("first");
        await S.saveMessage(project, first);
        await S.saveMessage(project, message("second"));
        const replaced = await S.saveMessage(project, { ...first, text: "first, edited" });
        const removed = await S.removeSavedMessage(project, first.id);
        return { replaced: replaced.map((entry) => entry.text), removed: removed.map((entry) => entry.text), id: first.id };
      },
      door.project,
    );
    assert.deepEqual(lists.replaced, ["first, edited", "second"]);
    assert.deepEqual(lists.removed, ["second"]);
    assert.match(lists.id, /^saved_[a-z0-9]+_[a-z0-9]{6}$/);
    await second.waitForFunction(() => window.e2eHeard.length >= 4);
    assert.deepEqual(await second.evaluate(() => window.e2eHeard.at(-1)), ["second"]);
    await second.close();
  });
});

describe("a session write killed part-way", () => {
  it("leaves the old file readable", { skip }, async (t) => {
    const home = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-kill-"));
    let first;
    let again;
    let killBrowser;
    try {
      first = await startFrontDoor({ home });
      killBrowser = await openBrowser();
      const killPage = await openInvokePage(killBrowser, first);
      const file = await inPage(
        killPage,
        async (S, project) => {
          const files = new S.SessionFiles(project);
          await files.write({ id: "1700000000009", title: "Old", updatedAt: new Date().toISOString(), messages: [] });
          const big = {
            id: "1700000000009",
            title: "New",
            updatedAt: new Date().toISOString(),
            messages: Array.from({ length: 4000 }, (_, index) => ({
              id: `m${index}`,
              role: index % 2 ? "assistant" : "user",
              content: `${index} `.repeat(600),
              timestamp: new Date().toISOString(),
            })),
          };
          window.e2eWrite = files.write(big).catch(() => undefined);
          return files.pathOf("1700000000009");
        },
        first.project,
      );
      const folder = path.dirname(file);
      const deadline = Date.now() + 20_000;
      while (!readdirSync(folder).some((name) => name.endsWith(".tmp")) && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 2));
      process.kill(first.pid, "SIGKILL");
      await first.stop();
      const left = JSON.parse(readFileSync(file, "utf8"));
      assert.ok(left.title === "Old" || left.messages.length === 4000, "the file is the old one or the whole new one");
      const temporary = readdirSync(folder).filter((name) => name.endsWith(".tmp"));
      t.diagnostic(`killed with ${temporary.length} temporary file(s) left; the file holds the ${left.title === "Old" ? "old" : "new"} session`);

      again = await startFrontDoor({ home });
      const reopened = await openInvokePage(killBrowser, again);
      const titles = await inPage(
        reopened,
        async (S, project) => (await new S.SessionFiles(project).readAll()).map((session) => session.title),
        again.project,
      );
      assert.equal(titles.length, 1, "a temporary file left behind is not read as a session");
      assert.ok(["Old", "New"].includes(titles[0]));
    } finally {
      await killBrowser?.close();
      await again?.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
});
