// The frame's cloud endpoints on the loopback stand-in (lib/fakeCloud.mjs):
// feedback, notifications, in-app messages and the update policy with its
// change log, each answering what the test gives it; plus a reader for the
// multipart feedback body and a small PNG writer for images to attach.

import { deflateSync, crc32 } from "node:zlib";

/** The parts of a multipart body in their order: name, file name, type and bytes. */
export function multipartParts(
  /** @type {import("node:http").IncomingHttpHeaders} */ headers,
  /** @type {Buffer} */ body,
) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(headers["content-type"] ?? "");
  if (!boundary) return [];
  const marker = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const parts = [];
  let at = body.indexOf(marker);
  while (at >= 0) {
    const start = at + marker.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const next = body.indexOf(marker, start);
    const chunk = body.subarray(start + 2, next - 2);
    const split = chunk.indexOf("\r\n\r\n");
    const head = chunk.subarray(0, split).toString();
    parts.push({
      name: /name="([^"]*)"/.exec(head)?.[1] ?? "",
      filename: /filename="([^"]*)"/.exec(head)?.[1],
      type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1],
      bytes: chunk.subarray(split + 4),
    });
    at = next;
  }
  return parts;
}

/** A solid-colour PNG of the given size carrying a text chunk (to prove metadata is not passed on). */
export function pngWithComment(width, height, comment) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(type), data]);
    const check = Buffer.alloc(4);
    check.writeUInt32BE(crc32(typed));
    return Buffer.concat([length, typed, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x += 1) row.set([40, 120, 200], 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("tEXt", Buffer.from(`Comment\0${comment}`)),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The width and height a JPEG's frame header names. */
export function jpegSize(/** @type {Buffer} */ bytes) {
  let at = 2;
  while (at < bytes.length) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc3)
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  return null;
}

/** The session a signed-in page holds (webview storage only). */
export async function plantSession(page, { token = "e2e-token", email = "ada@example.com" } = {}) {
  await page.evaluate(
    ([token, email]) => {
      localStorage.setItem("tovrane_jwt_token", token);
      localStorage.setItem("tovrane_jwt_user", JSON.stringify({ name: "Ada Lovelace", email }));
    },
    [token, email],
  );
}
