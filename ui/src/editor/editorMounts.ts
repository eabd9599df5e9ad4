// A seam for the editor service of a higher layer (inline suggestions,
// next-edit marks): the lent service is attached to every code editor the
// area creates, and detached when that editor goes away.

import type * as Monaco from "monaco-editor";
import { createSeam } from "../base/seam";

export type EditorService = (editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) => (() => void) | void;

const service = createSeam<EditorService>();
const attached = new Map<Monaco.editor.IStandaloneCodeEditor, { monaco: typeof Monaco; detach: Array<() => void> }>();

function attach(lent: EditorService, editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) {
  try {
    const detach = lent(editor, monaco);
    if (detach) attached.get(editor)?.detach.push(detach);
  } catch (failure) {
    console.error("[Editor] An editor service failed to attach:", failure);
  }
}

/** Attaches the service to the open editors and every later one. */
export const provideEditorService = service.provide;
service.subscribe(() => {
  const lent = service.get();
  if (lent) for (const [editor, entry] of attached) attach(lent, editor, entry.monaco);
});

export function editorCreated(editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) {
  attached.set(editor, { monaco, detach: [] });
  const lent = service.get();
  if (lent) attach(lent, editor, monaco);
}

export function editorDisposed(editor: Monaco.editor.IStandaloneCodeEditor) {
  const entry = attached.get(editor);
  attached.delete(editor);
  for (const detach of entry?.detach ?? []) detach();
}
