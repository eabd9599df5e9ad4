// Emphasis and containers from outside are held to a depth. The parser's work on nested
// emphasis grows much faster than the text (16 KB of nested markers take
// minutes), and the tree it builds is walked recursively afterwards: markers
// that would open emphasis past the limit are read as text while the
// paragraph is parsed, and whatever still lies deeper is flattened before
// rendering. Code, HTML and autolinks are the parser's own tokens, so what
// they hold is never touched. Containers (quotes, list items, footnote
// definitions) are counted as the parser opens them, line by line: one that
// would open past the limit is not a container, so its marker reads as text,
// wherever the line lies (an HTML block or a fence can never hide it).

import type { Nodes, Parent, Root } from "mdast";
import { attention, blockQuote, list } from "micromark-core-commonmark";
import type { Processor } from "unified";

/** Emphasis and strong spans nested deeper than this read as their text. */
export const EMPHASIS_DEPTH_LIMIT = 32;
/**
 * Spans one paragraph may hold before its further markers read as themselves:
 * the resolver's work grows with spans times the paragraph's length.
 */
export const PARAGRAPH_SPAN_LIMIT = 1000;

type Resolver = NonNullable<typeof attention.resolveAll>;
type Events = Parameters<Resolver>[0];
type Context = Parameters<Resolver>[1];
type Token = Events[number][1];
type Point = Token["start"];

interface Opener {
  marker: number;
  /** Markers of the sequence still free to open. */
  left: number;
  canClose: boolean;
}

function moved(point: Point, by: number): Point {
  return { ...point, column: point.column + by, offset: point.offset + by, _bufferIndex: point._bufferIndex + by };
}

/**
 * The events with the markers that would open past `limit` made text, those
 * past the paragraph's span limit, and the closers that find no opener at all
 * (the resolver would search back through the whole paragraph for each). It pairs sequences as the resolver does: the
 * nearest opener of the same marker that the rule of three allows, two markers
 * at a time when both have two, openers in between closed off. The list is
 * changed in place: the parser keeps hold of it.
 */
export function boundAttention(events: Events, context: Context, limit = EMPHASIS_DEPTH_LIMIT): Events {
  const open: Opener[] = [];
  let depth = 0;
  let spans = 0;
  const out: Events = [];
  let split = false;
  for (let index = 0; index < events.length; index += 1) {
    const event = events[index]!;
    out.push(event);
    const token = event[1];
    if (event[0] !== "enter" || token.type !== "attentionSequence") continue;
    const marker = context.sliceSerialize(token).charCodeAt(0);
    const length = token.end.offset - token.start.offset;
    let left = length;
    if (spans >= PARAGRAPH_SPAN_LIMIT) {
      token.type = "data";
      continue;
    }
    if (token._close) {
      for (let at = open.length - 1; at >= 0 && left > 0;) {
        const opener = open[at]!;
        const threes = (opener.canClose || token._open) && left % 3 !== 0 && (opener.left + left) % 3 === 0;
        if (opener.marker !== marker || threes) {
          at -= 1;
          continue;
        }
        for (const dropped of open.splice(at + 1)) depth -= dropped.left;
        const use = opener.left > 1 && left > 1 ? 2 : 1;
        opener.left -= use;
        left -= use;
        depth -= use;
        spans += 1;
        if (opener.left === 0) {
          open.pop();
          at -= 1;
        }
      }
    }
    if (!token._open) {
      if (left === length) token.type = "data";
      continue;
    }
    if (left === 0) continue;
    const room = Math.max(0, limit - depth);
    if (left <= room) {
      open.push({ marker, left, canClose: Boolean(token._close) });
      depth += left;
    } else if (room === 0 && left === length) {
      token.type = "data";
    } else {
      // The markers past the room become text after the sequence (openers give from their end).
      const cut = moved(token.start, length - left + room);
      const rest = { type: "data", start: cut, end: token.end } as Token;
      token.end = { ...cut };
      out.push(events[index + 1]!, ["enter", rest, context], ["exit", rest, context]);
      index += 1;
      split = true;
      if (room > 0) {
        open.push({ marker, left: room, canClose: Boolean(token._close) });
        depth += room;
      }
    }
  }
  if (split) {
    for (let index = 0; index < out.length; index += 1) events[index] = out[index]!;
    events.length = out.length;
  }
  return events;
}

const boundedAttention = {
  name: "boundedAttention",
  tokenize: attention.tokenize,
  resolveAll: (events: Events, context: Context) => attention.resolveAll!(boundAttention(events, context), context),
};

const SPANS = new Set(["emphasis", "strong", "delete"]);
const isParent = (node: Nodes): node is Nodes & Parent => "children" in node;

/** Replaces spans nested deeper than `limit` by their content; iterative, as the tree may be deep. */
export function flattenDeepSpans(tree: Root, limit = EMPHASIS_DEPTH_LIMIT) {
  const work: [Parent, number][] = [[tree, 0]];
  while (work.length > 0) {
    const [node, depth] = work.pop()!;
    const children: Nodes[] = [];
    const pending = [...(node.children as Nodes[])].reverse();
    while (pending.length > 0) {
      const child = pending.pop()!;
      const span = SPANS.has(child.type);
      if (span && depth >= limit) {
        const inner = (child as Parent).children as Nodes[];
        for (let at = inner.length - 1; at >= 0; at -= 1) pending.push(inner[at]!);
        continue;
      }
      children.push(child);
      if (isParent(child)) work.push([child, depth + (span ? 1 : 0)]);
    }
    node.children = children as Parent["children"];
  }
}

/** Quotes, list items and footnote definitions nested deeper than this read as text. */
export const CONTAINER_DEPTH_LIMIT = 32;

type Construct = typeof blockQuote;
type Tokenize = NonNullable<Construct["tokenize"]>;
type TokenizeContext = ThisParameterType<Tokenize>;
type Effects = Parameters<Tokenize>[0];
type State = Parameters<Tokenize>[1];

/**
 * What the document's tokenizer keeps for the bound: the depth of the container
 * last opened or continued, and on which line; and the depths given on this
 * line by start offset, as each new container is first checked, then opened.
 */
interface Depths {
  line: number;
  depth: number;
  startsLine: number;
  starts: Map<number, number>;
}
const depthsOf = new WeakMap<TokenizeContext, Depths>();
const containerDepth = new WeakMap<object, number>();

function depthsFor(context: TokenizeContext): Depths {
  let depths = depthsOf.get(context);
  if (!depths) depthsOf.set(context, (depths = { line: 0, depth: 0, startsLine: 0, starts: new Map() }));
  return depths;
}

/**
 * The container construct, opening only within `limit` levels. Containers are
 * continued in order at each line's start, so the last one continued on a line
 * is the parent of one that opens on it; none continued, it opens at the top.
 */
export function boundedContainer(construct: Construct, name: string, limit = CONTAINER_DEPTH_LIMIT): Construct {
  const tokenize = construct.tokenize;
  const continuation = construct.continuation!.tokenize!;
  return {
    ...construct,
    name,
    tokenize(this: TokenizeContext, effects: Effects, ok: State, nok: State) {
      const depths = depthsFor(this);
      const state = this.containerState!;
      const here = this.now();
      if (depths.startsLine !== here.line) {
        depths.startsLine = here.line;
        depths.starts.clear();
      }
      const depth = depths.starts.get(here.offset) ?? (depths.line === here.line ? depths.depth : 0) + 1;
      if (depth > limit) return nok;
      const opened: State = (code) => {
        containerDepth.set(state, depth);
        depths.starts.set(here.offset, depth);
        depths.line = here.line;
        depths.depth = depth;
        return ok(code);
      };
      return tokenize.call(this, effects, opened, nok);
    },
    continuation: {
      ...construct.continuation,
      tokenize(this: TokenizeContext, effects: Effects, ok: State, nok: State) {
        const depths = depthsFor(this);
        const state = this.containerState!;
        const line = this.now().line;
        const continued: State = (code) => {
          depths.line = line;
          depths.depth = containerDepth.get(state) ?? 0;
          return ok(code);
        };
        return continuation.call(this, effects, continued, nok);
      },
    },
  };
}

type Extension = { document?: Record<number, Construct | Construct[]> } & Record<string, unknown>;

/** The document constructs of extensions used before this one (a footnote definition), bounded in place. */
function boundExtensionContainers(extensions: Extension[]) {
  for (const extension of extensions) {
    if (!extension.document) continue;
    const document: Record<number, Construct | Construct[]> = {};
    for (const [code, constructs] of Object.entries(extension.document)) {
      const bound = (construct: Construct) =>
        construct.continuation ? boundedContainer(construct, construct.name ?? "container") : construct;
      document[Number(code)] = Array.isArray(constructs) ? constructs.map(bound) : bound(constructs);
    }
    extension.document = document;
  }
}

const boundedBlockQuote = boundedContainer(blockQuote, "boundedBlockQuote");
const boundedList = boundedContainer(list, "boundedList");

/** The remark plugin: emphasis and containers parsed and kept within their depth limits. */
export function remarkBoundedEmphasis(this: Processor) {
  const data = this.data();
  const extensions = (data.micromarkExtensions ??= []);
  boundExtensionContainers(extensions as Extension[]);
  const lists = Object.fromEntries(
    [42, 43, 45, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57].map((code) => [code, boundedList]),
  );
  extensions.push({
    disable: { null: ["attention", "blockQuote", "list"] },
    text: { 42: boundedAttention, 95: boundedAttention },
    document: { ...lists, 62: boundedBlockQuote },
  });
  return (tree: Root) => flattenDeepSpans(tree);
}
