// Markdown from outside the program (release notes, service messages):
// raw HTML stays off, the tree is sanitised, and links open in the system
// browser only when they are https addresses.

import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { type ReactNode, useMemo } from "react";
import rehypeReact from "rehype-react";
import rehypeSanitize from "rehype-sanitize";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { openExternal } from "../invoke";

function SafeLink({ href, children }: { href?: string; children?: ReactNode }) {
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
    </a>
  );
}

const processor = unified()
  .use(remarkParse)
  .use(remarkRehype, { allowDangerousHtml: false })
  .use(rehypeSanitize)
  .use(rehypeReact, { Fragment, jsx, jsxs, components: { a: SafeLink, img: () => null } });

export function Markdown({ text }: { text: string }) {
  const content = useMemo(() => processor.processSync(text).result as ReactNode, [text]);
  return <div className="markdown">{content}</div>;
}
