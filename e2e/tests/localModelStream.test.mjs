// End-to-end: a page streams from a fake local model server through the real
// binary's proxy, with the shipped invoke layer, and receives the chunks in
// order; a cancel from the page ends a stream that would run on.
//
// The fake server binds 127.0.0.1 only and answers each POST with the pieces
// below, one write each with a pause between, so chunk boundaries are exact;
// one piece ends inside a multi-byte character that the next completes.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { startFakeModelServer } from "../../ui/src/assistant/models/fakeModelServer.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const euro = Buffer.from("€", "utf8");
const PIECES = [
  Buffer.from('data: {"delta":"Hel"}\n\n'),
  Buffer.concat([Buffer.from('data: {"delta":"lo '), euro.subarray(0, 1)]),
  Buffer.concat([euro.subarray(1), Buffer.from('"}\n\n')]),
  Buffer.from("data: [DONE]\n\n"),
];
const EXPECTED_TEXTS = ['data: {"delta":"Hel"}\n\n', 'data: {"delta":"lo ', '€"}\n\n', "data: [DONE]\n\n"];

describe("local-model stream through the web front door", () => {
  let browser;
  let fake;
  let base;
  let received;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    // "/endless" sends 502 ticks unless cancelled.
    fake = await startFakeModelServer((request) => ({
      body: request.url === "/endless" ? Array.from({ length: 502 }, () => "data: tick\n\n") : PIECES,
      pauseMs: 60,
    }));
    base = fake.base;
    received = fake.requests;
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    await fake?.close();
  });

  it("delivers the chunks in order, a split character whole", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    const chunks = await page.evaluate(async (url) => {
      const layer = window.tovraneInvokeLayer;
      const requestId = layer.newStreamId("e2e-local-");
      const seen = [];
      await layer.followStream({
        event: "local-ai-stream",
        streamId: requestId,
        idOf: (payload) => payload.requestId,
        isDone: (payload) => payload.done,
        errorOf: (payload) => payload.error,
        onPayload: (payload) => seen.push(payload),
        start: () => layer.streamLocalAi(requestId, url, { Authorization: "Bearer e2e" }, { model: "m", stream: true }),
        cancel: () => layer.cancelLocalAiStream(requestId),
      });
      return seen;
    }, `${base}/v1/chat/completions`);

    assert.deepEqual(
      chunks.map(({ data, done, error }) => ({ data, done, error })),
      [...EXPECTED_TEXTS.map((data) => ({ data, done: false, error: null })), { data: "", done: true, error: null }],
    );
    const request = received.find((entry) => entry.url === "/v1/chat/completions");
    assert.equal(request.headers["content-type"], "application/json");
    assert.deepEqual(JSON.parse(request.body), { model: "m", stream: true });
    await page.close();
  });

  it("ends a running stream when the page cancels it", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    const outcome = await page.evaluate(async (url) => {
      const layer = window.tovraneInvokeLayer;
      const requestId = layer.newStreamId("e2e-cancel-");
      const controller = new AbortController();
      const seen = [];
      try {
        await layer.followStream({
          event: "local-ai-stream",
          streamId: requestId,
          idOf: (payload) => payload.requestId,
          isDone: (payload) => payload.done,
          errorOf: (payload) => payload.error,
          onPayload: (payload) => {
            seen.push(payload);
            if (seen.length === 3) controller.abort();
          },
          start: () => layer.streamLocalAi(requestId, url, null, {}),
          cancel: () => layer.cancelLocalAiStream(requestId),
          signal: controller.signal,
        });
      } catch (failure) {
        return { seen, failure: String(failure) };
      }
      return { seen, failure: null };
    }, `${base}/endless`);
    const last = outcome.seen.at(-1);
    assert.equal(last.done, true);
    assert.equal(last.error, null);
    assert.ok(outcome.seen.length < 20, `cancel took ${outcome.seen.length} chunks`);
    await page.close();
  });
});
