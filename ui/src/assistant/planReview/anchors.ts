// Finding a comment's anchor in the rendered plan: a selected text is looked
// for with every white space removed on both sides, so a selection across
// paragraphs (whose text the page joins differently) is still found.

/** Text nodes of the plan, without the view's own buttons. */
function textNodes(container: Node): Text[] {
  const document = container.ownerDocument ?? (container as Document);
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) =>
      node.parentElement?.closest("button, [data-plan-chrome]") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
  });
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  return nodes;
}

const SPACE = /\s/;

export function locateText(container: Node, wanted: string): Range | null {
  const needle = wanted.replace(/\s+/g, "");
  if (needle === "") return null;
  const places: { node: Text; offset: number }[] = [];
  let haystack = "";
  for (const node of textNodes(container)) {
    const value = node.data;
    for (let offset = 0; offset < value.length; offset += 1) {
      const unit = value[offset]!;
      if (SPACE.test(unit)) continue;
      haystack += unit;
      places.push({ node, offset });
    }
  }
  const start = haystack.indexOf(needle);
  if (start < 0) return null;
  const first = places[start]!;
  const last = places[start + needle.length - 1]!;
  const range = (container.ownerDocument ?? (container as Document)).createRange();
  range.setStart(first.node, first.offset);
  range.setEnd(last.node, last.offset + 1);
  return range;
}

/** The heading element whose text is the anchor's heading. */
export function locateHeading(container: Element, heading: string): Range | null {
  const wanted = heading.trim();
  const element = [...container.querySelectorAll<HTMLElement>("[data-heading]")].find(
    (candidate) => candidate.dataset.heading === wanted,
  );
  const target = element?.querySelector("h1, h2, h3, h4, h5, h6") ?? null;
  if (!target) return null;
  const range = container.ownerDocument.createRange();
  range.selectNodeContents(target);
  return range;
}
