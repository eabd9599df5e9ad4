// End-to-end: the chat session store through the real binary's file service.
// Sessions are serialised in the page's worker, written through a temporary
// file and read back with their repairs; two windows' saves merge; a write
// killed part-way leaves the old file readable; saved messages reach every
// window of the project.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoor, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite, openInvokePage } from "../lib/invokePage.mjs";
import { inPage, MODEL } from "../lib/sessionsPage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

describe("chat sessions through the real file service", () => {
  const suite = invokePageSuite(door, skip);

  it("writes the persisted form from the worker and reads sessions back repaired, newest first", { skip }, async () => {
    const written = await inPage(
      suite.page,
      async (S, project, model) => {
        const store = S.createSessionStore({
          project,
          debounceMs: 20,
          activeModel: () => model,
          readiness: () => "ready",
        });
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
        store.putMessage(id, {
          id: "c1",
          role: "assistant",
          content: "[TOVRANE_INTERNAL_TURN_CLOSED]",
          timestamp: stamp(3),
        });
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
    assert.deepEqual(
      readdirSync(path.dirname(written.file)).filter((name) => name.endsWith(".tmp")),
      [],
    );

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
          {
            id: "e",
            role: "assistant",
            content: "System Error: AIRequestError: socket hang up",
            timestamp: "2030-01-01T00:00:01.000Z",
          },
          {
            id: "t",
            role: "assistant",
            content: 'Sure.\nread_file{"path":"x"}',
            timestamp: "2030-01-01T00:00:02.000Z",
          },
        ],
      }),
    );
    writeFileSync(path.join(folder, "broken.json"), "{ not json");
    const loaded = await inPage(
      suite.page,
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
    assert.equal(
      failure.content,
      "A temporary issue interrupted the connection to the model provider. Check your connection, then retry.",
    );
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
        suite.page,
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
    const second = await openInvokePage(suite.browser, door);
    const start = async (target) =>
      inPage(
        target,
        async (S, project, model) => {
          window.e2eStore = S.createSessionStore({
            project,
            debounceMs: 10_000,
            activeModel: () => model,
            readiness: () => "ready",
          });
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
          return store
            .current()
            .messages.map((message) => message.id)
            .slice(1);
        },
        id,
      );
    const id = await start(suite.page);
    assert.equal(await start(second), id, "the second window reads the first one's session");
    assert.deepEqual(await add(suite.page, "from-first"), ["from-first"]);
    assert.deepEqual(
      await add(second, "from-second"),
      ["from-first", "from-second"],
      "the second window took in the first's message",
    );
    assert.deepEqual(await add(suite.page, "first-again"), ["from-first", "from-second", "first-again"]);
    const file = await inPage(suite.page, (S, arg) => new S.SessionFiles(arg.project).pathOf(arg.id), { project, id });
    const onDisk = JSON.parse(readFileSync(file, "utf8"))
      .messages.map((message) => message.id)
      .slice(1);
    assert.deepEqual(onDisk, ["from-first", "from-second", "first-again"]);
    await second.close();
  });

  it("writes a long text whole when a slice border falls inside a surrogate pair", { skip }, async () => {
    const same = await suite.page.evaluate(async (folder) => {
      const layer = window.tovraneInvokeLayer;
      const text = `${"a".repeat(256 * 1024 - 1)}\u{1F600}${"é".repeat(300_000)}`;
      await layer.writeTextFileAtomically(`${folder}/long.txt`, text);
      return (await layer.readTextFile(`${folder}/long.txt`)) === text;
    }, door.home);
    assert.equal(same, true);
  });

  it("keeps saved messages in order and tells the project's other windows", { skip }, async () => {
    const second = await openInvokePage(suite.browser, door);
    await inPage(
      second,
      async (S, project) => {
        window.e2eHeard = [];
        await S.onSavedMessagesChanged(project, (entries) => window.e2eHeard.push(entries.map((entry) => entry.text)));
      },
      door.project,
    );
    const lists = await inPage(
      suite.page,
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
        return {
          replaced: replaced.map((entry) => entry.text),
          removed: removed.map((entry) => entry.text),
          id: first.id,
        };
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
      t.diagnostic(
        `killed with ${temporary.length} temporary file(s) left; the file holds the ${left.title === "Old" ? "old" : "new"} session`,
      );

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
