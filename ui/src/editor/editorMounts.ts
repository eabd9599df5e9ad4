// A seam for editor services of higher layers (inline suggestions, next-edit
// marks): each registered service is attached to every code editor the area
// creates, and detached when that editor goes away.

import type * as Monaco from "monaco-editor";

export type EditorService = (editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) => (() => void) | void;

const services = new Set<EditorService>();
const attached = new Map<Monaco.editor.IStandaloneCodeEditor, { monaco: typeof Monaco; detach: Array<() => void> }>();

function attach(service: EditorService, editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) {
  try {
    const detach = service(editor, monaco);
    if (detach) attached.get(editor)?.detach.push(detach);
  } catch (failure) {
    console.error("[Editor] An editor service failed to attach:", failure);
  }
}

/** Attaches the service to the open editors and every later one. */
export function provideEditorService(service: EditorService): () => void {
  services.add(service);
  for (const [editor, entry] of attached) attach(service, editor, entry.monaco);
  return () => void services.delete(service);
}

export function editorCreated(editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) {
  attached.set(editor, { monaco, detach: [] });
  for (const service of services) attach(service, editor, monaco);
}

export function editorDisposed(editor: Monaco.editor.IStandaloneCodeEditor) {
  const entry = attached.get(editor);
  attached.delete(editor);
  for (const detach of entry?.detach ?? []) detach();
}
