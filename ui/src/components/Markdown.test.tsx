import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";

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
