// Rename, formatting and references across the project on Monaco: a rename
// edits the open buffers (left unsaved, as typing would) and writes the files
// that are not open through the back end; references in files not open are
// shown in the peek from their text on disk.

import type * as Monaco from "monaco-editor";
import { emitFileChanged, readEditorTextFile, writeUtf8TextFile } from "../../invoke";
import { errorText } from "../../base/errorText";
import { pathKey } from "../../base/paths";
import type { LspManager } from "./lspManager";
import { fileUriOf, pathOfUri } from "./uris";
import {
  applyDiskEdits,
  editsByFile,
  RefusedEdit,
  type DiskFiles,
  type LspRange,
  type LspTextEdit,
} from "./workspaceEdits";

type MonacoApi = typeof Monaco;

/** Files not open, shown in the references peek: their own scheme keeps them out of Problems and saving. */
export const REFERENCE_SCHEME = "tovrane-reference";

const toMonacoRange = (range: LspRange): Monaco.IRange => ({
  startLineNumber: range.start.line + 1,
  startColumn: range.start.character + 1,
  endLineNumber: range.end.line + 1,
  endColumn: range.end.character + 1,
});

const backEndFiles: DiskFiles = {
  read: (path) => readEditorTextFile(path),
  async write(path, text) {
    await writeUtf8TextFile(path, text);
  },
};

export function registerLspEditing(
  monaco: MonacoApi,
  manager: LspManager,
  options: {
    /** The open buffer of a file, or null when it has none. */
    openModel(path: string): Monaco.editor.ITextModel | null;
    served(model: Monaco.editor.ITextModel): boolean;
    languages: string[];
    formattingLanguages: string[];
    disk?: DiskFiles;
  },
) {
  const disk = options.disk ?? backEndFiles;
  const uriOfModel = (model: Monaco.editor.ITextModel) => fileUriOf(model.uri.fsPath);
  const previews = new Map<string, Monaco.editor.ITextModel>();

  const dropPreview = (path: string) => {
    previews.get(pathKey(path))?.dispose();
    previews.delete(pathKey(path));
  };

  /** A model for the peek: the open buffer, else the file's text on disk under the reference scheme. */
  async function peekUri(path: string): Promise<Monaco.Uri | null> {
    if (options.openModel(path)) return monaco.Uri.file(path);
    const uri = monaco.Uri.file(path).with({ scheme: REFERENCE_SCHEME });
    let text: string;
    try {
      text = await readEditorTextFile(path);
    } catch {
      return null;
    }
    const existing = previews.get(pathKey(path));
    if (existing && !existing.isDisposed()) {
      if (existing.getValue() !== text) existing.setValue(text);
      return uri;
    }
    monaco.editor.getModel(uri)?.dispose();
    previews.set(pathKey(path), monaco.editor.createModel(text, undefined, uri));
    return uri;
  }

  const referenceProvider: Monaco.languages.ReferenceProvider = {
    async provideReferences(model, position) {
      if (!options.served(model)) return [];
      let answer: unknown;
      try {
        answer = await manager.references(uriOfModel(model), position.lineNumber, position.column);
      } catch (failure) {
        console.warn("Find references failed:", errorText(failure));
        return [];
      }
      if (!Array.isArray(answer)) return [];
      const entries = answer as { uri: string; range: LspRange }[];
      const paths = [...new Set(entries.map((entry) => pathOfUri(entry.uri)))];
      // Files no longer among the answers leave the peek.
      const wanted = new Set(paths.map(pathKey));
      for (const key of [...previews.keys()]) if (!wanted.has(key)) dropPreview(key);
      const uris = new Map<string, Monaco.Uri | null>();
      await Promise.all(paths.map(async (path) => uris.set(pathKey(path), await peekUri(path))));
      return entries.flatMap((entry) => {
        const uri = uris.get(pathKey(pathOfUri(entry.uri)));
        return uri ? [{ uri, range: toMonacoRange(entry.range) }] : [];
      });
    },
  };

  const renameProvider: Monaco.languages.RenameProvider = {
    async resolveRenameLocation(model, position) {
      const word = model.getWordAtPosition(position);
      const fallback = word
        ? {
            range: {
              startLineNumber: position.lineNumber,
              startColumn: word.startColumn,
              endLineNumber: position.lineNumber,
              endColumn: word.endColumn,
            },
            text: word.word,
          }
        : null;
      const uri = uriOfModel(model);
      if (!options.served(model) || !manager.offers(uri, "renameProvider", "prepareProvider"))
        return fallback ?? { range: new monaco.Range(1, 1, 1, 1), text: "", rejectReason: "Nothing to rename here." };
      try {
        const answer = (await manager.prepareRename(uri, position.lineNumber, position.column)) as
          LspRange | { range: LspRange; placeholder?: string } | { defaultBehavior: boolean } | null;
        if (!answer)
          return { range: new monaco.Range(1, 1, 1, 1), text: "", rejectReason: "This element can't be renamed." };
        if ("range" in answer) {
          const range = toMonacoRange(answer.range);
          return { range, text: answer.placeholder ?? model.getValueInRange(range) };
        }
        if ("start" in answer) {
          const range = toMonacoRange(answer);
          return { range, text: model.getValueInRange(range) };
        }
      } catch (failure) {
        console.warn("Rename failed:", errorText(failure));
      }
      return fallback ?? { range: new monaco.Range(1, 1, 1, 1), text: "", rejectReason: "Nothing to rename here." };
    },

    async provideRenameEdits(model, position, newName) {
      if (!options.served(model)) return null;
      const word = model.getWordAtPosition(position)?.word ?? null;
      try {
        const answer = await manager.rename(uriOfModel(model), position.lineNumber, position.column, newName);
        // No server for the file: the editor's own rename, where it has one, answers.
        if (answer === null && !manager.getClientForUri(uriOfModel(model))?.isReady()) return null;
        const files = editsByFile(answer);
        if (files.length === 0) return { edits: [], rejectReason: "The language server found nothing to rename." };
        const open = files.filter((file) => options.openModel(file.path));
        const closed = files.filter((file) => !options.openModel(file.path));
        // A rename replaces the old name wherever it stands; a file whose text
        // there is something else is not the file the server read.
        const expect = word ? (replaced: string) => replaced === word || replaced === "" : undefined;
        for (const file of closed) dropPreview(file.path);
        const written = await applyDiskEdits(closed, disk, expect);
        for (const path of written)
          emitFileChanged({ path, kind: "modify" }).catch((failure) =>
            console.error("[WorkspaceFileEvents] Failed to emit file-changed event:", failure),
          );
        manager.filesChanged(written.map(fileUriOf));
        return {
          edits: open.flatMap((file) => {
            const target = options.openModel(file.path)!;
            return file.edits.map((edit) => ({
              resource: target.uri,
              textEdit: { range: toMonacoRange(edit.range), text: edit.newText },
              versionId: undefined,
            }));
          }),
        };
      } catch (failure) {
        const message = failure instanceof RefusedEdit ? failure.message : `Rename failed: ${errorText(failure)}`;
        console.warn("Rename failed:", message);
        return { edits: [], rejectReason: message };
      }
    },
  };

  const textEditsOf = (answer: unknown): Monaco.languages.TextEdit[] =>
    Array.isArray(answer)
      ? (answer as LspTextEdit[]).map((edit) => ({ range: toMonacoRange(edit.range), text: edit.newText }))
      : [];

  const formattingProvider: Monaco.languages.DocumentFormattingEditProvider = {
    async provideDocumentFormattingEdits(model, formatting) {
      if (!options.served(model)) return [];
      try {
        return textEditsOf(await manager.formatting(uriOfModel(model), formatting.tabSize, formatting.insertSpaces));
      } catch (failure) {
        console.warn("[Format] Error:", errorText(failure));
        return [];
      }
    },
  };

  let renames: Monaco.IDisposable[] = [];
  const registerRenames = () => {
    for (const registration of renames) registration.dispose();
    renames = options.languages.map((language) => monaco.languages.registerRenameProvider(language, renameProvider));
  };
  for (const language of options.languages) monaco.languages.registerReferenceProvider(language, referenceProvider);
  registerRenames();
  for (const language of options.formattingLanguages)
    monaco.languages.registerDocumentFormattingEditProvider(language, formattingProvider);

  return {
    /** A file opened in the editor needs no peek copy any more. */
    opened: dropPreview,
    /**
     * The script worker registers its own rename when its language is first
     * used, after ours, and the editor asks only the newest provider that
     * finds a place: it answers from the open files alone. Registering ours
     * again puts the project's server first (it hands over without a server).
     */
    raiseRename: registerRenames,
  };
}
