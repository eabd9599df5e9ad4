import type { Element, Root } from "hast";
import { describe, expect, it, vi } from "vitest";
import { candidatePaths, classifyLink, headingSlug } from "./markdownLinks";
import { answerRequest, cleanTarget, GROUP_SIZE, RENDER_FAILED, renderMarkdown } from "./markdownRender";
import { createMarkdownRunner, documentParts } from "./markdownRunner";

function find(groups: Root[], test: (element: Element) => boolean): Element[] {
  const found: Element[] = [];
  const walk = (node: Root | Element) => {
    for (const child of node.children) {
      if (child.type !== "element") continue;
      if (test(child)) found.push(child);
      walk(child);
    }
  };
  groups.forEach(walk);
  return found;
}

const byTag = (tag: string) => (element: Element) => element.tagName === tag;

describe("rendering", () => {
  it.each([
    ["javascript:alert(1)", null],
    ["java\u0000script:alert(1)", null],
    [" data:text/html,x", null],
    ["vbscript:x", null],
    ["C:\\Users\\me\\notes.md", "C:\\Users\\me\\notes.md"],
    ["https://example.com/a b", "https://example.com/ab"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["file:///tmp/x.md", "file:///tmp/x.md"],
    ["docs/guide.md#intro", "docs/guide.md#intro"],
  ])("target %j is kept as %j", (value, kept) => {
    expect(cleanTarget(value)).toBe(kept);
  });

  it("drops raw HTML and bad link targets, marks web links and images", () => {
    const groups = renderMarkdown(
      [
        "<script>alert(1)</script><img src=x onerror=alert(1)>",
        "",
        "[bad](javascript:alert(1)) [web](https://example.com) [file](other.md#part) [drive](C:/x/y.md)",
        "",
        "![pic](images/a.png)",
        "",
        "| a | b |\n| - | - |\n| 1 | 2 |",
        "",
        "- [x] done",
      ].join("\n"),
    );
    const html = JSON.stringify(groups);
    expect(html).not.toContain("script");
    expect(html).not.toContain("onerror");
    const links = find(groups, byTag("a"));
    expect(links.map((link) => link.properties.href ?? null)).toEqual([
      null,
      "https://example.com",
      "other.md#part",
      "C:/x/y.md",
    ]);
    expect(links[1]!.properties).toMatchObject({ target: "_blank", rel: ["noopener", "noreferrer"] });
    expect(links[2]!.properties.target).toBeUndefined();
    expect(find(groups, byTag("img"))[0]!.properties).toMatchObject({ src: "images/a.png", loading: "lazy" });
    expect(find(groups, byTag("table"))).toHaveLength(1);
    expect(
      find(groups, (element) => element.tagName === "input" && element.properties.type === "checkbox"),
    ).toHaveLength(1);
    expect(html).not.toContain('"position"');
  });

  it("highlights known languages within the limits and marks inline code", () => {
    const small = "```js\nconst a = 1;\n```\n\n`inline`";
    const big = "```js\n" + "let x = 1;\n".repeat(20_000) + "```";
    const groups = renderMarkdown(small);
    expect(find(groups, (element) => String(element.properties.className ?? "").includes("token"))).not.toHaveLength(0);
    expect(
      find(
        groups,
        (element) => element.tagName === "code" && String(element.properties.className).includes("inline-code"),
      ),
    ).toHaveLength(1);
    const plain = renderMarkdown(big);
    expect(find(plain, (element) => String(element.properties.className ?? "").includes("token"))).toHaveLength(0);
    expect(
      find(renderMarkdown(small, false), (element) => String(element.properties.className ?? "").includes("token")),
    ).toHaveLength(0);
  });

  it("cuts the document into groups of about the group size", () => {
    const text = Array.from({ length: 400 }, (_, index) => `Paragraph ${index} with some words in it.`).join("\n\n");
    const groups = renderMarkdown(text);
    expect(groups.length).toBeGreaterThan(3);
    for (const group of groups.slice(0, -1)) {
      const size = group.children.reduce((sum, node) => sum + JSON.stringify(node).length, 0);
      expect(size).toBeGreaterThanOrEqual(GROUP_SIZE);
      expect(size).toBeLessThan(GROUP_SIZE + 400);
    }
  });

  it("parses parts apart, sharing the highlighting budget", () => {
    const code = "```js\n" + "let x = 1;\n".repeat(2_000) + "```\n";
    const answer = answerRequest({ sources: ["# One\n", code, code], budget: 30_000 });
    if (!("parts" in answer)) throw new Error("no parts");
    expect(answer.parts.map((part) => part.highlighted)).toEqual([0, 22_000, 0]);
    expect(find(answer.parts[0]!.groups, byTag("h1"))).toHaveLength(1);
  });

  it("cuts documents at settled blocks only", () => {
    expect(documentParts("# A\n\nOne.\n\nTwo.\n")).toEqual(["# A\n\n", "One.\n\n", "Two.\n"]);
    expect(documentParts("```\n\ncode\n```\n")).toHaveLength(1);
    expect(documentParts("[a]: http://x\n\nText [a].\n")).toHaveLength(1);
  });
});

describe("links", () => {
  it.each([
    ["", { kind: "none" }],
    ["#Intro", { kind: "anchor", id: "Intro" }],
    ["https://example.com/x", { kind: "web", url: "https://example.com/x" }],
    ["mailto:a@b.c", { kind: "web", url: "mailto:a@b.c" }],
    ["other.md#part%201", { kind: "path", path: "other.md", fragment: "part 1" }],
    ["file:///tmp/a%20b.md?x=1#sec", { kind: "path", path: "/tmp/a b.md", fragment: "sec" }],
    ["file:///C:/docs/a.md", { kind: "path", path: "C:/docs/a.md", fragment: "" }],
    ["file://server/share/a.md", { kind: "path", path: "//server/share/a.md", fragment: "" }],
    ["C:\\docs\\a.md", { kind: "path", path: "C:\\docs\\a.md", fragment: "" }],
  ])("%j", (href, expected) => {
    expect(classifyLink(href)).toEqual(expected);
  });

  it.each([
    ["sub/b.md", "/p/docs/a.md", "/p", ["/p/docs/sub/b.md"]],
    ["../c.md", "/p/docs/a.md", "/p", ["/p/c.md"]],
    ["./x/../y.md", "/p/a.md", "/p", ["/p/y.md"]],
    ["/src/z.md", "/p/docs/a.md", "/p", ["/p/src/z.md", "/src/z.md"]],
    ["/src/z.md", null, null, ["/src/z.md"]],
    ["b.md", null, "/p", ["/p/b.md"]],
    ["C:/w/a.md", "C:\\p\\a.md", "C:\\p", ["C:\\w\\a.md"]],
  ])("%j from %j", (path, file, project, expected) => {
    expect(candidatePaths(path, file, project)).toEqual(expected);
  });

  it.each([
    ["  Getting Started!  ", "getting-started"],
    ["Ünïcode Héading", "ünïcode-héading"],
    ["a  -  b", "a---b"],
  ])("slug of %j", (text, slug) => {
    expect(headingSlug(text)).toBe(slug);
  });
});

class FakeWorker extends EventTarget {
  constructor(private readonly behaviour: "answer" | "fail" | "silent" | "error-answer") {
    super();
  }
  terminated = false;
  postMessage(message: { id: number; source: string; known: string[] }) {
    queueMicrotask(() => {
      if (this.behaviour === "silent") return;
      if (this.behaviour === "fail") {
        this.dispatchEvent(new Event("error"));
        return;
      }
      const data =
        this.behaviour === "error-answer" ? { id: message.id, error: RENDER_FAILED } : answerRequest(message);
      this.dispatchEvent(new MessageEvent("message", { data }));
    });
  }
  terminate() {
    this.terminated = true;
  }
}

describe("runner", () => {
  const asWorker = (worker: FakeWorker) => worker as unknown as Worker;

  it("falls back from the inline worker to the file worker to the page, and logs the last failure", async () => {
    vi.useFakeTimers();
    try {
      const log = vi.fn();
      const inline = new FakeWorker("silent");
      const file = new FakeWorker("fail");
      const runner = createMarkdownRunner({
        inlineWorker: () => asWorker(inline),
        fileWorker: () => asWorker(file),
        log,
      });
      const pending = runner.render("# Title");
      await vi.advanceTimersByTimeAsync(5_000);
      const rendered = await pending;
      expect(inline.terminated).toBe(true);
      expect(file.terminated).toBe(true);
      expect(find(rendered.groups, byTag("h1"))).toHaveLength(1);

      const failing = createMarkdownRunner({
        inlineWorker: () => {
          throw new Error("no worker");
        },
        fileWorker: () => asWorker(new FakeWorker("error-answer")),
        onPage: () => {
          throw new Error("broken");
        },
        log,
      });
      await expect(failing.render("x")).rejects.toThrow("broken");
      expect(log).toHaveBeenLastCalledWith("[MarkdownPreview] Fallback failed:", expect.any(Error));
    } finally {
      vi.useRealTimers();
    }
  });

  it("parses again only the parts a change touched, and reports the leading parts as they arrive", async () => {
    const inline = new FakeWorker("answer");
    const posted = vi.spyOn(inline, "postMessage");
    const runner = createMarkdownRunner({ inlineWorker: () => asWorker(inline), fileWorker: () => asWorker(inline) });
    const text = Array.from({ length: 3_000 }, (_, index) => `Paragraph ${index} of the long document.`).join("\n\n");
    const progress: number[] = [];
    const first = await runner.render(text, (document) => progress.push(document.groups.length));
    expect(first.complete).toBe(true);
    expect(progress.length).toBeGreaterThan(0);
    expect(progress.every((count, index) => index === 0 || count >= progress[index - 1]!)).toBe(true);
    posted.mockClear();
    const second = await runner.render(text + " Typed.");
    expect(posted).toHaveBeenCalledTimes(1);
    expect((posted.mock.calls[0]![0] as unknown as { sources: string[] }).sources).toHaveLength(1);
    expect(second.groups[0]).toBe(first.groups[0]);
    expect(second.groups.length).toBe(first.groups.length);
  });
});
