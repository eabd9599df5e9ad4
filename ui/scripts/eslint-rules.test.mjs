// @vitest-environment node
// The house rule ESLint keeps: only src/invoke/ (and the harnesses standing in
// for the shell in src/testing/) touches the shell's bridge.
import { ESLint } from "eslint";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const uiFolder = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const eslint = new ESLint({ cwd: uiFolder });

async function bridgeProblems(file, code) {
  const [result] = await eslint.lintText(code, { filePath: path.join(uiFolder, file) });
  return result.messages.filter((message) => ["no-restricted-imports", "no-restricted-syntax"].includes(message.ruleId))
    .length;
}

describe("the bridge rule", () => {
  it.each([
    ["src/shell/Page.tsx", 'import { findCallEntry } from "../invoke/bridge";\nexport const f = findCallEntry;\n', 1],
    ["src/shell/Page.tsx", "export const f = () => window.__TOVRANE_IPC__;\n", 1],
    ["src/shell/Page.tsx", 'export const f = () => (window as never)["__TOVRANE_EVENTS__"];\n', 1],
    ["src/shell/Page.tsx", 'import { invoke } from "../invoke";\nexport const f = invoke;\n', 0],
    ["src/invoke/core.ts", 'import { findCallEntry } from "./bridge";\nexport const f = findCallEntry;\n', 0],
    [
      "src/testing/fakeShell.ts",
      'import { findCallEntry } from "../invoke/bridge";\nexport const f = findCallEntry;\n',
      0,
    ],
  ])(
    "in %s, %j has %i problem(s)",
    async (file, code, expected) => {
      expect(await bridgeProblems(file, code)).toBe(expected);
    },
    60_000,
  ); // the first lint loads the TypeScript parser, which takes seconds on a busy machine
});
