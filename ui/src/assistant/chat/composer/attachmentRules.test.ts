import { describe, expect, it } from "vitest";
import {
  FILE_COUNT_MESSAGE,
  IMAGE_COUNT_MESSAGE,
  IMAGE_TOTAL_MESSAGE,
  PDF_TOTAL_MESSAGE,
  TEXT_TOTAL_MESSAGE,
  dropFailureMessage,
  dropLimitOf,
  formatAttachmentSize,
  imageTypeOf,
  planFiles,
  planImages,
  typeOfExtension,
} from "./attachmentRules";

const MiB = 1024 * 1024;
const KiB = 1024;
const file = (name: string, type: string, size: number) => ({ name, type, size });
const names = (accepted: { name: string }[]) => accepted.map((entry) => entry.name);

describe("image rules", () => {
  const png = (name: string, size = 1000) => file(name, "image/png", size);
  const cases: {
    title: string;
    attached: number[];
    files: ReturnType<typeof file>[];
    accepted: string[];
    message: string | null;
  }[] = [
    {
      title: "five attached, three added: one fits",
      attached: [1, 1, 1, 1, 1],
      files: [png("a.png"), png("b.png"), png("c.png")],
      accepted: ["a.png"],
      message: IMAGE_COUNT_MESSAGE,
    },
    {
      title: "a 9 MiB PNG is refused beside an accepted 2 MiB JPEG",
      attached: [],
      files: [png("big.png", 9 * MiB), file("photo.jpg", "image/jpeg", 2 * MiB)],
      accepted: ["photo.jpg"],
      message: "big.png is larger than the 8 MB per-image limit.",
    },
    {
      title: "a type-less .WEBP is taken by its name",
      attached: [],
      files: [file("shot.WEBP", "", 10)],
      accepted: ["shot.WEBP"],
      message: null,
    },
    {
      title: "a BMP and an SVG are not offered images",
      attached: [],
      files: [file("a.bmp", "image/bmp", 10), file("b.svg", "image/svg+xml", 10), png("c.png")],
      accepted: ["c.png"],
      message: IMAGE_COUNT_MESSAGE,
    },
    {
      title: "the total counts what is already attached",
      attached: [7 * MiB, 7 * MiB],
      files: [png("a.png", 5 * MiB), png("b.png", 6 * MiB + 1), png("c.png", 1 * MiB)],
      accepted: ["a.png", "c.png"],
      message: IMAGE_TOTAL_MESSAGE,
    },
    {
      title: "exactly 8 MiB is allowed",
      attached: [],
      files: [png("edge.png", 8 * MiB)],
      accepted: ["edge.png"],
      message: null,
    },
    {
      title: "the last refusal is the one shown",
      attached: [],
      files: [png("x.png", 9 * MiB), png("y.png", 10 * MiB)],
      accepted: [],
      message: "y.png is larger than the 8 MB per-image limit.",
    },
  ];
  it.each(cases)("$title", ({ attached, files, accepted, message }) => {
    const plan = planImages(
      files,
      attached.map((size) => ({ size })),
    );
    expect(names(plan.accepted)).toEqual(accepted);
    expect(plan.message).toBe(message);
  });

  it("stores an image without a type under its extension's type, else image/*", () => {
    expect(imageTypeOf(file("a.JPG", "", 1))).toBe("image/jpeg");
    expect(imageTypeOf(file("a.png", "image/png", 1))).toBe("image/png");
    expect(imageTypeOf(file("noextension", "", 1))).toBe("image/*");
  });
});

describe("file rules", () => {
  const pdf = (name: string, size: number) => file(name, "application/pdf", size);
  const cases: {
    title: string;
    attached?: ReturnType<typeof file>[];
    files: ReturnType<typeof file>[];
    accepted: [string, "pdf" | "text"][];
    message: string | null;
  }[] = [
    {
      title: "a .toml without a type is text; a .docx is refused",
      files: [file("Cargo.toml", "", 200), file("notes.docx", "", 200)],
      accepted: [["Cargo.toml", "text"]],
      message: "notes.docx is not a supported text, source, or PDF file.",
    },
    {
      title: "three 6 MiB PDFs: the third breaks the 16 MiB total",
      files: [pdf("a.pdf", 6 * MiB), pdf("b.pdf", 6 * MiB), pdf("c.pdf", 6 * MiB)],
      accepted: [
        ["a.pdf", "pdf"],
        ["b.pdf", "pdf"],
      ],
      message: PDF_TOTAL_MESSAGE,
    },
    {
      title: "a PDF by name alone",
      files: [file("SCAN.PDF", "", 100)],
      accepted: [["SCAN.PDF", "pdf"]],
      message: null,
    },
    {
      title: "a 9 MiB PDF",
      files: [pdf("huge.pdf", 9 * MiB)],
      accepted: [],
      message: "huge.pdf is larger than the 8 MB PDF limit.",
    },
    {
      title: "a text file over 256 KiB",
      files: [file("log.txt", "text/plain", 256 * KiB + 1)],
      accepted: [],
      message: "log.txt is larger than the 256 KB context-file limit.",
    },
    {
      title: "text totals start from the attached files",
      attached: [
        file("a.ts", "application/typescript", 250 * KiB),
        file("b.ts", "application/typescript", 250 * KiB),
        pdf("c.pdf", 7 * MiB),
      ],
      files: [
        file("c.json", "application/json", 256 * KiB),
        file("d.json", "application/json", 20 * KiB),
        file("e.json", "application/json", 10 * KiB),
      ],
      accepted: [
        ["c.json", "text"],
        ["e.json", "text"],
      ],
      message: TEXT_TOTAL_MESSAGE,
    },
    {
      title: "known text types and extensions in any case",
      files: [
        file("a.yml", "application/x-yaml", 1),
        file("B.PY", "", 1),
        file("c.svelte", "", 1),
        file(".env", "", 1),
      ],
      accepted: [
        ["a.yml", "text"],
        ["B.PY", "text"],
        ["c.svelte", "text"],
        [".env", "text"],
      ],
      message: null,
    },
    {
      title: "only as many as the six-file limit leaves free",
      attached: [1, 2, 3, 4, 5].map((index) => file(`${index}.md`, "text/markdown", 1)),
      files: [file("x.md", "text/markdown", 1), file("y.md", "text/markdown", 1)],
      accepted: [["x.md", "text"]],
      message: FILE_COUNT_MESSAGE,
    },
  ];
  it.each(cases)("$title", ({ attached = [], files, accepted, message }) => {
    const plan = planFiles(files, attached);
    expect(plan.accepted.map(({ file: entry, kind }) => [entry.name, kind])).toEqual(accepted);
    expect(plan.message).toBe(message);
  });
});

describe("sizes, drop limits and types", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [MiB - 1, "1024.0 KB"],
    [MiB, "1.0 MB"],
    [20 * MiB + 300 * KiB, "20.3 MB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatAttachmentSize(bytes)).toBe(text));

  it("gives images and PDFs 8 MiB when dropped, anything else 1 MiB", () => {
    expect(["a.PNG", "b.avif", "c.svg", "d.pdf"].map(dropLimitOf)).toEqual([8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB]);
    expect(["a.txt", "b", "c.docx"].map(dropLimitOf)).toEqual([MiB, MiB, MiB]);
  });

  it("types dropped files by extension", () => {
    expect(["a.jpeg", "b.tsx", "c.yml", "d.MDX", "e.docx", "f"].map(typeOfExtension)).toEqual([
      "image/jpeg",
      "application/typescript",
      "application/x-yaml",
      "text/markdown",
      "application/octet-stream",
      "application/octet-stream",
    ]);
  });

  it("words the drop failures for one and for many", () => {
    expect(dropFailureMessage(1)).toBe("One dropped item could not be attached. Check its type, size, and access.");
    expect(dropFailureMessage(3)).toBe("3 dropped items could not be attached. Check their type, size, and access.");
  });
});
