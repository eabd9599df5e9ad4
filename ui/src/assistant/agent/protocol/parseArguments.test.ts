import { describe, expect, it } from "vitest";

import { parseToolArguments } from "./parseArguments";

describe("parseToolArguments", () => {
  it.each([
    ["plain object", '{"path": "a.ts"}', { path: "a.ts" }],
    ["fenced", '```json\n{"path": "a.ts"}\n```', { path: "a.ts" }],
    [
      "prose around the object",
      'here: {"path": "a.ts", "n": {"deep": "}"}} and more',
      { path: "a.ts", n: { deep: "}" } },
    ],
    ["raw line breaks and tabs in a string", '{"content": "line 1\nline 2\tend"}', { content: "line 1\nline 2\tend" }],
    ["empty text", "  ", {}],
  ])("%s", (_, text, expected) => {
    expect(parseToolArguments(text)).toEqual(expected);
  });

  it.each([
    ["a list", "[1, 2]", "Tool arguments must be a JSON object. Retry with valid JSON."],
    ["a number", "42", "Tool arguments must be a JSON object. Retry with valid JSON."],
    [
      "a raw control character after a backslash",
      '{"content": "a\\\nb"}',
      "Invalid escape in tool arguments. Retry with valid JSON.",
    ],
    ["broken JSON", "{path: a}", /^Tool arguments are not valid JSON \(.+\)\. Retry with valid JSON\.$/],
  ])("refuses %s", (_, text, message) => {
    expect(() => parseToolArguments(text)).toThrow(message);
  });
});
