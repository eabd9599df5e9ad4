import { describe, expect, it } from "vitest";

import { collectRelatedCode, importedModules, outlineOf } from "./relatedCode";

const SOURCE = `import { x } from "./util";
export async function load(path: string): Promise<string> {
  if (path) {
    return read(path);
  }
}
export const handler = async (event: Event, context: unknown): Promise<void> => { work(event) };
const small = 1;
class Store {
  private cache = new Map();
  async get(key: string): Promise<string> {
    return this.cache.get(key);
  }
}
export function wrapped(
  first: string,
  second: number,
) {
}
`;

describe("outline", () => {
  it("keeps declarations, shortens long bindings and joins wrapped parameter lists", () => {
    expect(outlineOf(SOURCE).split("\n")).toEqual([
      "export async function load(path: string): Promise<string>",
      "export const handler = async (event: Event, context: unknown): Promise<void> => …",
      "const small = 1;",
      "class Store",
      "  async get(key: string): Promise<string>",
      "export function wrapped(first: string, second: number)",
    ]);
  });

  it("stops at the character limit", () => {
    const text = Array.from({ length: 100 }, (_, index) => `function f${index}() {}`).join("\n");
    expect(outlineOf(text, 50).length).toBeLessThanOrEqual(50);
  });
});

describe("imports and collection", () => {
  it("resolves relative JavaScript and Python imports, skipping assets", () => {
    const text = `import a from "./a";\nimport "./style.css";\nconst b = require('../lib/b.js');\nconst c = import("./c");\nimport x from "react";\nfrom ..pkg.mod import y\nfrom . import z\n`;
    expect(importedModules(text, "/p/src/main.ts").sort()).toEqual([
      "/p/lib/b",
      "/p/pkg/mod",
      "/p/src",
      "/p/src/a",
      "/p/src/c",
    ]);
  });

  it("ranks imported open files, then cached outlines, then same-language files, within the budget", () => {
    const current = { path: "/p/main.ts", language: "typescript", text: 'import { u } from "./util";' };
    const open = [
      { path: "/p/other.ts", language: "typescript", text: "function other() {}" },
      { path: "/p/util.ts", language: "typescript", text: "export function u() {}" },
      { path: "/p/notes.py", language: "python", text: "def n(): pass" },
      { path: "/p/.env.ts", language: "typescript", text: "const secret = 1;" },
    ];
    const cached = [{ path: "/p/cached.ts", outline: "function cached()" }];
    const entries = collectRelatedCode(current, open, cached, (path) => path.includes(".env"));
    expect(entries.map((entry) => entry.path)).toEqual(["/p/util.ts", "/p/cached.ts", "/p/other.ts"]);
    expect(entries[0]!.outline).toBe("export function u() {}");
  });
});
