// Images are fitted for a model request once: large ones are drawn on white,
// scaled to at most 1,568 pixels on the longer side and sent as JPEG (0.88)
// when that is smaller; the local provider also gets JPEG for formats other
// than JPEG and PNG (a GIF too). Where the webview cannot decode, the original is kept.
// The same fitting applies to what the agent reads (read_images) and to the
// images the user attaches to a message or a steering message.

import { decodeDataUrl } from "../sessions/dataUrl";
import type { AgentBundle } from "./userContent";

const MAX_SIDE = 1568;
const MAX_BYTES = 1024 * 1024;

const decodedSize = (dataUrl: string) => Math.floor(((dataUrl.length - dataUrl.indexOf(",") - 1) * 3) / 4);

/**
 * The image's pixels, decoded from the data URL's own bytes: the page's policy
 * lets no request (not even fetch of a data URL) reach them.
 */
async function decode(dataUrl: string): Promise<ImageBitmap> {
  const { mimeType, bytes } = decodeDataUrl(dataUrl);
  try {
    return await createImageBitmap(new Blob([bytes as BlobPart], { type: mimeType }));
  } catch (failure) {
    // A vector image decodes only as a page image.
    if (typeof Image !== "function") throw failure;
    const image = new Image();
    image.src = dataUrl;
    await image.decode();
    return createImageBitmap(image);
  }
}

function canvasOf(width: number, height: number) {
  if (typeof OffscreenCanvas !== "undefined") {
    const canvas = new OffscreenCanvas(width, height);
    return {
      context: canvas.getContext("2d"),
      jpeg: () => canvas.convertToBlob({ type: "image/jpeg", quality: 0.88 }),
    };
  }
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return {
    context: canvas.getContext("2d"),
    jpeg: () =>
      new Promise<Blob>((resolve, reject) =>
        canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("no JPEG"))), "image/jpeg", 0.88),
      ),
  };
}

async function reencode(dataUrl: string, bitmap: ImageBitmap, scale: number): Promise<string> {
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const { context, jpeg } = canvasOf(width, height);
  if (!context) return dataUrl;
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, width, height);
  context.drawImage(bitmap, 0, 0, width, height);
  const blob = await jpeg();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

export async function normalizeImageForModel(dataUrl: string, mimeType: string, provider: string): Promise<string> {
  const type = mimeType.toLowerCase();
  const keptAsIs = type.includes("gif") || type.includes("svg");
  const localNeedsJpeg = provider === "local" && !/jpe?g|png/.test(type);
  if (keptAsIs && !localNeedsJpeg) return dataUrl;
  if (typeof createImageBitmap !== "function") return dataUrl;
  if (typeof OffscreenCanvas === "undefined" && typeof document === "undefined") return dataUrl;
  try {
    const bitmap = await decode(dataUrl);
    const longer = Math.max(bitmap.width, bitmap.height);
    const fits = longer <= MAX_SIDE && decodedSize(dataUrl) <= MAX_BYTES;
    if (fits && !localNeedsJpeg) return dataUrl;
    const scaled = await reencode(dataUrl, bitmap, Math.min(1, MAX_SIDE / longer));
    if (localNeedsJpeg) return scaled;
    return scaled.length < dataUrl.length ? scaled : dataUrl;
  } catch {
    return dataUrl;
  }
}

/** The bundle with each attached image fitted for the model; unchanged when the model takes no images. */
export async function fitBundleImages(
  bundle: AgentBundle | undefined,
  config: { provider: unknown; supportsImages?: boolean },
  normalize: typeof normalizeImageForModel = normalizeImageForModel,
): Promise<AgentBundle | undefined> {
  const parts = bundle?.parts;
  if (!bundle || !parts || !config.supportsImages || !parts.some((part) => part.type === "image" && part.dataUrl))
    return bundle;
  const fitted = await Promise.all(
    parts.map(async (part) =>
      part.type === "image" && part.dataUrl
        ? { ...part, dataUrl: await normalize(part.dataUrl, part.mimeType ?? "", String(config.provider)) }
        : part,
    ),
  );
  return { ...bundle, parts: fitted };
}
