// Files attached to room messages: picking and preparing them (images
// re-encoded when needed), fitting a message's attachments into one WLAN room
// message, and turning them into an agent's input. A peer's attachment is
// data only: it is shown or read, never opened or run.

import { type Attachment, newAttachmentId } from "./roomBodies";

export const MAX_ATTACHMENTS = 6;
export const ATTACH_LIMIT_TEXT = "Attach up to 6 files per message.";
export const TOO_LARGE_TEXT = "These attachments are too large for one WLAN room message. Remove one and try again.";
const MESSAGE_MEASURE = 450_560;
const IMAGE_FILE_LIMIT = 40 * 1024 * 1024;
const IMAGE_KEEP_LIMIT = 10 * 1024 * 1024;
const TEXT_FILE_LIMIT = 2 * 1024 * 1024;
const TEXT_CHARACTERS = 65_536;
const AGENT_IMAGE_SIDE = 1_568;
const AGENT_IMAGE_BYTES = 921_600;
const KEPT_IMAGE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp", "image/avif"];
const IMAGE_ENDINGS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "heic", "heif"];
const TEXT_TYPES = [
  "application/json",
  "application/xml",
  "application/javascript",
  "application/typescript",
  "application/x-yaml",
];
const TEXT_ENDINGS =
  "txt md mdx json jsonc yaml yml toml xml csv tsv js jsx mjs cjs ts tsx css scss sass less htm html vue svelte py rb rs go java kt kts c cc cpp h hpp cs php swift sh bash zsh fish sql graphql gql env ini conf config log".split(
    " ",
  );

/** The bytes a data URL's payload holds: three quarters of its base-64 length. */
export function payloadBytes(dataUrl: string): number {
  const comma = dataUrl.indexOf(",");
  return Math.round(((comma < 0 ? dataUrl.length : dataUrl.length - comma - 1) * 3) / 4);
}

/** Draws an image at most `side` pixels long and at most `bytes` big; null when it cannot. */
export type ImageEncoder = (dataUrl: string, side: number, bytes: number) => Promise<string | null>;

/** A picked file as the preparation reads it. */
export interface PickedFile {
  name: string;
  type: string;
  size: number;
  dataUrl(): Promise<string>;
  text(): Promise<string>;
  /** The image's longest side in pixels; rejects when it cannot be decoded. */
  longestSide(dataUrl: string): Promise<number>;
}

const ending = (name: string) => name.toLowerCase().split(".").pop() ?? "";

export const isImageFile = (file: Pick<PickedFile, "name" | "type">) =>
  file.type.startsWith("image/") || IMAGE_ENDINGS.includes(ending(file.name));

export const isTextFile = (file: Pick<PickedFile, "name" | "type">) =>
  file.type.startsWith("text/") || TEXT_TYPES.includes(file.type) || TEXT_ENDINGS.includes(ending(file.name));

/**
 * Turns picked files into attachments, in order, after those already
 * attached; answers them and the last notice for a file left out.
 */
export async function prepareAttachments(
  files: readonly PickedFile[],
  attached: number,
  encode: ImageEncoder,
): Promise<{ attachments: Attachment[]; notice: string | null }> {
  const room = MAX_ATTACHMENTS - attached;
  if (room <= 0) return { attachments: [], notice: ATTACH_LIMIT_TEXT };
  const attachments: Attachment[] = [];
  let notice: string | null = files.length > room ? ATTACH_LIMIT_TEXT : null;
  for (const file of files.slice(0, room)) {
    const name = [...file.name].slice(0, 180).join("") || "attachment";
    if (file.type === "application/pdf" || ending(file.name) === "pdf") {
      notice = `${name}: PDFs can’t be shared in Role Agents rooms yet. Attach a text export instead.`;
    } else if (isImageFile(file)) {
      if (file.size > IMAGE_FILE_LIMIT) {
        notice = `${name} is larger than the 40 MB image limit.`;
        continue;
      }
      let dataUrl: string;
      try {
        dataUrl = await file.dataUrl();
        await file.longestSide(dataUrl);
      } catch {
        notice = `${name} could not be read as an image.`;
        continue;
      }
      if (!KEPT_IMAGE_TYPES.includes(file.type) || file.size > IMAGE_KEEP_LIMIT) {
        const encoded = await encode(dataUrl, 4096, IMAGE_KEEP_LIMIT).catch(() => null);
        if (!encoded) {
          notice = `${name} could not be prepared for the room.`;
          continue;
        }
        dataUrl = encoded;
      }
      const mimeType = /^data:(image\/[a-z0-9.+-]+)[;,]/i.exec(dataUrl)?.[1]?.toLowerCase() ?? "image/webp";
      attachments.push({ id: newAttachmentId(), name, kind: "image", mimeType, size: payloadBytes(dataUrl), dataUrl });
    } else if (isTextFile(file)) {
      if (file.size > TEXT_FILE_LIMIT) {
        notice = `${name} is larger than the 2 MB room file limit.`;
        continue;
      }
      let content: string;
      try {
        content = (await file.text()).slice(0, TEXT_CHARACTERS);
      } catch {
        notice = `${name} could not be read.`;
        continue;
      }
      const mimeType = file.type.startsWith("text/") || file.type === "application/json" ? file.type : "text/plain";
      attachments.push({ id: newAttachmentId(), name, kind: "document", mimeType, size: file.size, content });
    } else {
      notice = `${name} is not a supported image, text, or source file.`;
    }
  }
  return { attachments, notice };
}

/** The length of the attachments' JSON without their ids. */
export function attachmentMeasure(attachments: readonly Attachment[]): number {
  return JSON.stringify(attachments.map(({ id: _id, ...rest }) => rest)).length;
}

/** Fits a message's attachments into one WLAN room message, re-encoding images; throws the text to show. */
export async function fitAttachments(attachments: readonly Attachment[], encode: ImageEncoder): Promise<Attachment[]> {
  if (attachmentMeasure(attachments) <= MESSAGE_MEASURE) return [...attachments];
  const images = attachments.filter((attachment) => attachment.kind === "image");
  const others = attachments.filter((attachment) => attachment.kind !== "image");
  const budget = MESSAGE_MEASURE - attachmentMeasure(others) - 2048;
  const allowance = images.length === 0 ? -1 : Math.floor(((budget / images.length) * 3) / 4) - 1024;
  if (allowance < 24_576) throw new Error(TOO_LARGE_TEXT);
  const fitted: Attachment[] = [];
  for (const attachment of attachments) {
    if (attachment.kind !== "image" || !attachment.dataUrl || attachment.size <= allowance) {
      fitted.push(attachment);
      continue;
    }
    const encoded = await encode(attachment.dataUrl, 2560, allowance).catch(() => null);
    if (!encoded) throw new Error(`${attachment.name} could not be fitted into a WLAN room message.`);
    const mimeType = /^data:(image\/[a-z0-9.+-]+)[;,]/i.exec(encoded)?.[1]?.toLowerCase() ?? attachment.mimeType;
    fitted.push({ ...attachment, dataUrl: encoded, mimeType, size: payloadBytes(encoded) });
  }
  if (attachmentMeasure(fitted) > MESSAGE_MEASURE) throw new Error(TOO_LARGE_TEXT);
  return fitted;
}

/** A fence longer than any run of backticks in the text, so the text cannot close it. */
function fenceFor(text: string): string {
  const longest = Math.max(2, ...Array.from(text.matchAll(/`+/g), (match) => match[0].length));
  return "`".repeat(longest + 1);
}

/** The attachments as text for an agent; images go to it as image input besides. */
export function attachmentsForAgent(attachments: readonly Attachment[]): string {
  if (attachments.length === 0) return "";
  const lines = [`Attached files in this room message (${attachments.length}):`];
  let budget = 64_000;
  for (const attachment of attachments) {
    if (attachment.kind === "image") {
      lines.push(
        `- image: ${attachment.name} (${attachment.mimeType}, ${attachment.size} bytes) — provided as image input`,
      );
      continue;
    }
    if (budget <= 0) {
      lines.push("- Remaining attached file contents were truncated to fit the agent context limit.");
      break;
    }
    const content = attachment.content ?? "";
    const kept = content.slice(0, Math.min(24_000, budget));
    budget -= kept.length;
    const language = /\.([A-Za-z0-9]+)$/.exec(attachment.name)?.[1]?.toLowerCase() ?? "text";
    const fence = fenceFor(kept);
    lines.push(`- file: ${attachment.name} (${attachment.mimeType}, ${attachment.size} bytes)`);
    lines.push(
      `${fence}${language}\n${kept}${kept.length < content.length ? `\n...[${content.length - kept.length} characters omitted]` : ""}\n${fence}`,
    );
  }
  return lines.join("\n");
}

/** An image as an agent takes it: unchanged when small enough, else re-encoded (the original when that fails). */
export async function agentImage(
  attachment: Attachment,
  longestSide: (dataUrl: string) => Promise<number>,
  encode: ImageEncoder,
): Promise<string | null> {
  if (attachment.kind !== "image" || !attachment.dataUrl) return null;
  const side = await longestSide(attachment.dataUrl).catch(() => Infinity);
  if (side <= AGENT_IMAGE_SIDE && payloadBytes(attachment.dataUrl) <= AGENT_IMAGE_BYTES) return attachment.dataUrl;
  return (
    (await encode(attachment.dataUrl, AGENT_IMAGE_SIDE, AGENT_IMAGE_BYTES).catch(() => null)) ?? attachment.dataUrl
  );
}
