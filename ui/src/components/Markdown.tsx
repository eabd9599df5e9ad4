// Markdown from outside the program (release notes, service messages, the
// model's answers): raw HTML stays off, the tree is sanitised, links open in
// the system browser only when they are https addresses, and fenced code of a
// known language is highlighted after sanitising (the highlighter's spans are
// ours, not the text's).

import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { type ReactNode, useMemo } from "react";
import rehypeReact from "rehype-react";
import rehypeSanitize from "rehype-sanitize";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { refractor } from "refractor";
import { unified } from "unified";
import type { Element, ElementContent, Root } from "hast";
import { openExternal } from "../invoke";
import { remarkBoundedEmphasis } from "./markdownDepth";
import "./markdownCode.css";

function SafeLink({ href, children, showTarget }: { href?: string; children?: ReactNode; showTarget?: boolean }) {
  let allowed = false;
  try {
    allowed = href !== undefined && new URL(href).protocol === "https:";
  } catch {
    allowed = false;
  }
  if (!allowed) return <span>{children}</span>;
  return (
    <a
      href={href}
      onClick={(event) => {
        event.preventDefault();
        void openExternal(href!).catch(() => undefined);
      }}
    >
      {children}
      {showTarget && <span className="link-target"> ({href})</span>}
    </a>
  );
}

/** A link that also shows where it leads, for text written by other people. */
const TargetLink = (props: { href?: string; children?: ReactNode }) => <SafeLink {...props} showTarget />;

/** Code longer than this is shown plain: highlighting it would hold up the page. */
const HIGHLIGHT_LIMIT = 60_000;

const textOf = (node: ElementContent): string =>
  node.type === "text" ? node.value : node.type === "element" ? node.children.map(textOf).join("") : "";

function languageOf(code: Element): string | null {
  const classes = code.properties?.className;
  if (!Array.isArray(classes)) return null;
  for (const name of classes) {
    if (typeof name === "string" && name.startsWith("language-")) return name.slice("language-".length).toLowerCase();
  }
  return null;
}

function highlightBlock(pre: Element) {
  const code = pre.children.find((child): child is Element => child.type === "element" && child.tagName === "code");
  if (!code) return;
  const language = languageOf(code);
  if (!language || !refractor.registered(language)) return;
  const source = code.children.map(textOf).join("");
  if (source.length > HIGHLIGHT_LIMIT) return;
  code.children = refractor.highlight(source, language).children as ElementContent[];
}

export function rehypeHighlightCode() {
  return (tree: Root) => {
    const walk = (node: Root | Element) => {
      for (const child of node.children) {
        if (child.type !== "element") continue;
        if (child.tagName === "pre") highlightBlock(child);
        else walk(child);
      }
    };
    walk(tree);
  };
}

type Components = Record<string, (props: Record<string, unknown>) => ReactNode>;

function processorWith(components: Components, link: typeof SafeLink = SafeLink) {
  return unified()
    .use(remarkParse)
    .use(remarkBoundedEmphasis)
    .use(remarkRehype, { allowDangerousHtml: false })
    .use(rehypeSanitize)
    .use(rehypeHighlightCode)
    .use(rehypeReact, { Fragment, jsx, jsxs, components: { ...components, a: link, img: () => null } });
}

const processor = processorWith({});

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const REFERENCE = /^ {0,3}\[[^\]]+\]:/m;
const HTML_START = /^ {0,3}</m;
// A line that starts a paragraph, not an item of an ordered list (which a blank line does not end).
const PARAGRAPH_START = /^[A-Za-z0-9]/;
const ORDERED_ITEM = /^\d{1,9}[.)]([ \t]|$)/;

/**
 * The points where blocks end that further text can no longer change: after
 * each blank line outside a fence that is followed by an unindented line
 * starting a plain paragraph. None when the text holds what could tie its
 * parts together (link definitions, HTML blocks).
 */
export function settledSplits(text: string): number[] {
  if (REFERENCE.test(text) || HTML_START.test(text)) return [];
  const splits: number[] = [];
  let fence: string | null = null;
  let offset = 0;
  let blank = false;
  for (const line of text.split("\n")) {
    const match = FENCE.exec(line);
    if (fence === null) {
      if (blank && offset > 0 && PARAGRAPH_START.test(line) && !ORDERED_ITEM.test(line)) splits.push(offset);
      if (match && !(match[1]![0] === "`" && match[2]!.includes("`"))) fence = match[1]!;
    } else if (match && match[1]![0] === fence[0] && match[1]!.length >= fence.length && !match[2]!.trim()) {
      fence = null;
    }
    blank = line.trim() === "";
    offset += line.length + 1;
  }
  return splits;
}

/** Where the settled blocks end (the last split), 0 when nothing is settled. */
export function settledLength(text: string): number {
  const splits = settledSplits(text);
  return splits.length === 0 ? 0 : splits[splits.length - 1]!;
}

/** Containers (quotes, list items) nested deeper than this are shown as plain text. */
export const NESTING_LIMIT = 32;

const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/;

/**
 * Reads a text line by line for what lies outside top-level fenced blocks: each line is
 * "opens" (a fence starts), "code" (inside one, or its closing fence) or "text".
 */
function fenceTracker() {
  let fence: string | null = null;
  return {
    step(line: string): "opens" | "code" | "text" {
      const match = FENCE.exec(line);
      if (fence !== null) {
        if (match && match[1]![0] === fence[0] && match[1]!.length >= fence.length && !match[2]!.trim()) fence = null;
        return "code";
      }
      if (!match) return "text";
      if (!(match[1]![0] === "`" && match[2]!.includes("`"))) fence = match[1]!;
      return "opens";
    },
  };
}

/**
 * The text with every line's nesting held to `NESTING_LIMIT`: the parser recurses per level and
 * slows with depth, so thousands of nested quotes or items would overflow the stack or stall.
 * A line's depth is counted from its markers and indentation (two columns a level, as the
 * narrowest list item takes), and the first marker past the limit is escaped, so it and what
 * follows read as text. Lines in a top-level fenced block are code and left alone.
 */
export function capNesting(text: string, limit = NESTING_LIMIT): string {
  const fences = fenceTracker();
  const lines = text.split("\n");
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index]!;
    if (fences.step(line) !== "text") continue;
    let position = 0;
    let columns = 0;
    let markers = 0;
    for (;;) {
      while (line[position] === " " || line[position] === "\t") {
        columns += line[position] === "\t" ? 4 : 1;
        position += 1;
      }
      const marker = line[position] === ">" ? ">" : LIST_MARKER.exec(line.slice(position, position + 11))?.[0];
      if (marker === undefined) break;
      if (markers + 1 + Math.floor(columns / 2) > limit) {
        // "\>", "\-" or "12\." reads as the character itself; indentation past every level that
        // can be open is cut down, as it only adds text to parse.
        const at = position + marker.length - 1;
        const indent = /^[ \t]*/.exec(line)![0].length;
        const lead = indent > 2 * limit ? " ".repeat(2 * limit) : line.slice(0, indent);
        lines[index] = `${lead}${line.slice(indent, at)}\\${line.slice(at)}`;
        break;
      }
      markers += 1;
      position += marker.length;
    }
  }
  return lines.join("\n");
}

type Processor = ReturnType<typeof processorWith>;

// Settled blocks parsed before, by processor and text: a growing answer parses each
// block once, and a message scrolled out of view and back is not parsed again.
const PARSED_LIMIT = 600;
const parsedBlocks = new WeakMap<Processor, Map<string, ReactNode>>();

function parseSettled(chosen: Processor, text: string): ReactNode {
  let cache = parsedBlocks.get(chosen);
  if (!cache) parsedBlocks.set(chosen, (cache = new Map()));
  const known = cache.get(text);
  if (known !== undefined || cache.has(text)) {
    cache.delete(text);
    cache.set(text, known);
    return known;
  }
  const parsed = chosen.processSync(text).result as ReactNode;
  cache.set(text, parsed);
  if (cache.size > PARSED_LIMIT) cache.delete(cache.keys().next().value!);
  return parsed;
}

const targetProcessor = processorWith({}, TargetLink);

/**
 * `components` replace elements (headings, say) of a view of its own; links and images keep their rule.
 * `linkTargets` shows each link's address beside its text.
 */
export function Markdown({
  text: source,
  components,
  linkTargets = false,
}: {
  text: string;
  components?: Components;
  linkTargets?: boolean;
}) {
  const chosen = useMemo(
    () =>
      components
        ? processorWith(components, linkTargets ? TargetLink : SafeLink)
        : linkTargets
          ? targetProcessor
          : processor,
    [components, linkTargets],
  );
  // The settled blocks come from the cache; only the tail is parsed on each change.
  const content = useMemo(() => {
    const text = capNesting(source);
    const splits = settledSplits(text);
    if (splits.length === 0) return chosen.processSync(text).result as ReactNode;
    const parts: ReactNode[] = [];
    let from = 0;
    for (const split of splits) {
      parts.push(parseSettled(chosen, text.slice(from, split)));
      from = split;
    }
    parts.push(chosen.processSync(text.slice(from)).result as ReactNode);
    return parts.map((part, index) => (
      <Fragment key={index}>
        {index > 0 && "\n"}
        {part}
      </Fragment>
    ));
  }, [chosen, source]);
  return <div className="markdown">{content}</div>;
}
