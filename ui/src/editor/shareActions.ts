// The editor's two "share with nearby Tovrane" context-menu actions. They only
// raise the quick-share request; the share dialog (another module) sends it.

import type * as Monaco from "monaco-editor";
import { dispatchWindowEvent } from "../base/windowEvents";
import { nameOf } from "../base/paths";

/** What the share dialog is asked to send; it ignores a request without a title. */
export interface ShareRequest {
  title: string;
  message?: string;
  codeLanguage?: string;
  filePaths?: string[];
}

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-lan-share-quick-share": ShareRequest;
  }
}

/** The selection's request: null when nothing but white space is selected. */
export function selectionRequest(path: string, selected: string, language: string | null): ShareRequest | null {
  const message = selected.trim();
  if (message === "") return null;
  return { title: `Selection from ${nameOf(path)}`, message, codeLanguage: language || "plaintext" };
}

export const fileRequest = (path: string): ShareRequest => ({ title: `File: ${nameOf(path)}`, filePaths: [path] });

/** Adds both actions to the editor's navigation group; `path` answers the file it shows. */
export function addShareActions(editor: Monaco.editor.IStandaloneCodeEditor, path: () => string): void {
  editor.addAction({
    id: "tovrane.shareSelectionNearby",
    label: "Share Selection with Nearby Tovrane...",
    contextMenuGroupId: "navigation",
    contextMenuOrder: 100,
    run: (current) => {
      const model = current.getModel();
      const selection = current.getSelection();
      if (!model || !selection || selection.isEmpty()) return;
      const request = selectionRequest(path(), model.getValueInRange(selection), model.getLanguageId());
      if (request) dispatchWindowEvent("tovrane-lan-share-quick-share", request);
    },
  });
  editor.addAction({
    id: "tovrane.shareCurrentFileNearby",
    label: "Share Current File with Nearby Tovrane...",
    contextMenuGroupId: "navigation",
    contextMenuOrder: 100.1,
    run: () => {
      const file = path();
      if (file !== "") dispatchWindowEvent("tovrane-lan-share-quick-share", fileRequest(file));
    },
  });
}
