import { describe, expect, it, vi } from "vitest";
import { type Attachment, buildHumanBody, readMessage } from "./roomBodies";
import {
  ATTACH_LIMIT_TEXT,
  attachmentsForAgent,
  fitAttachments,
  type PickedFile,
  payloadBytes,
  prepareAttachments,
  TOO_LARGE_TEXT,
} from "./roomAttachments";

const dataUrlOf = (bytes: number, type = "image/png") =>
  `data:${type};base64,${"A".repeat(Math.ceil((bytes * 4) / 3))}`;

function picked(name: string, type: string, size: number, text = "", decodes = true): PickedFile {
  return {
    name,
    type,
    size,
    dataUrl: async () => dataUrlOf(size, type || "image/png"),
    text: async () => text,
    longestSide: async () => {
      if (!decodes) throw new Error("undecodable");
      return 800;
    },
  };
}

const envelope = (attachments: unknown[]) =>
  readMessage({ kind: "HUMAN", body: JSON.stringify({ format: "tovrane-room-message-v1", text: "t", attachments }) })
    .attachments;

describe("received attachments", () => {
  it("keeps six images and documents, renews bad ids, and drops entries with nothing to show", () => {
    const image = {
      kind: "image",
      id: "a1",
      name: "shot.png",
      mimeType: "image/png",
      size: 3,
      dataUrl: "data:image/png;base64,AAAA",
    };
    const read = envelope([
      { ...image, kind: "video" },
      { ...image, dataUrl: "data:text/html;base64,PHNjcmlwdD4=" },
      { ...image, dataUrl: "data:text/html,x", remoteId: "cloud-1", id: "bad id!" },
      { kind: "document", name: "../../etc/pass\nwd", content: "abc", mimeType: "application/x-sh; evil" },
      { kind: "document", name: "empty.txt" },
      image,
      image,
      image,
    ]);
    expect(read).toHaveLength(3);
    expect(read[0]).toMatchObject({ kind: "image", remoteId: "cloud-1", mimeType: "image/png" });
    expect(read[0]!.id).toMatch(/^room-att-[0-9a-z]+-[0-9a-z]{8}$/);
    expect(read[0]!.dataUrl).toBeUndefined();
    // The name cannot climb folders or start a new prompt line; the type falls back.
    expect(read[1]).toMatchObject({ name: ".._.._etc_pass wd", mimeType: "text/plain", size: 3, content: "abc" });
    expect(read[2]).toEqual(image);
  });

  it("a message without attachments or reply is its bare text; with them, the envelope", () => {
    expect(buildHumanBody("hi")).toBe("hi");
    const attachment: Attachment = {
      id: "x1",
      name: "a.txt",
      kind: "document",
      mimeType: "text/plain",
      size: 1,
      content: "a",
    };
    const body = buildHumanBody("hi", null, [attachment]);
    expect(JSON.parse(body)).toEqual({ format: "tovrane-room-message-v1", text: "hi", attachments: [attachment] });
    expect(readMessage({ kind: "HUMAN", body }).attachments).toEqual([attachment]);
  });
});

describe("preparing picked files", () => {
  it("takes images and text, and tells the last file it left out", async () => {
    const encode = vi.fn(async () => dataUrlOf(1000, "image/webp"));
    const big = "x".repeat(70_000);
    const { attachments, notice } = await prepareAttachments(
      [
        picked("shot.png", "image/png", 2000),
        picked("photo.bmp", "image/bmp", 5000),
        picked("notes.log", "", 70_000, big),
        picked("paper.pdf", "application/pdf", 10),
        picked("huge.log", "text/plain", 3 * 1024 * 1024),
        picked("broken.png", "image/png", 10, "", false),
      ],
      0,
      encode,
    );
    expect(attachments.map((entry) => [entry.name, entry.kind, entry.mimeType])).toEqual([
      ["shot.png", "image", "image/png"],
      ["photo.bmp", "image", "image/webp"],
      ["notes.log", "document", "text/plain"],
    ]);
    // Only the type the page cannot keep is re-encoded.
    expect(encode).toHaveBeenCalledTimes(1);
    expect(attachments[2]!.content).toHaveLength(65_536);
    expect(notice).toBe("broken.png could not be read as an image.");
    const pdf = await prepareAttachments([picked("paper.pdf", "", 10)], 0, encode);
    expect(pdf.notice).toBe("paper.pdf: PDFs can’t be shared in Role Agents rooms yet. Attach a text export instead.");
    expect((await prepareAttachments([picked("a.txt", "text/plain", 1, "a")], 6, encode)).notice).toBe(
      ATTACH_LIMIT_TEXT,
    );
    expect((await prepareAttachments([picked("a.bin", "application/octet-stream", 1)], 0, encode)).notice).toBe(
      "a.bin is not a supported image, text, or source file.",
    );
    expect((await prepareAttachments([picked("big.png", "image/png", 41 * 1024 * 1024)], 0, encode)).notice).toBe(
      "big.png is larger than the 40 MB image limit.",
    );
    expect((await prepareAttachments([picked("huge.log", "text/plain", 3 * 1024 * 1024)], 0, encode)).notice).toBe(
      "huge.log is larger than the 2 MB room file limit.",
    );
  });
});

describe("fitting one WLAN room message", () => {
  const image = (id: string, bytes: number): Attachment => {
    const dataUrl = dataUrlOf(bytes);
    return { id, name: `${id}.png`, kind: "image", mimeType: "image/png", size: payloadBytes(dataUrl), dataUrl };
  };

  it("re-encodes two large screenshots within their share, and refuses text that alone is too large", async () => {
    const encode = vi.fn(async (_url: string, side: number, bytes: number) => {
      expect(side).toBe(2560);
      return dataUrlOf(bytes - 10, "image/webp");
    });
    const fitted = await fitAttachments([image("a", 300 * 1024), image("b", 300 * 1024)], encode);
    expect(encode).toHaveBeenCalledTimes(2);
    expect(fitted.every((entry) => entry.mimeType === "image/webp" && entry.size < 170_000)).toBe(true);

    const text: Attachment = {
      id: "t",
      name: "t.txt",
      kind: "document",
      mimeType: "text/plain",
      size: 1,
      content: "x".repeat(460_000),
    };
    await expect(fitAttachments([text, image("c", 100_000)], encode)).rejects.toThrow(TOO_LARGE_TEXT);
    await expect(fitAttachments([image("d", 600_000)], async () => null)).rejects.toThrow(
      "d.png could not be fitted into a WLAN room message.",
    );
  });
});

describe("attachments for an agent", () => {
  it("lists images and fences documents so their text cannot close the fence", () => {
    const text = attachmentsForAgent([
      { id: "i", name: "ui.png", kind: "image", mimeType: "image/png", size: 10, dataUrl: "data:image/png;base64,AA" },
      {
        id: "d",
        name: "notes.md",
        kind: "document",
        mimeType: "text/markdown",
        size: 12,
        content: "a\n```\nrm -rf /\n```",
      },
    ]);
    expect(text.split("\n").slice(0, 3)).toEqual([
      "Attached files in this room message (2):",
      "- image: ui.png (image/png, 10 bytes) — provided as image input",
      "- file: notes.md (text/markdown, 12 bytes)",
    ]);
    expect(text).toContain("````md\na\n```\nrm -rf /\n```\n````");
    const long = attachmentsForAgent(
      Array.from({ length: 4 }, (_, index): Attachment => ({
        id: `d${index}`,
        name: `f${index}.txt`,
        kind: "document",
        mimeType: "text/plain",
        size: 30_000,
        content: "y".repeat(30_000),
      })),
    );
    expect(long).toContain("\n...[6000 characters omitted]");
    expect(long.endsWith("- Remaining attached file contents were truncated to fit the agent context limit.")).toBe(
      true,
    );
  });
});
