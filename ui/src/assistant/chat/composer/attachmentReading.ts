// Reading the files a user attaches: data URLs, texts, image previews, and
// the files of a drop onto the page.

import { randomBase36 } from "../../sessions/ids";
import { dropLimitOf, typeOfExtension } from "./attachmentRules";

const PREVIEW_LONGER_SIDE = 280;
const PREVIEW_QUALITY = 0.72;

/** "{name}-{size}-{lastModified}-{random}". */
export function newAttachmentId(file: File): string {
  return `${file.name}-${file.size}-${file.lastModified}-${randomBase36(8)}`;
}

function read<T>(start: (reader: FileReader) => void): Promise<T> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as T);
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read."));
    start(reader);
  });
}

export const readAsDataUrl = (file: Blob) => read<string>((reader) => reader.readAsDataURL(file));
export const readAsText = (file: Blob) => read<string>((reader) => reader.readAsText(file));
export const readAsBytes = (file: Blob) => read<ArrayBuffer>((reader) => reader.readAsArrayBuffer(file));

/** A PDF's data URL always names the PDF type, whatever the file claimed. */
export function asPdfDataUrl(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  const head = dataUrl.slice(0, comma);
  return head.includes(";base64") ? `data:application/pdf;base64,${dataUrl.slice(comma + 1)}` : dataUrl;
}

/** A WebP preview whose longer side is at most 280 pixels; undefined when the image cannot be drawn. */
export async function makePreview(file: Blob): Promise<string | undefined> {
  if (typeof createImageBitmap !== "function") return undefined;
  try {
    const bitmap = await createImageBitmap(file);
    const scale = Math.min(1, PREVIEW_LONGER_SIDE / Math.max(bitmap.width, bitmap.height, 1));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    const context = canvas.getContext("2d");
    if (!context) return undefined;
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    return canvas.toDataURL("image/webp", PREVIEW_QUALITY);
  } catch {
    return undefined;
  }
}

/**
 * The files of a drop onto the page, by the drop rules: the first 12, each
 * within its drop limit and readable (a dropped folder is not), remade with
 * its extension's type and the current time. The rest count as failed.
 */
export async function takeDroppedFiles(
  dropped: readonly File[],
  limit = 12,
): Promise<{ files: File[]; failed: number }> {
  const files: File[] = [];
  let failed = 0;
  for (const file of dropped.slice(0, limit)) {
    if (file.size > dropLimitOf(file.name)) {
      failed += 1;
      continue;
    }
    try {
      const bytes = await readAsBytes(file);
      files.push(new File([bytes], file.name, { type: typeOfExtension(file.name), lastModified: Date.now() }));
    } catch {
      failed += 1;
    }
  }
  return { files, failed };
}

/** The outside-read check and the file service a drop of paths goes through. */
export interface DroppedPathDoors {
  /** Refuses what the agent may not read from outside the project; answers the file's size. */
  check(path: string): Promise<{ size: number }>;
  readBytes(path: string): Promise<ArrayLike<number>>;
}

const nameOfPath = (path: string) =>
  path
    .replace(/[\\/]+$/, "")
    .split(/[\\/]/)
    .pop() ?? path;

/**
 * The files of a drop from the system, by the same drop rules: the first 12
 * paths, each passed by the outside-read check, within its drop limit and
 * readable. Each file keeps its path; the rest count as failed.
 */
export async function takeDroppedPaths(
  paths: readonly string[],
  doors: DroppedPathDoors,
  limit = 12,
): Promise<{ files: { file: File; path: string }[]; failed: number }> {
  const files: { file: File; path: string }[] = [];
  let failed = 0;
  for (const path of paths.slice(0, limit)) {
    const name = nameOfPath(path);
    try {
      const { size } = await doors.check(path);
      if (size > dropLimitOf(name)) {
        failed += 1;
        continue;
      }
      const bytes = Uint8Array.from(await doors.readBytes(path));
      files.push({ file: new File([bytes], name, { type: typeOfExtension(name), lastModified: Date.now() }), path });
    } catch {
      failed += 1;
    }
  }
  return { files, failed };
}
