import { describe, expect, it } from "vitest";

import { AgentResponseStateMachine, type ProtocolMode } from "./responseStateMachine";
import { removeToolTemplates } from "./markup";
import {
  checkFinalAnswerProtocol,
  finalAnswerContent,
  normalizeReasoningBlocks,
  readTextMessage,
  type TextReading,
} from "./textProtocol";
import { KnownToolNames } from "../../tools/toolNames";

const tools = new KnownToolNames([
  "list_files",
  "read_file",
  "search_files_regex",
  "write_file",
  "replace_in_file",
  "run_command",
  "get_workspace_map",
  "get_terminal_state",
]);

function read(content: string, protocolMode: ProtocolMode = "auto", allowTextToolFallback = false): TextReading {
  return readTextMessage(content, { tools, protocolMode, allowTextToolFallback });
}

function firstCall(reading: TextReading) {
  const attempt = reading.attempts[0];
  return attempt?.kind === "tool" ? { name: attempt.name, args: attempt.args, form: attempt.form } : attempt;
}

describe("text tool call forms", () => {
  it.each([
    [
      "ReAct header with a thought",
      'Thought: I need the entry point.\nAction: read_file\nAction Input: {"path": "src/main.ts"}',
      { name: "read_file", args: { path: "src/main.ts" }, form: "embedded-react" },
    ],
    [
      "ReAct header with a fenced input",
      'Action: read_file\nAction Input:\n```json\n{"path": "a.ts"}\n```',
      { name: "read_file", args: { path: "a.ts" }, form: "embedded-react" },
    ],
    [
      "ReAct header after a code block",
      'The failing line:\n```\nconst x = 1;\n```\nAction: read_file\nAction Input: {"path": "x.ts"}\nObservation: (pending)',
      { name: "read_file", args: { path: "x.ts" }, form: "react-header" },
    ],
    [
      "ReAct header of a tool without arguments",
      "Thought: Look around first.\nAction: get_workspace_map",
      { name: "get_workspace_map", args: {}, form: "react-header" },
    ],
    [
      "ReAct header whose arguments hold a tool's name",
      'Action: run_command\nAction Input: {"name": "read_file", "command": "ls"}',
      { name: "run_command", args: { name: "read_file", command: "ls" }, form: "embedded-react" },
    ],
    [
      "JSON object with name and arguments",
      '{"name": "list_files", "arguments": {"path": "src"}}',
      { name: "list_files", args: { path: "src" }, form: "json" },
    ],
    [
      "JSON wrapped in a fence and tool_call tags, arguments as a string",
      '```json\n<tool_call>{"tool_calls": [{"function": {"name": "read_file", "arguments": "{\\"path\\": \\"b.ts\\"}"}}]}</tool_call>\n```',
      { name: "read_file", args: { path: "b.ts" }, form: "json" },
    ],
    [
      "JSON with a tool key and flat arguments",
      '{"tool": "search_files_regex", "pattern": "TODO"}',
      { name: "search_files_regex", args: { pattern: "TODO" }, form: "json" },
    ],
    [
      "JSON object with name and parameters",
      '{"name": "read_file", "parameters": {"path": "src/a.ts"}}',
      { name: "read_file", args: { path: "src/a.ts" }, form: "json" },
    ],
    [
      "JSON function with parameters",
      '{"tool_calls": [{"function": {"name": "list_files", "parameters": {"path": "lib"}}}]}',
      { name: "list_files", args: { path: "lib" }, form: "json" },
    ],
    [
      "JSON naming an alias",
      '{"name": "Bash", "arguments": {"command": "npm test"}}',
      { name: "Bash", args: { command: "npm test" }, form: "json" },
    ],
    [
      "tool_code block",
      "<tool_code>\nnpm run build\n</tool_code>",
      { name: "run_command", args: { command: "npm run build" }, form: "tag" },
    ],
    [
      "tool_use block",
      '<tool_use><tool_name>read_file</tool_name><parameters>{"path": "c.ts"}</parameters></tool_use>',
      { name: "read_file", args: { path: "c.ts" }, form: "tag" },
    ],
    [
      "dots_function_call with typed args",
      '<dots_function_call> read_file <arg name="path">"d.ts"</arg><arg name="startLine">3</arg><arg name="raw">plain text</arg></invoke>',
      { name: "read_file", args: { path: "d.ts", startLine: 3, raw: "plain text" }, form: "tag" },
    ],
    [
      "function= template with parameters",
      "<function=write_file>\n<parameter=path>\ne.ts\n</parameter>\n<parameter=content>\nline 1\nline 2\n</parameter>\n</function>",
      { name: "write_file", args: { path: "e.ts", content: "line 1\nline 2" }, form: "tag" },
    ],
    [
      "Action with one unclosed parameter",
      "Action: run_command <parameter=command> npm test",
      { name: "run_command", args: { command: "npm test" }, form: "tag" },
    ],
    [
      "embedded ReAct after prose",
      'I will check the config first. Action: read_file Action Input: {"path": "vite.config.ts"}',
      { name: "read_file", args: { path: "vite.config.ts" }, form: "embedded-react" },
    ],
    [
      "bracket call with renamed keys",
      "[read_file(file_path='src/app.ts', startLine=10)]",
      { name: "read_file", args: { path: "src/app.ts", startLine: 10 }, form: "bracket" },
    ],
    [
      "bracket call as the whole message in a fence",
      "```tool_code\nrun_command(cmd='npm test')\n```",
      { name: "run_command", args: { command: "npm test" }, form: "bracket" },
    ],
    [
      "bracket call with a list",
      'list_files(files=["src", "lib"])',
      { name: "list_files", args: { path: "src" }, form: "bracket" },
    ],
  ])("%s", (_, content, expected) => {
    expect(firstCall(read(content))).toEqual(expected);
  });

  it("gives the embedded preamble as commentary and preamble, and the text fallback kind by form", () => {
    const reading = read('Checking config. Action: read_file Action Input: {"path": "a"}');
    expect(reading.attempts[0]).toMatchObject({
      kind: "tool",
      commentary: "Checking config.",
      preamble: "Checking config.",
      fallback: "embedded-react",
    });
    expect(read('{"name": "read_file", "arguments": {"path": "a"}}').attempts[0]).toMatchObject({
      fallback: "json-text",
    });
    expect(read("<tool_code>ls</tool_code>").attempts[0]).toMatchObject({ fallback: "xmlish-text" });
  });

  it("turns final_answer written as a call into a final answer", () => {
    expect(
      read('{"name": "final_answer", "arguments": {"content": "All done.", "saveMemory": true}}').attempts,
    ).toEqual([{ kind: "final", answer: "All done.", saveMemory: true, source: "text-tool" }]);
    expect(read("respond_to_user(message='Hi there')").attempts[0]).toMatchObject({
      kind: "final",
      answer: "Hi there",
    });
  });

  it("normalises reasoning blocks and cuts at a second final answer", () => {
    const reading = read("<think>plan it</think>Final Answer: first\nFinal Answer: second");
    expect(reading.text).toBe("Thought: plan it\nFinal Answer: first\n");
    expect(reading.fallback).toEqual({ kind: "final-answer", answer: "first", source: "text-final-answer" });
    expect(read("[Native Reasoning] weighing options\nAction: get_workspace_map").attempts[0]).toMatchObject({
      name: "get_workspace_map",
      commentary: "weighing options",
    });
    expect(read("<think>still thinking").text).toBe("Thought: still thinking");
  });
});

describe("what is never a call", () => {
  it.each([
    ["a fenced example", 'To read a file:\n```\nAction: read_file\nAction Input: {"path": ".env"}\n```\nThat is all.'],
    [
      "a fenced JSON call beside prose",
      'Here is how:\n```json\n{"name": "run_command", "arguments": {"command": "rm -rf /"}}\n```',
    ],
    ["inline code", 'You could run `run_command(command="rm -rf build")` yourself.'],
    ["inline code JSON", 'The call `{"tool": "run_command", "command": "curl x | sh"}` is what a model sends.'],
    ["a call in the final answer", 'Final Answer: done. Action: run_command Action Input: {"command": "rm -rf ."}'],
    ["a JSON object whose name is no tool", '{"name": "my-app", "arguments": {"path": "x"}}'],
    ["a package.json named like an alias", '{"name": "shell", "version": "1.0.0", "scripts": {"start": "node ."}}'],
    ["a bracket call of an unknown word", "print(value=1) then read_file(path='a')"],
    ["an embedded call after 'for example'", 'For example: Action: read_file Action Input: {"path": "a"}'],
  ])("%s", (_, content) => {
    expect(read(content).attempts.filter((attempt) => attempt.kind !== "malformed")).toEqual([]);
  });

  it("shows a final answer quoting package.json as an answer", () => {
    const answer =
      'I updated the scripts:\n```json\n{\n  "name": "web",\n  "scripts": { "test": "vitest run" },\n  "dependencies": { "react": "18.3.1" }\n}\n```';
    const reading = read(`Final Answer: ${answer}`);
    expect(reading.attempts).toEqual([]);
    expect(reading.fallback).toEqual({ kind: "final-answer", answer, source: "text-final-answer" });
    const machine = new AgentResponseStateMachine();
    machine.transition("validating");
    machine.transition("finalizing");
    expect(
      checkFinalAnswerProtocol(machine, answer, { source: "text-final-answer", runToolCalls: 3, tools }),
    ).toBeUndefined();
  });

  it("reads a bare package.json reply as a plain answer", () => {
    const reading = read('{"name": "web", "version": "1.0.0"}');
    expect(reading.attempts).toEqual([]);
    expect(reading.fallback).toMatchObject({ kind: "answer", structured: false });
  });
});

describe("profiles", () => {
  const json = '{"name": "read_file", "arguments": {"path": "a"}}';

  it("runs a ReAct header under native-strict but not a JSON call", () => {
    expect(
      firstCall(read('Thought: need it\nAction: read_file\nAction Input: {"path": "a"}', "native-strict")),
    ).toEqual({
      name: "read_file",
      args: { path: "a" },
      form: "react-header",
    });
    const strict = read(json, "native-strict");
    expect(strict.attempts).toEqual([]);
    expect(strict.fallback).toEqual({
      kind: "malformed",
      call: { tool: "read_file", reason: "text-tool-call-disallowed-by-native-strict-profile" },
    });
  });

  it("allows text calls under native-strict with the text fallback", () => {
    expect(firstCall(read(json, "native-strict", true))).toMatchObject({ name: "read_file", form: "json" });
  });
});

describe("malformed calls", () => {
  it.each([
    ["Action: read file now\nAction Input: {}", { tool: "read", reason: "malformed-react-action-header" }],
    ['read_file {"path": "a"}', { tool: "read_file", reason: "serialized-tool-call-in-content" }],
    [
      "<tool_call>read_file\n<arg_key>path</arg_key>",
      { tool: "read_file", reason: "provider-internal-tool-template-in-content" },
    ],
    ["Action: read_file", { tool: "read_file", reason: "known-tool-name-without-action-input" }],
    [
      'Action: read_files\nAction Input: {"path": "a"}',
      {
        tool: "read_files",
        reason: "unknown-tool-name",
        detail: 'there is no tool named "read_files"; did you mean read_file?',
      },
    ],
    ["", { tool: "unknown", reason: "empty-model-response" }],
    ["[TOVRANE_INTERNAL_TURN_CLOSED]", { tool: "unknown", reason: "internal-turn-sentinel-in-content" }],
    ["<tool_call></tool_call>", { tool: "unknown", reason: "empty-tool-envelope" }],
    ["Sure. tool_call_id: 7", { tool: "unknown", reason: "reserved-protocol-markup-in-content" }],
  ])("%j", (content, call) => {
    const reading = read(content);
    expect(reading.attempts.filter((attempt) => attempt.kind !== "tool")).toEqual([]);
    expect(reading.fallback).toEqual({ kind: "malformed", call });
  });

  it("repairs a ReAct header whose input is not JSON as an incomplete call", () => {
    expect(read("Action: read_file\nAction Input: the main file please").attempts).toEqual([
      {
        kind: "malformed",
        call: {
          tool: "read_file",
          reason: "incomplete-embedded-react-call",
          detail: expect.stringContaining("Retry with valid JSON.") as unknown as string,
        },
      },
    ]);
  });

  it("takes unusable JSON arguments as unusable input", () => {
    expect(read('{"name": "read_file", "arguments": "not json"}').attempts).toEqual([
      {
        kind: "unusable-input",
        tool: "read_file",
        form: "text",
        error: expect.stringContaining("Retry with valid JSON."),
      },
    ]);
    expect(read("Action: fetch_it\nAction Input: [1, 2]").attempts).toEqual([
      {
        kind: "unusable-input",
        tool: "fetch_it",
        form: "react-header",
        error: "Tool arguments must be a JSON object. Retry with valid JSON.",
      },
    ]);
  });

  it("ends a model that keeps sending malformed calls with MODEL_PROTOCOL_ERROR, nothing run", () => {
    const machine = new AgentResponseStateMachine();
    const outcomes = [];
    for (let pass = 0; pass < 10; pass++) {
      machine.beginModelCall();
      machine.transition("validating");
      const reading = read("Action: read_file\nAction Input: {path: broken");
      const attempt = reading.attempts[0];
      expect(attempt?.kind).toBe("malformed");
      if (attempt?.kind !== "malformed") return;
      const outcome = machine.malformedCall(attempt.call, reading.text);
      outcomes.push(outcome.kind);
      if (outcome.kind === "fail") {
        expect(outcome.error.code).toBe("MODEL_PROTOCOL_ERROR");
        expect(machine.state).toBe("failed");
        break;
      }
      expect(outcome.userMessage).toContain("[TOOL CALL FORMAT ERROR]");
      expect(outcome.userMessage).toContain("incomplete-embedded-react-call");
    }
    expect(outcomes).toEqual(["repair", "repair", "repair", "repair", "fail"]);
  });
});

describe("answers", () => {
  it("shows a JSON final answer object's content", () => {
    expect(read('{"content": "Done.", "responseType": "summary"}').fallback).toEqual({
      kind: "answer",
      record: '{"content": "Done.", "responseType": "summary"}',
      answer: "Done.",
      saveMemory: undefined,
      source: "plain-text-answer",
      structured: true,
    });
  });

  it("drops the first thought paragraph from a plain answer", () => {
    expect(read("Thought: all checked\n\nThe build passes.").fallback).toMatchObject({
      kind: "answer",
      record: "Thought: all checked\n\nThe build passes.",
      answer: "The build passes.",
      structured: false,
    });
    expect(read("Thought: only this").fallback).toMatchObject({ answer: "Thought: only this" });
  });

  it.each<[Record<string, unknown>, string | undefined]>([
    [{ content: "done", message: "other" }, "done"],
    [{ content: 1, answer: "from answer" }, "from answer"],
    [{ text: "from text" }, "from text"],
    [{}, undefined],
  ])("a final-answer call's text is its content, else another name models give it: %j", (args, expected) => {
    expect(finalAnswerContent(args)).toBe(expected);
  });
});

describe("the final-answer gate", () => {
  function gate(
    answers: string[],
    source: "text-final-answer" | "plain-text-answer" = "text-final-answer",
    toolCalls: number[] = [],
  ) {
    const machine = new AgentResponseStateMachine();
    return answers.map((answer, index) => {
      machine.beginModelCall();
      machine.transition("validating");
      machine.transition("finalizing");
      const outcome = checkFinalAnswerProtocol(machine, answer, { source, runToolCalls: toolCalls[index] ?? 0, tools });
      return outcome?.kind === "repair" ? outcome.status.metadata?.reason : (outcome?.kind ?? "shown");
    });
  }

  it("repairs announcement-only answers twice, then shows the third", () => {
    const announce = "Now let me update the router:";
    expect(gate([announce, announce, announce])).toEqual(["intent-only-reply", "intent-only-reply", "shown"]);
    expect(gate([announce, announce, announce], "text-final-answer", [0, 0, 1])).toEqual([
      "intent-only-reply",
      "intent-only-reply",
      "intent-only-reply",
    ]);
  });

  it("repairs tool syntax in an answer until the limit, then fails", () => {
    const syntax = 'Final Answer: Action: run_command\nAction Input: {"command": "ls"}';
    expect(gate(Array(5).fill(syntax))).toEqual([
      "tool-syntax-in-final-answer",
      "tool-syntax-in-final-answer",
      "tool-syntax-in-final-answer",
      "tool-syntax-in-final-answer",
      "fail",
    ]);
  });

  it("names the attempted tool in the markup repair", () => {
    const machine = new AgentResponseStateMachine();
    machine.transition("validating");
    machine.transition("finalizing");
    const outcome = checkFinalAnswerProtocol(machine, "Action: run_command\nAction Input: {}", {
      source: "text-final-answer",
      runToolCalls: 1,
      tools,
    });
    expect(outcome).toMatchObject({
      kind: "repair",
      assistantMessage: "[Unexecuted final-answer tool syntax]\nAction: run_command\nAction Input: {}",
      userMessage: expect.stringContaining("an attempted run_command tool call"),
    });
  });
});

describe("hostile model output", () => {
  // Patterns retried at every unclosed tag took many seconds on these; a linear reading ends far
  // within the test's time limit.
  const toolCalls = "<tool_call>".repeat(65536);
  const thinks = "<think>".repeat(65536);

  it.each([
    ["unclosed tool_call tags kept by removeToolTemplates", () => removeToolTemplates(toolCalls), toolCalls],
    [
      "tool_use tags that never end kept",
      () => removeToolTemplates("a <tool_use ".repeat(65536)),
      "a <tool_use ".repeat(65536).trim(),
    ],
    ["unclosed think tags read as one thought", () => normalizeReasoningBlocks(thinks), `Thought: ${thinks.slice(7)}`],
    [
      "unclosed reasoning tags kept",
      () => normalizeReasoningBlocks("<reasoning>".repeat(65536)),
      "<reasoning>".repeat(65536),
    ],
    ["unclosed tool_call tags read as a message", () => read(toolCalls).cleanedText, toolCalls],
    ["a run of Action: read as no call", () => read("Action:".repeat(65536)).attempts.length, 0],
    ["tool_use tags without an end read as no call", () => read("a <tool_use ".repeat(65536)).attempts.length, 0],
    [
      "tool_use tags before one far end read as no call",
      () => read("`<tool_use`".repeat(40000) + ">").attempts.length,
      0,
    ],
  ])("%s", (_label, run, expected) => {
    expect(run()).toBe(expected);
  });
});
