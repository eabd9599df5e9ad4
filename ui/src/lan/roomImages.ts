// Images of room attachments drawn in the page: decoded from a data URL (as
// an image element, where nothing in it can run), measured, and re-encoded
// smaller on a white background.

import { type ImageEncoder, type PickedFile, payloadBytes } from "./roomAttachments";

async function loadImage(dataUrl: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  return image;
}

export async function imageLongestSide(dataUrl: string): Promise<number> {
  const image = await loadImage(dataUrl);
  const side = Math.max(image.naturalWidth, image.naturalHeight);
  if (!(side > 0)) throw new Error("The image has no size.");
  return side;
}

export const encodeImage: ImageEncoder = async (dataUrl, side, bytes) => {
  const image = await loadImage(dataUrl);
  const longest = Math.max(image.naturalWidth, image.naturalHeight);
  if (!(longest > 0)) return null;
  const scale = Math.min(1, side / longest);
  let width = Math.max(1, Math.round(image.naturalWidth * scale));
  let height = Math.max(1, Math.round(image.naturalHeight * scale));
  for (let size = 0; size < 6; size += 1) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    context.drawImage(image, 0, 0, width, height);
    for (const quality of [0.92, 0.86, 0.78]) {
      let encoded = canvas.toDataURL("image/webp", quality);
      // Engines without a WebP encoder answer PNG: JPEG instead.
      if (!encoded.startsWith("data:image/webp")) encoded = canvas.toDataURL("image/jpeg", quality);
      if (payloadBytes(encoded) <= bytes) return encoded;
    }
    width = Math.max(1, Math.round(width * 0.8));
    height = Math.max(1, Math.round(height * 0.8));
  }
  return null;
};

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable"));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(file);
  });
}

/** A file the user picked in the page, as the preparation reads it. */
export const pickedFile = (file: File): PickedFile => ({
  name: file.name,
  type: file.type,
  size: file.size,
  dataUrl: () => readDataUrl(file),
  text: () => file.text(),
  longestSide: imageLongestSide,
});
