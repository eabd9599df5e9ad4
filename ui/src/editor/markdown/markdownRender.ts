// Markdown of a project file turned into groups of HTML syntax tree that the
// preview draws lazily. Raw HTML stays off and the tree is sanitised before
// anything of ours is added; link and image targets lose control characters
// and any scheme but web, mail and file ones. Runs in a worker, and on the
// page when no worker answers.

import type { Element, ElementContent, Root, RootContent } from "hast";
import { refractor } from "refractor";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { remarkBoundedEmphasis } from "../../components/markdownDepth";

export const GROUP_SIZE = 6_000;
export const HIGHLIGHT_BLOCK_LIMIT = 32_000;
export const HIGHLIGHT_DOCUMENT_BUDGET = 120_000;
export const RENDER_FAILED = "This Markdown preview could not be rendered. You can still open the raw file.";

// GitHub's rules (ids carry the "user-content-" prefix, so that a document
// cannot shadow the page's names), with code keeping its "language-" class.
// Link and image targets are checked by `cleanTarget` below, which also keeps
// drive paths.
const { href: _href, src: _src, ...otherProtocols } = defaultSchema.protocols ?? {};
const schema: SanitizeSchema = {
  ...defaultSchema,
  protocols: otherProtocols,
  attributes: {
    ...defaultSchema.attributes,
    code: [...(defaultSchema.attributes?.code ?? []), ["className", /^language-./u]],
  },
};

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkBoundedEmphasis)
  .use(remarkRehype, { allowDangerousHtml: false })
  .use(rehypeSanitize, schema);

const ALLOWED_SCHEMES = new Set(["http", "https", "mailto", "file"]);
// Control characters, space and DEL, which browsers drop from a scheme.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0020\u007f]/g;
export const DRIVE_PATH = /^[a-zA-Z]:[\\/]/;
const SCHEME = /^([a-zA-Z][a-zA-Z0-9+.-]*):/;

/** A link or source target as kept, or null when it must go. */
export function cleanTarget(value: string): string | null {
  const cleaned = value.replace(CONTROL, "");
  if (DRIVE_PATH.test(cleaned)) return cleaned;
  const scheme = SCHEME.exec(cleaned)?.[1]?.toLowerCase();
  if (scheme !== undefined && !ALLOWED_SCHEMES.has(scheme)) return null;
  return cleaned;
}

export const isWebTarget = (value: string) => /^(https?|mailto):/i.test(value);

const classesOf = (element: Element): string[] => {
  const value: unknown = element.properties?.className;
  return Array.isArray(value) ? value.map(String) : typeof value === "string" ? value.split(/\s+/) : [];
};

export function languageOf(element: Element): string | null {
  for (const name of classesOf(element)) if (name.startsWith("language-")) return name.slice(9).toLowerCase();
  return null;
}

const textOf = (node: ElementContent): string =>
  node.type === "text" ? node.value : node.type === "element" ? node.children.map(textOf).join("") : "";

function stripPositions(node: Root | RootContent | ElementContent) {
  delete (node as { position?: unknown }).position;
  if ("children" in node) for (const child of node.children) stripPositions(child);
}

interface WalkState {
  highlight: boolean;
  budget: number;
}

function walk(node: Root | Element, state: WalkState, insidePre: boolean) {
  for (const child of node.children) {
    if (child.type !== "element") continue;
    const properties = (child.properties ??= {});
    for (const key of ["href", "src"] as const) {
      if (typeof properties[key] !== "string") continue;
      const kept = cleanTarget(properties[key]);
      if (kept === null) delete properties[key];
      else properties[key] = kept;
    }
    if (child.tagName === "img") properties.loading = "lazy";
    if (child.tagName === "a" && typeof properties.href === "string" && isWebTarget(properties.href)) {
      properties.target = "_blank";
      properties.rel = ["noopener", "noreferrer"];
    }
    if (child.tagName === "code") {
      if (!insidePre) {
        properties.className = [...classesOf(child), "inline-code"];
      } else {
        const language = languageOf(child);
        const source = child.children.map(textOf).join("");
        if (
          state.highlight &&
          language &&
          refractor.registered(language) &&
          source.length <= HIGHLIGHT_BLOCK_LIMIT &&
          source.length <= state.budget
        ) {
          state.budget -= source.length;
          try {
            child.children = refractor.highlight(source, language).children as ElementContent[];
          } catch {
            // Left plain.
          }
        }
      }
      continue;
    }
    walk(child, state, insidePre || child.tagName === "pre");
  }
}

export interface RenderedPart {
  groups: Root[];
  /** Characters of code highlighted, counted against the document's budget. */
  highlighted: number;
}

/** Parses Markdown into groups of top-level nodes, a group closing once its JSON reaches the group size. */
export function renderMarkdown(text: string, highlight = true, budget = HIGHLIGHT_DOCUMENT_BUDGET): Root[] {
  return renderPart(text, highlight, budget).groups;
}

export function renderPart(text: string, highlight = true, budget = HIGHLIGHT_DOCUMENT_BUDGET): RenderedPart {
  const tree = processor.runSync(processor.parse(text)) as Root;
  stripPositions(tree);
  const state = { highlight, budget: Math.max(0, budget) };
  walk(tree, state, false);
  const groups: Root[] = [];
  let current: RootContent[] = [];
  let size = 0;
  for (const node of tree.children) {
    current.push(node);
    size += JSON.stringify(node).length;
    if (size >= GROUP_SIZE) {
      groups.push({ type: "root", children: current });
      current = [];
      size = 0;
    }
  }
  if (current.length > 0) groups.push({ type: "root", children: current });
  return { groups, highlighted: Math.max(0, budget) - state.budget };
}

/**
 * A request: the text, the text with options, or several parts of one
 * document (`sources`, parsed apart, sharing the highlighting `budget`).
 */
export type WorkerRequest =
  | string
  | { id?: number; source: string; highlight?: boolean }
  | { id?: number; sources: string[]; highlight?: boolean; budget?: number };
export type WorkerAnswer =
  { id?: number; groups: Root[] } | { id?: number; parts: RenderedPart[] } | { id?: number; error: string };

export function answerRequest(request: WorkerRequest): WorkerAnswer {
  const id = typeof request === "string" ? undefined : request.id;
  try {
    if (typeof request === "string") return { id, groups: renderMarkdown(request) };
    const highlight = request.highlight !== false;
    if ("sources" in request) {
      let budget = typeof request.budget === "number" ? request.budget : HIGHLIGHT_DOCUMENT_BUDGET;
      const parts = request.sources.map((source) => {
        const part = renderPart(String(source), highlight, budget);
        budget -= part.highlighted;
        return part;
      });
      return { id, parts };
    }
    return { id, groups: renderMarkdown(String(request.source), highlight) };
  } catch {
    return { id, error: RENDER_FAILED };
  }
}
