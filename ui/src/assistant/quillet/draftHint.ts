// The draft hint in an editor: on a blank line of a nearly empty file, the
// topic's "⌘K to write: <topic>" after the line and the inline assistant's
// request ready for it; shown 200 ms after the text or the cursor settles.

import type * as Monaco from "monaco-editor";
import { setInlineDraftRequest } from "../../editor";
import { draftHintText, draftRequestOf, draftTopic } from "./draftTopic";

const SETTLE_MS = 200;

/** The hint in an editor; `showing` tells the suggestions to stay quiet meanwhile. */
export function attachDraftHint(
  editor: Monaco.editor.IStandaloneCodeEditor,
  monaco: typeof Monaco,
  wanted: (language: string) => boolean,
) {
  const marks = editor.createDecorationsCollection();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let topic: { version: number; uri: string; value: string | null } | null = null;
  let showing = false;

  const hide = () => {
    if (!showing) return;
    showing = false;
    marks.clear();
    setInlineDraftRequest(null);
  };

  function evaluate() {
    const model = editor.getModel();
    const selection = editor.getSelection();
    if (!model || !selection || !selection.isEmpty() || !wanted(model.getLanguageId())) return hide();
    const line = selection.positionLineNumber;
    if (model.getLineContent(line).trim() !== "") return hide();
    const uri = model.uri.toString();
    if (topic?.version !== model.getVersionId() || topic.uri !== uri)
      topic = {
        version: model.getVersionId(),
        uri,
        value: draftTopic(model.getValue(), model.getLanguageId(), model.uri.path),
      };
    if (!topic.value) return hide();
    const column = model.getLineMaxColumn(line);
    marks.set([
      {
        range: new monaco.Range(line, column, line, column),
        options: {
          after: { content: draftHintText(topic.value), inlineClassName: "quillet-draft-hint" },
          showIfCollapsed: true,
        },
      },
    ]);
    showing = true;
    setInlineDraftRequest(draftRequestOf(topic.value));
  }

  const schedule = () => {
    hide();
    clearTimeout(timer);
    timer = setTimeout(evaluate, SETTLE_MS);
  };
  const forget = () => {
    topic = null;
    schedule();
  };
  const stops = [
    editor.onDidChangeModelContent(forget),
    editor.onDidChangeModel(forget),
    editor.onDidChangeCursorSelection(schedule),
  ];
  schedule();

  return {
    showing: () => showing,
    /** The settings or the file changed: look again. */
    refresh: schedule,
    dispose() {
      clearTimeout(timer);
      for (const stop of stops) stop.dispose();
      hide();
    },
  };
}
