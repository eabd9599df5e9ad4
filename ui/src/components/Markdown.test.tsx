import { cleanup, render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it } from "vitest";
import { Markdown, settledLength } from "./Markdown";
import { EMPHASIS_DEPTH_LIMIT } from "./markdownDepth";

afterEach(cleanup);

describe("Markdown from outside", () => {
  it("keeps raw HTML out and links only https addresses", () => {
    const { container } = render(
      <Markdown
        text={[
          "# Notes",
          '<script>alert(1)</script><img src="x" onerror="alert(2)"><b>bold html</b>',
          "[safe](https://example.com/notes) [plain](http://example.com) [bad](javascript:alert(3))",
          "![pic](https://example.com/a.png)",
        ].join("\n\n")}
      />,
    );
    expect(container.querySelector("h1")?.textContent).toBe("Notes");
    expect(container.querySelector("script, img, b")).toBeNull();
    const links = [...container.querySelectorAll("a")];
    expect(links.map((link) => link.getAttribute("href"))).toEqual(["https://example.com/notes"]);
    expect(container.textContent).toContain("plain");
    expect(container.textContent).toContain("bad");
  });
});

describe("code in Markdown", () => {
  it("highlights fenced code of a known language and leaves the rest plain text", () => {
    const { container } = render(
      <Markdown
        text={[
          "```js",
          'const greet = () => "<b>hi</b>"; // say it',
          "```",
          "",
          "```nosuchlanguage",
          "plain <i>text</i>",
          "```",
        ].join("\n")}
      />,
    );
    const [known, unknown] = [...container.querySelectorAll("pre > code")];
    expect(known!.querySelector(".token.keyword")?.textContent).toBe("const");
    expect(known!.querySelector(".token.string")?.textContent).toBe('"<b>hi</b>"');
    expect(known!.textContent).toBe('const greet = () => "<b>hi</b>"; // say it\n');
    expect(unknown!.querySelector("span, i")).toBeNull();
    expect(unknown!.textContent).toBe("plain <i>text</i>\n");
    expect(container.querySelector("b")).toBeNull();
  });
});

describe("Markdown of a growing answer", () => {
  // A link definition renders nothing but turns the split off, so it gives the whole parse.
  const whole = (text: string) => renderToStaticMarkup(<Markdown text={`[unused]: https://example.com\n\n${text}`} />);
  const cases: [string, string, boolean][] = [
    ["paragraphs and a list", "Intro **bold**\n\n- one\n- two\n\nAfter the list `x`", true],
    ["a closed fence", "Text\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\nTail here", true],
    ["an open fence with a blank line", "Text\n\n```ts\nconst a = 1;\n\nconst b = 2;", false],
    ["a loose list continued", "- one\n\n- two\n\n  more", false],
    ["a tilde fence holding backticks", "~~~\n```\n\nstill code\n~~~\n\nDone", true],
    ["an ordered list with blank lines", "Steps:\n\n1. one\n\n2. two\n\n10) ten", false],
    ["many settled blocks", "One\n\n- a\n- b\n\nTwo\n\n> quote\n\nThree **3**\n\n```ts\nx\n```\n\nFour", true],
  ];
  it.each(cases)("%s renders as one parse would", (_, text, splits) => {
    expect(settledLength(text) > 0).toBe(splits);
    expect(renderToStaticMarkup(<Markdown text={text} />)).toBe(whole(text));
  });

  it("follows the text as it grows, settled part and all", () => {
    const steps = [
      "First para\n\nSecond",
      "First para\n\nSecond para\n\n```js\nlet x\n\n",
      "First para\n\nSecond para\n\n```js\nlet x\n\n```\n\nEnd",
    ];
    const { container, rerender } = render(<Markdown text={steps[0]!} />);
    for (const text of steps) {
      rerender(<Markdown text={text} />);
      expect(container.innerHTML).toBe(whole(text));
    }
  });
});

describe("deeply nested Markdown", () => {
  const nestedList = (levels: number) =>
    Array.from({ length: levels }, (_, level) => `${"  ".repeat(level)}- item ${level}`).join("\n");

  it.each([
    ["4 KB of quote marks", `${">".repeat(4096)} deep`, "blockquote", 32, "> deep"],
    ["4 KB of list markers", `${"- ".repeat(2048)}deep`, "ul", 22, "- deep"],
    ["2,000 nested list levels", nestedList(2000), "ul", 32, "item 1999"],
    // A fence line the parser never reads as one: inside an HTML block, or in an item that ends first.
    [
      "10,000 quotes after a fence in an HTML block",
      `<div>\n\`\`\`\n\n${"> ".repeat(10000)}deep`,
      "blockquote",
      32,
      "> deep",
    ],
    [
      "10,000 quotes after an item's fence",
      `- a\n\n  \`\`\`\nb\n\n${"> ".repeat(10000)}deep`,
      "blockquote",
      32,
      "> deep",
    ],
    [
      "10,000 list markers after a fence in an HTML block",
      `<div>\n\`\`\`\n\n${"- ".repeat(10000)}deep`,
      "ul",
      32,
      "- deep",
    ],
    ["three quote levels", "> > > shallow", "blockquote", 3, "shallow"],
    ["three list levels", nestedList(3), "ul", 3, "item 2"],
  ])("renders %s, nesting up to the limit and the rest as text", (_label, text, tag, depth, last) => {
    const { container } = render(<Markdown text={text} />);
    let deepest = 0;
    for (const element of container.querySelectorAll(tag)) {
      let level = 0;
      for (let node: Element | null = element; node; node = node.parentElement?.closest(tag) ?? null) level += 1;
      deepest = Math.max(deepest, level);
    }
    expect(deepest).toBe(depth);
    expect(container.textContent!.trimEnd().endsWith(last)).toBe(true);
  });
});

describe("Markdown emphasis from outside", () => {
  const depthOf = (container: HTMLElement) => {
    let deepest = 0;
    for (const element of container.querySelectorAll("em, strong")) {
      let level = 0;
      for (let node: Element | null = element; node; node = node.parentElement?.closest("em, strong") ?? null)
        level += 1;
      deepest = Math.max(deepest, level);
    }
    return deepest;
  };

  // Nested markers hidden from a count on the text: after a backtick the text never closes, or
  // in lines of one paragraph that look like list items or code but continue it.
  const nested = (open: string, close: string, count: number) => `${open.repeat(count)}x${close.repeat(count)}`;
  const lines = (lead: string) =>
    `Start\n${Array.from({ length: 540 }, () => `${lead}${"*a ".repeat(5)}`).join("\n")}x` +
    Array.from({ length: 540 }, () => `\n${lead}${" a*".repeat(5)}`).join("");

  it.each([
    ["16 KB of nested markers", nested("*", "*", 8192)],
    ["markers split by words", nested("*a ", " a*", 6000)],
    ["mixed markers", nested("*_", "_*", 4096)],
    ["markers over many lines of one paragraph", nested("**a\n", "\na**", 4000)],
    ["a backtick inside an HTML tag", `<b title="\`">${nested("*a ", " a*", 2700)}\``],
    ["a backtick inside an autolink", `<https://example.com/\`>${nested("*a ", " a*", 2700)}\``],
    ["paragraph lines starting with an ordered item's number", lines("2. ")],
    ["paragraph lines starting with four spaces and a dash", lines("    - ")],
  ])("renders %s with the nesting held and every character shown", (_label, text) => {
    const { container } = render(<Markdown text={text} />);
    expect(depthOf(container)).toBeGreaterThan(0);
    expect(depthOf(container)).toBeLessThanOrEqual(EMPHASIS_DEPTH_LIMIT);
    expect(container.textContent).toContain("x");
  });

  it("keeps every ordinary emphasis of a long paragraph, and code as written", () => {
    const items = Array.from({ length: 150 }, (_, n) => `- **item ${n}**: _said_ here`).join("\n");
    const { container } = render(<Markdown text={items} />);
    expect(container.querySelectorAll("strong")).toHaveLength(150);
    expect(container.querySelectorAll("em")).toHaveLength(150);

    const paragraph = "*a* ".repeat(400);
    const python = Array.from({ length: 60 }, (_, n) => `    def __m${n}__(self, *args, **kw): return _x_`).join("\n");
    const indentedFence = `- item\n\n    \`\`\`\n${"    __init__ **kw\n".repeat(60)}    \`\`\``;
    const spans = `\`${"*".repeat(300)}\` and \`\`a\`b*\`\``;
    const { container: mixed } = render(<Markdown text={[paragraph, python, indentedFence, spans].join("\n\n")} />);
    expect(mixed.querySelectorAll("p > em")).toHaveLength(400);
    const code = [...mixed.querySelectorAll("pre code")].map((block) => block.textContent);
    expect(code).toEqual([`${python.replace(/^ {4}/gm, "")}\n`, `${"__init__ **kw\n".repeat(60)}`]);
    expect(mixed.textContent).not.toContain("\\");
    expect([...mixed.querySelectorAll("p > code")].map((span) => span.textContent)).toEqual(["*".repeat(300), "a`b*"]);
  });
});
