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

/** A short key of a group's content, so that the page redraws only the groups that changed. */
export function groupKey(json: string): string {
  let hash = 0x811c9dc5;
  for (let index = 0; index < json.length; index += 1) {
    hash ^= json.charCodeAt(index);
    hash = Math.imul(hash, 0x01000193);
  }
  return `${json.length}:${(hash >>> 0).toString(36)}`;
}

export interface RenderedGroups {
  groups: Root[];
  keys: string[];
}

/** Parses Markdown into groups of top-level nodes, a group closing once its JSON reaches the group size. */
export function renderMarkdown(text: string, highlight = true): Root[] {
  return renderKeyedMarkdown(text, highlight).groups;
}

export function renderKeyedMarkdown(text: string, highlight = true): RenderedGroups {
  const tree = processor.runSync(processor.parse(text)) as Root;
  stripPositions(tree);
  walk(tree, { highlight, budget: HIGHLIGHT_DOCUMENT_BUDGET }, false);
  const groups: Root[] = [];
  const keys: string[] = [];
  let current: RootContent[] = [];
  let json = "";
  const close = () => {
    groups.push({ type: "root", children: current });
    keys.push(groupKey(json));
    current = [];
    json = "";
  };
  for (const node of tree.children) {
    current.push(node);
    json += JSON.stringify(node);
    if (json.length >= GROUP_SIZE) close();
  }
  if (current.length > 0) close();
  return { groups, keys };
}

/**
 * A request: the text, or the text with options. `known` lists group keys the
 * page already holds; those groups are answered as null (the page keeps its
 * own), so a keystroke in a long document moves only the groups it changed.
 */
export type WorkerRequest = string | { id?: number; source: string; highlight?: boolean; known?: string[] };
export type WorkerAnswer = { id?: number; groups: (Root | null)[]; keys: string[] } | { id?: number; error: string };

export function answerRequest(request: WorkerRequest): WorkerAnswer {
  const { id, source, highlight, known } =
    typeof request === "string" ? { id: undefined, source: request, highlight: true, known: undefined } : request;
  try {
    const rendered = renderKeyedMarkdown(String(source), highlight !== false);
    const held = new Set(Array.isArray(known) ? known : []);
    return {
      id,
      groups: rendered.groups.map((group, index) => (held.has(rendered.keys[index]!) ? null : group)),
      keys: rendered.keys,
    };
  } catch {
    return { id, error: RENDER_FAILED };
  }
}
