// Plain text out of HTML, as the web tools hand it to the model: tags
// stripped, the common entities decoded, white space collapsed. Pages come
// from anywhere, so every pass here is a single scan (no pattern that can
// backtrack over the whole page).

const NAMED_ENTITIES: Record<string, string> = {
  nbsp: " ",
  amp: "&",
  quot: '"',
  apos: "'",
  lt: "<",
  gt: ">",
};

function codePointText(code: number): string | null {
  if (!Number.isInteger(code) || code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return null;
  return String.fromCodePoint(code);
}

/** Decodes &nbsp; &amp; &quot; &#39; &apos; &lt; &gt; and numeric entities in one pass (so "&amp;lt;" stays "&lt;"). */
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]{1,6}|#\d{1,7}|[a-z]{2,6});/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const hex = name[1] === "x" || name[1] === "X";
      return codePointText(Number.parseInt(name.slice(hex ? 2 : 1), hex ? 16 : 10)) ?? whole;
    }
    return NAMED_ENTITIES[name.toLowerCase()] ?? whole;
  });
}

export function collapseWhiteSpace(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** Where the next tag starts: "<" followed by a letter, "/", "!" or "?" ("a < b" is text). */
function nextTag(html: string, from: number): number {
  for (let position = html.indexOf("<", from); position >= 0; position = html.indexOf("<", position + 1)) {
    if (/[A-Za-z/!?]/.test(html[position + 1] ?? "")) return position;
  }
  return -1;
}

/** Tags become `separator` (a space keeps the words of neighbouring blocks apart). */
export function stripTags(html: string, separator = " "): string {
  let text = "";
  let position = 0;
  for (;;) {
    const open = nextTag(html, position);
    const close = open < 0 ? -1 : html.indexOf(">", open);
    if (close < 0) return text + html.slice(position);
    text += html.slice(position, open) + separator;
    position = close + 1;
  }
}

/** One line of readable text from an HTML fragment. */
export function htmlToText(html: string): string {
  return collapseWhiteSpace(decodeEntities(stripTags(html)));
}

/** Text of a code block: its lines kept, tags stripped, trailing spaces and blank edges removed. */
export function htmlToCodeText(html: string): string {
  const text = decodeEntities(stripTags(html.replace(/<br\s{0,8}\/?>/gi, "\n"), ""));
  return text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((line) => line.trimEnd())
    .join("\n")
    .replace(/^\n+/, "")
    .trimEnd();
}

/** Removes comments and script, style and noscript elements (an unclosed one runs to the end). */
export function withoutScripts(html: string): string {
  const lower = html.toLowerCase();
  let kept = "";
  let position = 0;
  for (;;) {
    const open = lower.indexOf("<", position);
    if (open < 0) return kept + html.slice(position);
    let end: number;
    if (lower.startsWith("<!--", open)) {
      const close = lower.indexOf("-->", open + 4);
      end = close < 0 ? html.length : close + 3;
    } else {
      const name = /^<(script|style|noscript)[\s>/]/.exec(lower.slice(open, open + 10))?.[1];
      if (!name) {
        kept += html.slice(position, open + 1);
        position = open + 1;
        continue;
      }
      const close = lower.indexOf(`</${name}`, open);
      const closeEnd = close < 0 ? -1 : lower.indexOf(">", close);
      end = closeEnd < 0 ? html.length : closeEnd + 1;
    }
    kept += html.slice(position, open) + " ";
    position = end;
  }
}

/** The attributes of one start tag, names lower-cased, values entity-decoded. */
export function tagAttributes(tag: string): Record<string, string> {
  const attributes: Record<string, string> = {};
  const inner = tag.replace(/^<\s*[^\s>/]+/, "").replace(/\/?>$/, "");
  const pattern = /([^\s=<>"'/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/g;
  for (const match of inner.matchAll(pattern)) {
    const name = match[1]!.toLowerCase();
    if (!(name in attributes)) attributes[name] = decodeEntities(match[2] ?? match[3] ?? match[4] ?? "");
  }
  return attributes;
}

export interface HtmlElement {
  name: string;
  /** The start tag as written. */
  tag: string;
  attributes: Record<string, string>;
  /** Position of the start tag, for document order. */
  start: number;
  inner: string;
}

/**
 * The elements of the given (lower-case) names, in document order, with
 * their inner HTML; elements left open are dropped. One scan over the tags.
 */
export function elementsOf(html: string, names: readonly string[]): HtmlElement[] {
  const wanted = new Set(names);
  const open = new Map<string, { tag: string; start: number; innerStart: number }[]>();
  const found: HtmlElement[] = [];
  let position = 0;
  for (;;) {
    const lt = nextTag(html, position);
    const gt = lt < 0 ? -1 : html.indexOf(">", lt);
    if (gt < 0) break;
    position = gt + 1;
    const tag = html.slice(lt, gt + 1);
    const named = /^<(\/?)([a-z][a-z0-9]*)/i.exec(tag);
    if (!named) continue;
    const name = named[2]!.toLowerCase();
    if (!wanted.has(name)) continue;
    const stack = open.get(name) ?? [];
    open.set(name, stack);
    if (named[1] === "") {
      if (!tag.endsWith("/>")) stack.push({ tag, start: lt, innerStart: gt + 1 });
      continue;
    }
    const opened = stack.pop();
    if (!opened) continue;
    found.push({
      name,
      tag: opened.tag,
      attributes: tagAttributes(opened.tag),
      start: opened.start,
      inner: html.slice(opened.innerStart, lt),
    });
  }
  return found.sort((left, right) => left.start - right.start);
}

export function hasClass(element: HtmlElement, className: string): boolean {
  return (element.attributes.class ?? "").split(/\s+/).includes(className);
}

/** The start tags of the given (lower-case) names, such as the void element meta, in document order. */
export function startTagsOf(html: string, names: readonly string[]): Record<string, string>[] {
  const wanted = new Set(names);
  const found: Record<string, string>[] = [];
  let position = 0;
  for (;;) {
    const lt = nextTag(html, position);
    const gt = lt < 0 ? -1 : html.indexOf(">", lt);
    if (gt < 0) return found;
    position = gt + 1;
    const tag = html.slice(lt, gt + 1);
    const name = /^<([a-z][a-z0-9]*)/i.exec(tag)?.[1]?.toLowerCase();
    if (name && wanted.has(name)) found.push(tagAttributes(tag));
  }
}
