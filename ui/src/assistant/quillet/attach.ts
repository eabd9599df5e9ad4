// Inline suggestions in a code editor: switched on and off with the settings
// and the file, one provider for every language while active, the model's
// answer shown as ghost text (Tab takes it, Ctrl/Cmd+Down its next line,
// Escape dismisses it), and the related code it is sent with.

import type * as Monaco from "monaco-editor";
import { readEditorTextFile, isBridgePresent } from "../../invoke";
import { onWindowEvent, onWindowEvents } from "../../base/windowEvents";
import { isCredentialPath } from "../../base/credentialPaths";
import { collectRelatedCode, importedModules, outlineOf } from "../context/relatedCode";
import type { RelatedCodeEntry } from "../models/types";
import { createSuggestionEngine, type SuggestionPlace } from "./engine";
import { readInlineSettings, SETTINGS_CHANGED_EVENT, type InlineCompletionSettings } from "./settings";
import { setQuilletStatus } from "./status";
import { resolveSuggestionModel, type SuggestionModel } from "./suggestionModel";
import { attachNextEdit } from "./nextEdit";
import type { ShownText } from "../../editor";
import { attachDraftHint } from "./draftHint";
import { draftHintWanted } from "./draftTopic";
import { ruleContext, suggestFromPacks } from "./packRules";
import { packStore, PACKS_CHANGED_EVENT } from "./packStore";
import "./quillet.css";

type Editor = Monaco.editor.IStandaloneCodeEditor;
type TextModel = Monaco.editor.ITextModel;

const MAX_FILE = 400000;
const IMPORT_EXTENSIONS: Record<string, string[]> = {
  typescript: [".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", "/index.ts", "/index.tsx", "/index.js", "/index.jsx"],
  javascript: [".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", "/index.ts", "/index.tsx", "/index.js", "/index.jsx"],
  python: [".py", "/__init__.py"],
};

const basePath = (path: string) => path.replace(/\.[^./\\]+$/, "").replace(/\/(?:index|__init__)$/, "");

/** Path, language and text of the open files with a plain file address. */
function openFiles(monaco: typeof Monaco) {
  return monaco.editor
    .getModels()
    .filter((model) => !model.isDisposed() && model.uri.scheme === "file" && !model.uri.query)
    .map((model) => ({ path: model.uri.path, language: model.getLanguageId(), model }));
}

export function languageName(monaco: typeof Monaco, id: string): string {
  return monaco.languages.getLanguages().find((language) => language.id === id)?.aliases?.[0] ?? id;
}

export interface QuilletAttachment {
  engine: ReturnType<typeof createSuggestionEngine>;
  dispose(): void;
}

/** `shownAs`: the file's text when the editor showed it, when this attaches after the user typed. */
export function attachQuillet(editor: Editor, monaco: typeof Monaco, shownAs?: ShownText): QuilletAttachment {
  let settings: InlineCompletionSettings = readInlineSettings();
  let model: SuggestionModel | null = null;
  const outlines = new Map<string, { path: string; outline: string; readAt: number }>();
  const reading = new Set<string>();

  const currentModel = () => {
    const next = resolveSuggestionModel(settings.quilletModel);
    if ((next?.identity ?? "") !== (model?.identity ?? "")) engine.reset();
    model = next;
    return model;
  };

  function prefetchImports(textModel: TextModel) {
    const language = textModel.getLanguageId();
    const extensions = IMPORT_EXTENSIONS[language];
    if (!extensions || textModel.uri.scheme !== "file" || !isBridgePresent()) return;
    const open = new Set(openFiles(monaco).map((file) => basePath(file.path)));
    const now = Date.now();
    const wanted = importedModules(textModel.getValue().slice(0, 20000), textModel.uri.path)
      .map(basePath)
      .filter(
        (base) => !open.has(base) && !reading.has(base) && now - (outlines.get(base)?.readAt ?? -Infinity) >= 60000,
      )
      .slice(0, 6);
    for (const base of wanted) {
      reading.add(base);
      void (async () => {
        for (const extension of extensions) {
          const path = base + extension;
          if (isCredentialPath(path)) break;
          try {
            const text = await readEditorTextFile(path);
            outlines.set(base, { path, outline: outlineOf(text, 700), readAt: Date.now() });
            break;
          } catch {
            // try the next form of the name
          }
        }
      })().finally(() => reading.delete(base));
    }
  }

  // The draft hint, made after the engine that asks it whether it shows.
  let draft: ReturnType<typeof attachDraftHint> | null = null;
  const engine = createSuggestionEngine({
    settings: () => settings,
    model: currentModel,
    packs(place) {
      const textModel = editor.getModel();
      if (!textModel) return null;
      const context = ruleContext(
        textModel.getLinesContent(),
        place.line,
        place.column,
        textModel.getLanguageId(),
        place.path,
      );
      return suggestFromPacks(context, packStore.list());
    },
    async relatedCode(place) {
      const files = openFiles(monaco)
        .filter((file) => file.model.getValueLength() < MAX_FILE)
        .map((file) => ({ path: file.path, language: file.language, text: file.model.getValue() }));
      const cached: RelatedCodeEntry[] = [...outlines.values()].map(({ path, outline }) => ({ path, outline }));
      const language = editor.getModel()?.getLanguageId() ?? "plaintext";
      return collectRelatedCode({ path: place.path, language, text: place.text }, files, cached, isCredentialPath);
    },
    prefetchImports() {
      const textModel = editor.getModel();
      if (textModel) prefetchImports(textModel);
    },
    draftHintShowing: () => draft?.showing() ?? false,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => performance.now(),
    debug: (message, detail) => console.debug(message, detail),
    warn: (message, detail) => console.warn(message, detail),
  });

  // The typing pause counts from the keystroke, not from when the editor asks.
  let lastInputAt = performance.now();
  const stopInput = [
    editor.onDidChangeModelContent(() => (lastInputAt = performance.now())),
    editor.onDidChangeCursorPosition(() => (lastInputAt = performance.now())),
  ];
  let provider: Monaco.IDisposable | null = null;
  const removeProvider = () => {
    provider?.dispose();
    provider = null;
  };

  function placeOf(
    textModel: TextModel,
    position: Monaco.Position,
    explicit: boolean,
    token: Monaco.CancellationToken,
  ) {
    const line = position.lineNumber;
    const lineText = textModel.getLineContent(line);
    const version = textModel.getVersionId();
    const offset = textModel.getOffsetAt(position);
    const last = textModel.getLineCount();
    const suffixEnd = Math.min(last, line + 80);
    const path = textModel.uri.path;
    const name = path.slice(path.lastIndexOf("/") + 1);
    const dot = name.lastIndexOf(".");
    const place: SuggestionPlace = {
      uri: textModel.uri.toString(),
      path,
      extension: dot > 0 ? name.slice(dot + 1) : "",
      text: textModel.getValue(),
      offset,
      line,
      column: position.column,
      version,
      linePrefix: lineText.slice(0, position.column - 1),
      lineSuffix: lineText.slice(position.column - 1),
      recent: textModel.getValueInRange(new monaco.Range(Math.max(1, line - 8), 1, line, position.column)),
      prefix: textModel.getValueInRange(new monaco.Range(Math.max(1, line - 120), 1, line, position.column)),
      suffix: textModel.getValueInRange(
        new monaco.Range(line, position.column, suffixEnd, textModel.getLineMaxColumn(suffixEnd)),
      ),
      explicit,
      inputAt: lastInputAt,
      isCurrent: () =>
        !token.isCancellationRequested &&
        !textModel.isDisposed() &&
        textModel.getVersionId() === version &&
        (editor.getPosition()?.equals(position) ?? false),
    };
    return place;
  }

  function registerProvider() {
    if (provider) return;
    provider = monaco.languages.registerInlineCompletionsProvider("*", {
      async provideInlineCompletions(textModel, position, context, token) {
        const selection = editor.getSelection();
        if (editor.getModel() !== textModel || !selection || !selection.isEmpty()) return { items: [] };
        const explicit = context.triggerKind === monaco.languages.InlineCompletionTriggerKind.Explicit;
        const place = placeOf(textModel, position, explicit, token);
        const suggestion = await engine.provide(place);
        if (!suggestion || textModel.isDisposed()) return { items: [] };
        const start = textModel.getPositionAt(suggestion.start);
        const end = textModel.getPositionAt(suggestion.end);
        const typed = suggestion.deleteBefore
          ? textModel.getPositionAt(suggestion.start - suggestion.deleteBefore)
          : null;
        return {
          items: [
            {
              insertText: suggestion.insertText,
              range: new monaco.Range(start.lineNumber, start.column, end.lineNumber, end.column),
              filterText: suggestion.filterText,
              additionalTextEdits: typed
                ? [
                    {
                      range: new monaco.Range(typed.lineNumber, typed.column, start.lineNumber, start.column),
                      text: "",
                    },
                  ]
                : undefined,
            },
          ],
        };
      },
      freeInlineCompletions() {},
    });
  }

  function activate() {
    const textModel = editor.getModel();
    const languageId = textModel?.getLanguageId() ?? "plaintext";
    const wanted = settings.mode !== "off";
    setQuilletStatus({ languageId });
    let refused: string | null = null;
    if (textModel && settings.disabledLanguages.includes(languageId))
      refused = `Off for ${languageName(monaco, languageId)}`;
    else if (textModel && isCredentialPath(textModel.uri.path)) refused = "Off for credential files";
    if (!wanted || refused || !textModel) {
      removeProvider();
      engine.cancel();
      if (refused && wanted) setQuilletStatus({ state: "off", detail: refused });
      else
        setQuilletStatus(
          wanted ? { state: "idle", detail: "Open a file to get suggestions" } : { state: "off", detail: null },
        );
      return;
    }
    if (settings.mode === "local") setQuilletStatus({ state: "idle", detail: "Snippet packs only, no AI" });
    else if (currentModel()) setQuilletStatus({ state: "idle", detail: null });
    else setQuilletStatus({ state: "unavailable", detail: "No AI model is set up" });
    registerProvider();
    prefetchImports(textModel);
  }

  const nextLine = editor.addAction({
    id: "tovrane.quillet.acceptNextLine",
    label: "Accept Next Line Of Inline Suggestion",
    keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.DownArrow],
    precondition: "inlineSuggestionVisible && !editorReadonly",
    run: () => editor.trigger("quillet", "editor.action.inlineSuggest.acceptNextLine", {}),
  });
  const nextEdit = attachNextEdit(editor, monaco, { settings: () => settings, model: () => model }, shownAs);
  draft = attachDraftHint(editor, monaco, (language) => draftHintWanted(settings, language));
  const stopModel = editor.onDidChangeModel(() => activate());
  const stopLanguage = editor.onDidChangeModelLanguage(() => activate());
  const stopSettings = onWindowEvent(SETTINGS_CHANGED_EVENT, (next) => {
    settings = next;
    activate();
    nextEdit.refresh();
    draft?.refresh();
  });
  const stopPacks = onWindowEvent(PACKS_CHANGED_EVENT, () => engine.clearCache());
  void packStore
    .load()
    .catch((failure: unknown) => console.warn("[Quillet] Failed to initialize completion packs:", failure));
  const stopClient = onWindowEvents(
    ["tovrane-model-changed", "tovrane-ai-config-changed", "tovrane-local-models-changed"],
    () => activate(),
  );
  activate();
  nextEdit.catchUp();

  return {
    engine,
    dispose() {
      stopModel.dispose();
      stopLanguage.dispose();
      stopSettings();
      stopClient();
      stopPacks();
      for (const stop of stopInput) stop.dispose();
      nextLine.dispose();
      nextEdit.dispose();
      draft?.dispose();
      removeProvider();
      engine.cancel();
    },
  };
}
