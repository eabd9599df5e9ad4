import { describe, expect, it } from "vitest";
import { composePdfText, pageText, PDF_CHARACTER_LIMIT } from "./pdfTextLayout";

describe("PDF text layout", () => {
  it("joins items with spaces, breaks lines at line ends, tidies blank lines", () => {
    expect(
      pageText([
        { str: "Hello" },
        { str: "world ", hasEOL: false },
        { str: "again", hasEOL: true },
        { str: "", hasEOL: true },
        { str: "", hasEOL: true },
        { str: "", hasEOL: true },
        { str: "end" },
      ]),
    ).toBe("Hello world again\n\nend");
  });

  it("heads each page and notes a single page", () => {
    expect(composePdfText("a.pdf", 1, ["Some text that is long enough to count."])).toBe(
      "Text extracted from a.pdf (1 page).\n\n--- Page 1 ---\nSome text that is long enough to count.",
    );
  });

  it("notes pages left out and a missing text layer", () => {
    const text = composePdfText(
      "scan.pdf",
      350,
      Array.from({ length: 300 }, () => "x"),
    );
    expect(text.split("\n").slice(0, 3)).toEqual([
      "Text extracted from scan.pdf (350 pages).",
      "Only the first 300 pages fit; later pages are not included.",
      "This PDF has little or no text layer (it is likely scanned). Ask the user for screenshots of the pages that matter.",
    ]);
    expect(text).toContain("--- Page 300 ---\nx");
  });

  it("cuts the page that crosses the character limit and stops there", () => {
    const page = "y".repeat(150_000);
    const text = composePdfText("big.pdf", 4, [page, page, page, page]);
    const body = text.slice(text.indexOf("\n\n") + 2);
    expect(body).toHaveLength(PDF_CHARACTER_LIMIT);
    expect(text).toContain("Only the first 3 pages fit; later pages are not included.");
    expect(body).not.toContain("--- Page 4 ---");
  });
});
