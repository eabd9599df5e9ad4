// The language servers on the editor's Monaco models: documents opened,
// changed, saved and closed with the manager; published diagnostics drawn as
// markers; hover, go to definition and completion answered by the file's
// server (rename, formatting and references: lspEditing.ts). While the
// project's script server answers, the editor's own script worker keeps to
// syntax, so the two never disagree on the project.

import type * as Monaco from "monaco-editor";
import { bundledLspPaths, pathExists, readUtf8TextFile, resourceDir } from "../../invoke";
import { spawnWithShell } from "./shellHost";
import { errorText } from "../../base/errorText";
import { LspClient, type LspDiagnostic, type LspHost } from "./lspClient";
import { LspManager, OPEN_EXTENSIONS, REMOTE_SCHEMAS_KEY, languageOfPath, normaliseLanguage } from "./lspManager";
import { getPersistentSetting } from "../../frame/settings";
import { fileUriOf, pathOfUri } from "./uris";
import { REFERENCE_SCHEME, registerLspEditing } from "./lspEditing";
import { COMPLETION_TRIGGERS, completionsOf, resolvedParts, type LspCompletionItem } from "./lspCompletion";

type MonacoApi = typeof Monaco;

interface LspLocation {
  uri?: string;
  targetUri?: string;
  range?: LspRange;
  targetSelectionRange?: LspRange;
  targetRange?: LspRange;
}
interface LspRange {
  start: { line: number; character: number };
  end: { line: number; character: number };
}

const extensionOf = (path: string) => (path.split(".").pop() ?? "").toLowerCase();

/** The editor language a file is opened with on its server. */
export function editorLanguageOf(path: string): string {
  const extension = extensionOf(path);
  if (extension === "ts" || extension === "tsx") return "typescript";
  if (extension === "js" || extension === "jsx") return "javascript";
  const language = languageOfPath(path);
  return language === "css" ? extension : language;
}

/** One hover part per element of the server's contents. */
export function hoverParts(contents: unknown): { value: string }[] {
  const list = Array.isArray(contents) ? contents : contents === undefined || contents === null ? [] : [contents];
  return list.map((entry: unknown) => {
    if (typeof entry === "string") return { value: entry };
    if (entry && typeof entry === "object" && "value" in entry) {
      const { language, value } = entry as { language?: string; value: string };
      return { value: language ? `\`\`\`${language}\n${value}\n\`\`\`` : value };
    }
    return { value: String(entry) };
  });
}

/** The first location of a definition answer: its file and range, when both are there. */
export function firstLocation(answer: unknown): { uri: string; range: LspRange } | null {
  const entry = (Array.isArray(answer) ? answer[0] : answer) as LspLocation | null | undefined;
  if (!entry || typeof entry !== "object") return null;
  const uri = entry.uri ?? entry.targetUri;
  const range = entry.range ?? entry.targetSelectionRange ?? entry.targetRange;
  return uri && range ? { uri, range } : null;
}

export interface LanguageServices {
  manager: LspManager;
  opened(path: string, model: Monaco.editor.ITextModel): void;
  changed(path: string, model: Monaco.editor.ITextModel): void;
  saved(path: string): void;
  closed(path: string): void;
  /** An editor shows the file: its server's last diagnostics are drawn on it again. */
  shown(path: string): void;
  initialize(root: string | null): Promise<void>;
  /** F12: the file's server's definition, opened in its tab; the editor's own where no server answers. */
  goToDefinition(editor: Monaco.editor.ICodeEditor): Promise<void>;
}

/** The editor's severity of a published diagnostic (1 error, 2 warning, 4 hint, anything else information). */
const markerSeverity = (monaco: MonacoApi, value: number | undefined) =>
  value === 1
    ? monaco.MarkerSeverity.Error
    : value === 2
      ? monaco.MarkerSeverity.Warning
      : value === 4
        ? monaco.MarkerSeverity.Hint
        : monaco.MarkerSeverity.Info;

/**
 * The file's server's completions at the editor's trigger points; none where it offers none.
 * An item the server resolves gets its extra edits (the import an accepted name needs) then:
 * when it is shown in full, or at the latest when it is accepted.
 */
function serverCompletions(
  monaco: MonacoApi,
  manager: LspManager,
  served: (model: Monaco.editor.ITextModel) => boolean,
): Monaco.languages.CompletionItemProvider {
  const origins = new WeakMap<Monaco.languages.CompletionItem, { uri: string; item: LspCompletionItem }>();
  return {
    triggerCharacters: COMPLETION_TRIGGERS,
    async provideCompletionItems(model, position, context) {
      if (!served(model)) return { suggestions: [] };
      const uri = fileUriOf(model.uri.fsPath);
      if (!manager.offers(uri, "completionProvider")) return { suggestions: [] };
      try {
        const answer = await manager.completion(uri, position.lineNumber, position.column, {
          // The protocol counts its trigger kinds from 1, the editor from 0.
          triggerKind: context.triggerKind + 1,
          ...(context.triggerCharacter ? { triggerCharacter: context.triggerCharacter } : {}),
        });
        const word = model.getWordUntilPosition(position);
        const resolves = manager.offers(uri, "completionProvider", "resolveProvider");
        return completionsOf(
          monaco,
          answer,
          {
            startLineNumber: position.lineNumber,
            startColumn: word.startColumn,
            endLineNumber: position.lineNumber,
            endColumn: position.column,
          },
          resolves ? (suggestion, item) => origins.set(suggestion, { uri, item }) : undefined,
        );
      } catch (failure) {
        console.warn("[Completion] Error:", errorText(failure));
        return { suggestions: [] };
      }
    },
    async resolveCompletionItem(suggestion) {
      const origin = origins.get(suggestion);
      if (!origin) return suggestion;
      try {
        return { ...suggestion, ...resolvedParts(await manager.resolveCompletion(origin.uri, origin.item)) };
      } catch (failure) {
        console.warn("[Completion] Resolving an item failed:", errorText(failure));
        return suggestion;
      }
    },
  };
}

export function createLanguageServices(
  monaco: MonacoApi,
  options: {
    /** Opens a file at a 1-based place (go to definition into another file). */
    openFileAt(path: string, line: number, column: number): void;
    /** The open buffer of a file, or null when it has none. */
    openModel(path: string): Monaco.editor.ITextModel | null;
    statusesChanged(manager: LspManager): void;
  },
): LanguageServices {
  const host: LspHost = {
    spawn: spawnWithShell,
    setDiagnostics(uri: string, owner: string, diagnostics: LspDiagnostic[]) {
      const model = monaco.editor.getModel(monaco.Uri.file(pathOfUri(uri)));
      if (!model || model.isDisposed()) return false;
      monaco.editor.setModelMarkers(
        model,
        owner,
        diagnostics.map((entry) => ({
          severity: markerSeverity(monaco, entry.severity),
          message: entry.message,
          startLineNumber: entry.range.start.line + 1,
          startColumn: entry.range.start.character + 1,
          endLineNumber: entry.range.end.line + 1,
          endColumn: entry.range.end.character + 1,
          source: entry.source ?? owner,
          ...(entry.code !== undefined ? { code: String(entry.code) } : {}),
        })),
      );
      return true;
    },
  };

  let scriptServerActive = false;
  const manager: LspManager = new LspManager({
    bundledPaths: (language) => bundledLspPaths(language),
    resourceDir: () => resourceDir().catch(() => null),
    exists: (path) => pathExists(path).catch(() => false),
    readText: (path) => readUtf8TextFile(path).catch(() => null),
    createClient: (clientOptions) => new LspClient({ ...clientOptions, host }),
    now: () => Date.now(),
    remoteSchemas: () => getPersistentSetting(REMOTE_SCHEMAS_KEY) === "true",
    changed: () => {
      const active = manager.serves("typescript");
      if (active !== scriptServerActive) {
        scriptServerActive = active;
        keepScriptWorkerToSyntax(monaco, active);
        if (active) editing.raiseRename();
      }
      options.statusesChanged(manager);
    },
  });

  const uriOfModel = (model: Monaco.editor.ITextModel) => fileUriOf(model.uri.fsPath);
  const served = (model: Monaco.editor.ITextModel) =>
    model.uri.scheme === "file" && OPEN_EXTENSIONS.has(extensionOf(model.uri.fsPath));
  const quietly = (what: string) => (failure: unknown) => console.info(`[LspManager] ${what}:`, errorText(failure));

  monaco.languages.registerHoverProvider("*", {
    async provideHover(model, position) {
      if (model.uri.scheme !== "file") return null;
      if (served(model))
        try {
          const answer = (await manager.hover(uriOfModel(model), position.lineNumber, position.column)) as {
            contents?: unknown;
          } | null;
          const parts = hoverParts(answer?.contents).filter((part) => part.value.trim() !== "");
          if (parts.length > 0) return { contents: parts };
        } catch (failure) {
          console.warn("[Hover] Error:", errorText(failure));
        }
      // No server answer: the problems under the cursor, with where each came from.
      const markers = monaco.editor
        .getModelMarkers({ resource: model.uri })
        .filter((marker) =>
          new monaco.Range(
            marker.startLineNumber,
            marker.startColumn,
            marker.endLineNumber,
            marker.endColumn,
          ).containsPosition(position),
        );
      if (markers.length === 0) return null;
      return {
        contents: markers.map((marker) => ({ value: `**${marker.source || "diagnostic"}**: ${marker.message}` })),
      };
    },
  });

  const definitionProvider: Monaco.languages.DefinitionProvider = {
    async provideDefinition(model, position) {
      if (!served(model)) return null;
      try {
        const found = firstLocation(await manager.definition(uriOfModel(model), position.lineNumber, position.column));
        if (!found) return null;
        const path = pathOfUri(found.uri);
        return {
          uri: monaco.Uri.file(path),
          range: {
            startLineNumber: found.range.start.line + 1,
            startColumn: found.range.start.character + 1,
            endLineNumber: found.range.end.line + 1,
            endColumn: found.range.end.character + 1,
          },
        };
      } catch (failure) {
        console.warn("Go to definition failed:", errorText(failure));
        return null;
      }
    },
  };

  const languages = ["typescript", "javascript", "python", "json", "css", "scss", "html", "yaml", "shell"];
  for (const language of languages) monaco.languages.registerDefinitionProvider(language, definitionProvider);
  // Completions also where the server is found by name only.
  for (const language of [...languages, "rust", "go", "dart", "php", "sql"])
    monaco.languages.registerCompletionItemProvider(language, serverCompletions(monaco, manager, served));
  const editing = registerLspEditing(monaco, manager, {
    openModel: options.openModel,
    served,
    languages,
    // Every other language keeps the editor's own formatter, or none.
    formattingLanguages: ["php", "sql", "dart"],
  });
  // After ours: what registers for the script languages from here on is the worker's.
  gateScriptWorkerProviders(monaco, () => scriptServerActive);

  // A definition in another file opens it in its tab, at its place.
  monaco.editor.registerEditorOpener({
    openCodeEditor(_source, resource, selectionOrPosition) {
      if (resource.scheme !== "file" && resource.scheme !== REFERENCE_SCHEME) return false;
      const range = selectionOrPosition as Partial<Monaco.IRange> & Partial<Monaco.IPosition>;
      const at = {
        line: range?.startLineNumber ?? range?.lineNumber ?? 1,
        column: range?.startColumn ?? range?.column ?? 1,
      };
      options.openFileAt(resource.fsPath, at.line, at.column);
      return true;
    },
  });

  return {
    manager,
    opened(path, model) {
      editing.opened(path);
      if (!served(model)) return;
      manager
        .openDocument(fileUriOf(path), editorLanguageOf(path), () => model.getValue())
        .catch(quietly("Opening a document failed"))
        .finally(() => options.statusesChanged(manager));
    },
    changed(path, model) {
      if (!served(model)) return;
      manager.changeDocument(fileUriOf(path), () => model.getValue(), editorLanguageOf(path));
    },
    saved(path) {
      if (OPEN_EXTENSIONS.has(extensionOf(path)))
        manager.saveDocument(fileUriOf(path)).catch(quietly("Saving a document failed"));
    },
    closed(path) {
      manager.closeDocument(fileUriOf(path)).catch(quietly("Closing a document failed"));
    },
    shown: (path) => manager.replayDiagnostics(fileUriOf(path)),
    async goToDefinition(editor) {
      const model = editor.getModel();
      const position = editor.getPosition();
      if (!model || !position) return;
      let found: ReturnType<typeof firstLocation> = null;
      if (served(model))
        try {
          found = firstLocation(await manager.definition(uriOfModel(model), position.lineNumber, position.column));
        } catch (failure) {
          console.warn("Go to definition failed:", errorText(failure));
        }
      if (!found) {
        await editor.getAction("editor.action.revealDefinition")?.run();
        return;
      }
      options.openFileAt(pathOfUri(found.uri), found.range.start.line + 1, found.range.start.character + 1);
    },
    async initialize(root) {
      try {
        if (root) {
          await manager.initialize(root);
          // Files opened before the project was known get their servers now.
          for (const model of monaco.editor.getModels())
            if (served(model) && !manager.getClientForUri(uriOfModel(model))) this.opened(model.uri.fsPath, model);
        } else await manager.dispose();
      } catch (failure) {
        console.error(root ? "[App] Failed to initialize LSP:" : "[App] Failed to dispose language servers:", failure);
      }
      options.statusesChanged(manager);
    },
  };
}

const GATED_REGISTRATIONS = [
  ["registerCompletionItemProvider", "provideCompletionItems"],
  ["registerHoverProvider", "provideHover"],
  ["registerDefinitionProvider", "provideDefinition"],
  ["registerReferenceProvider", "provideReferences"],
] as const;

/**
 * The script worker registers its completion, hover, definition and reference
 * providers once, when a script file first opens, and a later change of its
 * mode configuration does not take them back: with the project's server
 * answering as well, every result would show twice. Providers registered for
 * the script languages after ours answer nothing while that server answers.
 */
export function gateScriptWorkerProviders(monaco: MonacoApi, serverAnswers: () => boolean) {
  const registry = monaco.languages as unknown as Record<string, unknown>;
  for (const [registration, method] of GATED_REGISTRATIONS) {
    const register = registry[registration] as (selector: unknown, provider: object) => Monaco.IDisposable;
    registry[registration] = (selector: unknown, provider: Record<string, unknown>) => {
      if (selector !== "typescript" && selector !== "javascript") return register(selector, provider);
      const answer = provider[method] as (...args: unknown[]) => unknown;
      // Everything else (trigger characters, resolving an item) stays the worker's own.
      const gated = Object.create(provider) as Record<string, unknown>;
      gated[method] = (...args: unknown[]) => (serverAnswers() ? undefined : answer.apply(provider, args));
      return register(selector, gated);
    };
  }
}

/** With the project's script server answering, the editor's worker checks syntax only; the rest is the server's. */
function keepScriptWorkerToSyntax(monaco: MonacoApi, serverActive: boolean) {
  for (const defaults of [
    monaco.languages.typescript.typescriptDefaults,
    monaco.languages.typescript.javascriptDefaults,
  ]) {
    defaults.setDiagnosticsOptions({ ...defaults.getDiagnosticsOptions(), noSemanticValidation: serverActive });
    defaults.setModeConfiguration({
      ...defaults.modeConfiguration,
      completionItems: !serverActive,
      hovers: !serverActive,
      definitions: !serverActive,
      references: !serverActive,
      rename: !serverActive,
    });
  }
}

export { normaliseLanguage };
