// Which images and files a message can carry, with the limits and the exact
// words of each refusal. Only the last refusal of one adding action is shown;
// accepted files are kept even when others were refused.

import { formatSize } from "../../../frame/notifications";

const MiB = 1024 * 1024;
const KiB = 1024;

export const MAX_IMAGES = 6;
export const MAX_IMAGE_BYTES = 8 * MiB;
export const MAX_IMAGE_TOTAL_BYTES = 20 * MiB;
export const MAX_FILES = 6;
export const MAX_PDF_BYTES = 8 * MiB;
export const MAX_PDF_TOTAL_BYTES = 16 * MiB;
export const MAX_TEXT_BYTES = 256 * KiB;
export const MAX_TEXT_TOTAL_BYTES = 768 * KiB;
export const IMAGE_TITLE = "Image attachment";
export const FILE_TITLE = "File attachment";
export const IMAGE_COUNT_MESSAGE = "Use up to 6 PNG, JPEG, GIF, or WebP images.";
export const IMAGE_TOTAL_MESSAGE = "Image attachments exceed the 20 MB total limit.";
export const FILE_COUNT_MESSAGE = "Attach up to 6 text, source, or PDF files at a time.";
export const PDF_TOTAL_MESSAGE = "Attached PDFs exceed the 16 MB total limit.";
export const TEXT_TOTAL_MESSAGE = "Attached context files exceed the 768 KB total limit.";
export const imageSizeMessage = (name: string) => `${name} is larger than the 8 MB per-image limit.`;
export const pdfSizeMessage = (name: string) => `${name} is larger than the 8 MB PDF limit.`;
export const textSizeMessage = (name: string) => `${name} is larger than the 256 KB context-file limit.`;
export const unsupportedFileMessage = (name: string) => `${name} is not a supported text, source, or PDF file.`;

export function dropFailureMessage(failed: number): string {
  return failed === 1
    ? "One dropped item could not be attached. Check its type, size, and access."
    : `${failed} dropped items could not be attached. Check their type, size, and access.`;
}

/** An image waiting in the composer. */
export interface ImageAttachment {
  id: string;
  name: string;
  type: string;
  size: number;
  dataUrl: string;
  previewDataUrl?: string;
  /** The file's path when it came from a system drop. */
  path?: string;
}

/** A text or PDF file waiting in the composer. */
export interface FileAttachment {
  id: string;
  name: string;
  type: string;
  size: number;
  /** The file's text; empty for a PDF. */
  content: string;
  dataUrl?: string;
  path?: string;
}

/** What the rules need of a file: the browser's File has all of it. */
export interface FileFacts {
  name: string;
  type: string;
  size: number;
}

const EXTENSION_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  svg: "image/svg+xml",
  avif: "image/avif",
  txt: "text/plain",
  md: "text/markdown",
  mdx: "text/markdown",
  json: "application/json",
  jsonc: "application/json",
  yaml: "application/x-yaml",
  yml: "application/x-yaml",
  xml: "application/xml",
  csv: "text/csv",
  tsv: "text/tab-separated-values",
  js: "text/javascript",
  jsx: "text/javascript",
  mjs: "text/javascript",
  cjs: "text/javascript",
  ts: "application/typescript",
  tsx: "application/typescript",
  css: "text/css",
  html: "text/html",
  htm: "text/html",
  py: "text/x-python",
  rs: "text/x-rust",
  go: "text/x-go",
  java: "text/x-java",
  sh: "text/x-shellscript",
  sql: "text/x-sql",
  pdf: "application/pdf",
};

const TEXT_EXTENSIONS = new Set(
  (
    "txt md mdx json jsonc yaml yml toml xml csv tsv js jsx mjs cjs ts tsx css scss sass less html htm vue svelte " +
    "py rb rs go java kt kts c cc cpp h hpp cs php swift sh bash zsh fish sql graphql gql env ini conf config log"
  ).split(" "),
);

const TEXT_TYPES = new Set([
  "application/json",
  "application/xml",
  "application/javascript",
  "application/typescript",
  "application/x-yaml",
]);

const ACCEPTED_IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp"]);
const ACCEPTED_IMAGE_NAME = /\.(png|jpe?g|gif|webp)$/i;
const DROP_IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "pdf"]);

/** The lower-case extension of a file name, or "" when it has none. */
export function extensionOf(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  return dot >= 0 ? base.slice(dot + 1).toLowerCase() : "";
}

export function typeOfExtension(name: string): string {
  return EXTENSION_TYPES[extensionOf(name)] ?? "application/octet-stream";
}

/** The type an image is stored with: its own, else its extension's, else "image/*". */
export function imageTypeOf(file: FileFacts): string {
  if (file.type) return file.type;
  const byName = EXTENSION_TYPES[extensionOf(file.name)];
  return byName ?? "image/*";
}

export const isAcceptedImage = (file: FileFacts) =>
  ACCEPTED_IMAGE_TYPES.has(file.type) || (file.type === "" && ACCEPTED_IMAGE_NAME.test(file.name));

export const isPdfFile = (file: FileFacts) =>
  file.type === "application/pdf" || file.name.toLowerCase().endsWith(".pdf");

export const isTextFile = (file: FileFacts) =>
  file.type.startsWith("text/") || TEXT_TYPES.has(file.type) || TEXT_EXTENSIONS.has(extensionOf(file.name));

/** Whether a file goes through the image rules (rather than the file rules) when it arrives mixed with others. */
export const looksLikeImage = (file: FileFacts) =>
  file.type.startsWith("image/") ||
  (file.type === "" && EXTENSION_TYPES[extensionOf(file.name)]?.startsWith("image/") === true);

/** The size above which a dropped file counts as not attached. */
export function dropLimitOf(name: string): number {
  return DROP_IMAGE_EXTENSIONS.has(extensionOf(name)) ? 8 * MiB : 1 * MiB;
}

export interface ImagePlan<T> {
  accepted: T[];
  message: string | null;
}

/** The image rules: which of `files` join the `attached` images, and the last refusal. */
export function planImages<T extends FileFacts>(
  files: readonly T[],
  attached: readonly { size: number }[],
): ImagePlan<T> {
  let message: string | null = null;
  const images = files.filter(isAcceptedImage);
  const free = Math.max(0, MAX_IMAGES - attached.length);
  const kept = images.slice(0, free);
  if (kept.length < files.length) message = IMAGE_COUNT_MESSAGE;
  let total = attached.reduce((sum, image) => sum + image.size, 0);
  const accepted: T[] = [];
  for (const file of kept) {
    if (file.size > MAX_IMAGE_BYTES) message = imageSizeMessage(file.name);
    else if (total + file.size > MAX_IMAGE_TOTAL_BYTES) message = IMAGE_TOTAL_MESSAGE;
    else {
      accepted.push(file);
      total += file.size;
    }
  }
  return { accepted, message };
}

export interface FilePlan<T> {
  accepted: { file: T; kind: "pdf" | "text" }[];
  message: string | null;
}

/** The file rules: which of `files` join the `attached` files, each as PDF or text, and the last refusal. */
export function planFiles<T extends FileFacts>(
  files: readonly T[],
  attached: readonly (FileFacts & { type: string })[],
): FilePlan<T> {
  let message: string | null = null;
  const free = Math.max(0, MAX_FILES - attached.length);
  const taken = files.slice(0, free);
  if (taken.length < files.length) message = FILE_COUNT_MESSAGE;
  let pdfTotal = 0;
  let textTotal = 0;
  for (const file of attached) {
    if (isPdfFile(file)) pdfTotal += file.size;
    else textTotal += file.size;
  }
  const accepted: FilePlan<T>["accepted"] = [];
  for (const file of taken) {
    const pdf = isPdfFile(file);
    if (!pdf && !isTextFile(file)) {
      message = unsupportedFileMessage(file.name);
    } else if (pdf) {
      if (file.size > MAX_PDF_BYTES) message = pdfSizeMessage(file.name);
      else if (pdfTotal + file.size > MAX_PDF_TOTAL_BYTES) message = PDF_TOTAL_MESSAGE;
      else {
        pdfTotal += file.size;
        accepted.push({ file, kind: "pdf" });
      }
    } else if (file.size > MAX_TEXT_BYTES) message = textSizeMessage(file.name);
    else if (textTotal + file.size > MAX_TEXT_TOTAL_BYTES) message = TEXT_TOTAL_MESSAGE;
    else {
      textTotal += file.size;
      accepted.push({ file, kind: "text" });
    }
  }
  return { accepted, message };
}

/** "0 B" for nothing, else bytes, KB or MB (base 1024) with one decimal above bytes. */
export function formatAttachmentSize(bytes: number): string {
  return bytes > 0 ? formatSize(bytes) : "0 B";
}
