// How the text of a PDF's pages is laid out for the assistant: page headers,
// limits, and notes on what was left out. Pure; pdfText.ts feeds it.

export const PDF_PAGE_LIMIT = 300;
export const PDF_CHARACTER_LIMIT = 400_000;

export interface PdfTextItem {
  str: string;
  hasEOL?: boolean;
}

export function pageText(items: readonly PdfTextItem[]): string {
  let text = "";
  for (const item of items) {
    text += item.str;
    if (item.hasEOL) text += "\n";
    else if (!/\s$/.test(item.str)) text += " ";
  }
  return text
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/**
 * The stored text: header, notes, a blank line, then the pages.
 * `pages` holds the text of the pages read, in order.
 */
export function composePdfText(name: string, pageCount: number, pages: readonly string[]): string {
  let body = "";
  let included = 0;
  let cut = pageCount > pages.length;
  for (const [index, text] of pages.entries()) {
    const block = `${index === 0 ? "" : "\n\n"}--- Page ${index + 1} ---\n${text}`;
    included = index + 1;
    if (body.length + block.length > PDF_CHARACTER_LIMIT) {
      body += block.slice(0, PDF_CHARACTER_LIMIT - body.length);
      cut = true;
      break;
    }
    body += block;
  }
  const lines = [`Text extracted from ${name} (${pageCount} ${pageCount === 1 ? "page" : "pages"}).`];
  if (cut) lines.push(`Only the first ${included} pages fit; later pages are not included.`);
  if (body.replace(/\s+/g, "").length < 20 * Math.max(1, included))
    lines.push(
      "This PDF has little or no text layer (it is likely scanned). Ask the user for screenshots of the pages that matter.",
    );
  return `${lines.join("\n")}\n\n${body}`;
}
