// End-to-end: the chat turn controller through the real binary's web front
// door, a temporary project and a scripted model server on 127.0.0.1. The
// page runs the shipped controller over the window's real pieces
// (ui/src/testing/chatControllerHarness.ts): the local model client,
// the agent, the approval queue, the file-change handlers and the session
// files of the project, so a chat is found again by a second controller.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite, openInvokePage } from "../lib/invokePage.mjs";
import { localEngineConfig, startScriptedModel, toolCallStream } from "../lib/scriptedModel.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const GREETING = 'export const greet = () => "hello";\n';
const LOUD = 'export const greet = () => "HELLO";\n';

describe("the chat turn controller through the web front door", () => {
  const suite = invokePageSuite(door, skip, {
    page: false,
    project: "chat",
    files: { "src/greet.js": GREETING, "package.json": '{ "name": "greeter" }\n' },
  });
  const { project } = suite;

  /** A page with a chat controller of the project as `window.chat`. */
  async function chatPage(baseUrl) {
    const page = await openInvokePage(suite.browser, door);
    await page.evaluate(
      async ({ project, config }) => {
        await window.tovraneInvokeLayer.setWorkspaceRoot(project);
        window.chat = await window.tovraneChatController.create({ projectPath: project, config });
      },
      { project, config: localEngineConfig(baseUrl, { model: "e2e-chat" }) },
    );
    return page;
  }

  const state = (page) =>
    page.evaluate(() => {
      const api = window.chat.api();
      return {
        status: api.statusMessage,
        processing: api.isProcessing,
        pending: api.pendingApprovals.map((entry) => ({ id: entry.id, type: entry.type, path: entry.path })),
        messages: api.messages.map((message) => ({
          role: message.role,
          content: message.content,
          type: message.metadata?.type,
        })),
        sessions: api.sessions.length,
      };
    });

  it(
    "asks for approval, writes the approved edit, and finds the chat again after a restart",
    { skip, timeout: 120000 },
    async () => {
      const { server, played: seen } = await startScriptedModel([
        {
          when: (last) => last.includes("[FILE CHANGE APPROVED]"),
          reply: { body: toolCallStream("final_answer", { content: "The greeting is loud now; not verified." }) },
        },
        {
          when: (last) => last.includes("Make the greeting loud"),
          reply: { body: toolCallStream("write_file", { path: "src/loud.js", content: LOUD }) },
        },
      ]);
      let page = await chatPage(server.base);
      try {
        await page.evaluate(() => window.chat.api().executeVibe("Make the greeting loud"));
        // The project was just opened: its first request holds the typed text once, and no closed-turn marker.
        const first = server.requests.find((request) => request.url.includes("chat/completions"));
        const sent = /** @type {{ messages: { content: unknown }[] }} */ (first.json).messages.map((message) =>
          typeof message.content === "string" ? message.content : JSON.stringify(message.content),
        );
        assert.equal(sent.filter((text) => text.includes("Make the greeting loud")).length, 1, JSON.stringify(sent));
        assert.ok(!sent.some((text) => text.includes("[TOVRANE_INTERNAL_TURN_CLOSED]")), JSON.stringify(sent));
        let now = await state(page);
        assert.equal(now.pending.length, 1, JSON.stringify(now));
        assert.equal(now.pending[0].type, "file-change");
        assert.equal(now.status, "Awaiting approval");
        assert.equal(now.processing, true);
        assert.equal(existsSync(path.join(project, "src", "loud.js")), false, "nothing is written before approval");

        assert.equal(await page.evaluate((id) => window.chat.api().approveApproval(id), now.pending[0].id), true);
        assert.equal(readFileSync(path.join(project, "src", "loud.js"), "utf8"), LOUD);
        now = await state(page);
        assert.equal(now.status, "Done");
        assert.equal(now.messages.at(-1).content, "The greeting is loud now; not verified.");
        assert.ok(seen.some((text) => text.includes("[FILE CHANGE APPROVED]")));

        // A restart: a new page and controller read the saved chat from the project's data folder.
        await page.evaluate(() => window.chat.dispose());
        await page.close();
        page = await chatPage(server.base);
        now = await state(page);
        assert.equal(now.sessions, 1);
        const shown = now.messages.filter((message) => message.role !== "activity").map((message) => message.content);
        assert.ok(shown.includes("Make the greeting loud"), JSON.stringify(shown));
        assert.equal(shown.at(-1), "The greeting is loud now; not verified.");
      } finally {
        await page.evaluate(() => window.chat?.dispose()).catch(() => undefined);
        await page.close();
        await server.close();
      }
    },
  );

  it(
    "stops a running turn, leaves the cancelled-turn message, and continues it on 'ok, continue'",
    { skip, timeout: 120000 },
    async () => {
      const { server, played: seen } = await startScriptedModel([
        { when: (last) => last.includes("Count the files slowly"), reply: { hang: true, body: [] } },
        {
          when: (last) => last.startsWith("[USER-AUTHORIZED CONTINUE AFTER CANCELLATION]"),
          reply: { body: toolCallStream("final_answer", { content: "Counted two files." }) },
        },
      ]);
      const page = await chatPage(server.base);
      try {
        await page.evaluate(() => {
          window.chat.api().createNewSession();
          window.sending = window.chat.api().executeVibe("Count the files slowly");
        });
        await page.waitForFunction(() => window.chat.api().isProcessing === true);
        await new Promise((resolve) => {
          const check = () =>
            seen.some((text) => text.includes("Count the files slowly")) ? resolve() : setTimeout(check, 50);
          check();
        });
        await page.evaluate(async () => {
          window.chat.api().stopProcessing();
          await window.sending;
        });
        let now = await state(page);
        assert.equal(now.status, "Stopped");
        assert.equal(now.messages.at(-1).type, "cancelled-turn");

        await page.evaluate(() => window.chat.api().executeVibe("ok, continue"));
        now = await state(page);
        assert.equal(now.messages.at(-1).content, "Counted two files.");
        assert.ok(!now.messages.some((message) => message.type === "cancelled-turn"));
        const continued = seen.find((text) => text.startsWith("[USER-AUTHORIZED CONTINUE AFTER CANCELLATION]"));
        assert.match(continued, /The user's current continuation instruction is: ok, continue/);
      } finally {
        await page.evaluate(() => window.chat?.dispose()).catch(() => undefined);
        await page.close();
        await server.close();
      }
    },
  );
});
