// What the new-file dialog is asked for: a file from a template, or the name a
// new tab is first saved as. Apart from the dialog, so asking does not load it.

import { createEmitter } from "../base/store";
import { createSeam } from "../base/seam";

export type NewFileRequest = { kind: "create" } | { kind: "save"; name: string; answer: (path: string | null) => void };

let request: NewFileRequest | null = null;
const changes = createEmitter();

/** Replaces the open question; a save question left unanswered is answered "no path". */
export function setNewFileRequest(next: NewFileRequest | null) {
  if (request?.kind === "save" && request !== next) request.answer(null);
  request = next;
  changes.emit();
}

/** Forgets the question once the dialog has answered it, so closing does not answer it again. */
export function settleNewFileRequest() {
  request = null;
}

export const currentNewFileRequest = () => request;
export const subscribeNewFileRequest = changes.subscribe;

/** Opens the dialog (the File menu's "New File from Template..."). */
export const openNewFileDialog = () => setNewFileRequest({ kind: "create" });

/** Asks for the name a new tab is saved as: a free path in the active folder, or null. */
export const askSaveLocation = (name: string) =>
  new Promise<string | null>((answer) => setNewFileRequest({ kind: "save", name, answer }));

/** Writes a new file and stages it for review: the window's file-change handler, once lent. */
export type CreateFileHandler = (path: string, content: string) => Promise<void>;

const createFileHandler = createSeam<CreateFileHandler>();

/**
 * The handler the dialog stages its file through: the one lent now, or the first lent later.
 * The window lends it after the first screen; a file made before then still goes to review.
 */
export function createFileHandlerWhenLent(): Promise<CreateFileHandler> {
  const now = createFileHandler.get();
  if (now) return Promise.resolve(now);
  return new Promise((resolve) => {
    const stop = createFileHandler.subscribe(() => {
      const lent = createFileHandler.get();
      if (!lent) return;
      stop();
      resolve(lent);
    });
  });
}

/** Lends the dialog the window's file-change handler; the answer takes it back. */
export const provideCreateFileHandler = createFileHandler.provide;
