import { describe, expect, it } from "vitest";
import { base64Of, decodeDataUrl } from "./dataUrl";
import { decodeAttachment } from "./attachments";
import { checkAttachmentId, checkSessionId, newMessageId, newSessionId } from "./ids";

describe("ids and data URLs", () => {
  it("makes distinct ids of the stored alphabet that keep their time", () => {
    const made = new Set(Array.from({ length: 200 }, () => newSessionId(1_700_000_000_000)));
    expect(made.size).toBe(200);
    for (const id of [...made, newMessageId()]) expect(id).toMatch(/^\d{13}-[a-z0-9]{8}$/);
    expect(checkSessionId("1700000000000")).toBe("1700000000000");
  });

  it.each(["a/b", "..", "", "x.y", "a b", "a\\b"])("refuses the id %j", (id) => {
    expect(() => checkSessionId(id)).toThrow("Invalid chat session identifier.");
    expect(() => checkAttachmentId(id)).toThrow("Invalid image attachment identifier.");
  });

  it("decodes base64 and percent-encoded data and encodes back across slice borders", () => {
    const bytes = Uint8Array.from({ length: 70_001 }, (_, index) => (index * 7) % 256);
    const round = decodeDataUrl(`data:image/png;base64,${base64Of(bytes)}`);
    expect(round.mimeType).toBe("image/png");
    expect(round.bytes).toEqual(bytes);
    expect(new TextDecoder().decode(decodeDataUrl("data:text/plain,caf%C3%A9%20ok").bytes)).toBe("café ok");
    expect(() => decodeDataUrl("data:image/png;base64,@@@")).toThrow("the base64 data is damaged");
  });
});

describe("attachment size limit", () => {
  // Plain (percent-encoded) data decodes natively; the base64 path is covered above.
  const dataUrlOfSize = (size: number) => `data:image/png,${"a".repeat(size)}`;

  it("accepts exactly 8 MiB and refuses one byte more or nothing", () => {
    expect(decodeAttachment("exact.png", dataUrlOfSize(8 * 1024 * 1024), "image")).toHaveLength(8 * 1024 * 1024);
    for (const size of [8 * 1024 * 1024 + 1, 0])
      expect(() => decodeAttachment("x.png", dataUrlOfSize(size), "image")).toThrow(
        "x.png is empty or exceeds the 8 MB attachment limit.",
      );
    expect(() => decodeAttachment("bad.pdf", "data:application/pdf;base64,%%", "PDF")).toThrow(
      "Could not read PDF data for bad.pdf: the base64 data is damaged",
    );
  });
});
