// Files and images attached to a session's messages: bytes and text under
// "vibe-sessions/{session id}/attachments" of the project-data folder, with
// an index "uploads.json" (newest first) announced to the page on change.

import {
  createFolder,
  pathExists,
  readBinaryFile,
  readTextFile,
  removePath,
  writeBinaryFileAtomically,
  writeTextFileAtomically,
} from "../../invoke/services";
import { projectDataFolder } from "../storage/projectData";
import { joinSegments } from "../../base/paths";
import { base64Of, decodeDataUrl } from "./dataUrl";
import { checkAttachmentId, checkSessionId } from "./ids";
import { runSerially } from "../storage/storeSupport";
import { checkWritablePath } from "./pathGuard";
import { SESSIONS_FOLDER } from "./sessionFiles";
import type { SessionAttachment } from "./types";
import { errorText } from "../../base/errorText";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-session-uploads-changed": { sessionId: string };
  }
}

export const UPLOADS_CHANGED_EVENT = "tovrane-session-uploads-changed";
export const ATTACHMENT_SIZE_LIMIT = 8 * 1024 * 1024;
const INDEX_NAME = "uploads.json";

export interface ImageInput {
  attachmentId?: string;
  name: string;
  type?: string;
  dataUrl?: string;
  previewDataUrl?: string;
}

export interface FileInput {
  attachmentId?: string;
  name: string;
  type?: string;
  /** Needed for a PDF. */
  dataUrl?: string;
  /** Needed for any other file. */
  text?: string;
}

export type AttachmentPart =
  | {
      type: "image";
      attachmentId: string;
      name: string;
      mimeType: string;
      size: number;
      previewDataUrl?: string;
      dataUrl: string;
    }
  | {
      type: "document";
      attachmentId: string;
      name: string;
      mimeType: string;
      size: number;
      content: string;
      dataUrl?: string;
    };

/** One queue per attachment folder: the uploads index is read, changed and written whole. */
const indexQueue = <T>(folder: string, work: () => Promise<T>) => runSerially(`uploads::${folder}`, work);
const extractions = new Map<string, Promise<string>>();

export const isPdf = (type: string | undefined, name: string) =>
  type === "application/pdf" || name.toLowerCase().endsWith(".pdf");

/** The attachment folder of a session, and the project-data folder it must stay inside. */
async function folderOf(project: string, sessionId: string): Promise<{ folder: string; root: string }> {
  const root = await projectDataFolder(project, SESSIONS_FOLDER);
  const folder = joinSegments(root, checkSessionId(sessionId), "attachments");
  return { folder, root };
}

async function fileOf(project: string, sessionId: string, attachmentId: string, extension: string): Promise<string> {
  const { folder, root } = await folderOf(project, sessionId);
  return checkWritablePath(joinSegments(folder, `${checkAttachmentId(attachmentId)}.${extension}`), root);
}

/** The bytes of an attachment's data URL, within the size limit. */
export function decodeAttachment(name: string, dataUrl: string, reading: string): Uint8Array {
  let bytes: Uint8Array;
  try {
    bytes = decodeDataUrl(dataUrl).bytes;
  } catch (failure) {
    throw new Error(`Could not read ${reading} data for ${name}: ${errorText(failure)}`);
  }
  if (bytes.length === 0 || bytes.length > ATTACHMENT_SIZE_LIMIT)
    throw new Error(`${name} is empty or exceeds the 8 MB attachment limit.`);
  return bytes;
}

const isEntry = (entry: unknown): entry is SessionAttachment =>
  entry !== null && typeof entry === "object" && typeof (entry as SessionAttachment).attachmentId === "string";

/** The index, newest first; missing or unreadable reads as empty. */
export async function listAttachments(project: string, sessionId: string): Promise<SessionAttachment[]> {
  const { folder } = await folderOf(project, sessionId);
  try {
    const parsed: unknown = JSON.parse(await readTextFile(joinSegments(folder, INDEX_NAME)));
    return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
  } catch {
    return [];
  }
}

async function writeIndex(project: string, sessionId: string, entries: SessionAttachment[]): Promise<void> {
  const { folder, root } = await folderOf(project, sessionId);
  await writeTextFileAtomically(
    checkWritablePath(joinSegments(folder, INDEX_NAME), root),
    JSON.stringify(entries, null, 2),
  );
  dispatchWindowEvent(UPLOADS_CHANGED_EVENT, { sessionId });
}

function extractInto(project: string, sessionId: string, attachmentId: string, name: string): Promise<string> {
  const key = `${project}\n${sessionId}\n${attachmentId}`;
  const running = extractions.get(key);
  if (running) return running;
  const work = (async () => {
    const bytes = Uint8Array.from(await readBinaryFile(await fileOf(project, sessionId, attachmentId, "pdf")));
    const { extractPdfText } = await import("./pdfText");
    const text = await extractPdfText(name, bytes);
    await writeTextFileAtomically(await fileOf(project, sessionId, attachmentId, "txt"), text);
    return text;
  })().finally(() => extractions.delete(key));
  extractions.set(key, work);
  return work;
}

/**
 * Keeps the images and files of one message and adds them to the index
 * (newest first, before the entries already there). Answers the new entries.
 */
export async function storeMessageAttachments(
  project: string,
  sessionId: string,
  input: { images?: ImageInput[]; files?: FileInput[] },
): Promise<SessionAttachment[]> {
  const { folder: attachmentFolder } = await folderOf(project, sessionId);
  if (!(await pathExists(attachmentFolder))) await createFolder(attachmentFolder);
  const added: SessionAttachment[] = [];
  const pdfs: SessionAttachment[] = [];
  for (const image of input.images ?? []) {
    if (typeof image.dataUrl !== "string" || !image.dataUrl.startsWith("data:image/"))
      throw new Error(
        `Could not preserve ${image.name}: the image payload is unavailable. Reattach the image and try again.`,
      );
    const attachmentId = checkAttachmentId(image.attachmentId ?? crypto.randomUUID());
    const path = await fileOf(project, sessionId, attachmentId, "img");
    const bytes = decodeAttachment(image.name, image.dataUrl, "image");
    if (!(await pathExists(path))) await writeBinaryFileAtomically(path, bytes);
    added.push({
      attachmentId,
      kind: "image",
      name: image.name,
      mimeType: image.type || /^data:([^;,]*)/.exec(image.dataUrl)![1]!,
      size: bytes.length,
      ...(image.previewDataUrl ? { previewDataUrl: image.previewDataUrl } : {}),
      addedAt: Date.now(),
    });
  }
  for (const file of input.files ?? []) {
    const pdf = isPdf(file.type, file.name);
    if (pdf && typeof file.dataUrl !== "string")
      throw new Error(
        `Could not preserve ${file.name}: the PDF payload is unavailable. Reattach the file and try again.`,
      );
    if (!pdf && typeof file.text !== "string")
      throw new Error(
        `Could not preserve ${file.name}: the file text is unavailable. Reattach the file and try again.`,
      );
    const attachmentId = checkAttachmentId(file.attachmentId ?? crypto.randomUUID());
    let size: number;
    if (pdf) {
      const bytes = decodeAttachment(file.name, file.dataUrl!, "PDF");
      await writeBinaryFileAtomically(await fileOf(project, sessionId, attachmentId, "pdf"), bytes);
      size = bytes.length;
    } else {
      size = new TextEncoder().encode(file.text!).length;
      await writeTextFileAtomically(await fileOf(project, sessionId, attachmentId, "txt"), file.text!);
    }
    const entry: SessionAttachment = {
      attachmentId,
      kind: "file",
      name: file.name,
      mimeType: pdf ? "application/pdf" : file.type || "text/plain",
      size,
      addedAt: Date.now(),
    };
    added.push(entry);
    if (pdf) pdfs.push(entry);
  }
  if (added.length > 0) {
    const { folder } = await folderOf(project, sessionId);
    await indexQueue(folder, async () => {
      const ids = new Set(added.map((entry) => entry.attachmentId));
      const existing = (await listAttachments(project, sessionId)).filter((entry) => !ids.has(entry.attachmentId));
      await writeIndex(project, sessionId, [...[...added].reverse(), ...existing]);
    });
  }
  for (const entry of pdfs)
    extractInto(project, sessionId, entry.attachmentId, entry.name).catch((failure) =>
      console.warn(`[SessionAttachments] could not extract the text of ${entry.name}:`, failure),
    );
  return added;
}

/** Rewrites the index without the entry and, unless kept, deletes its files. */
export async function removeAttachment(
  project: string,
  sessionId: string,
  attachmentId: string,
  keepFiles = false,
): Promise<void> {
  checkAttachmentId(attachmentId);
  const { folder } = await folderOf(project, sessionId);
  let removed: SessionAttachment | undefined;
  await indexQueue(folder, async () => {
    const entries = await listAttachments(project, sessionId);
    removed = entries.find((entry) => entry.attachmentId === attachmentId);
    await writeIndex(
      project,
      sessionId,
      entries.filter((entry) => entry.attachmentId !== attachmentId),
    );
  });
  if (keepFiles || !removed) return;
  const extensions =
    removed.kind === "image" ? ["img"] : isPdf(removed.mimeType, removed.name) ? ["pdf", "txt"] : ["txt"];
  for (const extension of extensions) {
    const path = await fileOf(project, sessionId, attachmentId, extension);
    if (await pathExists(path)) await removePath(path);
  }
}

async function entryOf(
  project: string,
  sessionId: string,
  attachmentId: string,
): Promise<SessionAttachment | undefined> {
  return (await listAttachments(project, sessionId)).find((entry) => entry.attachmentId === attachmentId);
}

export async function readImageDataUrl(project: string, sessionId: string, attachmentId: string): Promise<string> {
  const entry = await entryOf(project, sessionId, attachmentId);
  const bytes = await readBinaryFile(await fileOf(project, sessionId, attachmentId, "img"));
  return `data:${entry?.mimeType || "application/octet-stream"};base64,${base64Of(bytes)}`;
}

export async function readPdfDataUrl(project: string, sessionId: string, attachmentId: string): Promise<string> {
  const bytes = await readBinaryFile(await fileOf(project, sessionId, attachmentId, "pdf"));
  return `data:application/pdf;base64,${base64Of(bytes)}`;
}

/** A document's text; a PDF's is extracted first when it is not there yet. */
export async function readDocumentText(project: string, sessionId: string, attachmentId: string): Promise<string> {
  const textPath = await fileOf(project, sessionId, attachmentId, "txt");
  const running = extractions.get(`${project}\n${sessionId}\n${attachmentId}`);
  if (!running && (await pathExists(textPath))) return readTextFile(textPath);
  const pdfPath = await fileOf(project, sessionId, attachmentId, "pdf");
  if (!running && !(await pathExists(pdfPath))) return readTextFile(textPath);
  const name = (await entryOf(project, sessionId, attachmentId))?.name ?? `${attachmentId}.pdf`;
  try {
    return await (running ?? extractInto(project, sessionId, attachmentId, name));
  } catch (failure) {
    const reason = errorText(failure);
    throw new Error(
      `Could not extract text from this PDF (${reason}). Retrying read_file will not help. If the PDF is attached to this message, read its pages directly; otherwise ask the user for screenshots or a text copy of the pages.`,
    );
  }
}

/**
 * The parts that "attachment:{id}" references in a message text stand for:
 * ids in the index that the message does not carry already. Entries that
 * cannot be read are left out.
 */
export async function resolveAttachmentReferences(
  project: string,
  sessionId: string,
  text: string,
  alreadyAttached: Iterable<string> = [],
): Promise<AttachmentPart[]> {
  const attached = new Set(alreadyAttached);
  const referenced = [...text.matchAll(/attachment:([A-Za-z0-9_-]+)/g)].map((match) => match[1]!);
  if (referenced.length === 0) return [];
  const index = await listAttachments(project, sessionId);
  const parts: AttachmentPart[] = [];
  for (const id of new Set(referenced)) {
    const entry = index.find((candidate) => candidate.attachmentId === id);
    if (!entry || attached.has(id)) continue;
    const identity = { attachmentId: id, name: entry.name, mimeType: entry.mimeType, size: entry.size };
    try {
      if (entry.kind === "image") {
        parts.push({
          type: "image",
          ...identity,
          ...(entry.previewDataUrl ? { previewDataUrl: entry.previewDataUrl } : {}),
          dataUrl: await readImageDataUrl(project, sessionId, id),
        });
      } else if (isPdf(entry.mimeType, entry.name)) {
        parts.push({
          type: "document",
          ...identity,
          content: "",
          dataUrl: await readPdfDataUrl(project, sessionId, id),
        });
      } else {
        parts.push({ type: "document", ...identity, content: await readDocumentText(project, sessionId, id) });
      }
    } catch (failure) {
      console.warn(`[SessionAttachments] skipped attachment ${id}:`, failure);
    }
  }
  return parts;
}

/** Removes the session's whole attachment folder. */
export async function deleteSessionAttachments(project: string, sessionId: string): Promise<void> {
  const { folder, root } = await folderOf(project, sessionId);
  checkWritablePath(folder, root);
  if (await pathExists(folder)) await removePath(folder, true);
}
