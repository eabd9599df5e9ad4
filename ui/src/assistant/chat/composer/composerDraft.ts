// What the composer holds before it is sent: the text, attached images and
// files, and code contexts and file references handed in by other views. One
// draft per window, so the text survives switching between the chat views.

import { useSyncExternalStore } from "react";
import { postNotification } from "../../../frame/notifications";
import type { CodeSelectionPart, FileReferencePart } from "../../agent/userContent";
import type { ChatBundle, ChatBundlePart } from "../types";
import {
  FILE_TITLE,
  type FileAttachment,
  IMAGE_TITLE,
  type ImageAttachment,
  dropFailureMessage,
  imageTypeOf,
  looksLikeImage,
  planFiles,
  planImages,
} from "./attachmentRules";
import {
  asPdfDataUrl,
  makePreview,
  newAttachmentId,
  readAsDataUrl,
  readAsText,
  takeDroppedFiles,
  takeDroppedPaths,
  type DroppedPathDoors,
} from "./attachmentReading";
import { readBinaryFile, validateAgentExternalReadPath } from "../../../invoke";
import { createEmitter } from "../../../base/store";

export type ContextPart = CodeSelectionPart | FileReferencePart;

export interface DraftState {
  text: string;
  images: ImageAttachment[];
  files: FileAttachment[];
  contexts: ContextPart[];
}

const EMPTY: DraftState = { text: "", images: [], files: [], contexts: [] };

const notifyError = (title: string, body: string) => postNotification({ kind: "error", title, body });

export function hasDraftContent(state: DraftState): boolean {
  return state.text.trim() !== "" || state.images.length > 0 || state.files.length > 0 || state.contexts.length > 0;
}

/** The bundle of a draft's parts, or undefined when it has none. */
export function bundleOf(state: DraftState): ChatBundle | undefined {
  const parts: ChatBundlePart[] = [
    ...state.images.map((image) => ({
      type: "image" as const,
      name: image.name,
      mimeType: image.type,
      size: image.size,
      dataUrl: image.dataUrl,
      ...(image.previewDataUrl ? { previewDataUrl: image.previewDataUrl } : {}),
      ...(image.path ? { path: image.path } : {}),
    })),
    ...state.files.map((file) => ({
      type: "document" as const,
      name: file.name,
      mimeType: file.type,
      size: file.size,
      content: file.content,
      ...(file.dataUrl ? { dataUrl: file.dataUrl } : {}),
      ...(file.path ? { path: file.path } : {}),
    })),
    ...state.contexts,
  ];
  return parts.length > 0 ? { parts } : undefined;
}

const shellDropDoors: DroppedPathDoors = {
  check: (path) => validateAgentExternalReadPath(path, false),
  readBytes: (path) => readBinaryFile(path),
};

export function createComposerDraft(dropDoors: DroppedPathDoors = shellDropDoors) {
  let state: DraftState = EMPTY;
  const changes = createEmitter();
  const commit = (next: DraftState) => {
    state = next;
    changes.emit();
  };
  // Adding actions run one after another: each checks the limits against what the one before attached.
  let adding: Promise<void> = Promise.resolve();
  const serially = (work: () => Promise<void>): Promise<void> => (adding = adding.then(work, work));

  async function addImages(files: readonly File[], paths?: ReadonlyMap<File, string>): Promise<void> {
    const plan = planImages(files, state.images);
    if (plan.message) notifyError(IMAGE_TITLE, plan.message);
    const read = await Promise.all(
      plan.accepted.map(async (file): Promise<ImageAttachment | null> => {
        try {
          const [dataUrl, previewDataUrl] = await Promise.all([readAsDataUrl(file), makePreview(file)]);
          return {
            id: newAttachmentId(file),
            name: file.name,
            type: imageTypeOf(file),
            size: file.size,
            dataUrl,
            previewDataUrl,
            ...(paths?.has(file) ? { path: paths.get(file) } : {}),
          };
        } catch (failure) {
          console.warn("[Composer] An image could not be read:", failure);
          return null;
        }
      }),
    );
    const images = read.filter((image): image is ImageAttachment => image !== null);
    if (images.length > 0) commit({ ...state, images: [...state.images, ...images] });
  }

  async function addDocuments(files: readonly File[]): Promise<void> {
    const plan = planFiles(files, state.files);
    if (plan.message) notifyError(FILE_TITLE, plan.message);
    const read = await Promise.all(
      plan.accepted.map(async ({ file, kind }): Promise<FileAttachment | null> => {
        try {
          const base = { id: newAttachmentId(file), name: file.name, size: file.size };
          if (kind === "pdf")
            return { ...base, type: "application/pdf", content: "", dataUrl: asPdfDataUrl(await readAsDataUrl(file)) };
          return { ...base, type: file.type || "text/plain", content: await readAsText(file) };
        } catch (failure) {
          console.warn("[Composer] A file could not be read:", failure);
          return null;
        }
      }),
    );
    const attached = read.filter((file): file is FileAttachment => file !== null);
    if (attached.length > 0) commit({ ...state, files: [...state.files, ...attached] });
  }

  /** Files from the picker or a paste: images by the image rules, the rest by the file rules. */
  async function addFiles(files: readonly File[], paths?: ReadonlyMap<File, string>): Promise<void> {
    const images = files.filter(looksLikeImage);
    const others = files.filter((file) => !looksLikeImage(file));
    await Promise.all([
      images.length > 0 ? addImages(images, paths) : undefined,
      others.length > 0 ? addDocuments(others) : undefined,
    ]);
  }

  /** Files dropped onto the page. */
  async function addDropped(files: readonly File[]): Promise<void> {
    const taken = await takeDroppedFiles(files);
    if (taken.failed > 0) notifyError(FILE_TITLE, dropFailureMessage(taken.failed));
    await addFiles(taken.files);
  }

  /** Files dropped from another program onto the desktop window, as the shell names them. */
  async function addDroppedPaths(paths: readonly string[]): Promise<void> {
    const taken = await takeDroppedPaths(paths, dropDoors);
    if (taken.failed > 0) notifyError(FILE_TITLE, dropFailureMessage(taken.failed));
    await addFiles(
      taken.files.map(({ file }) => file),
      new Map(taken.files.map(({ file, path }) => [file, path])),
    );
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      return changes.subscribe(listener);
    },
    setText: (text: string) => commit({ ...state, text }),
    addImages: (files: readonly File[]) => serially(() => addImages(files)),
    addDocuments: (files: readonly File[]) => serially(() => addDocuments(files)),
    addFiles: (files: readonly File[]) => serially(() => addFiles(files)),
    addDropped: (files: readonly File[]) => serially(() => addDropped(files)),
    addDroppedPaths: (paths: readonly string[]) => serially(() => addDroppedPaths(paths)),
    addContext: (part: ContextPart) => commit({ ...state, contexts: [...state.contexts, part] }),
    removeImage: (id: string) => commit({ ...state, images: state.images.filter((image) => image.id !== id) }),
    removeFile: (id: string) => commit({ ...state, files: state.files.filter((file) => file.id !== id) }),
    removeContext: (index: number) => commit({ ...state, contexts: state.contexts.filter((_, at) => at !== index) }),
    /** Puts a draft back whole (a message taken back for editing). */
    replace: (next: DraftState) => commit(next),
    /** Empties the draft and answers what it held. */
    take(): DraftState {
      const taken = state;
      commit(EMPTY);
      return taken;
    },
  };
}

export type ComposerDraft = ReturnType<typeof createComposerDraft>;

/** The window's one draft. */
export const composerDraft = createComposerDraft();

export function useComposerDraft(draft: ComposerDraft = composerDraft): DraftState {
  return useSyncExternalStore(draft.subscribe, draft.getState);
}
