import { afterEach, describe, expect, it, vi } from "vitest";

import { titleFromReply } from "./messages";
import { MissingKeyAIService, MockAIService, NO_RESPONSE } from "./aiService";
import type { ResolvedAIConfig } from "./catalog";
import { createAIService } from "./factory";
import {
  startFakeModelServer,
  sse,
  type FakeModelServer,
  type RecordedRequest,
  type ScriptedReply,
} from "./fakeModelServer.mjs";
import type { PostResult } from "./localClient";
import { AnthropicService, GeminiService, OpenAIService } from "./providerClients";
import { testModelConfig } from "./testModelConfig.mjs";
import type { ChatMessage } from "./types";

let server: FakeModelServer | null = null;
afterEach(async () => {
  await server?.close();
  server = null;
});

const realFetch = globalThis.fetch;

/** Serves the fake on loopback and sends requests for `publicBase` there, as a remote provider would be reached. */
async function provider(publicBase: string, reply: (request: RecordedRequest, index: number) => ScriptedReply) {
  server = await startFakeModelServer(reply);
  const base = server.base;
  vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
    const url = String(input);
    return realFetch(url.startsWith(publicBase) ? base + url.slice(publicBase.length) : url, init);
  });
  return server;
}

function config(overrides: Partial<ResolvedAIConfig>): ResolvedAIConfig {
  return testModelConfig({
    provider: "openai",
    model: "gpt-5.6-sol",
    apiKey: "sk-testkey-1234567890abcdef",
    supportsImages: true,
    ...overrides,
  });
}

const TOOLS = [
  { type: "function" as const, function: { name: "read_file", description: "Read", parameters: { type: "object" } } },
];
const json = (value: unknown, status = 200): ScriptedReply => ({
  status,
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify(value),
});

describe("OpenAI-style client", () => {
  it("sends tool requests with the note and the key, and reads tool calls", async () => {
    await provider("https://compat.test/v1", () =>
      json({
        choices: [
          {
            message: {
              content: "",
              tool_calls: [{ id: "c1", function: { name: "read_file", arguments: '{"path":"a"}' } }],
              reasoning_content: "why",
            },
            finish_reason: "tool_calls",
          },
        ],
      }),
    );
    const client = new OpenAIService(config({ baseUrl: "https://compat.test/v1/" }));
    const answer = await client.sendMessageWithTools("read", TOOLS);
    expect(answer).toEqual({
      content: "",
      reasoning: "why",
      toolCalls: [{ id: "c1", name: "read_file", args: { path: "a" } }],
      finishReason: "tool_calls",
    });
    const sent = server!.requests[0]!;
    expect(sent.url).toBe("/chat/completions");
    expect(sent.headers.authorization).toBe("Bearer sk-testkey-1234567890abcdef");
    const body = sent.json as Record<string, unknown>;
    expect(body.temperature).toBeUndefined();
    expect(body).toMatchObject({ max_completion_tokens: 16384, tool_choice: "auto", parallel_tool_calls: false });
    expect(JSON.stringify(body.messages)).toContain("Native tool protocol:");
  });

  it("uses the Responses API on the OpenAI address and reads its items", async () => {
    await provider("https://api.openai.com/v1", () =>
      json({
        status: "incomplete",
        incomplete_details: { reason: "max_output_tokens" },
        output: [
          { type: "reasoning", id: "r1", summary: [{ type: "summary_text", text: "plan" }] },
          { type: "message", content: [{ type: "output_text", text: "Hi" }] },
          { type: "function_call", call_id: "f1", name: "read_file", arguments: "{}" },
        ],
        usage: { input_tokens: 10, output_tokens: 5, total_tokens: 15, input_tokens_details: { cached_tokens: 4 } },
      }),
    );
    const answer = await new OpenAIService(config({ reasoningEffort: "max" })).sendMessageWithTools("x", TOOLS);
    expect(answer).toMatchObject({
      content: "Hi",
      reasoning: "plan",
      finishReason: "length",
      toolCalls: [{ id: "f1", name: "read_file", args: {} }],
      usage: { promptTokens: 10, completionTokens: 5, totalTokens: 15, cachedPromptTokens: 4, source: "provider" },
    });
    expect(answer.reasoningDetails?.format).toBe("openai-responses");
    const body = server!.requests[0]!.json as Record<string, unknown>;
    expect(server!.requests[0]!.url).toBe("/responses");
    expect(body).toMatchObject({
      store: false,
      reasoning: { effort: "xhigh" },
      include: ["reasoning.encrypted_content"],
    });
    expect(body.instructions).toContain("Native tool protocol:");
  });

  it("retries a 429 and raises a 401 with the provider's text, the key redacted", async () => {
    await provider("https://compat.test/v1", (_request, index) =>
      index === 0
        ? json({ error: { message: "slow down" } }, 429)
        : json({ error: { message: "Incorrect API key provided: sk-testkey-1234567890abcdef" } }, 401),
    );
    const retries = vi.fn();
    const failure = await new OpenAIService(config({ baseUrl: "https://compat.test/v1" }))
      .sendMessageWithTools("x", TOOLS, null, [], { onRetry: retries })
      .catch((error: unknown) => error);
    expect(retries).toHaveBeenCalledWith(1, 5, { reason: "rate-limit", status: 429 });
    expect(failure).toMatchObject({
      name: "AIRequestError",
      status: 401,
      code: "BYOK_PROVIDER_ERROR",
      message: "Incorrect API key provided: [redacted credential]",
    });
  });

  it("streams pieces from data lines split across network chunks", async () => {
    await provider("https://compat.test/v1", () => ({
      pauseMs: 5,
      body: [
        'data: {"choices":[{"delta":{"content":"Hel',
        'lo"}}]}\n',
        "\n",
        ...sse({ choices: [{ delta: { content: " €" } }] }),
        "data: [DONE]\n\n",
      ],
    }));
    const pieces: string[] = [];
    expect(
      await new OpenAIService(config({ baseUrl: "https://compat.test/v1" })).sendMessageStream("hi", (piece) =>
        pieces.push(piece),
      ),
    ).toBe("Hello €");
    expect(pieces).toEqual(["Hello", " €"]);
  });

  it("normalises a local endpoint's history and posts prompt-style completions to the completions path", async () => {
    const posted: Array<{ url: string; body: Record<string, unknown> }> = [];
    const post = async (url: string, _headers: Record<string, string>, body: unknown): Promise<PostResult> => {
      posted.push({ url, body: body as Record<string, unknown> });
      const prompted = "prompt" in (body as object);
      return {
        ok: true,
        status: 200,
        data: { choices: [prompted ? { text: "x()" } : { message: { content: "ok" } }] },
        statusText: "OK",
      };
    };
    const local = new OpenAIService(config({ provider: "openai", model: "m", baseUrl: "http://127.0.0.1:9/v1" }), post);
    const history: ChatMessage[] = [
      { role: "system", content: "extra rules" },
      { role: "assistant", content: "earlier" },
    ];
    await local.sendMessage("go", null, history);
    const messages = posted[0]!.body.messages as ChatMessage[];
    expect(messages.map((message) => message.role)).toEqual(["system", "user", "assistant", "user"]);
    expect(messages[1]!.content).toBe("Begin your architecture initialization.");

    const instruct = new OpenAIService(
      config({ model: "gpt-3.5-turbo-instruct", baseUrl: "https://compat.test/v1" }),
      post,
    );
    expect(await instruct.getCompletion("a", "b", "f.ts", "ts")).toBe("x()");
    expect(posted[1]!.url).toBe("https://compat.test/v1/completions");
    expect(posted[1]!.body.prompt).toContain("<PREFIX>");
  });
});

describe("Anthropic-style client", () => {
  const history: ChatMessage[] = [
    { role: "user", content: "start" },
    { role: "assistant", content: "", toolCall: { id: "toolu.01/x", name: "read_file", args: { path: "a" } } },
    { role: "user", content: "Observation: text", toolResult: { id: "toolu.01/x" } },
  ];

  it("carries its configured address, makes ids safe and switches thinking off by the model's form", async () => {
    await provider("https://anthropic-proxy.test", () =>
      json({
        content: [
          { type: "text", text: "done" },
          { type: "tool_use", id: "t2", name: "read_file", input: { path: "b" } },
        ],
        stop_reason: "tool_use",
      }),
    );
    const client = new AnthropicService(
      config({ provider: "anthropic", model: "claude-sonnet-5", baseUrl: "https://anthropic-proxy.test" }),
    );
    const answer = await client.sendMessageWithTools("next", TOOLS, null, history);
    expect(answer).toMatchObject({
      content: "done",
      toolCalls: [{ id: "t2", name: "read_file", args: { path: "b" } }],
      finishReason: "tool_use",
    });
    const sent = server!.requests[0]!;
    expect(sent.url).toBe("/v1/messages");
    expect(sent.headers["x-api-key"]).toBe("sk-testkey-1234567890abcdef");
    const body = sent.json as { messages: Array<{ content: Array<Record<string, unknown>> }>; thinking: unknown };
    expect(body.thinking).toEqual({ type: "disabled" });
    expect(body.messages[1]!.content[0]).toMatchObject({ type: "tool_use", id: "toolu_01_x" });
    expect(body.messages[2]!.content[0]).toMatchObject({ type: "tool_result", tool_use_id: "toolu_01_x" });
  });

  it("repeats a request refused for its thinking blocks once without them", async () => {
    await provider("https://anthropic-proxy.test", (_request, index) =>
      index === 0
        ? json({ error: { message: "Invalid signature in thinking block" } }, 400)
        : json({ content: [{ type: "text", text: "ok" }], stop_reason: "end_turn" }),
    );
    const stored = [
      { type: "thinking", thinking: "t", signature: "bad" },
      { type: "tool_use", id: "toolu_01_x", name: "read_file", input: { path: "a" } },
    ];
    const withThinking: ChatMessage[] = history.map((message) =>
      message.toolCall
        ? { ...message, toolCall: { ...message.toolCall, reasoningDetails: { format: "anthropic", items: stored } } }
        : message,
    );
    const client = new AnthropicService(
      config({
        provider: "anthropic",
        model: "claude-opus-5",
        reasoningEffort: "high",
        baseUrl: "https://anthropic-proxy.test",
      }),
    );
    expect((await client.sendMessageWithTools("next", TOOLS, null, withThinking)).content).toBe("ok");
    const [firstTry, secondTry] = server!.requests;
    expect(firstTry!.headers["anthropic-beta"]).toBe("thinking-binding-controls-2026-08-01");
    expect(JSON.stringify(firstTry!.json)).toContain('"type":"thinking"');
    expect(secondTry!.headers["anthropic-beta"]).toBeUndefined();
    expect(JSON.stringify(secondTry!.json)).not.toContain('"type":"thinking"');
    expect((secondTry!.json as Record<string, unknown>).output_config).toEqual({ effort: "high" });
  });
});

describe("Gemini-style client", () => {
  it("sends the key in a header, never in the address, and reads calls with their signatures", async () => {
    await provider("https://gemini.test/v1beta", () =>
      json({
        candidates: [
          {
            content: {
              parts: [
                { text: "thought", thought: true },
                { text: "Answer" },
                { functionCall: { name: "read_file", args: { path: "a" } }, thoughtSignature: "sig" },
              ],
            },
          },
        ],
      }),
    );
    const client = new GeminiService(
      config({
        provider: "gemini",
        model: "gemini-3.6-flash",
        apiKey: "AIzaTestKey",
        baseUrl: "https://gemini.test/v1beta",
        reasoningEffort: "low",
      }),
    );
    const answer = await client.sendMessageWithTools("x", TOOLS, null, [], { toolChoice: "required" });
    expect(answer).toEqual({
      content: "Answer",
      toolCalls: [{ id: "", name: "read_file", args: { path: "a" }, signature: "sig" }],
    });
    const sent = server!.requests[0]!;
    expect(sent.url).toBe("/models/gemini-3.6-flash:generateContent");
    expect(sent.url).not.toContain("key=");
    expect(sent.headers["x-goog-api-key"]).toBe("AIzaTestKey");
    expect(sent.json).toMatchObject({
      generationConfig: { thinkingConfig: { thinkingLevel: "low" } },
      toolConfig: { functionCallingConfig: { mode: "ANY" } },
    });
  });

  it("streams server-sent pieces and reports a failed status with the provider's message", async () => {
    await provider("https://gemini.test/v1beta", (request) =>
      request.url.includes("stream")
        ? {
            body: sse(
              { candidates: [{ content: { parts: [{ text: "A" }] } }] },
              { candidates: [{ content: { parts: [{ text: "B" }] } }] },
            ),
          }
        : json({ error: { message: "quota exceeded" } }, 400),
    );
    const client = new GeminiService(
      config({ provider: "gemini", model: "gemini-x", apiKey: "AIzaTestKey", baseUrl: "https://gemini.test/v1beta" }),
    );
    expect(await client.sendMessageStream("x", () => {})).toBe("AB");
    expect(server!.requests[0]!.url).toBe("/models/gemini-x:streamGenerateContent?alt=sse");
    await expect(client.sendMessage("x")).rejects.toMatchObject({
      status: 400,
      code: "BYOK_PROVIDER_ERROR",
      message: "Gemini API error: 400 quota exceeded",
    });
  });
});

describe("client factory", () => {
  it.each([
    [{ provider: "anthropic", apiKey: "" }, MissingKeyAIService],
    [{ provider: "mock" }, MockAIService],
    [{ provider: "something-else" }, MockAIService],
    [{ provider: "gemini" }, GeminiService],
    [{ provider: "grok" }, OpenAIService],
  ])("%j", (fields, kind) => {
    expect(createAIService(config(fields as Partial<ResolvedAIConfig>))).toBeInstanceOf(kind);
  });

  it("refuses an address the page and the shell's client could read as two hosts, before any request", async () => {
    const sent = vi.spyOn(globalThis, "fetch");
    for (const provider of ["openai", "grok", "anthropic", "gemini", "local"]) {
      for (const baseUrl of [
        "https://api.example.com\\@evil.example/v1",
        "http://127.0.0.1 @evil.example",
        "api.example.com/v1",
      ]) {
        const client = createAIService(config({ provider, baseUrl }));
        await expect(client.sendMessage("x"), `${provider} ${baseUrl}`).rejects.toMatchObject({
          code: "MODEL_ADDRESS_UNREADABLE",
          message: expect.stringContaining(`The model server address "${baseUrl}" cannot be used.`),
        });
        await expect(client.sendMessageStream("x", () => {})).rejects.toThrow("cannot be used");
      }
    }
    expect(() => new OpenAIService(config({ baseUrl: "https://a.example\\@b.example" }))).toThrow("cannot be used");
    expect(sent).not.toHaveBeenCalled();
  });

  it("sends to the page's reading of the address, the one the key rule checked", async () => {
    const urls: string[] = [];
    const post = async (url: string): Promise<PostResult> => {
      urls.push(url);
      return { ok: false, status: 400, statusText: "no", data: {} };
    };
    vi.spyOn(globalThis, "fetch").mockImplementation(async (input) => {
      urls.push(String(input));
      return new Response("{}", { status: 400 });
    });
    const base = " HTTPS://API.Example.com:443/./v1/ ";
    const clients = [
      new OpenAIService(config({ provider: "openai", baseUrl: base }), post),
      new AnthropicService(config({ provider: "anthropic", baseUrl: base }), post),
      new GeminiService(config({ provider: "gemini", baseUrl: base }), post),
    ];
    for (const client of clients) await client.sendMessage("x").catch(() => undefined);
    expect(urls).toEqual([
      "https://api.example.com/v1/chat/completions",
      "https://api.example.com/v1/v1/messages",
      "https://api.example.com/v1/models/gpt-5.6-sol:generateContent",
    ]);
  });

  it("names the provider in the missing-key message", async () => {
    const client = createAIService(config({ provider: "openai", apiKey: "" }));
    await expect(client.sendMessage("x")).rejects.toMatchObject({
      status: 401,
      code: "BYOK_KEY_MISSING",
      message: "Configure your OPENAI API key in AI Settings before using this BYOK model.",
    });
    expect(await client.generateTitle("x")).toBe("New Chat Session");
  });
});

describe("chat titles", () => {
  const first = "Please fix the flaky login test";
  const clients = [
    new OpenAIService(config({})),
    new AnthropicService(config({ provider: "anthropic", model: "claude" })),
    new GeminiService(config({ provider: "gemini", model: "gemini" })),
  ];
  it.each([
    ["the model's title", () => Promise.resolve("Login test repair"), "Login test repair"],
    ["no answer", () => Promise.resolve(NO_RESPONSE), titleFromReply("", first)],
    ["a failed request", () => Promise.reject(new Error("offline")), titleFromReply("", first)],
  ])("takes %s, else the local title", async (_case, reply, title) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    for (const client of clients) {
      vi.spyOn(client, "sendMessage").mockImplementation(reply);
      expect(await client.generateTitle(first)).toBe(title);
    }
  });
});
