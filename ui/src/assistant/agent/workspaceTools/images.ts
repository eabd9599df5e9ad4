// Images for visual inspection: public URLs, chat attachments and project
// files, identified by their bytes and held to the inspection limits.

import { hostOf, isLocalHost } from "../../models/hostRule";
import { base64Of, decodeDataUrl } from "../../sessions/dataUrl";
import type { ImageToolResult, ToolImage } from "../toolTypes";
import type { ToolArguments } from "../../tools/arguments";
import { stepFor, type Step, type ToolContext } from "./context";
import { toSlashes } from "../../../base/paths";
import { requireProject } from "./paths";

const MAX_SOURCES = 4;
export const IMAGE_LIMIT = 8 * 1024 * 1024;
export const TOTAL_IMAGE_LIMIT = 20 * 1024 * 1024;

/** The image format by its first bytes, or null. */
export function sniffImageType(bytes: Uint8Array): string | null {
  const at = (index: number, ...values: number[]) => values.every((value, offset) => bytes[index + offset] === value);
  const ascii = (index: number, text: string) => at(index, ...[...text].map((character) => character.charCodeAt(0)));
  if (bytes.length >= 8 && at(0, 137, 80, 78, 71)) return "image/png";
  if (at(0, 255, 216, 255)) return "image/jpeg";
  if (ascii(0, "GIF8")) return "image/gif";
  if (ascii(0, "RIFF") && ascii(8, "WEBP")) return "image/webp";
  return null;
}

const nameOf = (path: string) =>
  path
    .replace(/[?#].*$/, "")
    .split("/")
    .filter(Boolean)
    .pop() ?? path;

/** Loopback, private, link-local and unspecified hosts are not fetched. */
function isLocalImageHost(url: string): boolean {
  const host = hostOf(url);
  return host === null || host === "" || host === "0.0.0.0" || host === "::" || isLocalHost(host);
}

interface LoadedImage {
  name: string;
  source: string;
  sourceType: "url" | "local";
  bytes: Uint8Array;
}

async function fromUrl(context: ToolContext, source: string, step: Step): Promise<LoadedImage> {
  if (isLocalImageHost(source))
    throw new Error("read_images only fetches public http(s) image URLs. Use a project file path for local images.");
  const answer = await step(context.doors.fetchBytes(source, IMAGE_LIMIT));
  if (answer.status < 200 || answer.status > 299)
    throw new Error(`Could not read image URL (${answer.status}): ${source}`);
  const name = nameOf(new URL(source).pathname) || source;
  if (answer.truncated) throw new Error(`${name} is larger than the 8 MB image inspection limit.`);
  return { name, source, sourceType: "url", bytes: answer.bytes };
}

async function fromAttachment(context: ToolContext, source: string, id: string, step: Step): Promise<LoadedImage> {
  const { attachments } = context.host;
  const loaded = (name: string, dataUrl: string): LoadedImage => ({
    name,
    source,
    sourceType: "local",
    bytes: decodeDataUrl(dataUrl).bytes,
  });
  const attached = attachments.requestImages().find((image) => image.attachmentId === id);
  if (attached) return loaded(attached.name, attached.dataUrl);
  const resolved = await step(attachments.resolve(id));
  if (resolved?.kind === "file")
    throw new Error(`${resolved.name} is a file, not an image. Use read_file with attachment:${id}.`);
  if (resolved) return loaded(resolved.name, resolved.dataUrl);
  const session = attachments.sessionId();
  const unavailable = "This image attachment is not available in the current chat session.";
  if (!context.host.projectPath() || !session) throw new Error(unavailable);
  const stored = await step(attachments.readStoredImage(session, id).catch(() => null));
  if (!stored) throw new Error(unavailable);
  return loaded(stored.name, stored.dataUrl);
}

async function fromProject(context: ToolContext, source: string, step: Step): Promise<LoadedImage> {
  const path = toSlashes(source).replace(/^\.\//, "");
  if (path.split("/").includes("..")) throw new Error(`Image path must stay inside the project: ${source}`);
  const attached = context.host.attachments
    .requestImages()
    .find((image) => image.path !== undefined && toSlashes(image.path) === path);
  if (attached)
    return { name: attached.name, source, sourceType: "local", bytes: decodeDataUrl(attached.dataUrl).bytes };
  const resolved = await step(context.paths.readablePath(path));
  const name = nameOf(path);
  // Sized before reading, so a huge project file is never pulled into the page.
  const size = resolved.external ? (resolved.size ?? 0) : (await step(context.doors.status(resolved.path))).size;
  if (size > IMAGE_LIMIT) throw new Error(`${name} is larger than the 8 MB image inspection limit.`);
  return { name, source, sourceType: "local", bytes: await step(context.doors.readBytes(resolved.path)) };
}

export async function readImages(context: ToolContext, args: ToolArguments<"read_images">): Promise<ImageToolResult> {
  const { host } = context;
  requireProject(host);
  if (!host.supportsImages())
    throw new Error(
      "The selected model does not support image input. Switch to a vision-capable model before using read_images.",
    );
  const given = Array.isArray(args.sources) ? args.sources : typeof args.sources === "string" ? [args.sources] : [];
  const sources = given
    .filter((source): source is string => typeof source === "string")
    .map((source) => source.trim())
    .filter((source) => source !== "")
    .slice(0, MAX_SOURCES);
  if (sources.length === 0) throw new Error("read_images requires at least one project image path or http(s) URL.");
  const step = stepFor(host);
  // Every image is loaded and checked before any is encoded for the model.
  const loaded: (LoadedImage & { mimeType: string })[] = [];
  let total = 0;
  for (const source of sources) {
    const attachment = /^attachment:([A-Za-z0-9_-]+)$/.exec(source);
    const image = /^https?:\/\//i.test(source)
      ? await fromUrl(context, source, step)
      : attachment
        ? await fromAttachment(context, source, attachment[1]!, step)
        : await fromProject(context, source, step);
    const mimeType = sniffImageType(image.bytes);
    if (!mimeType) throw new Error(`Unsupported or invalid image for ${source}. Use PNG, JPEG, GIF, or WebP.`);
    if (image.bytes.length > IMAGE_LIMIT)
      throw new Error(`${image.name} is larger than the 8 MB image inspection limit.`);
    total += image.bytes.length;
    if (total > TOTAL_IMAGE_LIMIT)
      throw new Error("The selected images exceed the 20 MB inspection limit. Read fewer images at once.");
    loaded.push({ ...image, mimeType });
  }
  const images: ToolImage[] = [];
  for (const image of loaded) {
    const { source, mimeType } = image;
    const url = await step(host.normalizeImage(`data:${mimeType};base64,${base64Of(image.bytes)}`, mimeType));
    images.push({
      source,
      url,
      mimeType,
      name: image.name,
      size: image.bytes.length,
      preview: { name: image.name, source, sourceType: image.sourceType, mimeType },
    });
  }
  const names = images.map((image) => image.name).join(", ");
  return {
    __tovraneImageTool: true,
    summary: `Loaded ${images.length} ${images.length === 1 ? "image" : "images"} for visual inspection: ${names}`,
    images,
  };
}
