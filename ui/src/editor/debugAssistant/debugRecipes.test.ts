import { describe, expect, it } from "vitest";
import { analyse, NO_RECIPE, parseError, type RecipeDoors } from "./debugRecipes";

// A stand-in parser score: each unmatched brace counts as one "expected" diagnostic.
function braceScore(text: string) {
  let depth = 0;
  let unmatched = 0;
  for (const char of text) {
    if (char === "{") depth += 1;
    else if (char === "}") {
      if (depth === 0) unmatched += 1;
      else depth -= 1;
    }
  }
  const missing = depth + unmatched;
  return { score: 3 * missing, missing };
}

function doorsOf(files: Record<string, string>): RecipeDoors {
  return {
    exists: async (path) => path in files,
    readText: async (path) => {
      if (!(path in files)) throw new Error(`No such file: ${path}`);
      return files[path]!;
    },
    topFolders: async () => ["/p/web"],
    score: async (_path, text) => braceScore(text),
  };
}

describe("the debug assistant's recipes", () => {
  it.each([
    [
      "a trailing comma in JSON",
      { "/p/a.json": '{\n  "a": 1,\n}\n' },
      "a.json:2:9 - error: Expected comma or closing brace",
      { recipeId: "json-parse-repair", confidence: 0.88, modifiedContent: '{\n  "a": 1\n}\n' },
    ],
    [
      "a missing comma between JSON entries",
      { "/p/b.json": '{\n  "a": 1\n  "b": 2\n}\n' },
      "b.json:3:3 parse error",
      { recipeId: "json-parse-repair", confidence: 0.88, modifiedContent: '{\n  "a": 1,\n  "b": 2\n}\n' },
    ],
    [
      "an if header without its brace",
      { "/p/src/c.ts": "function f(x: number) {\n  if (x > 1)\n    return 2;\n  }\n  return 1;\n}\n" },
      "src/c.ts:3:5 - error TS1005: '{' expected.",
      { title: "Insert missing opening brace", confidence: 0.9, summary: "Insert { at line 2." },
    ],
    [
      "a misspelt import",
      {
        "/p/src/app.ts": 'import * as names from "./names";\nconsole.log(names.usrName);\n',
        "/p/src/names.ts": 'export const userName = "x";\nexport function other() {}\n',
      },
      "src/app.ts:2:19 - error TS2339: Property 'usrName' does not exist on type 'typeof import(\"src/names\")'.",
      {
        recipeId: "ts-named-export-mismatch",
        modifiedContent: 'import * as names from "./names";\nconsole.log(names.userName);\n',
      },
    ],
    [
      "a doubled closing tag",
      { "/p/src/v.tsx": "const v = (\n  <div>\n    <p>hi</p>\n  </div>\n  </div>\n);\n" },
      "src/v.tsx:5:3 - error: Expected corresponding JSX closing tag for 'p'",
      { recipeId: "jsx-extra-closing-tag", summary: "Remove </div> at line 4." },
    ],
    [
      "a missing closing brace before else",
      { "/p/d.ts": "if (a) {\n  b();\nelse {\n  c();\n}\n" },
      "d.ts:3:1 - error TS1005: '}' expected.",
      { title: "Insert missing closing brace", modifiedContent: "if (a) {\n  b();\n}\nelse {\n  c();\n}\n" },
    ],
  ])("%s", async (_name, files, errorText, expected) => {
    expect(await analyse({ errorText }, "/p", doorsOf(files))).toMatchObject(expected);
  });

  it("finds nothing in text it does not recognise", async () => {
    expect(await analyse({ errorText: "Something went wrong" }, "/p", doorsOf({}))).toBeNull();
    expect(NO_RECIPE).toMatch(/^No deterministic recipe/);
  });

  it("reads places, symbols and brace codes from the error text, ignoring case", () => {
    expect(parseError("at src/x.ts:12:4 ts1005: '{' EXPECTED")).toMatchObject({
      failingFile: "src/x.ts",
      failingLine: 12,
      failingColumn: 4,
      expectsOpeningBrace: true,
      expectsClosingBrace: false,
    });
    expect(parseError("TS1128: Declaration or statement expected").looksLikeDeclarationStatementCascade).toBe(true);
  });
});
