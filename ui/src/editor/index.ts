// The editor area's seams for other panels (search hits, review, language
// services): open a file at a place, and list the files with unsaved edits.

import { editorStore, useEditor } from "./editorStore";
import { usePendingChange } from "./pendingChanges";
import { dispatchWindowEvent } from "../base/windowEvents";
import { OPEN_DEBUG_ASSISTANT_EVENT, type DebugDraftEvent } from "../base/assistantEvents";

export { monacoTheme } from "./monacoTheme";
export { provideAgentChat } from "./agentChat";
export { provideInlineModel, setInlineDraftRequest } from "./inline/inlineModel";
export { provideEditorService, type EditorService, type ShownText } from "./editorMounts";
export { editorStore, useEditor, type SavedTab } from "./editorStore";
export { carryOverEarlierEditorKeys } from "./earlierKeys";
export { holdKeysFor, releaseHeldKeys } from "./heldKeys";
/** The quick-share request the editor's share actions raise (and its window event's type). */
export type { ShareRequest } from "./shareActions";

/** Monaco with its bundled workers set up, for views of their own (diffs). */
export const loadMonaco = () => import("./monacoHost").then((module) => module.monaco);

/** Opens a file in a tab and, when given, puts the cursor at line and column (1-based). */
export const openFileAt = (path: string, line?: number, column?: number, end?: { line: number; column: number }) =>
  editorStore.openFileAt(path, line, column, end);

/** Paths of the open files with unsaved edits. */
export const getUnsavedPaths = () => editorStore.getUnsavedPaths();

/** Undo or redo in the editor that has, or last had, the focus; nothing while no editor is shown. */
export async function undoInEditor(kind: "undo" | "redo", focused: Element | null): Promise<void> {
  if (document.querySelector(".monaco-editor") === null) return;
  const monaco = await loadMonaco();
  const editors = monaco.editor.getEditors();
  const target =
    editors.find((editor) => focused !== null && editor.getContainerDomNode().contains(focused)) ??
    editors.find((editor) => editor.hasWidgetFocus()) ??
    editors.find((editor) => editor.getModel() !== null);
  if (!target) return;
  target.focus();
  target.trigger("menu", kind, null);
}

/** What resets the editor's error boundary: the open file, and whether it shows its diff or the editor. */
export function useEditorBoundaryKey(): string {
  const { selected } = useEditor();
  const diff = usePendingChange(selected);
  return `${selected ?? ""}\n${diff ? "diff" : "editor"}`;
}

/** Opens the debug assistant with a draft (an error text from the terminal, or the problems list's draft). */
export const openDebugAssistant = (draft: DebugDraftEvent) => dispatchWindowEvent(OPEN_DEBUG_ASSISTANT_EVENT, draft);
/** The debug assistant's draft for problems of the Problems tab. */
export { problemsDraft } from "./debugAssistant/quickFixes";
/** The open files' problems and the language servers' states, for the Problems tab. */
export {
  problemsStore,
  useProblems,
  type LanguageServerStatus,
  type ProblemEntry,
  type ProblemSeverity,
} from "./problemsStore";
/** The Problems tab's model. */
export { fixAllPrompt, fixFilePrompt, groupProblems, type ProblemGroup } from "./problemsModel";
export { isCodeMapFile } from "./codeMap/types";
export { sourceAnalysisClient, codeMapClient } from "./codeMap/workers";
/** The agent's pending file changes, shown and settled in the review. */
export { pendingChanges, type PendingChanges, type PendingDiff } from "./pendingChanges";
