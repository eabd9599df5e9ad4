import { describe, expect, it } from "vitest";

import { isIntentOnlyReply } from "./intentOnly";
import {
  isProtocolMarkup,
  MALFORMED_PROVIDER_TEMPLATE_NOTE,
  nativeCallPreamble,
  removeToolTemplates,
  sanitizeAssistantMessage,
  TURN_CLOSED_MARKER,
} from "./markup";
import { KnownToolNames } from "../../tools/toolNames";

const tools = new KnownToolNames(["read_file", "run_command", "write_file"]);

describe("isProtocolMarkup", () => {
  it.each([
    ["the closed-turn marker", `Sorry. ${TURN_CLOSED_MARKER}`, true],
    ["a malformed-call note", "[Malformed read_file tool call omitted; no tool was executed.]", true],
    ["a leading fenced Action", 'Final Answer: ```\nAction: run_command\nAction Input: {"command": "ls"}\n```', true],
    ["an embedded header", 'Done. Next: Action: write_file Action Input: {"path": "a"}', true],
    ["a known tool named without input", "Action: read_file", true],
    ["provider tags", "<tool_use><tool_name>x</tool_name></tool_use>", true],
    ["an empty answer", "   ", true],
    ["a plain answer naming a tool", "I used read_file on src/app.ts and fixed the import.", false],
    ["an answer with code", "Added:\n```ts\nfunction run() {\n  return 1;\n}\n```", false],
    ["an unknown Action", "Action: deploy the site", false],
  ])("%s", (_, text, expected) => {
    expect(isProtocolMarkup(text, tools)).toBe(expected);
  });
});

describe("removeToolTemplates", () => {
  it.each([
    ["Before <tool_use name='x'><tool_name>a</tool_name></tool_use> after", "Before  after"],
    ['Text <dots_function_call> read_file <arg name="p">a</arg></invoke> end', "Text  end"],
    ['Open <dots_function_call> read_file <arg name="p">a', "Open"],
    ["A <tool_call>{}</tool_call> B", "A  B"],
    ["Plan first.\nAction: write_file <parameter=path>a</parameter></tool_call>tail", "Plan first.\ntail"],
    ['```\n{"toolCall": {"name": "x"}}\n```', ""],
    ["```json\nplain\n```", "plain"],
  ])("%j", (text, cleaned) => {
    expect(removeToolTemplates(text)).toBe(cleaned);
  });
});

describe("sanitizeAssistantMessage", () => {
  it.each([
    ["The previous task was interrupted before completion.", TURN_CLOSED_MARKER],
    ["Task cancelled by user. The cancelled request was …", TURN_CLOSED_MARKER],
    ["<tool_call>read_file\n<arg_key>path</arg_key>", MALFORMED_PROVIDER_TEMPLATE_NOTE],
    ["<tool_call>read_file</think>", MALFORMED_PROVIDER_TEMPLATE_NOTE],
    ['<arg name="x">1', MALFORMED_PROVIDER_TEMPLATE_NOTE],
    ["[Malformed write_file tool call omitted; no tool was executed.]", MALFORMED_PROVIDER_TEMPLATE_NOTE],
    ["<tool_call>read_file alone", "<tool_call>read_file alone"],
    ["Final Answer: fixed the build.", "Final Answer: fixed the build."],
  ])("%j", (content, sanitized) => {
    expect(sanitizeAssistantMessage(content)).toBe(sanitized);
  });
});

describe("nativeCallPreamble", () => {
  it.each([
    ["  I'll read the router first.  ", "I'll read the router first."],
    ["", undefined],
    ["Thought: reading", undefined],
    ["<think>x</think> reading", undefined],
    ["Reading <tool_call>{}</tool_call>", undefined],
    ["Action: read_file", undefined],
    ["a".repeat(1300), `${"a".repeat(1200)}…`],
  ])("%j", (text, preamble) => {
    expect(nativeCallPreamble(text, tools)).toBe(preamble);
  });
});

describe("isIntentOnlyReply", () => {
  const short = { plainTextAnswer: false, runUsedTools: false };
  it.each([
    ["Now let me update the router:", true],
    ["OK, great, I'll run the tests.", true],
    ["First I need to check the config.", true],
    ["Next, the migration script.", true],
    ["Checking the build output now.", true],
    ["I fixed the import.\nLet’s run the tests", true],
    ["Shall I update the router?", false],
    ["Let me know if you want the tests too.", false],
    ["I'll wait for your approval of the edit.", false],
    ["Next steps are listed above.", false],
    ["Next you should restart the server.", false],
    ["Nothing changed now", false],
    ["The router is updated and the tests pass.", false],
    ["", false],
    [`${"Detailed summary. ".repeat(30)}\nLet me run the tests:`, false],
  ])("%j", (answer, expected) => {
    expect(isIntentOnlyReply(answer, short)).toBe(expected);
  });

  it("lifts the length bound for a plain-text answer in a run that used tools", () => {
    const long = `${"Detailed summary. ".repeat(30)}\nLet me run the tests:`;
    expect(isIntentOnlyReply(long, { plainTextAnswer: true, runUsedTools: true })).toBe(true);
    expect(isIntentOnlyReply(long, { plainTextAnswer: true, runUsedTools: false })).toBe(false);
  });
});
