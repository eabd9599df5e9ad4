import { afterEach, describe, expect, it, vi } from "vitest";
import { provideInlineModel } from "../inline/inlineModel";
import { CREDENTIAL_REFUSAL } from "../inline/inlineAnswer";
import {
  askChatModel,
  findingCode,
  findingPrompt,
  flowPrompt,
  NO_MODEL,
  nodeCode,
  nodePrompt,
  NOT_READY,
  readAnswer,
} from "./codeMapAI";
import { AI_TIME_LIMIT_MS, createCodeMapModel, findingQuestion, flowQuestion, nodeQuestion } from "./codeMapModel";
import { buildCodeMap } from "./graph";
import type { CodeMapIssue, CodeMapNode } from "./types";

afterEach(() => {
  provideInlineModel(null);
  vi.useRealTimers();
});

const SOURCE = [
  'import { useState } from "react";',
  'import { api, useRows } from "./api";',
  "export function Counter() {",
  "  const [count, setCount] = useState(0);",
  "  function reset() {",
  "    setCount(0);",
  "  }",
  "  const rows = useRows();",
  "  return <button onClick={reset}>{count}{rows.length}</button>;",
  "}",
  "export function load() {",
  '  api.get("/api/items").then((rows) => rows);',
  "}",
].join("\n");

const texts = new Map([["/p/src/Counter.jsx", SOURCE]]);
const PATH = "/p/src/Counter.jsx";
const map = buildCodeMap(PATH, SOURCE);
const nodeNamed = (name: string) => map.nodes.find((node) => node.name === name)!;

describe("code map AI requests", () => {
  it.each([
    ["a handler: its lines", "reset", ["  function reset() {", "    setCount(0);", "  }"].join("\n")],
    ["an import: no code", "useRows", ""],
  ])("node code of %s", (_, name, code) => {
    expect(nodeCode(nodeNamed(name), texts, PATH)).toBe(code);
  });

  it("node code stops after 120 lines, and reads an expanded file's own text", () => {
    const long = Array.from({ length: 300 }, (_, index) => `line ${index + 1}`).join("\n");
    const node: CodeMapNode = { id: "function:big:10", kind: "function", name: "big", line: 10, endLine: 290 };
    const code = nodeCode(node, new Map([[PATH, long]]), PATH);
    expect(code.split("\n")).toHaveLength(120);
    expect(code.split("\n").at(-1)).toBe("line 129");
    const other = { ...node, file: "/p/src/other.js", line: 2, endLine: 3 };
    expect(
      nodeCode(
        other,
        new Map([
          [PATH, long],
          ["/p/src/other.js", "a\nb\nc\nd"],
        ]),
        PATH,
      ),
    ).toBe("b\nc");
  });

  it.each([
    {
      name: "reset",
      has: [
        'explain what the handler "reset" inside Counter in Counter.jsx does',
        "Connections: sets count; on event from Counter",
        "Code:\n  function reset() {",
      ],
      not: ["Detail:", "It is imported from"],
    },
    {
      name: "count",
      has: ["Detail: = 0", "Connections: read by Counter; sets from reset"],
      not: [],
    },
    {
      name: "useRows",
      has: [
        'the import "useRows" in Counter.jsx',
        'It is imported from "./api".',
        "Connections: read by Counter; uses from Counter",
      ],
      not: ["Code:"],
    },
  ])("node request for $name", ({ name, has, not }) => {
    const node = nodeNamed(name);
    const prompt = nodePrompt(node, map.nodes, map.edges, nodeCode(node, texts, PATH), PATH);
    for (const text of has) expect(prompt).toContain(text);
    for (const text of not) expect(prompt).not.toContain(text);
    expect(prompt).toMatch(/^In 2 to 4 plain sentences/);
  });

  it("node request: incoming reads, at most 30 connections, code cut at 8,000 characters", () => {
    const node: CodeMapNode = { id: "function:f:1", kind: "function", name: "f", line: 1, endLine: 1 };
    const others = Array.from({ length: 40 }, (_, index): CodeMapNode => ({
      id: `state:s${index}:1`,
      kind: "state",
      name: `s${index}`,
      line: 1,
      endLine: 1,
    }));
    const edges = others.map((other) => ({ from: other.id, to: node.id, kind: "reads" as const, line: 1 }));
    const prompt = nodePrompt(node, [node, ...others], edges, "x".repeat(9000), PATH);
    const connections = /Connections: (.*)/.exec(prompt)![1]!.split("; ");
    expect(connections).toHaveLength(30);
    expect(connections[0]).toBe("reads s0");
    expect(prompt.slice(prompt.indexOf("Code:\n") + 6)).toHaveLength(8000);
    expect(nodePrompt(node, [node], [], "", PATH)).toContain("Connections: none");
  });

  it("flow request: the steps with kinds and details, each node's code under its name and line", () => {
    const counter = nodeNamed("Counter");
    const levels = [[counter.id], [nodeNamed("count").id, nodeNamed("reset").id]];
    const prompt = flowPrompt(levels, map.nodes, texts, PATH);
    expect(prompt).toContain("short numbered list, one line per step");
    expect(prompt).toContain("Step 1: Counter (component)\nStep 2: count (state, = 0), reset (handler)");
    expect(prompt).toContain("// Counter (Counter.jsx:3)\nexport function Counter() {");
    expect(prompt).toContain("// count (Counter.jsx:4)\n  const [count, setCount] = useState(0);");
    expect(prompt).toContain("// reset (Counter.jsx:5)\n  function reset() {");
  });

  it("flow request: each node's code at most 2,500 characters, all at most 12,000", () => {
    const text = Array.from({ length: 100 }, () => "y".repeat(100)).join("\n");
    const nodes = Array.from({ length: 8 }, (_, index): CodeMapNode => ({
      id: `function:f${index}:1`,
      kind: "function",
      name: `f${index}`,
      line: 1,
      endLine: 100,
    }));
    const prompt = flowPrompt([nodes.map((node) => node.id)], nodes, new Map([[PATH, text]]), PATH);
    const blocks = prompt.split(/\n\/\/ f\d \(Counter\.jsx:1\)\n/).slice(1);
    expect(blocks.map((block) => block.length)).toEqual([2500, 2500, 2500, 2500, 2000]);
  });

  it("finding request: the question, the check's texts and the code with its first line", () => {
    const issue = map.issues.find((entry) => entry.category === "async")!;
    const node = map.nodes.find((entry) => entry.id === issue.nodeId);
    const { code, startLine } = findingCode(issue, node, texts, PATH);
    expect(startLine).toBe(node!.line);
    const prompt = findingPrompt(issue, code, startLine, PATH);
    expect(prompt).toContain(`flagged a likely problem in Counter.jsx at line ${issue.line}`);
    expect(prompt).toContain("corrected lines only, as plain text without code fences");
    expect(prompt).toContain("false alarm");
    for (const text of [
      `Problem: ${issue.title}`,
      `What goes wrong: ${issue.detail}`,
      `Suggested direction: ${issue.fix}`,
    ])
      expect(prompt).toContain(text);
    expect(prompt).toContain(`Code (starts at line ${node!.line}):\nexport function load() {`);
  });

  it.each([
    ["line 20 of 100", 20, 20, 5, 35],
    ["line 3: from the first line", 3, 4, 1, 19],
    ["line 95: to the last line", 95, 95, 80, 100],
  ])("finding code without a node, %s", (_, line, endLine, first, last) => {
    const text = Array.from({ length: 100 }, (__, index) => `L${index + 1}`).join("\n");
    const issue = { id: "logic:1:x", line, endLine } as CodeMapIssue;
    const { code, startLine } = findingCode(issue, undefined, new Map([[PATH, text]]), PATH);
    expect(startLine).toBe(first);
    const lines = code.split("\n");
    expect([lines[0], lines.at(-1)]).toEqual([`L${first}`, `L${last}`]);
  });

  it.each([
    ["plain text", "  It counts clicks.  ", "It counts clicks."],
    ["fenced with a language", "```text\nIt counts.\n```", "It counts."],
    ["fenced without a language", "```\nconst a = 1;\n```\n", "const a = 1;"],
    ["only an opening fence", "```js\nconst a = 1;", "const a = 1;"],
    ["a fence inside stays", "Real.\n```\nx\n```\nDone.", "Real.\n```\nx\n```\nDone."],
    ["empty", "  ", ""],
  ])("reads an answer: %s", (_, answer, shown) => {
    expect(readAnswer(answer)).toBe(shown);
  });
});

describe("code map AI call", () => {
  // The inline assistant's own model is never the one asked.
  const lend = (hasModel: boolean, ask = vi.fn(async () => "Answer")) => {
    provideInlineModel({
      ask: async () => "Not the chat model",
      askChat: ask,
      isCredentialPath: (path) => path.endsWith(".env.js"),
      hasModel: async () => hasModel,
      related: async () => [],
      modelChoices: () => [],
      chosenModel: () => "",
      chooseModel: () => {},
    });
    return ask;
  };
  const signal = new AbortController().signal;

  it.each([
    ["no assistant lent yet", null, [PATH], NOT_READY],
    ["no model set up", false, [PATH], NO_MODEL],
    ["a credential file", true, ["/p/.env.js"], CREDENTIAL_REFUSAL],
  ])("refuses plainly with %s", async (_, hasModel, paths, message) => {
    const ask = hasModel === null ? vi.fn() : lend(hasModel);
    await expect(askChatModel("prompt", paths, signal)).rejects.toThrow(message);
    expect(ask).not.toHaveBeenCalled();
  });

  it("asks the chat's model once with the request", async () => {
    const ask = lend(true);
    await expect(askChatModel("prompt", [PATH], signal)).resolves.toBe("Answer");
    expect(ask).toHaveBeenCalledWith("prompt", signal, expect.any(Function));
  });
});

describe("code map pane AI answers", () => {
  const DISK = { readFile: async () => "", fileExists: async () => false, projectPath: () => null, reveal: vi.fn() };
  async function mapped(ask: (prompt: string, paths: readonly string[], signal: AbortSignal) => Promise<string>) {
    const model = createCodeMapModel({ ...DISK, map: async (path, source) => buildCodeMap(path, source), ask });
    model.show(PATH, SOURCE);
    await vi.waitFor(() => expect(model.getState().map).not.toBeNull());
    return model;
  }

  it("keeps an answer under its key, fences removed, and makes one at a time", async () => {
    let answer: (text: string) => void = () => undefined;
    const ask = vi.fn((_prompt: string, _paths: readonly string[], _signal: AbortSignal) => {
      return new Promise<string>((resolve) => (answer = resolve));
    });
    const model = await mapped(ask);
    const id = nodeNamed("reset").id;
    const key = nodeQuestion(model.getState(), id)!.key;
    expect(key).toBe(`node:${id}:${"  function reset() {\n    setCount(0);\n  }".length}`);
    const first = model.explainNode(id);
    expect(model.getState().answering).toBe(key);
    void model.reviewIssue(model.getState().map!.issues[0]!.id);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask.mock.calls[0]![0]).toContain('"reset"');
    answer("```\nIt resets the count.\n```");
    await first;
    expect(model.getState()).toMatchObject({ answering: null, answers: { [key]: "It resets the count." } });
  });

  it("keeps a failure as the answer and in the status line; the map stays", async () => {
    const model = await mapped(async () => {
      throw new Error(NO_MODEL);
    });
    const issue = model.getState().map!.issues[0]!;
    await model.reviewIssue(issue.id);
    const key = findingQuestion(model.getState(), issue.id)!.key;
    expect(key).toMatch(/^fix:/);
    expect(model.getState().answers[key]).toBe(`Could not explain: ${NO_MODEL}`);
    expect(model.getState().status).toBe(`Could not explain: ${NO_MODEL}`);
    expect(model.getState().map).not.toBeNull();
  });

  it("explains a traced flow under the key of its first node", async () => {
    const ask = vi.fn(
      async (_prompt: string, _paths: readonly string[], _signal: AbortSignal) => "1. Counter renders.",
    );
    const model = await mapped(ask);
    const id = nodeNamed("Counter").id;
    model.startTrace(id);
    await model.explainFlow();
    expect(flowQuestion(model.getState())!.key).toBe(`trace:${id}`);
    expect(model.getState().answers[`trace:${id}`]).toBe("1. Counter renders.");
    expect(ask.mock.calls[0]![1]).toEqual([PATH]);
  });

  it("gives up on a model that never answers, and a new file drops the answer on its way", async () => {
    vi.useFakeTimers();
    const model = createCodeMapModel({
      ...DISK,
      map: async (path, source) => buildCodeMap(path, source),
      // A client that never answers and does not heed the signal.
      ask: () => new Promise<string>(() => undefined),
    });
    model.show(PATH, SOURCE);
    await vi.advanceTimersByTimeAsync(0);
    const id = nodeNamed("reset").id;
    const waiting = model.explainNode(id);
    await vi.advanceTimersByTimeAsync(AI_TIME_LIMIT_MS);
    await waiting;
    const key = nodeQuestion(model.getState(), id)!.key;
    expect(model.getState().answers[key]).toBe("Could not explain: The model did not answer within 3 minutes.");

    const again = model.explainNode(nodeNamed("Counter").id);
    model.show("/p/src/Other.jsx", SOURCE);
    await again;
    expect(model.getState()).toMatchObject({ answering: null, answers: {} });
  });
});
