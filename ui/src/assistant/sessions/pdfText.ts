// Text of a PDF through the PDF library, its worker bundled with the page.

import { composePdfText, PDF_CHARACTER_LIMIT, PDF_PAGE_LIMIT, pageText, type PdfTextItem } from "./pdfTextLayout";

let port: Worker | null = null;

export async function extractPdfText(name: string, bytes: Uint8Array): Promise<string> {
  const pdfjs = await import("pdfjs-dist");
  if (!port) {
    const PdfWorker = (await import("./pdfWorker.ts?worker")).default;
    port = new PdfWorker();
    pdfjs.GlobalWorkerOptions.workerPort = port;
  }
  const task = pdfjs.getDocument({
    data: bytes,
    useWorkerFetch: false,
    disableFontFace: true,
    useSystemFonts: false,
    stopAtErrors: false,
  });
  const document = await task.promise;
  try {
    const pages: string[] = [];
    let length = 0;
    const count = Math.min(document.numPages, PDF_PAGE_LIMIT);
    for (let number = 1; number <= count && length <= PDF_CHARACTER_LIMIT; number += 1) {
      const page = await document.getPage(number);
      const content = await page.getTextContent();
      const items: PdfTextItem[] = [];
      for (const item of content.items) if ("str" in item) items.push(item);
      const text = pageText(items);
      pages.push(text);
      length += text.length;
      page.cleanup();
    }
    return composePdfText(name, document.numPages, pages);
  } finally {
    await task.destroy();
  }
}
