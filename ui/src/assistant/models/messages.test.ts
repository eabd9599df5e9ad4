import { describe, expect, it } from "vitest";

import {
  buildMessages,
  cleanCompletion,
  cleanTitle,
  localTitle,
  parseToolArguments,
  toAnthropicMessages,
  toGeminiContents,
  toOpenAIToolMessages,
  toResponsesInput,
} from "./messages";
import type { ChatMessage } from "./types";

// One conversation, two batched calls (one with an image result) and a lone call with array arguments.
const conversation: ChatMessage[] = [
  { role: "user", content: "Look at the project" },
  {
    role: "assistant",
    content: "",
    toolCall: {
      id: "call.1/a",
      name: "read_file",
      args: { path: "a.ts" },
      batch: "b1",
      preamble: "Reading both.",
      reasoning: "need files",
    },
  },
  { role: "user", content: "Observation: file a", toolResult: { id: "call.1/a" } },
  {
    role: "assistant",
    content: "",
    toolCall: { id: "call-2", name: "read_images", args: { path: "p.png" }, batch: "b1" },
  },
  {
    role: "user",
    content: [
      { type: "text", text: "Observation:" },
      { type: "image_url", image_url: { url: "data:image/png;base64,AAAA" } },
    ],
    toolResult: { id: "call-2" },
  },
  { role: "assistant", content: "", toolCall: { id: "call-3", name: "list_files", args: [1, 2] } },
  { role: "user", content: "Observation: ", toolResult: { id: "call-3" } },
  { role: "assistant", content: "Done." },
];

describe("tool-message conversions", () => {
  it("OpenAI-style chat: one assistant message per batch, tool results, images after them", () => {
    const out = toOpenAIToolMessages(conversation, { emptyContent: "", reasoningAs: "reasoning_content" });
    expect(out.map((message) => message.role)).toEqual([
      "user",
      "assistant",
      "tool",
      "tool",
      "user",
      "assistant",
      "tool",
      "assistant",
    ]);
    expect(out[1]).toMatchObject({ content: "Reading both.", reasoning_content: "need files" });
    expect((out[1]!.tool_calls as unknown[]).length).toBe(2);
    expect(out[2]).toEqual({ role: "tool", tool_call_id: "call.1/a", content: "file a" });
    expect(out[3]!.content).toBe("(no output)");
    expect(out[4]!.content).toEqual([
      { type: "text", text: "Images returned by read_images:" },
      { type: "image_url", image_url: { url: "data:image/png;base64,AAAA" } },
    ]);
    expect(out[5]).toMatchObject({ content: "", tool_calls: [{ function: { name: "list_files", arguments: "{}" } }] });
  });

  it("Responses input: calls, outputs and one image message", () => {
    const out = toResponsesInput(conversation) as Array<Record<string, unknown>>;
    expect(out.map((item) => item.type ?? item.role)).toEqual([
      "user",
      "assistant",
      "function_call",
      "function_call",
      "function_call_output",
      "function_call_output",
      "user",
      "function_call",
      "function_call_output",
      "assistant",
    ]);
    expect(out[6]!.content).toEqual([
      { type: "input_text", text: "Images returned by the tools above:" },
      { type: "input_image", image_url: "data:image/png;base64,AAAA" },
    ]);
  });

  it("Anthropic: ids made safe in tool_use and tool_result alike", () => {
    const out = toAnthropicMessages(conversation);
    expect(out).toHaveLength(6);
    const uses = out[1]!.content as Array<Record<string, unknown>>;
    expect(uses[0]).toEqual({ type: "text", text: "Reading both." });
    expect(uses[1]).toMatchObject({ type: "tool_use", id: "call_1_a", input: { path: "a.ts" } });
    const results = out[2]!.content as Array<Record<string, unknown>>;
    expect(results[0]).toMatchObject({ tool_use_id: "call_1_a", content: [{ type: "text", text: "file a" }] });
    expect(results[1]!.content).toEqual([
      { type: "text", text: "(no output)" },
      { type: "image", source: { type: "base64", media_type: "image/png", data: "AAAA" } },
    ]);
  });

  it("Anthropic: stored blocks are replayed when their tool_use ids match the group", () => {
    const stored = [
      { type: "thinking", thinking: "t", signature: "s" },
      { type: "tool_use", id: "x1", name: "f", input: {} },
    ];
    const history: ChatMessage[] = [
      {
        role: "assistant",
        content: "",
        toolCall: { id: "x1", name: "f", args: {}, reasoningDetails: { format: "anthropic", items: stored } },
      },
      { role: "user", content: "ok", toolResult: { id: "x1" } },
    ];
    expect(toAnthropicMessages(history)[0]!.content).toEqual(stored);
  });

  it("Gemini: the first call of a group carries the skip signature, results as functionResponse", () => {
    const out = toGeminiContents(conversation);
    const parts = out[1]!.parts as Array<Record<string, unknown>>;
    expect(parts[0]).toEqual({ text: "Reading both." });
    expect(parts[1]).toMatchObject({ thoughtSignature: "skip_thought_signature_validator" });
    expect(parts[2]!.thoughtSignature).toBeUndefined();
    const responses = out[2]!.parts as Array<Record<string, unknown>>;
    expect(responses.map((part) => Object.keys(part)[0])).toEqual([
      "functionResponse",
      "functionResponse",
      "inline_data",
    ]);
  });
});

describe("lenient tool arguments", () => {
  it.each([
    ["", {}],
    ['  {"a":1} ', { a: 1 }],
    ['{"text":"line one\nline two\ttab"}', { text: "line one\nline two\ttab" }],
  ])("parses %j", (text, expected) => {
    expect(parseToolArguments(text)).toEqual(expected);
  });

  it.each([
    ["[1,2]", "Tool arguments must be a JSON object. Retry with valid JSON."],
    ['"text"', "Tool arguments must be a JSON object. Retry with valid JSON."],
    ['{"a":"x\\\ny"}', "Invalid escape in tool arguments. Retry with valid JSON."],
  ])("refuses %j", (text, message) => {
    expect(() => parseToolArguments(text)).toThrow(message);
  });

  it("fails plainly on text that is not JSON at all", () => {
    expect(() => parseToolArguments("{broken")).toThrow(SyntaxError);
  });
});

describe("message building", () => {
  it("starts with the system prompt, drops tool fields unless kept and appends the message", () => {
    const built = buildMessages(
      { provider: "local", supportsImages: false },
      "next",
      { fileName: "a.ts", language: "ts", selectedCode: "x()" },
      conversation,
    );
    expect(built[0]!.role).toBe("system");
    expect(built[0]!.content).toContain("You are Tovrane AI, a precise coding assistant inside the Tovrane IDE.");
    expect(built[0]!.content).toContain("- Selected code:\n```ts\nx()\n```");
    expect(built.some((message) => message.toolCall)).toBe(false);
    expect(built[built.length - 1]).toEqual({ role: "user", content: "next" });
  });

  it("replaces file parts with a note unless the provider reads PDFs natively", () => {
    const history: ChatMessage[] = [
      { role: "system", content: "s" },
      {
        role: "user",
        content: [
          {
            type: "file",
            file: { filename: "r.pdf", mimeType: "application/pdf", dataUrl: "data:application/pdf;base64,AA" },
          },
        ],
      },
    ];
    const local = buildMessages({ provider: "local", supportsImages: true }, "", null, history);
    expect(local[1]!.content).toEqual([{ type: "text", text: expect.stringContaining("[PDF r.pdf is attached") }]);
    const anthropic = buildMessages({ provider: "anthropic", supportsImages: true }, "", null, history);
    expect((anthropic[1]!.content as Array<{ type: string }>)[0]!.type).toBe("file");
    const proxied = buildMessages(
      { provider: "openai", baseUrl: "https://proxy.test/v1", supportsImages: true },
      "",
      null,
      history,
    );
    expect((proxied[1]!.content as Array<{ type: string }>)[0]!.type).toBe("text");
  });
});

describe("completion and title clean-up", () => {
  it.each([
    ["<think>x</think>```ts\ncode()\n```", "code()"],
    ["<THINK>a</think>ok", "ok"],
    ["<think>never closed", ""],
    ["Thinking Process: step\nmore\n\nanswer", "answer"],
  ])("cleans %j", (text, expected) => {
    expect(cleanCompletion(text)).toBe(expected);
  });

  it.each([
    ["Title: Fix the login bug.", "Fix the login bug"],
    ["<think>hm</think>\n\n**“Refactor parser”**", "Refactor parser"],
    ["Sure, here is a title", ""],
    ["I can't access your files", ""],
    ["one two three four five six seven eight nine", ""],
  ])("title %j becomes %j", (reply, expected) => {
    expect(cleanTitle(reply)).toBe(expected);
  });

  it("makes a local title from the message", () => {
    expect(localTitle("Please create me a **React** login form with validation and tests")).toBe(
      "React login form with validation",
    );
    expect(localTitle("```\ncode\n```")).toBe("New Chat");
  });
});
