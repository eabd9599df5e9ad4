// A seam for the editor service of a higher layer (inline suggestions,
// next-edit marks): the lent service is attached to every code editor the
// area creates, and detached when that editor goes away.

import type * as Monaco from "monaco-editor";
import { createSeam } from "../base/seam";

type Editor = Monaco.editor.IStandaloneCodeEditor;

/** A file's text as the editor first showed it. */
export interface ShownText {
  uri: string;
  text: string;
}

/**
 * `shownAs`: the text the editor's file had when the editor showed it, for
 * a service that comes after the user has already typed (the service's
 * module loads after the first screen).
 */
export type EditorService = (editor: Editor, monaco: typeof Monaco, shownAs?: ShownText) => (() => void) | void;

interface Mount {
  monaco: typeof Monaco;
  detach: Array<() => void>;
  // Until a service holds the editor: the text each file had when shown.
  shown: ShownText | null;
  stopWatching: (() => void) | null;
}

const service = createSeam<EditorService>();
const attached = new Map<Editor, Mount>();

function shownText(editor: Editor): ShownText | null {
  const model = editor.getModel();
  return model ? { uri: model.uri.toString(), text: model.getValue() } : null;
}

function attach(lent: EditorService, editor: Editor, mount: Mount) {
  try {
    const current = editor.getModel()?.uri.toString();
    const detach = lent(editor, mount.monaco, mount.shown?.uri === current ? mount.shown! : undefined);
    if (!detach) return;
    mount.detach.push(detach);
    mount.stopWatching?.();
    mount.stopWatching = null;
    mount.shown = null;
  } catch (failure) {
    console.error("[Editor] An editor service failed to attach:", failure);
  }
}

/** Attaches the service to the open editors and every later one. */
export const provideEditorService = service.provide;
service.subscribe(() => {
  const lent = service.get();
  if (lent) for (const [editor, mount] of attached) attach(lent, editor, mount);
});

export function editorCreated(editor: Editor, monaco: typeof Monaco) {
  const mount: Mount = { monaco, detach: [], shown: shownText(editor), stopWatching: null };
  const watching = editor.onDidChangeModel(() => (mount.shown = shownText(editor)));
  mount.stopWatching = () => watching.dispose();
  attached.set(editor, mount);
  const lent = service.get();
  if (lent) attach(lent, editor, mount);
}

export function editorDisposed(editor: Editor) {
  const mount = attached.get(editor);
  attached.delete(editor);
  mount?.stopWatching?.();
  for (const detach of mount?.detach ?? []) detach();
}
