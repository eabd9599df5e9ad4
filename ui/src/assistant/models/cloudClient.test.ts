import { afterEach, describe, expect, it, vi } from "vitest";

import { CloudAIService, reasoningField } from "./cloudClient";
import { CloudStreamParser } from "./cloudStreamParser";
import { startFakeModelServer, sse, type FakeModelServer, type ScriptedReply } from "./fakeModelServer.mjs";
import { testModelConfig } from "./testModelConfig.mjs";
import { clearSettings, setSettings } from "../../testing/settings";
import { AIRequestError } from "./types";

let server: FakeModelServer | null = null;
afterEach(async () => {
  await server?.close();
  server = null;
  await clearSettings();
});

const config = testModelConfig({ provider: "cloud", model: "openai/gpt-x", supportsImages: true });
const TOOLS = [{ type: "function" as const, function: { name: "read_file", parameters: {} } }];

async function cloud(
  reply: (request: { body: Record<string, unknown>; headers: Record<string, unknown> }, index: number) => ScriptedReply,
) {
  server = await startFakeModelServer((request, index) =>
    reply({ body: (request.json ?? {}) as Record<string, unknown>, headers: request.headers }, index),
  );
  await setSettings({ "tovrane-cloud-base-url": server.base + "/" });
  window.localStorage.setItem("tovrane_jwt_token", "jwt-session");
  window.localStorage.setItem("tovrane_jwt_user", "{}");
  return new CloudAIService(config);
}

describe("CloudStreamParser", () => {
  it("orders tool calls by index, joins argument pieces and parses them leniently", () => {
    const parser = new CloudStreamParser();
    const first = parser.push(
      sse(
        {
          choices: [
            { delta: { tool_calls: [{ index: 1, id: "b", function: { name: "second", arguments: '{"x":' } }] } },
          ],
        },
        { choices: [{ delta: { tool_calls: [{ index: 0, id: "a", function: { name: "fir", arguments: "" } }] } }] },
      ).join(""),
    );
    expect(first).toEqual({ done: false, modelActivity: true });
    parser.push(
      'data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"st","arguments":"{}"}}]}}]}\n',
    );
    parser.push(
      'data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"1}"}}]},"finish_reason":"tool_calls"}]}',
    );
    expect(parser.finish().modelActivity).toBe(true);
    expect(parser.snapshot()).toMatchObject({
      finishReason: "tool_calls",
      toolCalls: [
        { id: "a", name: "first", args: {} },
        { id: "b", name: "second", args: { x: 1 } },
      ],
    });
  });

  it.each([
    [": keep-alive\n", { done: false, modelActivity: false }],
    ["event: x\n", { done: false, modelActivity: false }],
    [
      'data: {"status":{"phase":"queued","elapsedMs":120}}\n',
      { done: false, modelActivity: false, status: { phase: "queued", elapsedMs: 120 } },
    ],
    ["data: [DONE]\n", { done: true, modelActivity: false }],
    [
      "data: {broken\n",
      {
        done: true,
        modelActivity: false,
        error: {
          message: "Malformed JSON in the AI stream; incomplete tool calls were not executed.",
          code: "INVALID_STREAM_JSON",
        },
      },
    ],
    [
      'data: {"error":{"message":"quota","code":"QUOTA"}}\n',
      { done: true, modelActivity: false, error: { message: "quota", code: "QUOTA" } },
    ],
    [
      'data: {"error":"plain"}\n',
      { done: true, modelActivity: false, error: { message: "plain", code: "CLOUD_STREAM_FAILED" } },
    ],
    ['data: {"usage":{"prompt_tokens":3,"completionTokens":2}}\n', { done: false, modelActivity: true }],
  ])("line %j", (line, expected) => {
    expect(new CloudStreamParser().push(line)).toEqual(expected);
  });

  // What the client sees: each chunk pushed until one ends the stream or fails, then the rest.
  function readInChunks(chunks: string[]) {
    const parser = new CloudStreamParser();
    for (const chunk of chunks) {
      const result = parser.push(chunk);
      if (result.error) return { error: result.error };
      if (result.done) break;
    }
    const last = parser.finish();
    return last.error ? { error: last.error } : { answer: parser.snapshot() };
  }

  it.each([
    [
      "content after [DONE]",
      'data: {"content":"early"}\ndata: [DONE]\ndata: {"choices":[{"delta":{"content":"late"}}]}\n',
    ],
    ["two errors", 'data: {"error":{"message":"first","code":"A"}}\ndata: {"error":{"message":"second","code":"B"}}\n'],
    ["content after an error", 'data: {"error":"stop"}\ndata: {"content":"late"}\ndata: [DONE]\n'],
    ["an error after [DONE]", "data: [DONE]\r\ndata: {broken\r\n"],
  ])("gives the same answer for %s however the bytes are split", (_label, stream) => {
    const whole = readInChunks([stream]);
    expect(JSON.stringify(whole)).not.toContain("late");
    expect(JSON.stringify(whole)).not.toContain("second");
    for (let split = 1; split < stream.length; split += 1)
      expect(readInChunks([stream.slice(0, split), stream.slice(split)])).toEqual(whole);
  });

  it("merges reasoning detail items by type and index, appending their text", () => {
    const parser = new CloudStreamParser();
    const result = parser.push(
      sse(
        {
          choices: [
            { delta: { reasoning_details: [{ type: "reasoning.text", index: 0, text: "Thin", signature: null }] } },
          ],
        },
        {
          choices: [
            { delta: { reasoning_details: [{ type: "reasoning.text", index: 0, text: "king", signature: "s1" }] } },
          ],
        },
        { content: [{ text: "An" }, "swer"] },
        { usage: { prompt_tokens: 3, completion_tokens: 2, total_tokens: 5 } },
      ).join(""),
    );
    expect(result.reasoningDelta).toBe("Thinking");
    expect(parser.snapshot()).toEqual({
      content: "Answer",
      reasoning: "Thinking",
      reasoningDetails: {
        format: "openrouter",
        items: [{ type: "reasoning.text", index: 0, text: "Thinking", signature: "s1" }],
      },
      usage: { promptTokens: 3, completionTokens: 2, totalTokens: 5, source: "provider" },
    });
  });
});

describe("reasoning field", () => {
  it.each([
    [{ reasoningSupported: false, reasoningEffort: "high" }, {}],
    [{ reasoningSupported: true, reasoningEffort: "off" }, { reasoning: { effort: "none", exclude: false } }],
    [{ reasoningSupported: true, reasoningMandatory: true, reasoningEffort: "off" }, {}],
    [
      { reasoningSupported: true, reasoningSupportsMaxTokens: true, reasoningEffort: "high", maxOutputTokens: 4000 },
      { reasoning: { max_tokens: 2976, exclude: false } },
    ],
    [
      { reasoningSupported: true, reasoningSupportsMaxTokens: true, reasoningEffort: "xhigh" },
      { reasoning: { max_tokens: 8192, exclude: false } },
    ],
    [
      { reasoningSupported: true, reasoningSupportsMaxTokens: true, reasoningEffort: "low", maxOutputTokens: 1024 },
      { reasoning: { effort: "low", exclude: false } },
    ],
    [{ reasoningSupported: true, reasoningEffort: "medium" }, { reasoning: { effort: "medium", exclude: false } }],
  ])("%j gives %j", (given, expected) => {
    expect(reasoningField(given)).toEqual(expected);
  });
});

describe("cloud client against a fake service", () => {
  it("says plainly that no cloud service is configured", async () => {
    window.localStorage.setItem("tovrane_jwt_token", "jwt-session");
    const failure = await new CloudAIService(config).sendMessage("hi").catch((error: unknown) => error);
    expect(failure).toMatchObject({
      code: "CLOUD_NOT_CONFIGURED",
      message: expect.stringContaining("No cloud service is configured"),
    });
  });

  it("asks for sign-in without a session token", async () => {
    const client = await cloud(() => ({}));
    window.localStorage.removeItem("tovrane_jwt_token");
    await expect(client.sendMessageWithTools("hi", TOOLS)).rejects.toMatchObject({
      status: 401,
      code: "AUTH_REQUIRED",
    });
    expect(server!.requests).toHaveLength(0);
  });

  it("streams a tool call with the idempotency key, statuses and activity", async () => {
    const client = await cloud(() => ({
      pauseMs: 5,
      body: [
        ...sse({ status: { phase: "routing" } }),
        'data: {"choices":[{"delta":{"content":"Look',
        'ing."}}]}\n\n',
        ...sse(
          {
            choices: [
              {
                delta: {
                  tool_calls: [{ index: 0, id: "t1", function: { name: "read_file", arguments: '{"path":"a"}' } }],
                },
                finish_reason: "tool_calls",
              },
            ],
          },
          "[DONE]",
        ),
      ],
    }));
    const statuses: unknown[] = [];
    const activity = vi.fn();
    const answer = await client.sendMessageWithTools("read a", TOOLS, null, [], {
      toolChoice: "required",
      onStreamStatus: (status) => statuses.push(status),
      onStreamActivity: activity,
      agentTaskId: "task-1",
    });
    expect(answer).toMatchObject({
      content: "Looking.",
      toolCalls: [{ id: "t1", name: "read_file", args: { path: "a" } }],
    });
    expect(statuses).toEqual([{ phase: "routing" }]);
    expect(activity).toHaveBeenCalledTimes(1);
    const sent = server!.requests[0]!;
    const body = sent.json as Record<string, unknown>;
    expect(sent.url).toBe("/api/ai/chat");
    expect(sent.headers.authorization).toBe("Bearer jwt-session");
    expect(sent.headers["idempotency-key"]).toBe(body.requestId);
    expect(body).toMatchObject({
      stream: true,
      max_tokens: 16384,
      tool_choice: "required",
      agentTaskId: "task-1",
      privacy: { denyDataCollection: true, requireZeroDataRetention: false },
    });
    expect(JSON.stringify(body.messages)).toContain("Native tool protocol:");
  });

  it("retries a 503 before the stream after 750 and 1500 ms and raises the third", async () => {
    const client = await cloud(() => ({ status: 503, body: JSON.stringify({ error: { message: "busy" } }) }));
    const retries: unknown[] = [];
    const started = Date.now();
    const failure = await client
      .sendMessageWithTools("hi", TOOLS, null, [], {
        onRetry: (...args) => retries.push([...args.slice(0, 2), Date.now() - started]),
      })
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(AIRequestError);
    expect(failure).toMatchObject({ status: 503, message: "busy" });
    expect(server!.requests).toHaveLength(3);
    const ids = new Set(server!.requests.map((request) => request.headers["idempotency-key"]));
    expect(ids.size).toBe(1);
    expect(retries.map((entry) => (entry as number[]).slice(0, 2))).toEqual([
      [1, 2],
      [2, 2],
    ]);
    expect((retries[1] as number[])[2]).toBeGreaterThanOrEqual(700);
    expect(Date.now() - started).toBeGreaterThanOrEqual(750 + 1500 - 50);
  });

  it("ends the stream with INVALID_STREAM_JSON on broken JSON", async () => {
    const client = await cloud(() => ({
      body: [...sse({ content: "a" }), "data: {nope\n\n", ...sse({ content: "never" })],
    }));
    await expect(client.sendMessageWithTools("hi", TOOLS)).rejects.toMatchObject({ code: "INVALID_STREAM_JSON" });
    expect(server!.requests).toHaveLength(1);
  });

  it.each([
    [403, { error: { message: "Token expired" } }, "AUTH_EXPIRED", true],
    [401, {}, "AUTH_EXPIRED", true],
    [403, { error: "Model not in your plan", code: "PLAN" }, "PLAN", false],
  ])("a %s answer %j raises %s", async (status, body, code, signedOut) => {
    const client = await cloud(() => ({ status, body: JSON.stringify(body) }));
    const expired = vi.fn();
    window.addEventListener("tovrane-auth-expired", expired);
    await expect(client.sendMessage("hi")).rejects.toMatchObject({ code });
    window.removeEventListener("tovrane-auth-expired", expired);
    expect(window.localStorage.getItem("tovrane_jwt_token") === null).toBe(signedOut);
    expect(expired).toHaveBeenCalledTimes(signedOut ? 1 : 0);
  });

  it("streams plain chat pieces and falls back to the local title on failure", async () => {
    const client = await cloud((request) =>
      request.body.stream
        ? {
            body: [
              ...sse({ content: "Hel" }),
              "data: not json\n\n",
              ...sse({ choices: [{ delta: { content: "lo" } }] }, "[DONE]", { content: "late" }),
            ],
          }
        : { status: 500, body: "{}" },
    );
    const pieces: string[] = [];
    expect(await client.sendMessageStream("hi", (piece) => pieces.push(piece))).toBe("Hello");
    expect(pieces).toEqual(["Hel", "lo"]);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await client.generateTitle("Please fix the flaky login test")).toBe("flaky login test");
  });
});
