import { describe, expect, it } from "vitest";
import { PROVIDER_TOOL_MARKUP_NOTICE, holdsToolMarkup, repairLoadedMessage } from "./repairs";
import { CANCELLED_TURN_TEXT } from "./turnFailures";
import type { SessionMessage } from "./types";

const assistant = (content: string, metadata?: Record<string, unknown>): SessionMessage => ({
  id: "a1",
  role: "assistant",
  content,
  timestamp: "2026-01-01T00:00:00.000Z",
  metadata,
});

describe("load repairs", () => {
  it("marks a stored request error retryable and leaves its text", () => {
    const repaired = repairLoadedMessage(assistant("The provider is rate limited.", { type: "request-error" }));
    expect(repaired.content).toBe("The provider is rate limited.");
    expect(repaired.metadata).toEqual({ type: "request-error", retryableRequestError: true });
  });

  it("turns a raw AIRequestError text into its failure message, with the details redacted", () => {
    const repaired = repairLoadedMessage(
      assistant("system error:  AIRequestError: HTTP 503 from https://api.example.test/v1/chat api_key=abc123, retry"),
    );
    // The AIRequestError row comes before the server-error row.
    expect(repaired.content).toBe(
      "A temporary issue interrupted the connection to the model provider. Check your connection, then retry.",
    );
    expect(repaired.metadata).toMatchObject({
      type: "request-error",
      retryableRequestError: true,
      retrySource: "background-resume",
      retryAttempt: 0,
      retryMode: "manual-safe-resume",
    });
    expect(repaired.metadata!.requestErrorDetails).toBe(
      "system error:  AIRequestError: HTTP 503 from [redacted endpoint] [redacted credential], retry",
    );
  });

  it.each([
    "Note: the previous task was interrupted before completion.",
    "TASK CANCELLED BY USER. The cancelled request was not finished.",
  ])("turns an interrupted turn into the cancelled-turn message: %s", (text) => {
    const repaired = repairLoadedMessage(assistant(text));
    expect(repaired.content).toBe(CANCELLED_TURN_TEXT);
    expect(repaired.metadata).toEqual({
      type: "cancelled-turn",
      cancelledByUser: true,
      retryableRequestError: true,
      retrySource: "agent-turn",
      retryAttempt: 0,
      retryMode: "cancelled-turn",
    });
  });

  it.each([
    ["the closed-turn marker inside", "Done.\n[TOVRANE_INTERNAL_TURN_CLOSED]", true],
    ["a trailing tool call after a line break", 'I will read it.\nread_file{"path":"a.ts"}', true],
    ["a trailing tool call after a bracket", '[step]final_answer {"content":"x"}', true],
    ["a whole tool call", 'run_command {"command":"ls"}', true],
    ["a tool call tag with an id", "<tool_call>read_file tool_call_id=1", true],
    ["a tool call tag with a think close", "<tool_call>search_code</think>", true],
    ["a tool call tag alone", "<tool_call>read_file", false],
    ["a function call tag", "x <dots_function_call> y", true],
    ["a named arg tag", '<arg name="path">a</arg>', true],
    ["an invoke close", "</invoke>", true],
    ["a parameters tag", "<parameters>{}</parameters>", true],
    ["a malformed-call note", "[Malformed write_file tool call omitted; no tool was executed.]", true],
    ["a tool name in prose", "Use read_file to look at it, then write_file {the change} in your head.", false],
    ["code with braces", "function read_file() {}\nreturn 1;", false],
  ])("tool markup: %s", (_, text, expected) => {
    expect(holdsToolMarkup(text)).toBe(expected);
  });

  it("keeps the text of an answer holding tool markup and marks it in metadata", () => {
    const text = 'Here is the fix.\nwrite_file{"path":"a.ts","content":"x"}';
    const repaired = repairLoadedMessage(assistant(text, { model: "m" }));
    expect(repaired.content).toBe(text);
    expect(repaired.metadata).toEqual({
      model: "m",
      type: "request-error",
      retryableRequestError: true,
      requestErrorCode: "PROVIDER_TOOL_PROTOCOL_ERROR",
      requestErrorDetails: PROVIDER_TOOL_MARKUP_NOTICE,
      suspiciousFinalAnswer: true,
      retrySource: "background-resume",
      retryAttempt: 0,
    });
    expect(repairLoadedMessage(repaired)).toEqual(repaired);
  });

  it("leaves user and activity messages and plain answers alone", () => {
    const plain = assistant("All tests pass.");
    expect(repairLoadedMessage(plain)).toBe(plain);
    const userText: SessionMessage = { ...plain, role: "user", content: "System Error: AIRequestError: mine" };
    expect(repairLoadedMessage(userText)).toBe(userText);
  });
});
