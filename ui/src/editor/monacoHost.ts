// The Monaco side of the editor area: the bundled workers (no network at run
// time) and one model per open file, lent to the editor store as its buffers.

import * as monaco from "monaco-editor";
import { StandaloneServices } from "monaco-editor/esm/vs/editor/standalone/browser/standaloneServices.js";
import EditorWorker from "monaco-editor/esm/vs/editor/editor.worker?worker";
import JsonWorker from "monaco-editor/esm/vs/language/json/json.worker?worker";
import CssWorker from "monaco-editor/esm/vs/language/css/css.worker?worker";
import HtmlWorker from "monaco-editor/esm/vs/language/html/html.worker?worker";
import TsWorker from "monaco-editor/esm/vs/language/typescript/ts.worker?worker";
import type { BufferHost, EditorStore } from "./editorStore";
import type { FileDiagnostic } from "./diagnosticsRequest";
import { pathKey } from "../base/paths";
import { createRealtimeMarkers } from "./realtimeMarkers";
import { createLanguageServices } from "./lsp/lspServices";
import { followMarkers, problemsOfModel, problemsStore } from "./problemsStore";
import { createOutlineSymbols } from "./codeMap/outlineSymbols";
import { sourceAnalysisClient } from "./codeMap/workers";
import { registerDebugQuickFixes } from "./debugAssistant/quickFixes";

self.MonacoEnvironment = {
  getWorker(_id: string, label: string) {
    if (label === "json") return new JsonWorker();
    if (label === "css" || label === "scss" || label === "less") return new CssWorker();
    if (label === "html" || label === "handlebars" || label === "razor") return new HtmlWorker();
    if (label === "typescript" || label === "javascript") return new TsWorker();
    return new EditorWorker();
  },
};

// The language services (TypeScript, JSON, CSS, HTML) start on the first
// request for a language's rich features, which a model makes when it is
// created; they listen for it only once the editor services are initialised,
// which Monaco otherwise does on the first editor. A file opened before the
// library finished loading gets its model before any editor exists, and its
// language would never start: no markers, no squiggles. Initialise first.
StandaloneServices.initialize({});

// The script worker sees only the open files, not the project's folders,
// packages or settings: its module lookups fail on correct imports. Those
// checks stay with the project's own language server; syntax and the types
// inside the files it has stay checked here.
const UNRESOLVED_MODULE_CODES = [2307, 2792, 7016];
for (const defaults of [monaco.languages.typescript.typescriptDefaults, monaco.languages.typescript.javascriptDefaults])
  defaults.setDiagnosticsOptions({
    ...defaults.getDiagnosticsOptions(),
    diagnosticCodesToIgnore: UNRESOLVED_MODULE_CODES,
  });

// The symbol list of script files comes from the outline worker, not twice.
for (const defaults of [monaco.languages.typescript.typescriptDefaults, monaco.languages.typescript.javascriptDefaults])
  defaults.setModeConfiguration({ ...defaults.modeConfiguration, documentSymbols: false });
const outline = createOutlineSymbols(monaco, sourceAnalysisClient);
monaco.languages.registerDocumentSymbolProvider(["typescript", "javascript"], outline.provider);
registerDebugQuickFixes(monaco);

// The frame's own shortcuts take Primary+Shift+O (open a project) and
// Primary+Shift+I (inline suggestions) before the editor sees them, so the
// menu would advertise keys that do something else: give both actions keys
// that reach them.
const { KeyMod, KeyCode } = monaco;
monaco.editor.addKeybindingRules([
  { keybinding: KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyO, command: "-editor.action.quickOutline" },
  { keybinding: KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyI, command: "-editor.action.formatDocument" },
  {
    keybinding: KeyMod.Alt | KeyMod.Shift | KeyCode.KeyO,
    command: "editor.action.quickOutline",
    when: "editorFocus && editorHasDocumentSymbolProvider",
  },
  {
    keybinding: KeyMod.Alt | KeyMod.Shift | KeyCode.KeyF,
    command: "editor.action.formatDocument",
    when: "editorHasDocumentFormattingProvider && editorTextFocus && !editorReadonly && !inCompositeEditor",
  },
]);

export { monaco };

interface Entry {
  model: monaco.editor.ITextModel;
  savedVersion: number;
  listener: monaco.IDisposable;
  /**
   * While the inline assistant writes a proposal: its edits mark nothing
   * dirty, the file's text is still `text`, and a load from disk first ends
   * the proposal (`interrupt`), which would otherwise be written into the
   * reloaded text at offsets of the old one.
   */
  held: { wasDirty: boolean; text: string; interrupt: () => void } | null;
}

const holders = new WeakMap<monaco.editor.ITextModel, (hold: boolean, interrupt?: () => void) => void>();

/**
 * Edits of a file's buffer that are not the user's (a proposal written live)
 * leave its dirty marker and auto-save alone; the returned release, called
 * once the first text is back, makes the buffer as clean as it was. A reload
 * of the file calls `interrupt`, which must put the first text back and release.
 */
export function holdBufferEdits(model: monaco.editor.ITextModel, interrupt: () => void): () => void {
  const hold = holders.get(model);
  hold?.(true, interrupt);
  return () => hold?.(false);
}

export function createMonacoHost(store: EditorStore): BufferHost & {
  model(path: string): monaco.editor.ITextModel | null;
  languages: ReturnType<typeof createLanguageServices>;
} {
  const entries = new Map<string, Entry>();
  const uriOf = (path: string) => monaco.Uri.file(path);
  const realtime = createRealtimeMarkers(monaco, sourceAnalysisClient);
  const problems = followMarkers(
    monaco,
    (uri) => entries.get(pathKey(uri.fsPath))?.model.uri.toString() === uri.toString(),
  );
  const languages = createLanguageServices(monaco, {
    openFileAt: (path, line, column) => void store.openFileAt(path, line, column),
    openModel: (path) => entries.get(pathKey(path))?.model ?? null,
    statusesChanged: (manager) => problemsStore.setStatuses(manager.getServerStatuses()),
  });

  const watch = (path: string, model: monaco.editor.ITextModel): Entry => {
    const entry: Entry = {
      model,
      savedVersion: model.getAlternativeVersionId(),
      held: null,
      listener: model.onDidChangeContent(() => {
        if (!entry.held) store.setDirty(path, model.getAlternativeVersionId() !== entry.savedVersion);
        store.noteTextChanged(path);
        realtime.schedule(path, () => model.getValue());
        languages.changed(path, model);
        outline.changed(model);
      }),
    };
    outline.changed(model);
    realtime.schedule(path, () => model.getValue());
    languages.opened(path, model);
    holders.set(model, (hold, interrupt = () => {}) => {
      if (hold) {
        entry.held = {
          wasDirty: model.getAlternativeVersionId() !== entry.savedVersion,
          text: model.getValue(),
          interrupt,
        };
        return;
      }
      const held = entry.held;
      entry.held = null;
      // The text is back as it was, under a new version: a clean buffer stays clean.
      if (held && !held.wasDirty && model.getValue() === held.text)
        entry.savedVersion = model.getAlternativeVersionId();
      store.setDirty(path, model.getAlternativeVersionId() !== entry.savedVersion);
    });
    return entry;
  };

  const drop = (key: string) => {
    const entry = entries.get(key);
    if (!entry) return;
    entry.listener.dispose();
    realtime.forget(entry.model.uri.fsPath);
    problems.forget(entry.model.uri.fsPath);
    outline.forget(entry.model);
    languages.closed(entry.model.uri.fsPath);
    entry.model.dispose();
    entries.delete(key);
  };

  return {
    load(path, text) {
      const key = pathKey(path);
      const entry = entries.get(key);
      if (entry) {
        entry.held?.interrupt();
        // Keep the model (and its view state) and replace the text as one undoable edit.
        entry.model.pushEditOperations([], [{ range: entry.model.getFullModelRange(), text }], () => null);
        entry.savedVersion = entry.model.getAlternativeVersionId();
        store.setDirty(path, false);
        return;
      }
      monaco.editor.getModel(uriOf(path))?.dispose();
      const model = monaco.editor.createModel(text, undefined, uriOf(path));
      entries.set(key, watch(path, model));
    },
    getText(path) {
      const entry = entries.get(pathKey(path));
      // A proposal being written is not the file's text.
      return entry ? (entry.held?.text ?? entry.model.getValue()) : null;
    },
    markSaved(path) {
      const entry = entries.get(pathKey(path));
      if (entry) entry.savedVersion = entry.model.getAlternativeVersionId();
      languages.saved(path);
    },
    rename(oldPath, newPath) {
      const entry = entries.get(pathKey(oldPath));
      if (!entry) return;
      const text = entry.model.getValue();
      const dirty = entry.model.getAlternativeVersionId() !== entry.savedVersion;
      drop(pathKey(oldPath));
      const model = monaco.editor.createModel(text, undefined, uriOf(newPath));
      const moved = watch(newPath, model);
      if (dirty) moved.savedVersion = -1;
      entries.set(pathKey(newPath), moved);
    },
    dispose: (path) => drop(pathKey(path)),
    disposeAll() {
      for (const key of [...entries.keys()]) drop(key);
    },
    model: (path) => entries.get(pathKey(path))?.model ?? null,
    languages,
  };
}

/** The errors and warnings the language services report for the file (each once), now and on every change. */
export function watchDiagnostics(path: string, listener: (diagnostics: FileDiagnostic[]) => void): monaco.IDisposable {
  const uri = monaco.Uri.file(path);
  const key = uri.toString();
  const report = () => {
    const model = monaco.editor.getModel(uri);
    listener(
      (model && !model.isDisposed() ? problemsOfModel(monaco, model) : [])
        .filter((problem) => problem.severity !== "info")
        .map((problem) => ({
          line: problem.line,
          column: problem.column,
          severity: problem.severity === "error" ? "error" : "warning",
          message: problem.message,
        })),
    );
  };
  report();
  return monaco.editor.onDidChangeMarkers((changed) => {
    if (changed.some((changedUri) => changedUri.toString() === key)) report();
  });
}
