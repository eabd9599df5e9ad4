import { describe, expect, it } from "vitest";
import { buildCodeMap } from "./graph";
import { analyseSource } from "./outline";
import { isCodeMapFile } from "./types";

const nodeNamed = (result: ReturnType<typeof buildCodeMap>, name: string) =>
  result.nodes.find((node) => node.name === name);
const edgesOf = (result: ReturnType<typeof buildCodeMap>) =>
  result.edges.map((edge) => `${edge.from} -${edge.kind}${edge.label ? `(${edge.label})` : ""}-> ${edge.to}`);

describe("code map graph", () => {
  it("maps a wrapped exported component to one node with its wrapper and export", () => {
    const result = buildCodeMap(
      "Button.tsx",
      `import { memo, forwardRef } from "react";\nexport const Button = memo(forwardRef((props, ref) => <button ref={ref} />));\n`,
    );
    const components = result.nodes.filter((node) => node.kind === "component");
    expect(components).toEqual([expect.objectContaining({ name: "Button", detail: "memo", exported: "Button" })]);
  });

  it("maps state, its setter in a click handler and the read", () => {
    const result = buildCodeMap(
      "Counter.tsx",
      [
        `import { useState } from "react";`,
        `export function Counter() {`,
        `  const [count, setCount] = useState(0);`,
        `  return <button onClick={() => setCount(count + 1)}>{count}</button>;`,
        `}`,
      ].join("\n"),
    );
    expect(nodeNamed(result, "count")).toMatchObject({ kind: "state", detail: "= 0", id: "state:count:3" });
    expect(edgesOf(result)).toEqual(
      expect.arrayContaining([
        "component:Counter:2 -sets(onClick)-> state:count:3",
        "state:count:3 -reads-> component:Counter:2",
      ]),
    );
  });

  it("describes effects by their dependency lists, and API calls by method and URL", () => {
    const result = buildCodeMap(
      "List.tsx",
      [
        `import { useEffect } from "react";`,
        `import { http } from "./http";`,
        `import { Plus } from "lucide-react";`,
        `export function List() {`,
        `  useEffect(() => { fetch("/api/items"); }, []);`,
        `  useEffect(() => { http.post("/api/items", {}); });`,
        `  return <div><Plus /></div>;`,
        `}`,
      ].join("\n"),
    );
    expect(result.nodes.filter((node) => node.kind === "effect").map((node) => node.detail)).toEqual([
      "deps: mount only",
      "deps: every render",
    ]);
    expect(result.nodes.filter((node) => node.kind === "api").map((node) => node.name)).toEqual([
      "GET /api/items",
      "POST /api/items",
    ]);
    expect(nodeNamed(result, "Plus")).toBeUndefined();
    // The client object of an API call is no node of its own.
    expect(nodeNamed(result, "http")).toBeUndefined();
  });

  it("caps the map at 1,500 nodes and marks it truncated", () => {
    const source = Array.from({ length: 2000 }, (_, index) => `function f${index}() { return ${index}; }`).join("\n");
    const result = buildCodeMap("many.ts", source);
    expect(result.nodes).toHaveLength(1500);
    expect(result.truncated).toBe(true);
  });

  it("links renders, calls, imported hooks and methods across a small app", () => {
    const result = buildCodeMap(
      "App.jsx",
      [
        `import { useStore } from "./store";`,
        `import Header from "./Header";`,
        `class Api { load() { return this.parse(); } parse() { return 1; } }`,
        `const api = new Api();`,
        `function App({ title, onClose }) {`,
        `  const { items } = useStore();`,
        `  function refresh() { api.load(); }`,
        `  return <main><Header title={title} onClick={refresh} />{items.length}</main>;`,
        `}`,
        `export default App;`,
      ].join("\n"),
    );
    expect(nodeNamed(result, "App")).toMatchObject({ kind: "component", exported: "default" });
    expect(nodeNamed(result, "onClose")).toMatchObject({ kind: "prop", detail: "callback prop" });
    expect(edgesOf(result)).toEqual(
      expect.arrayContaining([
        "component:App:5 -renders-> ext:Header",
        "component:App:5 -uses-> ext:useStore",
        "component:App:5 -handles(<Header onClick>)-> handler:refresh:7",
        "handler:refresh:7 -calls-> method:load:3",
        "method:load:3 -calls-> method:parse:3",
        "prop:App.title -reads-> component:App:5",
        "ext:useStore -reads-> component:App:5",
      ]),
    );
  });
});

describe("outline and syntax markers", () => {
  it("nests symbols and stops at 1,000", () => {
    const { symbols } = analyseSource(
      "a.ts",
      "class A { run() { const x = 1; } }\ninterface B { y: number }",
      "typescript",
    );
    expect(symbols.map((symbol) => [symbol.name, symbol.kind])).toEqual([
      ["A", "class"],
      ["B", "interface"],
    ]);
    expect(symbols[0]!.children![0]).toMatchObject({
      name: "run",
      kind: "method",
      path: ["A", "run"],
      parentIds: ["A:1:1"],
    });
    const many = Array.from({ length: 1200 }, (_, index) => `function f${index}() {}`).join("\n");
    const count = (list: { children?: unknown[] }[]): number =>
      list.reduce((sum, symbol) => sum + 1 + count((symbol.children as { children?: unknown[] }[]) ?? []), 0);
    expect(count(analyseSource(undefined, many, "typescript").symbols)).toBe(1000);
  });

  it("reports the parser's syntax errors as markers", () => {
    const { markers } = analyseSource("a.js", "const = 1;", "javascript");
    expect(markers[0]).toMatchObject({
      severity: 8,
      source: "TypeScript syntax",
      startLineNumber: 1,
      endLineNumber: 1,
    });
    expect(markers[0]!.endColumn).toBeGreaterThan(markers[0]!.startColumn);
  });
});

describe("code map eligibility", () => {
  it.each([
    ["a.ts", true],
    ["a.tsx", true],
    ["a.mjs", true],
    ["a.cts", true],
    ["a.d.ts", false],
    ["a.json", false],
    ["a.mtsx", false],
  ])("%s", (path, eligible) => expect(isCodeMapFile(path)).toBe(eligible));
});
