// The rendered view of a Markdown file in the editor area. The text is
// parsed off the page's thread into groups, each drawn as a block the
// browser may skip while off screen; links follow the file system, web
// links go to the user's browser, and local images show only from the
// project.

import type { Element, Root } from "hast";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import rehypeReact from "rehype-react";
import { unified } from "unified";
import { isSameOrInside, samePath } from "../../base/paths";
import { localFileAddress, openExternal, statPath } from "../../invoke";
import { candidatePaths, classifyLink, headingSlug } from "./markdownLinks";
import { createMarkdownRunner, type MarkdownRunner, type RenderedDocument } from "./markdownRunner";
import { languageOf } from "./markdownRender";
import InlineWorker from "./markdown.worker?worker&inline";
import FileWorker from "./markdown.worker?worker";
import "../../components/markdownCode.css";
import "./markdownPreview.css";

export const NOTICE_MS = 3_200;
export const SECTION_HANDOFF_MS = 15_000;
const WIDTH_DELAY_MS = 180;
const [MIN_COLUMN, MAX_COLUMN] = [240, 760];

/** A section to scroll to once another file's preview has rendered. */
let handoff: { path: string; fragment: string; at: number } | null = null;

export function takeSectionHandoff(path: string, now = Date.now()): string | null {
  if (!handoff || !samePath(handoff.path, path)) return null;
  const { fragment, at } = handoff;
  handoff = null;
  return now - at <= SECTION_HANDOFF_MS ? fragment : null;
}

export const columnWidth = (paneWidth: number) => Math.min(MAX_COLUMN, Math.max(MIN_COLUMN, paneWidth - 64));

function textOfNode(node: Element | Root): string {
  return node.children
    .map((child) => (child.type === "text" ? child.value : child.type === "element" ? textOfNode(child) : ""))
    .join("");
}

function CodeBlock({ node, children }: { node?: Element; children?: ReactNode }) {
  const code = node?.children.find((child): child is Element => child.type === "element" && child.tagName === "code");
  const language = (code && languageOf(code)) || "text";
  const [copied, setCopied] = useState<string | null>(null);
  const copy = () => {
    const text = code ? textOfNode(code) : "";
    navigator.clipboard
      .writeText(text)
      .then(() => setCopied("Copied"))
      .catch(() => setCopied("Copy failed"));
    setTimeout(() => setCopied(null), 1_500);
  };
  return (
    <div className="md-code">
      <div className="md-code-header">
        <span>{language}</span>
        <button type="button" onClick={copy}>
          {copied ?? "Copy"}
        </button>
      </div>
      <pre>{children}</pre>
    </div>
  );
}

interface PreviewContext {
  filePath: string | null;
  projectPath: string | null;
}

/** Local images from inside the project, web images as they are; anything else shows its text. */
function imageSource(src: string | undefined, context: PreviewContext): string | null {
  if (!src) return null;
  const link = classifyLink(src);
  if (link.kind === "web") return /^https:/i.test(link.url) ? link.url : null;
  if (link.kind !== "path" || !context.projectPath) return null;
  const inside = candidatePaths(link.path, context.filePath, context.projectPath).find((candidate) =>
    isSameOrInside(candidate, context.projectPath!),
  );
  return inside ? localFileAddress(inside) : null;
}

function makeRenderer(context: PreviewContext) {
  const Image = ({ src, alt }: { src?: string; alt?: string }) => {
    const address = imageSource(src, context);
    return address ? (
      <img src={address} alt={alt ?? ""} loading="lazy" />
    ) : (
      <span className="md-image-text">{alt}</span>
    );
  };
  return unified().use(rehypeReact, {
    Fragment,
    jsx,
    jsxs,
    passNode: true,
    components: { pre: CodeBlock, img: Image } as never,
  });
}

// A stable key per group object: a part parsed once keeps its groups, and React its blocks.
const groupIds = new WeakMap<Root, number>();
let nextGroupId = 1;
function groupId(group: Root): number {
  let id = groupIds.get(group);
  if (id === undefined) groupIds.set(group, (id = nextGroupId++));
  return id;
}

const Group = memo(function Group({ group, renderer }: { group: Root; renderer: ReturnType<typeof makeRenderer> }) {
  return <div className="md-group">{renderer.stringify(group) as ReactNode}</div>;
});

export interface MarkdownPreviewProps {
  text: string;
  filePath: string | null;
  projectPath: string | null;
  initialScroll?: number;
  onScroll?: (top: number) => void;
  openFile: (path: string) => Promise<unknown>;
  /** Replaces the runner (tests). */
  runner?: MarkdownRunner;
}

type View = { kind: "rendering" } | { kind: "ready"; document: RenderedDocument } | { kind: "unavailable" };

export function MarkdownPreview({
  text,
  filePath,
  projectPath,
  initialScroll = 0,
  onScroll,
  openFile,
  runner: givenRunner,
}: MarkdownPreviewProps) {
  const [attempt, setAttempt] = useState(0);
  const [view, setView] = useState<View>({ kind: "rendering" });
  const [notice, setNotice] = useState<string | null>(null);
  const [width, setWidth] = useState<number | null>(null);
  const pane = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const scrolled = useRef(false);
  const runner = useMemo(
    () =>
      givenRunner ??
      createMarkdownRunner({
        inlineWorker: () => new InlineWorker(),
        fileWorker: () => new FileWorker(),
        log: (message, failure) => console.warn(message, failure),
      }),
    [givenRunner],
  );
  useEffect(() => () => runner.dispose(), [runner]);
  const renderer = useMemo(() => makeRenderer({ filePath, projectPath }), [filePath, projectPath]);

  const say = useCallback((message: string) => setNotice(message), []);
  useEffect(() => {
    if (notice === null) return undefined;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  // The newest text wins; an older answer arriving late is dropped.
  const latest = useRef(0);
  useEffect(() => {
    const ticket = ++latest.current;
    const show = (document: RenderedDocument) => {
      if (ticket === latest.current) setView({ kind: "ready", document });
    };
    runner.render(text, show).then(show, () => {
      if (ticket === latest.current) setView({ kind: "unavailable" });
    });
  }, [runner, text, attempt]);

  const scrollToSection = useCallback((id: string): boolean => {
    const root = body.current;
    if (!root) return false;
    const wanted = id.toLowerCase();
    const all = root.querySelectorAll<HTMLElement>("[id], h1, h2, h3, h4, h5, h6");
    for (const element of all) {
      const isHeading = /^H[1-6]$/.test(element.tagName);
      const id = element.id.toLowerCase();
      if (
        id === wanted ||
        id === `user-content-${wanted}` ||
        (isHeading && headingSlug(element.textContent ?? "") === wanted)
      ) {
        element.scrollIntoView({ block: "start" });
        return true;
      }
    }
    return false;
  }, []);

  // After the first render: a handed-over section, else the remembered position.
  useLayoutEffect(() => {
    if (view.kind !== "ready" || !view.document.complete || scrolled.current || !pane.current) return;
    scrolled.current = true;
    const section = filePath ? takeSectionHandoff(filePath) : null;
    if (section) {
      // Once the blocks above have been laid out at their real heights.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (!scrollToSection(section)) say(`No section “${section}” in this file`);
        }),
      );
    } else {
      pane.current.scrollTop = initialScroll;
    }
  }, [view, filePath, initialScroll, scrollToSection, say]);

  useLayoutEffect(() => {
    const element = pane.current;
    if (!element) return undefined;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const measure = () =>
      setWidth((current) => {
        const next = columnWidth(element.clientWidth);
        return current !== null && Math.abs(current - next) < 2 ? current : next;
      });
    measure();
    const observer = new ResizeObserver(() => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(measure, WIDTH_DELAY_MS);
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      if (timer) clearTimeout(timer);
    };
  }, []);

  async function follow(href: string) {
    const link = classifyLink(href);
    if (link.kind === "none") return;
    if (link.kind === "anchor") {
      if (!scrollToSection(link.id)) say(`No section “${link.id}” in this file`);
      return;
    }
    if (link.kind === "web") {
      try {
        await openExternal(link.url);
      } catch {
        window.open(link.url, "_blank", "noopener,noreferrer");
      }
      return;
    }
    const target = link.path;
    for (const candidate of candidatePaths(target, filePath, projectPath)) {
      let info;
      try {
        info = await statPath(candidate);
      } catch {
        continue;
      }
      if (info.isDirectory) {
        say(`“${target}” is a folder`);
        return;
      }
      if (filePath && samePath(candidate, filePath)) {
        if (link.fragment && !scrollToSection(link.fragment)) say(`No section “${link.fragment}” in this file`);
        return;
      }
      handoff = link.fragment ? { path: candidate, fragment: link.fragment, at: Date.now() } : null;
      try {
        await openFile(candidate);
      } catch {
        handoff = null;
        say(`Couldn’t open “${target}”`);
      }
      return;
    }
    say(`Couldn’t find “${target}” next to this file`);
  }

  const onClick = (event: React.MouseEvent) => {
    const anchor = (event.target as HTMLElement).closest("a");
    if (!anchor || !body.current?.contains(anchor)) return;
    event.preventDefault();
    void follow(anchor.getAttribute("href") ?? "");
  };

  return (
    <div
      className="md-preview"
      ref={pane}
      data-testid="markdown-preview"
      onScroll={(event) => onScroll?.(event.currentTarget.scrollTop)}
    >
      {view.kind === "rendering" && (
        <p className="md-status" role="status">
          Rendering Markdown…
        </p>
      )}
      {view.kind === "unavailable" && (
        <div className="md-status" role="alert">
          <p>Preview unavailable. Retry, or use Raw to read this file.</p>
          <button
            type="button"
            onClick={() => {
              setView({ kind: "rendering" });
              setAttempt((count) => count + 1);
            }}
          >
            Retry preview
          </button>
        </div>
      )}
      {view.kind === "ready" && (
        <article
          className="md-body markdown"
          ref={body}
          style={width === null ? undefined : { width }}
          onClick={onClick}
          aria-label="Markdown preview"
          data-complete={view.document.complete}
        >
          {view.document.groups.map((group) => (
            <Group key={groupId(group)} group={group} renderer={renderer} />
          ))}
        </article>
      )}
      {notice && (
        <div className="md-notice" role="status">
          {notice}
        </div>
      )}
    </div>
  );
}
