import { afterEach, describe, expect, it, vi } from "vitest";

import { getPersistentSetting } from "../../frame/settings";
import { FakeShell, removePageFunctions, settle } from "../../testing/fakeShell";
import type { ResolvedAIConfig } from "./catalog";
import { startFakeModelServer, sse, type FakeModelServer, type ScriptedReply } from "./fakeModelServer.mjs";
import { isLocalUrl, isRemoteEndpoint } from "./hostRule";
import {
  LMStudioAIService,
  REMOTE_STREAMING_KEY,
  THINKING_REJECTED_KEY,
  forgetThinkingRefusals,
  getUrls,
  shellLocalTransport,
  type LocalTransport,
  type PostResult,
} from "./localClient";
import { testModelConfig } from "./testModelConfig.mjs";
import { clearSettings, setSettings } from "../../testing/settings";
import { isAbortError } from "./types";

let server: FakeModelServer | null = null;
afterEach(async () => {
  await server?.close();
  server = null;
  await clearSettings();
});

// The shell's HTTP service, stood in for by Node's request function; streams as the browser transport does.
const nodeTransport: LocalTransport = {
  async post(url, headers, body): Promise<PostResult> {
    try {
      const response = await fetch(url, { method: "POST", headers, body: JSON.stringify(body) });
      const text = await response.text();
      let data: unknown = text;
      try {
        data = text ? JSON.parse(text) : null;
      } catch {
        data = text;
      }
      return {
        ok: response.ok,
        status: response.status,
        data,
        statusText: response.ok ? "OK" : `Status ${response.status}`,
      };
    } catch (failure) {
      return { ok: false, status: 500, data: null, statusText: (failure as Error).message };
    }
  },
  stream: shellLocalTransport("browser").stream,
};

function config(overrides: Partial<ResolvedAIConfig> = {}): ResolvedAIConfig {
  return testModelConfig({
    model: "qwen-local",
    apiKey: "lm-studio",
    baseUrl: `${server?.base ?? "http://127.0.0.1:1"}/v1`,
    ...overrides,
  });
}

async function serve(reply: (body: Record<string, unknown>, index: number, url: string) => ScriptedReply) {
  server = await startFakeModelServer((request, index) =>
    reply((request.json ?? {}) as Record<string, unknown>, index, request.url),
  );
  return server;
}

const TOOLS = [{ type: "function" as const, function: { name: "read_file", parameters: { type: "object" } } }];
const delta = (value: Record<string, unknown>, finish: string | null = null) => ({
  choices: [{ delta: value, finish_reason: finish }],
});

describe("addresses and the local-host rule", () => {
  it.each([
    [
      "http://localhost:1234/v1",
      "http://localhost:1234/api/v1/chat",
      "http://localhost:1234/v1/chat/completions",
      false,
      false,
    ],
    ["http://h:1/v1/chat/completions/", "http://h:1/api/v1/chat", "http://h:1/v1/chat/completions", false, true],
    [
      "http://h:1/custom/chat/completions",
      "http://h:1/custom/api/v1/chat",
      "http://h:1/custom/v1/chat/completions",
      false,
      true,
    ],
    ["http://h:1/API/V1/CHAT", "http://h:1/api/v1/chat", "http://h:1/v1/chat/completions", true, false],
    [" http://h:1 ", "http://h:1/api/v1/chat", "http://h:1/v1/chat/completions", false, false],
  ])("%s", (base, native, openai, explicitNative, explicitOpenAI) => {
    expect(getUrls(base)).toMatchObject({
      native,
      openai,
      explicitlyNative: explicitNative,
      explicitlyOpenAI: explicitOpenAI,
    });
  });

  it.each([
    ["http://localhost:1234", true],
    ["http://[::1]:8080/v1", true],
    ["http://127.9.9.9", true],
    ["http://10.0.0.2", true],
    ["http://172.31.255.1", true],
    ["http://172.32.0.1", false],
    ["http://192.168.1.5", true],
    ["http://studio.local:1234", true],
    ["http://[fd00::1]", true],
    ["http://example.com/path/127.0.0.1", false],
    ["http://10.example.com", false],
    ["http://localhost.evil.com", false],
    ["https://api.example.com", false],
    ["not a url", false],
  ])("%s is local: %s", (address, local) => {
    expect(isLocalUrl(address)).toBe(local);
    expect(isRemoteEndpoint(address)).toBe(!local && address !== "not a url");
  });
});

describe("streamed tool calls", () => {
  it("assembles a tool call split across chunks and sends no key for the placeholder", async () => {
    await serve(() => ({
      pauseMs: 5,
      body: [
        'data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"read_',
        'file","arguments":""}}]}}]}\n\n',
        ...sse(delta({ tool_calls: [{ index: 0, function: { name: "ignored", arguments: '{"path":' } }] })),
        ...sse(delta({ tool_calls: [{ index: 0, function: { arguments: '"a.ts"}' } }] }, "tool_calls"), "[DONE]"),
      ],
    }));
    const answer = await new LMStudioAIService(config(), nodeTransport).sendMessageWithTools("read it", TOOLS);
    expect(answer.toolCalls).toEqual([{ id: "c1", name: "read_file", args: { path: "a.ts" } }]);
    expect(answer.finishReason).toBe("tool_calls");
    const sent = server!.requests[0]!;
    expect(sent.url).toBe("/v1/chat/completions");
    expect(sent.headers.authorization).toBeUndefined();
    expect(sent.json).toMatchObject({
      stream: true,
      tool_choice: "auto",
      parallel_tool_calls: false,
      temperature: 0.6,
    });
  });

  it("falls back to one plain request after malformed JSON mid-stream", async () => {
    await serve((_body, index) =>
      index === 0
        ? { body: [...sse(delta({ content: "Hel" })), "data: {broken\n\n"] }
        : {
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ choices: [{ message: { content: "Hello" } }] }),
          },
    );
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const answer = await new LMStudioAIService(config(), nodeTransport).sendMessageWithTools("hi", TOOLS);
    expect(answer.content).toBe("Hello");
    expect(server!.requests.map((request) => (request.json as { stream: boolean }).stream)).toEqual([true, false]);
    expect(String(warn.mock.calls[0]?.[1])).toContain("Malformed JSON in the local AI stream");
  });

  it("falls back when a stream carries only reasoning, and stops at the reasoning budget without falling back", async () => {
    await serve((_body, index) =>
      index === 0
        ? { body: sse(delta({ reasoning_content: "thinking..." }), "[DONE]") }
        : {
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ choices: [{ message: { content: "ok" } }] }),
          },
    );
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect((await new LMStudioAIService(config(), nodeTransport).sendMessageWithTools("hi", TOOLS)).content).toBe("ok");
    await server!.close();

    await serve(() => ({
      pauseMs: 1,
      body: Array.from({ length: 40 }, () => sse(delta({ reasoning_content: "r".repeat(400) }))[0]!),
    }));
    const failure = await new LMStudioAIService(config(), nodeTransport)
      .sendMessageWithTools("hi", TOOLS)
      .catch((error: unknown) => error);
    expect(failure).toMatchObject({
      name: "ReasoningBudgetExceededError",
      message: "Local model reasoning exceeded the configured 2048 token budget.",
    });
    expect(server!.requests).toHaveLength(1);
  });

  it("ends with an abort error when cancelled mid-stream, without a second request", async () => {
    await serve(() => ({ pauseMs: 20, hang: true, body: sse(delta({ content: "a" }), delta({ content: "b" })) }));
    const controller = new AbortController();
    const pieces: string[] = [];
    const call = new LMStudioAIService(config(), nodeTransport).sendMessageStream(
      "hi",
      (piece) => {
        pieces.push(piece);
        controller.abort();
      },
      null,
      [],
      { signal: controller.signal },
    );
    const failure = await call.catch((error: unknown) => error);
    expect(isAbortError(failure)).toBe(true);
    expect(pieces).toEqual(["a"]);
    expect(server!.requests).toHaveLength(1);
  });
});

describe("thinking controls", () => {
  it("retries without thinking fields after a refusal and remembers it through the settings store", async () => {
    await serve((body) =>
      "reasoning_effort" in body
        ? { status: 400, body: JSON.stringify({ error: { message: "reasoning_effort is not supported" } }) }
        : { body: JSON.stringify({ choices: [{ message: { content: "fine" } }] }) },
    );
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const client = new LMStudioAIService(config({ localThinking: "high", localStreaming: false }), nodeTransport);
    expect(await client.sendMessage("hi")).toBe("fine");
    expect(await client.sendMessage("again")).toBe("fine");
    expect(server!.requests.map((request) => "reasoning_effort" in (request.json as object))).toEqual([
      true,
      false,
      false,
    ]);
    const remembered = JSON.parse(getPersistentSetting(THINKING_REJECTED_KEY)!);
    expect(Object.keys(remembered)).toEqual([`${server!.base}|qwen-local|high`]);

    // Cleared through the settings store, so the next start does not bring it back from the settings file.
    await forgetThinkingRefusals(server!.base, "qwen-local");
    expect(JSON.parse(getPersistentSetting(THINKING_REJECTED_KEY)!)).toEqual({});
    await client.sendMessage("once more");
    expect("reasoning_effort" in (server!.requests[3]!.json as object)).toBe(true);
  });

  it.each([
    [{ localThinking: "off" }, { reasoning_effort: "none" }],
    [
      { localRuntime: "mlx-vlm", localReasoningEffort: "xhigh" },
      { enable_thinking: true, thinking_budget: 8192 },
    ],
    [
      { localRuntime: "mlx-vlm", localThinking: "high", localNativeReasoningEffort: true },
      { enable_thinking: true, reasoning_effort: "xhigh" },
    ],
    [{ localRuntime: "mlx-vlm", localThinking: "off" }, { enable_thinking: false }],
    [{ localThinking: "auto" }, {}],
  ])("shapes %j as %j", async (fields, expected) => {
    await serve(() => ({}));
    const client = new LMStudioAIService(config(fields as Partial<ResolvedAIConfig>), nodeTransport);
    const body = client.withLocalReasoning({ model: "m" });
    expect(body).toEqual({ model: "m", ...expected });
  });
});

describe("remote streaming memory and keys", () => {
  it("does not stream a remote server that failed to for 12 hours; always streams a local one", async () => {
    await serve(() => ({}));
    const remote = new LMStudioAIService(config({ baseUrl: "https://models.example.com/v1" }), nodeTransport);
    expect(remote.shouldStreamLocalResponse()).toBe(true);
    remote.rememberRemoteStreamingCapability(false);
    expect(remote.shouldStreamLocalResponse()).toBe(false);
    const record = JSON.parse(window.localStorage.getItem(REMOTE_STREAMING_KEY)!);
    const key = "https://models.example.com/v1/chat/completions|qwen-local";
    await setSettings({
      [REMOTE_STREAMING_KEY]: { [key]: { supported: false, checkedAt: record[key].checkedAt - 12 * 3600 * 1000 } },
    });
    expect(remote.shouldStreamLocalResponse()).toBe(true);
    const loopback = new LMStudioAIService(config({ baseUrl: "http://[::1]:1234/v1" }), nodeTransport);
    loopback.rememberRemoteStreamingCapability(false);
    expect(loopback.shouldStreamLocalResponse()).toBe(true);
  });

  it("sends a real key to local and https servers only, unless plain http is allowed", async () => {
    await serve(() => ({}));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const headers = (baseUrl: string, allowPlainHttpKey = false) =>
      new LMStudioAIService(config({ baseUrl, apiKey: "secret-key", allowPlainHttpKey }), nodeTransport).headers()
        .Authorization;
    expect(headers("http://192.168.1.9:1234")).toBe("Bearer secret-key");
    expect(headers("https://models.example.com")).toBe("Bearer secret-key");
    expect(headers("http://models.example.com")).toBeUndefined();
    expect(headers("http://models.example.com", true)).toBe("Bearer secret-key");
    // Authorities the shell's HTTP client reads otherwise than the page: no client, so no request and no key.
    for (const tricky of [
      "http://localhost:8080\\@other.host:9",
      "http://127.0.0.1\\@other.host",
      "https://models.example.com\\@other.host",
      "http://localhost:8080@other.host",
      "http://local host:1234",
      "http://localhost\t:1234",
    ]) {
      expect(() => headers(tricky), tricky).toThrow("cannot be used");
      expect(() => headers(tricky, true), tricky).toThrow("cannot be used");
      expect(isLocalUrl(tricky), tricky).toBe(false);
    }
  });

  it("sends to the address as the page reads it, the one the key rule checked", async () => {
    const posted: string[] = [];
    const recording: LocalTransport = {
      ...nodeTransport,
      post: async (url) => {
        posted.push(url);
        return { ok: true, status: 200, data: { choices: [{ message: { content: "hi" } }] }, statusText: "OK" };
      },
    };
    const client = new LMStudioAIService(
      config({ baseUrl: " HTTP://LocalHost:1234/./v1/ ", localStreaming: false }),
      recording,
    );
    await client.sendMessage("x");
    expect(posted.map((url) => url.replace(/(chat\/completions|chat)$/, "…"))).toContain("http://localhost:1234/v1/…");
    expect(posted.every((url) => url.startsWith("http://localhost:1234/"))).toBe(true);
  });
});

describe("fill-in-the-middle", () => {
  it("sends raw prefix and suffix to an Ollama-port server for a single line", async () => {
    const posted: Array<{ url: string; body: Record<string, unknown> }> = [];
    const recording: LocalTransport = {
      post: async (url, _headers, body) => {
        posted.push({ url, body: body as Record<string, unknown> });
        return { ok: true, status: 200, data: { choices: [{ text: "x + 1;<|endoftext|>junk" }] }, statusText: "OK" };
      },
      stream: async () => {},
    };
    const client = new LMStudioAIService(
      config({ model: "qwen2.5-coder-7b", baseUrl: "http://127.0.0.1:11434/v1" }),
      recording,
    );
    const answer = await client.getCompletion("let y = ", "\n", "a.ts", "typescript", { multiline: false });
    expect(JSON.parse(answer)).toEqual({ insertText: "x + 1;", replaceBefore: 0, replaceAfter: 0 });
    expect(posted[0]!.url).toBe("http://127.0.0.1:11434/v1/completions");
    expect(posted[0]!.body).toMatchObject({ prompt: "let y = ", suffix: "\n", max_tokens: 48 });
    expect(posted[0]!.body.stop).toContain("\n");
  });

  it("uses the family template with related files elsewhere", async () => {
    const posted: Array<Record<string, unknown>> = [];
    const recording: LocalTransport = {
      post: async (_url, _headers, body) => {
        posted.push(body as Record<string, unknown>);
        return { ok: true, status: 200, data: { choices: [{ text: "" }] }, statusText: "OK" };
      },
      stream: async () => {},
    };
    const client = new LMStudioAIService(
      config({ model: "Qwen2.5-Coder", baseUrl: "http://127.0.0.1:1234" }),
      recording,
    );
    expect(
      await client.getCompletion("a", "b", "main.ts", "ts", { relatedCode: [{ path: "u.ts", outline: "fn u()" }] }),
    ).toBe("");
    expect(posted[0]!.prompt).toBe(
      "<|file_sep|>u.ts\nfn u()\n<|file_sep|>main.ts\n<|fim_prefix|>a<|fim_suffix|>b<|fim_middle|>",
    );
    expect(posted[0]!.max_tokens).toBe(128);
  });
});

describe("native proxy transport", () => {
  let shell: FakeShell | null = null;
  afterEach(() => {
    shell?.uninstall();
    shell = null;
    removePageFunctions();
  });

  it("cancels without starting when the caller already aborted", async () => {
    shell = new FakeShell();
    const controller = new AbortController();
    controller.abort();
    const transport = shellLocalTransport(undefined);
    const call = transport.stream(
      "http://127.0.0.1:1/v1/chat/completions",
      {},
      {},
      () => {},
      controller.signal,
      "local-ai-",
    );
    const outcome = call.catch((failure: unknown) => failure);
    await settle();
    expect(isAbortError(await outcome)).toBe(true);
    expect(shell.calls("stream_local_ai")).toHaveLength(0);
    expect(shell.calls("cancel_local_ai_stream")).toHaveLength(1);
  });

  it("raises the proxy's final error as the call's error", async () => {
    shell = new FakeShell();
    const pieces: string[] = [];
    const call = shellLocalTransport(undefined).stream(
      "http://x/",
      {},
      {},
      (text) => pieces.push(text),
      undefined,
      "local-ai-",
    );
    const outcome = call.catch((failure: unknown) => failure);
    await settle();
    const started = shell.last("stream_local_ai");
    const requestId = String(started.requestId);
    expect(requestId).toMatch(/^local-ai-\d+-[a-z0-9]+$/);
    shell.resolve(started, null);
    shell.deliver({
      event: "local-ai-stream",
      windowLabel: null,
      payload: { requestId, data: "partial", done: false, error: null },
    });
    shell.deliver({
      event: "local-ai-stream",
      windowLabel: null,
      payload: { requestId, data: "", done: true, error: "Local AI stream failed with HTTP 404 Not Found" },
    });
    const failure = await outcome;
    expect(pieces).toEqual(["partial"]);
    expect((failure as Error).message).toBe("Local AI stream failed with HTTP 404 Not Found");
  });
});
