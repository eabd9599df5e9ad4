import { describe, expect, it } from "vitest";
import { applyAnswer, buildInlinePrompt, readAnswer, type InlineRequest } from "./inlineAnswer";

const FILE = "function a() {\n  one();\n  two();\n}\n";
const at = (text: string, marker: string) => text.indexOf(marker);
const request = (over: Partial<InlineRequest> = {}): InlineRequest => ({
  path: "/p/a.ts",
  language: "typescript",
  text: FILE,
  selection: null,
  cursor: at(FILE, "two"),
  request: "log it",
  ...over,
});

describe("inline answers", () => {
  it.each([
    [
      "insert at the cursor, indented like the cursor's place",
      request(),
      "<<INSERT_AT_CURSOR>>\nlog();\nmore();\n",
      "function a() {\n  one();\n  log();\n  more();two();\n}\n",
    ],
    [
      "a fence before the header still applies it",
      request(),
      "```ts\n<<REPLACE_LINES 2-3>>\nthree();\n```\n",
      "function a() {\n  three();\n}\n",
    ],
    [
      "a line range ending before its start is the start line alone",
      request(),
      "<<REPLACE_LINES 3 - 1>>\nx();",
      "function a() {\n  one();\n  x();\n}\n",
    ],
    [
      "copied line numbers are removed",
      request(),
      "<<REPLACE_LINES 2-2>>\n2|   uno();\n3|   dos();",
      "function a() {\n  uno();\n  dos();\n  two();\n}\n",
    ],
    // The file's final line break stays.
    ["the whole file", request(), "<think>hm</think>\n<<REPLACE_FILE>>\nnew();\n", "new();\n"],
    [
      "over the selection; a deletion empties it",
      request({ selection: { start: at(FILE, "  one"), end: at(FILE, "  two") } }),
      "<<DELETE_SELECTION>>",
      "function a() {\n  two();\n}\n",
    ],
    [
      "CRLF files keep CRLF",
      request({ text: "a\r\nb\r\n", cursor: 0 }),
      "<<REPLACE_LINES 2-2>>\nB\nC",
      "a\r\nB\r\nC\r\n",
    ],
  ])("%s", (_name, input, answer, expected) => {
    expect(applyAnswer(input, readAnswer(answer))?.text).toBe(expected);
  });

  it("ignores a whole-file header above the size limit and gives nothing for an empty answer", () => {
    const big = `${"x".repeat(80_001)}\nend\n`;
    const proposal = applyAnswer(request({ text: big, cursor: big.length }), readAnswer("<<REPLACE_FILE>>\nadded\n"));
    expect(proposal?.text).toBe(`${big}added\n`);
    expect(applyAnswer(request(), readAnswer("<<INSERT_AT_CURSOR>>\n```\n```"))).toBeNull();
  });

  it("numbers the file and marks the cursor", () => {
    const prompt = buildInlinePrompt(request());
    expect(prompt).toContain(
      "File: /p/a.ts\nLanguage: typescript\n\nCode context:\n1| function a() {\n2|   one();\n3|   <<CURSOR>>two();",
    );
    expect(prompt).toContain("my cursor is at <<CURSOR>> on line 3.");
    expect(prompt).toContain("Request: log it");
    const related = [
      { path: "/p/b.ts", content: "export const b = 1;" },
      { path: "/p/c.ts", content: "export const c = 2;" },
    ];
    expect(buildInlinePrompt(request(), related)).toContain(
      "4| }\n5| \n\n[RELEVANT PROJECT FILES FOUND VIA RAG INDEX]:\n--- /p/b.ts ---\n```\nexport const b = 1;\n```\n\n" +
        "--- /p/c.ts ---\n```\nexport const c = 2;\n```\n\nThe file is shown",
    );
    expect(buildInlinePrompt(request({ selection: { start: 0, end: 5 } }))).toContain(
      "I have selected the following code:\n```\nfunct\n```",
    );
  });
});
