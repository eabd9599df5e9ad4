// Data URLs to bytes and back, for attachments kept as files.

/** The bytes of a data URL (base64, or percent-encoded text). */
export function decodeDataUrl(dataUrl: string): { mimeType: string; bytes: Uint8Array } {
  const comma = dataUrl.indexOf(",");
  if (!dataUrl.startsWith("data:") || comma < 0) throw new Error("not a data URL");
  const header = dataUrl.slice(5, comma);
  const body = dataUrl.slice(comma + 1);
  const mimeType = header.split(";")[0] ?? "";
  if (/;base64$/i.test(header)) {
    let binary: string;
    try {
      binary = atob(body.replace(/\s+/g, ""));
    } catch {
      throw new Error("the base64 data is damaged");
    }
    const bytes = new Uint8Array(binary.length);
    for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
    return { mimeType, bytes };
  }
  let text: string;
  try {
    text = decodeURIComponent(body);
  } catch {
    throw new Error("the percent-encoded data is damaged");
  }
  return { mimeType, bytes: new TextEncoder().encode(text) };
}

const SLICE = 32768;

/** Base64 of bytes; the binary text is built slice by slice so no call gets a huge argument list. */
export function base64Of(bytes: ArrayLike<number>): string {
  let binary = "";
  for (let start = 0; start < bytes.length; start += SLICE) {
    const slice = Array.prototype.slice.call(bytes, start, start + SLICE) as number[];
    binary += String.fromCharCode.apply(null, slice);
  }
  return btoa(binary);
}
