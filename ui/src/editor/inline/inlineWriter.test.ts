import { describe, expect, it } from "vitest";
import { applyAnswer, buildFollowUpPrompt, readAnswer, type InlineRequest } from "./inlineAnswer";
import { createInlineWriter, NO_CHANGES } from "./inlineWriter";

const FILE = "function a() {\n  one();\n  two();\n}\n";

function setUp(over: Partial<InlineRequest> = {}) {
  let text = over.text ?? FILE;
  const edits: string[] = [];
  const input: InlineRequest = {
    path: "/p/a.ts",
    language: "typescript",
    text,
    selection: null,
    cursor: text.indexOf("two"),
    request: "log it",
    ...over,
  };
  const writer = createInlineWriter(input, {
    text: () => text,
    replace(start, end, code) {
      edits.push(
        start === end ? `insert ${JSON.stringify(code)}` : `replace ${end - start} with ${JSON.stringify(code)}`,
      );
      text = text.slice(0, start) + code + text.slice(end);
    },
  });
  return { writer, edits, text: () => text, input };
}

/** Feeds the answer in pieces and answers the buffer after each. */
function stream(writer: ReturnType<typeof setUp>, pieces: string[]): string[] {
  return pieces.map((piece) => {
    writer.writer.chunk(piece);
    return writer.text();
  });
}

describe("the streaming writer", () => {
  it.each([
    [
      "shows nothing while the header is on its way, then appends only the new tail",
      {},
      ["<<INSERT_", "AT_CURSOR>>", "\nlog();", "\nmore();\n"],
      [FILE, FILE, FILE.replace("two", "log();two"), FILE.replace("two", "log();\n  more();two")],
      ['insert "log();"', 'insert "\\n  more();"'],
    ],
    [
      "a fenced header moves the region to whole lines before any code",
      {},
      ["```ts\n<<REPLACE_LI", "NES 2-3>>\n  three();\n", "```"],
      [FILE, "function a() {\n  three();\n}\n", "function a() {\n  three();\n}\n"],
      ['replace 15 with "three();"'],
    ],
    [
      "a deletion on its way shows nothing over the selection",
      { selection: { start: FILE.indexOf("  one"), end: FILE.indexOf("  two") } },
      ["<<DELETE_", "SELECTION>>"],
      [FILE, FILE],
      [],
    ],
    [
      "a line starting a closing fence waits; thinking shows nothing",
      {},
      ["<think>plan", "</think>\nlog();\n`", "``\n"],
      [FILE, FILE.replace("two", "log();two"), FILE.replace("two", "log();two")],
      ['insert "log();"'],
    ],
  ])("%s", (_name, over, pieces, buffers, edits) => {
    const writer = setUp(over);
    expect(stream(writer, pieces)).toEqual(buffers);
    expect(writer.edits).toEqual(edits);
    expect(writer.writer.state().phase).toBe("writing");
  });

  it("finishes into review; closing puts the first text back and answers the result for one edit", () => {
    const writer = setUp({ text: "a\r\n  b\r\n", cursor: 5 });
    stream(writer, ["<<INSERT_AT_CURSOR>>\nx\n", "y"]);
    expect(writer.writer.finish()).toBe(true);
    expect(writer.text()).toBe("a\r\n  x\r\n  yb\r\n");
    expect(writer.writer.state().phase).toBe("review");
    // Chunks after writing ended are ignored.
    writer.writer.chunk("late");
    expect(writer.text()).toBe("a\r\n  x\r\n  yb\r\n");
    expect(writer.writer.close()).toEqual({ start: 5, initial: "", result: "x\r\n  y" });
    expect(writer.text()).toBe("a\r\n  b\r\n");
  });

  it("rejects an empty first answer; an empty follow-up keeps the result and says why", () => {
    const first = setUp();
    stream(first, ["<<INSERT_AT_CURSOR>>\n"]);
    expect(first.writer.finish()).toBe(false);
    expect(first.writer.state()).toMatchObject({ phase: "closed", cancelled: true });
    expect(first.text()).toBe(FILE);

    const second = setUp();
    second.writer.finish("<<REPLACE_LINES 2-2>>\nuno();");
    second.writer.followUp();
    expect(second.writer.state()).toMatchObject({ phase: "writing", followUps: 1, streamed: "" });
    stream(second, ["UNO", "();"]);
    expect(second.text()).toBe("function a() {\n  UNO();\n  two();\n}\n");
    second.writer.followUp();
    expect(second.writer.finish("", "The model is busy.")).toBe(false);
    expect(second.writer.state()).toMatchObject({ phase: "review", message: "The model is busy." });
    expect(second.text()).toBe("function a() {\n  UNO();\n  two();\n}\n");
    second.writer.followUp();
    second.writer.finish("");
    expect(second.writer.state().message).toBe(NO_CHANGES);
    second.writer.cancel();
    expect(second.text()).toBe(FILE);
  });
});

describe("a streamed answer, however it is split", () => {
  const SMALL = "a\nold\nc\n";
  const SCALE = "x = 0\nSCALE = 1\ny = 2\n";
  // [what, file, cursor, answer]
  const CASES: [string, string, number, string][] = [
    ["an opening fence before the header", SMALL, 0, "```\n<<REPLACE_LINES 2-2>>\nnew\n```\n"],
    ["a fence with a language tag", SMALL, 0, "```python\n<<REPLACE_LINES 2 - 2>>\nnew\n```"],
    ["a reasoning block before the header", SMALL, 0, "<think>which line?</think>\n\n<<REPLACE_LINES 2-2>>\nnew\n"],
    ["a line replaced in place", SCALE, 0, "<<REPLACE_LINES 2-2>>\nSCALE = 3"],
    ["code at the cursor", SMALL, 2, "<<INSERT_AT_CURSOR>>\nlog();\nmore();\n"],
    ["no header at all", SMALL, 2, "plain();\nmore();"],
    ["fenced code without a header", SMALL, 2, "```ts\nplain();\n```"],
    ["the whole file", SMALL, 2, "<<REPLACE_FILE>>\nall\n"],
  ];

  /** Every way of cutting `answer` into up to three pieces. */
  function* splits(answer: string): Generator<string[]> {
    for (let first = 0; first <= answer.length; first += 1)
      for (let second = first; second <= answer.length; second += 1)
        yield [answer.slice(0, first), answer.slice(first, second), answer.slice(second)];
  }

  it.each(CASES)("%s lands as the whole answer does", (_name, file, cursor, answer) => {
    const input: InlineRequest = {
      path: "/p/a.py",
      language: "python",
      text: file,
      selection: null,
      cursor,
      request: "r",
    };
    const expected = applyAnswer(input, readAnswer(answer))!.text;
    const wrong: string[] = [];
    for (const pieces of [...splits(answer), [...answer]]) {
      const writer = setUp({ text: file, cursor });
      stream(writer, pieces);
      writer.writer.finish();
      if (writer.text() !== expected) wrong.push(`${JSON.stringify(pieces)} -> ${JSON.stringify(writer.text())}`);
      else {
        // Closing puts the file back exactly, and answers the edit that gives the accepted text.
        const { start, initial, result } = writer.writer.close();
        const back = writer.text();
        expect(back).toBe(file);
        expect(back.slice(0, start) + result + back.slice(start + initial.length)).toBe(expected);
      }
    }
    expect(wrong.slice(0, 5)).toEqual([]);
  });
});

describe("a line range over every numbered line", () => {
  // The request numbers the empty line after a final line break too; numbers past it stand for it.
  const FILES: [string, string, string[]][] = [
    // Code for the empty line after the final line break keeps that break at the file's end.
    ["ending in a line break", "a = 1;\nb = 2;\n", ["REP\na = 1;\nb = 2;\n", "a = 1;\nREP\n", "a = 1;\nb = 2;\nREP\n"]],
    [
      "ending in CRLF",
      "a = 1;\r\nb = 2;\r\n",
      ["REP\r\na = 1;\r\nb = 2;\r\n", "a = 1;\r\nREP\r\n", "a = 1;\r\nb = 2;\r\nREP\r\n"],
    ],
    ["without a final line break", "a = 1;\nb = 2;", ["REP\na = 1;\nb = 2;", "a = 1;\nREP", "a = 1;\nREP"]],
  ];
  const cases = FILES.flatMap(([name, file, landed]) =>
    [1, 2, 3, 4, 9].map((line) => {
      // Line 1 is replaced by "REP\n<old line 1>"; the rest replace their line with "REP".
      const expected = landed[Math.min(line, landed.length) - 1]!;
      return [`${name}, line ${line}`, file, line, expected] as const;
    }),
  );

  it.each(cases)("%s: lands there, and a reject gives back the exact text", (_name, file, line, expected) => {
    const body = line === 1 ? "REP\na = 1;" : "REP";
    const writer = setUp({ text: file, cursor: 0 });
    stream(writer, [`<<REPLACE_LINES ${line}-`, `${line}>>\n`, ...body.split(/(?<=\n)/)]);
    writer.writer.finish();
    expect(writer.text()).toBe(expected);
    writer.writer.cancel();
    expect(writer.text()).toBe(file);
  });
});

describe("code at the end of a file", () => {
  const CRLF = "a = 1;\r\nb = 2;\r\n";
  it.each([
    ["inserted on the empty last line", CRLF, CRLF.length, "<<INSERT_AT_CURSOR>>\nc = 3;\n", CRLF + "c = 3;\r\n"],
    ["in place of the whole file", CRLF, 0, "<<REPLACE_FILE>>\nx = 1;\ny = 2;", "x = 1;\r\ny = 2;\r\n"],
    ["in a file without a final line break", "a = 1;", 6, "<<INSERT_AT_CURSOR>>\n b;", "a = 1; b;"],
  ])("%s keeps the file's final line break and its style", (_name, text, cursor, answer, expected) => {
    const writer = setUp({ text, cursor });
    writer.writer.chunk(answer);
    expect(writer.writer.finish()).toBe(true);
    const { start, initial, result } = writer.writer.close();
    expect(text.slice(0, start) + result + text.slice(start + initial.length)).toBe(expected);
    expect(applyAnswer({ ...writer.input, text, cursor }, readAnswer(answer))?.text).toBe(expected);
  });
});

describe("the follow-up request", () => {
  it.each([
    [
      "one earlier request at the cursor",
      ["log it"],
      false,
      'For the request "log it" you wrote this code:\n```\nlog();\nmore();\n```\n\nNow change it: use warn',
    ],
    [
      "two earlier requests over a selection",
      ["log it", "twice"],
      true,
      'For the request "log it", then "twice" you wrote this code to replace the selected code:\n```\nlog();\nmore();\n```',
    ],
  ])("%s", (_name, requests, selected, expected) => {
    const prompt = buildFollowUpPrompt("File: /p/a.ts", requests, "log();\r\nmore();", selected, "use warn");
    expect(prompt.startsWith("File: /p/a.ts\n\n")).toBe(true);
    expect(prompt).toContain(expected);
    expect(prompt).toMatch(
      /Return only the complete revised code, without line numbers, markdown fences or explanation\.$/,
    );
  });
});
