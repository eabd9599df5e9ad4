// End-to-end: the shipped local model client streams an answer and a tool
// call from a fake model server on 127.0.0.1 through the real binary's proxy
// ("stream_local_ai" and its "local-ai-stream" events), and a cancel from the
// page ends a stream that would run on.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { startFakeModelServer } from "../../ui/src/assistant/models/fakeModelServer.mjs";
import { localEngineConfig, lastUserText, sse, STREAM_END } from "../lib/scriptedModel.mjs";

const { door, skip } = await startFrontDoorForBrowser();
const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");

// Each request's scripted pieces, chosen by the last user message.
function piecesFor(body) {
  const last = lastUserText(body);
  if (last.includes("tool"))
    return [
      'data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call-1","function":{"name":"read_',
      'file","arguments":"{\\"path\\":"}}]}}]}\n\n',
      sse({
        choices: [
          {
            delta: { tool_calls: [{ index: 0, function: { arguments: '"src/main.ts"}' } }] },
            finish_reason: "tool_calls",
          },
        ],
      }),
      STREAM_END,
    ];
  if (last.includes("forever")) return null;
  return [
    sse({ choices: [{ delta: { content: "Hello" } }] }),
    sse({ choices: [{ delta: { content: " from the " } }] }),
    sse({ choices: [{ delta: { content: "local model €" } }] }),
    STREAM_END,
  ];
}

describe("local model client through the real proxy", () => {
  let browser;
  let fake;
  let base;
  let received;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    // A stream asked to run "forever" sends 500 more pieces unless cancelled.
    fake = await startFakeModelServer((request) => ({
      body:
        piecesFor(request.json) ?? Array.from({ length: 501 }, () => sse({ choices: [{ delta: { content: "." } }] })),
      pauseMs: 40,
    }));
    base = fake.base;
    received = fake.requests;
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    await fake?.close();
  });

  const configFor = (baseUrl) => localEngineConfig(baseUrl);

  it("streams an answer piece by piece and assembles a streamed tool call", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    const outcome = await page.evaluate(async (config) => {
      const client = new window.tovraneAssistant.LMStudioAIService(config);
      const pieces = [];
      const answer = await client.sendMessageStream("Say hello", (piece) => pieces.push(piece));
      /** @type {import("../../ui/src/assistant/models/types").ToolSchema[]} */
      const tools = [{ type: "function", function: { name: "read_file", parameters: { type: "object" } } }];
      const withTool = await client.sendMessageWithTools("use a tool", tools);
      const shown = document.createElement("pre");
      shown.textContent = `Streamed pieces: ${JSON.stringify(pieces)}\nAnswer: ${answer}\nTool calls: ${JSON.stringify(withTool.toolCalls)}`;
      document.body.replaceChildren(shown);
      return { pieces, answer, toolCalls: withTool.toolCalls };
    }, configFor(base));
    assert.deepEqual(outcome.pieces, ["Hello", " from the ", "local model €"]);
    assert.equal(outcome.answer, "Hello from the local model €");
    assert.deepEqual(outcome.toolCalls, [{ id: "call-1", name: "read_file", args: { path: "src/main.ts" } }]);
    assert.equal(received[0].url, "/v1/chat/completions");
    assert.equal(received[0].json.stream, true);
    assert.equal(received[0].headers.authorization, undefined);
    assert.equal(received[1].json.tool_choice, "auto");
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: path.join(screenshots, "local-model-client.png") });
  });

  it("ends a running stream with an abort error when the page cancels", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    const before = received.length;
    const outcome = await page.evaluate(async (config) => {
      const client = new window.tovraneAssistant.LMStudioAIService(config);
      const controller = new AbortController();
      let count = 0;
      try {
        await client.sendMessageStream(
          "run forever",
          () => {
            count += 1;
            if (count === 3) controller.abort();
          },
          null,
          [],
          { signal: controller.signal },
        );
        return { name: "none", count };
      } catch (failure) {
        return { name: failure.name, message: failure.message, count };
      }
    }, configFor(base));
    assert.equal(outcome.name, "AbortError");
    assert.ok(outcome.count >= 3 && outcome.count < 10, `pieces after cancel: ${outcome.count}`);
    assert.equal(received.length - before, 1, "no fallback request after a cancel");
  });
});
