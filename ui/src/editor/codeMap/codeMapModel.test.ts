import { afterEach, describe, expect, it, vi } from "vitest";
import { createCodeMapModel, fitView, highlighted, REMAP_DELAY_MS } from "./codeMapModel";
import { buildCodeMap } from "./graph";
import { traceLevels } from "./graphOps";
import { layoutMap } from "./layout";
import type { CodeMapEdge, CodeMapNode } from "./types";

afterEach(() => vi.useRealTimers());

const DISK = { readFile: async () => "", fileExists: async () => false, projectPath: () => null };

const SOURCE = [
  'import { useState } from "react";',
  "export function Counter() {",
  "  const [count, setCount] = useState(0);",
  "  if (count === NaN) return null;",
  "  return <button onClick={() => setCount(count + 1)}>{count}</button>;",
  "}",
].join("\n");

describe("code map pane model", () => {
  it("maps a new file at once and later text after a pause, keeping the selection", async () => {
    vi.useFakeTimers();
    const map = vi.fn(async (path: string, source: string) => buildCodeMap(path, source));
    const model = createCodeMapModel({ ...DISK, map, reveal: vi.fn() });
    model.show("a.tsx", SOURCE);
    expect(model.getState().pending).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    model.select("state:count:3");
    model.show("a.tsx", `\n${SOURCE}`);
    model.show("a.tsx", `\n\n${SOURCE}`);
    await vi.advanceTimersByTimeAsync(REMAP_DELAY_MS);
    expect(map).toHaveBeenCalledTimes(2);
    // The same state moved two lines down: still selected.
    expect(model.getState().selected).toBe("state:count:5");
  });

  it("shows a mapping failure in place of the map, and the next map clears it", async () => {
    let failure: string | null = "The code map worker stopped.";
    const model = createCodeMapModel({
      ...DISK,
      map: async (path, source) => {
        if (failure) throw new Error(failure);
        return buildCodeMap(path, source);
      },
      reveal: vi.fn(),
    });
    model.show("a.tsx", SOURCE);
    await vi.waitFor(() => expect(model.getState().error).toBe("The code map worker stopped."));
    failure = null;
    model.show("b.tsx", SOURCE);
    await vi.waitFor(() => expect(model.getState().map).not.toBeNull());
    expect(model.getState().error).toBeNull();
  });

  it("highlights findings in problems mode, a search's matches, and moves the editor to a line", async () => {
    const reveal = vi.fn();
    const model = createCodeMapModel({ ...DISK, map: async (path, source) => buildCodeMap(path, source), reveal });
    model.show("a.tsx", SOURCE);
    await vi.waitFor(() => expect(model.getState().map).not.toBeNull());
    model.toggleProblems();
    expect([...highlighted(model.getState())!]).toEqual(["component:Counter:2"]);
    model.toggleProblems();
    model.setSearch("count");
    expect(model.firstMatch()).toBe("component:Counter:2");
    model.reveal(3);
    expect(reveal).toHaveBeenCalledWith("a.tsx", 3);
  });
});

const node = (id: string, line = 1): CodeMapNode => ({ id, kind: "function", name: id, line, endLine: line });
const edge = (from: string, to: string): CodeMapEdge => ({ from, to, kind: "calls", line: 1 });

describe("layout and walks", () => {
  it("cuts a column of 30 into columns of 12, 12 and 6", () => {
    const leaves = Array.from({ length: 30 }, (_, index) => node(`leaf${index}`, index + 2));
    const layout = layoutMap(
      [node("root"), ...leaves],
      leaves.map((leaf) => edge("root", leaf.id)),
    );
    const columns = new Map<number, number>();
    for (const box of layout.boxes.values())
      if (box.node.id !== "root") columns.set(box.x, (columns.get(box.x) ?? 0) + 1);
    expect([...columns.values()]).toEqual([12, 12, 6]);
  });

  it("lays out a cycle with its back edge left out of the columns", () => {
    const layout = layoutMap(
      [node("a", 1), node("b", 2), node("c", 3)],
      [edge("a", "b"), edge("b", "c"), edge("c", "a")],
    );
    expect(["a", "b", "c"].map((id) => layout.boxes.get(id)!.x)).toEqual([0, 280, 560]);
  });

  it("trace levels follow outgoing edges, each node once", () => {
    const nodes = ["a", "b", "c", "d"].map((id) => node(id));
    expect(traceLevels(nodes, [edge("a", "b"), edge("a", "c"), edge("b", "d"), edge("c", "d")], "a")).toEqual([
      ["a"],
      ["b", "c"],
      ["d"],
    ]);
  });

  it("fit keeps the scale between a quarter and one", () => {
    expect(fitView({ width: 100, height: 100 }, 1000, 800).k).toBe(1);
    expect(fitView({ width: 10000, height: 100 }, 500, 400).k).toBe(0.25);
  });
});

describe("expanding imports", () => {
  const files: Record<string, string> = {
    "/p/src/App.tsx": [
      'import { Button } from "./Button";',
      'import { Link } from "react-router";',
      "export function App() {",
      "  return <div><Button /><Link /></div>;",
      "}",
    ].join("\n"),
    "/p/src/Button.tsx": "export function Button() {\n  return <button />;\n}\n",
  };
  const disk = {
    readFile: async (path: string) => files[path] ?? "",
    fileExists: async (path: string) => path in files,
    projectPath: () => "/p",
  };

  it("puts the imported component's own box in place of the import, and a package gets its message", async () => {
    const model = createCodeMapModel({
      ...disk,
      map: async (path, source) => buildCodeMap(path, source),
      reveal: vi.fn(),
    });
    model.show("/p/src/App.tsx", files["/p/src/App.tsx"]!);
    await vi.waitFor(() => expect(model.getState().map).not.toBeNull());
    expect(model.canExpand()).toBe(true);
    await model.expand("ext:Link");
    expect(model.getState().status).toBe('"react-router" is a package, not a file in this project.');
    await model.expand();
    const state = model.getState();
    expect(state.expanded.map((file) => file.path)).toEqual(["/p/src/Button.tsx"]);
    const button = state.map!.nodes.find((node) => node.name === "Button")!;
    expect(button).toMatchObject({
      id: "/p/src/Button.tsx#component:Button:1",
      kind: "component",
      fileLabel: "Button.tsx",
    });
    expect(state.map!.edges).toContainEqual(
      expect.objectContaining({ from: "component:App:3", to: button.id, kind: "renders" }),
    );
    expect(state.map!.nodes.some((node) => node.id === "ext:Button")).toBe(false);
    model.removeFile("/p/src/Button.tsx");
    expect(model.getState().map!.nodes.some((node) => node.id === "ext:Button")).toBe(true);
  });

  it("links a second file's import of a file already on the map, in the same expansion", async () => {
    const tree: Record<string, string> = {
      "/p/src/App.tsx": [
        'import { Button } from "./Button";',
        'import { Icon } from "./Icon";',
        "export function App() {",
        "  return <div><Button /><Icon /></div>;",
        "}",
      ].join("\n"),
      "/p/src/Button.tsx": [
        'import { Icon } from "./Icon";',
        "export function Button() {",
        "  return <button><Icon /></button>;",
        "}",
      ].join("\n"),
      "/p/src/Icon.tsx": "export function Icon() {\n  return <i />;\n}\n",
    };
    const model = createCodeMapModel({
      readFile: async (path: string) => tree[path] ?? "",
      fileExists: async (path: string) => path in tree,
      projectPath: () => "/p",
      map: async (path, source) => buildCodeMap(path, source),
      reveal: vi.fn(),
    });
    model.show("/p/src/App.tsx", tree["/p/src/App.tsx"]!);
    await vi.waitFor(() => expect(model.getState().map).not.toBeNull());
    await model.expand("ext:Button");
    await model.expand("ext:Icon");
    const { map } = model.getState();
    const icon = "/p/src/Icon.tsx#component:Icon:1";
    expect(map!.nodes.filter((node) => node.name === "Icon").map((node) => node.id)).toEqual([icon]);
    expect(map!.edges).toContainEqual(
      expect.objectContaining({ from: "/p/src/Button.tsx#component:Button:2", to: icon, kind: "renders" }),
    );
  });
});
