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

type Components = Record<string, (props: Record<string, unknown>) => ReactNode>;

function processorWith(components: Components) {
  return unified()
    .use(remarkParse)
    .use(remarkRehype, { allowDangerousHtml: false })
    .use(rehypeSanitize)
    .use(rehypeReact, { Fragment, jsx, jsxs, components: { ...components, a: SafeLink, img: () => null } });
}

const processor = processorWith({});

/** `components` replace elements (headings, say) of a view of its own; links and images keep their rule. */
export function Markdown({ text, components }: { text: string; components?: Components }) {
  const chosen = useMemo(() => (components ? processorWith(components) : processor), [components]);
  const content = useMemo(() => chosen.processSync(text).result as ReactNode, [chosen, text]);
  return <div className="markdown">{content}</div>;
}
