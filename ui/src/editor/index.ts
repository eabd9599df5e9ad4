// The editor area's seams for other panels (search hits, review, language
// services): open a file at a place, and list the files with unsaved edits.

import { editorStore } from "./editorStore";

export { EditorArea } from "./EditorArea";
export { monacoTheme } from "./monacoTheme";
export { provideAgentChat } from "./agentChat";
export { provideEditorService, type EditorService } from "./editorMounts";
export { editorStore, useEditor, type SavedTab } from "./editorStore";

/** Monaco with its bundled workers set up, for views of their own (diffs). */
export const loadMonaco = () => import("./monacoHost").then((module) => module.monaco);

/** Opens a file in a tab and, when given, puts the cursor at line and column (1-based). */
export const openFileAt = (path: string, line?: number, column?: number) => editorStore.openFileAt(path, line, column);

/** Paths of the open files with unsaved edits. */
export const getUnsavedPaths = () => editorStore.getUnsavedPaths();
