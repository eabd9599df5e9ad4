// Next-edit prediction in a code editor: after a change and a quiet moment,
// the suggestion model names the one other line that must change with it;
// the prediction is marked in place, Tab applies it (and looks for the next),
// Escape dismisses it.

import type * as Monaco from "monaco-editor";
import { isAbortError } from "../models/types";
import { isCredentialPath } from "../../base/credentialPaths";
import type { InlineCompletionSettings } from "./settings";
import { quilletStatus } from "./status";
import type { SuggestionModel } from "./suggestionModel";
import type { ShownText } from "../../editor";
import {
  AFTER_APPLY_MS,
  changeHunk,
  codeWindow,
  NEXT_EDIT_SYSTEM,
  nextEditUserText,
  QUIET_MS,
  qualifies,
  readPrediction,
  type PredictedEdit,
} from "./nextEditText";

type Editor = Monaco.editor.IStandaloneCodeEditor;

export const NEXT_EDIT_CONTEXT_KEY = "tovraneNextEditVisible";
const KEY_CONDITION = "tovraneNextEditVisible && !inlineSuggestionVisible && !suggestWidgetVisible";
const HOVER = "Suggested next edit. **Tab** applies it, **Esc** dismisses it.";

export interface NextEditDeps {
  settings(): InlineCompletionSettings;
  model(): SuggestionModel | null;
}

/** `shownAs` starts the change record from the file as first shown, so keys typed before this attached count. */
export function attachNextEdit(editor: Editor, monaco: typeof Monaco, deps: NextEditDeps, shownAs?: ShownText) {
  let snapshot: { uri: string; text: string } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let request: AbortController | null = null;
  let shown: { edit: PredictedEdit; version: number; model: Monaco.editor.ITextModel } | null = null;
  let applying = false;
  const visible = editor.createContextKey<boolean>(NEXT_EDIT_CONTEXT_KEY, false);
  const marks = editor.createDecorationsCollection();

  const takeSnapshot = () => {
    const model = editor.getModel();
    snapshot = model ? { uri: model.uri.toString(), text: model.getValue() } : null;
  };

  function active(): boolean {
    const settings = deps.settings();
    const model = editor.getModel();
    return (
      model !== null &&
      settings.mode === "hybrid" &&
      settings.nextEdit &&
      !settings.disabledLanguages.includes(model.getLanguageId()) &&
      !isCredentialPath(model.uri.path) &&
      deps.model() !== null
    );
  }

  function hide() {
    marks.clear();
    visible.set(false);
    shown = null;
  }

  function cancel() {
    if (timer) clearTimeout(timer);
    timer = null;
    request?.abort();
    request = null;
  }

  function schedule(ms: number) {
    cancel();
    if (active()) timer = setTimeout(() => void predict(), ms);
  }

  function show(edit: PredictedEdit, model: Monaco.editor.ITextModel) {
    const { Range } = monaco;
    shown = { edit, version: model.getVersionId(), model };
    const lineEnd = model.getLineMaxColumn(edit.line);
    marks.set([
      {
        range: new Range(edit.line, edit.startColumn, edit.line, edit.endColumn),
        options: {
          inlineClassName: "next-edit-removed",
          hoverMessage: { value: HOVER },
          after: { content: edit.replace, inlineClassName: "next-edit-inserted" },
        },
      },
      {
        range: new Range(edit.line, 1, edit.line, lineEnd),
        options: {
          isWholeLine: true,
          className: "next-edit-line",
          after: { content: "  Tab ⇥", inlineClassName: "next-edit-hint" },
          overviewRuler: {
            color: { id: "editorOverviewRuler.modifiedForeground" },
            position: monaco.editor.OverviewRulerLane.Right,
          },
        },
      },
    ]);
    visible.set(true);
  }

  async function predict() {
    timer = null;
    const model = editor.getModel();
    if (!active() || !model) return;
    const uri = model.uri.toString();
    if (!snapshot || snapshot.uri !== uri) return takeSnapshot();
    if (quilletStatus.getSnapshot().state === "thinking") return schedule(QUIET_MS);
    const suggestion = deps.model();
    if (!suggestion?.ready) return;
    const selection = editor.getSelection();
    if (selection && !selection.isEmpty()) return;
    const before = snapshot.text;
    const after = model.getValue();
    const hunk = changeHunk(before, after);
    snapshot = { uri, text: after };
    if (!qualifies(before, after, hunk)) return;
    const lines = model.getLinesContent();
    const window = codeWindow(editor.getPosition()?.lineNumber ?? hunk.startLine, lines.length);
    const user = nextEditUserText(model.uri.path, model.getLanguageId(), hunk, lines, window);
    const version = model.getVersionId();
    const controller = new AbortController();
    request = controller;
    try {
      const answer = await suggestion.client.getQuickReply(NEXT_EDIT_SYSTEM, user, { signal: controller.signal });
      if (controller.signal.aborted || model.isDisposed() || editor.getModel() !== model) return;
      if (model.getVersionId() !== version) return;
      const edit = readPrediction(answer, model.getLinesContent(), window, hunk);
      if (edit) show(edit, model);
    } catch (failure) {
      if (!isAbortError(failure) && !controller.signal.aborted) console.warn("[NextEdit] Prediction failed:", failure);
    } finally {
      if (request === controller) request = null;
    }
  }

  function apply() {
    const current = shown;
    hide();
    if (!current || current.model !== editor.getModel() || current.model.getVersionId() !== current.version) return;
    const { edit, model } = current;
    const range = new monaco.Range(edit.line, edit.startColumn, edit.line, edit.endColumn);
    if (model.getValueInRange(range) !== edit.find) return;
    applying = true;
    try {
      editor.pushUndoStop();
      editor.executeEdits("tovrane-next-edit", [{ range, text: edit.replace }]);
      editor.pushUndoStop();
    } finally {
      applying = false;
    }
    const position = { lineNumber: edit.line, column: edit.startColumn + edit.replace.length };
    editor.setPosition(position);
    editor.revealPositionInCenterIfOutsideViewport(position);
    schedule(AFTER_APPLY_MS);
  }

  function dismiss() {
    hide();
    cancel();
    takeSnapshot();
  }

  const tab = editor.addAction({
    id: "tovrane.nextEdit.apply",
    label: "Apply Suggested Next Edit",
    keybindings: [monaco.KeyCode.Tab],
    precondition: KEY_CONDITION,
    keybindingContext: KEY_CONDITION,
    run: apply,
  });
  const escape = editor.addAction({
    id: "tovrane.nextEdit.dismiss",
    label: "Dismiss Suggested Next Edit",
    keybindings: [monaco.KeyCode.Escape],
    precondition: KEY_CONDITION,
    keybindingContext: KEY_CONDITION,
    run: dismiss,
  });
  const stopContent = editor.onDidChangeModelContent(() => {
    if (applying) return;
    hide();
    schedule(QUIET_MS);
  });
  const stopModel = editor.onDidChangeModel(() => {
    hide();
    cancel();
    takeSnapshot();
  });
  takeSnapshot();
  if (shownAs && editor.getModel()?.uri.toString() === shownAs.uri) snapshot = { ...shownAs };

  return {
    /** Once the model is known: a change typed before this attached is looked at as if just typed. */
    catchUp() {
      if (snapshot && snapshot.text !== editor.getModel()?.getValue()) schedule(QUIET_MS);
    },
    /** Switching the feature off or on: marks and requests go, the snapshot starts anew. */
    refresh() {
      hide();
      cancel();
      takeSnapshot();
    },
    dispose() {
      cancel();
      hide();
      tab.dispose();
      escape.dispose();
      stopContent.dispose();
      stopModel.dispose();
    },
  };
}
