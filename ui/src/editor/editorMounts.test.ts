import { describe, expect, it, vi } from "vitest";
import type * as Monaco from "monaco-editor";
import { editorCreated, editorDisposed, provideEditorService, type EditorService } from "./editorMounts";

// Just what the mounts read of an editor: its model and the model switch.
function fakeEditor() {
  let model: { uri: { toString(): string }; getValue(): string } | null = null;
  const listeners = new Set<() => void>();
  const editor = {
    getModel: () => model,
    onDidChangeModel(listener: () => void) {
      listeners.add(listener);
      return { dispose: () => listeners.delete(listener) };
    },
  };
  const show = (uri: string, text: { value: string }) => {
    model = { uri: { toString: () => uri }, getValue: () => text.value };
    listeners.forEach((listener) => listener());
  };
  return { editor: editor as unknown as Monaco.editor.IStandaloneCodeEditor, show, listeners };
}

const monaco = {} as typeof Monaco;

describe("editor services that come after the editor", () => {
  it("hand a late service the text the file had when shown, and nothing once a service holds the editor", () => {
    const placeholder = vi.fn<EditorService>(() => undefined);
    const stopPlaceholder = provideEditorService(placeholder);
    const { editor, show, listeners } = fakeEditor();
    editorCreated(editor, monaco);
    const file = { value: "const amount = 3;" };
    show("file:///a.ts", file);
    file.value = "const total = 3;"; // typed before the real service came
    stopPlaceholder();

    const detach = vi.fn();
    const real = vi.fn<EditorService>(() => detach);
    const stopReal = provideEditorService(real);
    expect(real).toHaveBeenCalledWith(editor, monaco, { uri: "file:///a.ts", text: "const amount = 3;" });
    // Held: the switch watch is gone, and a later service gets no stale text.
    expect(listeners.size).toBe(0);
    stopReal();
    const later = vi.fn<EditorService>(() => undefined);
    const stopLater = provideEditorService(later);
    expect(later).toHaveBeenCalledWith(editor, monaco, undefined);
    stopLater();
    editorDisposed(editor);
    expect(detach).toHaveBeenCalledTimes(1);
  });
});
