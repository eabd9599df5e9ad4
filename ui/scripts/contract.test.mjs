// @vitest-environment node
// The generator's mapping of native shapes to TypeScript, on a small manifest.
import { describe, expect, it } from "vitest";
import { generate, typeOf } from "./contract.mjs";

describe("contract generator", () => {
  it.each([
    [{ type: "optional", of: { type: "string" } }, "string | null"],
    [{ type: "array", of: { type: "optional", of: { type: "record", name: "FileMeta" } } }, "(FileMeta | null)[]"],
    [
      {
        type: "array",
        of: {
          type: "tuple",
          of: [
            { type: "integer", name: "u64" },
            { type: "integer", name: "u64" },
          ],
        },
      },
      "[number, number][]",
    ],
    [
      {
        type: "array",
        of: {
          type: "union",
          of: [
            { type: "record", name: "FolderMeta" },
            { type: "record", name: "FileMeta" },
          ],
        },
      },
      "(FolderMeta | FileMeta)[]",
    ],
    [{ type: "map", of: { type: "string" } }, "Record<string, string>"],
    [{ type: "any" }, "unknown"],
    [{ type: "null" }, "null"],
  ])("writes %j as %s", (shape, expected) => {
    expect(typeOf(shape)).toBe(expected);
  });

  it("refuses a shape or record name it cannot write", () => {
    expect(() => typeOf({ type: "set", of: { type: "string" } })).toThrow(/unknown shape/);
    expect(() => typeOf({ type: "record", name: "not-a-name" })).toThrow(/not a TypeScript name/);
  });

  it("lets optional fields of sent records and defaulted records be left out, never those of answers", () => {
    const optionalText = { type: "optional", of: { type: "string" } };
    const text = generate({
      commands: [
        {
          name: "replace",
          async: true,
          args: [
            { key: "target", type: { type: "record", name: "Target" } },
            { key: "options", type: { type: "record", name: "Options" } },
            { key: "limit", type: { type: "optional", of: { type: "integer", name: "u32" } } },
          ],
          result: { type: "record", name: "Outcome" },
        },
        { name: "stop", async: false, args: [], result: { type: "null" } },
      ],
      events: [{ name: "replace-done", payload: { type: "record", name: "Outcome" } }],
      records: {
        Options: { fieldsDefault: true, fields: [{ key: "wholeWord", type: { type: "boolean" } }] },
        Outcome: { fieldsDefault: false, fields: [{ key: "undoId", type: optionalText }] },
        Target: { fieldsDefault: false, fields: [{ key: "spots", type: optionalText }] },
      },
    });
    expect(text).toContain("export interface Options {\n  wholeWord?: boolean;\n}");
    expect(text).toContain("export interface Outcome {\n  undoId: string | null;\n}");
    expect(text).toContain("export interface Target {\n  spots?: string | null;\n}");
    expect(text).toContain("      limit?: number | null; // u32\n");
    expect(text).toContain("  stop: {\n    async: false;\n    args: Record<never, never>;\n    result: null;\n  };");
    expect(text).toContain('  "replace-done": Outcome;');
    expect(text.startsWith("// generated, do not edit")).toBe(true);
  });
});
