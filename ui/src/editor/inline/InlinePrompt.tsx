// The inline assistant's prompt box: opened at the cursor with Primary+K in
// the editor or by "tovrane-open-inline-assistant", it sends the request with
// the numbered file and shows the model's proposal as a pending change,
// reviewed block by block in the editor like an agent's edit.

import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { OPEN_INLINE_ASSISTANT_EVENT } from "../../base/assistantEvents";
import { errorText } from "../../base/errorText";
import { editorStore } from "../editorStore";
import { pendingChanges } from "../pendingChanges";
import { editWorkers, reviewHash } from "../workers";
import {
  applyAnswer,
  buildInlinePrompt,
  CREDENTIAL_REFUSAL,
  NO_CODE,
  readAnswer,
  REQUEST_FAILED,
  type Region,
} from "./inlineAnswer";
import { inlineModel } from "./inlineModel";

export const NOT_READY = "The assistant is still starting. Try again in a moment.";

type CodeEditor = import("monaco-editor").editor.IStandaloneCodeEditor;

interface Opened {
  left: number;
  top: number;
  selection: Region | null;
  cursor: number;
}

/** The prompt box over `editor`, which shows the file at `path`. */
export function InlinePrompt({ editor, path, active }: { editor: CodeEditor | null; path: string; active: boolean }) {
  const [opened, setOpened] = useState<Opened | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const running = useRef<AbortController | null>(null);
  const field = useRef<HTMLInputElement>(null);

  const open = useCallback(() => {
    if (!editor || !active) return;
    const model = editor.getModel();
    const position = editor.getPosition();
    if (!model || !position) return;
    const selection = editor.getSelection();
    const cursor = editor.getScrolledVisiblePosition(position);
    const layout = editor.getLayoutInfo();
    const region =
      selection && !selection.isEmpty()
        ? {
            start: model.getOffsetAt(selection.getStartPosition()),
            end: model.getOffsetAt(selection.getEndPosition()),
          }
        : null;
    setOpened({
      left: Math.max(20, (cursor?.left ?? layout.contentLeft) - 200),
      top: (cursor?.top ?? 0) + (cursor?.height ?? 19) + 4,
      selection: region,
      cursor: model.getOffsetAt(position),
    });
    setError(null);
    requestAnimationFrame(() => field.current?.select());
  }, [editor, active]);

  useEffect(() => {
    if (!editor) return;
    let disposed = false;
    let binding: { dispose(): void } | null = null;
    void import("../monacoHost").then(({ monaco }) => {
      if (disposed) return;
      binding = editor.onKeyDown((event) => {
        if (
          event.keyCode === monaco.KeyCode.KeyK &&
          (event.ctrlKey || event.metaKey) &&
          !event.altKey &&
          !event.shiftKey
        ) {
          event.preventDefault();
          event.stopPropagation();
          open();
        }
      });
    });
    return () => {
      disposed = true;
      binding?.dispose();
    };
  }, [editor, open]);
  useEffect(() => onWindowEvent(OPEN_INLINE_ASSISTANT_EVENT, open), [open]);

  const close = () => {
    running.current?.abort();
    running.current = null;
    setOpened(null);
    setLoading(false);
    editor?.focus();
  };

  /** Sends the request; answers whether the box may close. */
  async function submit(request: string): Promise<boolean> {
    const model = inlineModel();
    const buffer = editor?.getModel();
    if (!opened || !buffer) return false;
    if (!model) {
      setError(NOT_READY);
      return false;
    }
    if (model.isCredentialPath(path)) {
      setError(CREDENTIAL_REFUSAL);
      return false;
    }
    setLoading(true);
    setError(null);
    const controller = new AbortController();
    running.current = controller;
    try {
      await editorStore.save(path);
      if (editorStore.getState().tabs.find((tab) => tab.path === path)?.dirty) {
        throw new Error(`Save ${path} before asking the assistant.`);
      }
      // The buffer's text in its own line breaks, as it lies on disk; offsets count them alike.
      const fileText = buffer.getValue();
      const input = {
        path,
        language: buffer.getLanguageId(),
        text: fileText,
        selection: opened.selection,
        cursor: opened.cursor,
        request,
      };
      const answer = await model.ask(buildInlinePrompt(input), controller.signal);
      if (controller.signal.aborted) return true;
      const proposal = applyAnswer(input, readAnswer(answer));
      if (!proposal || proposal.text === fileText) {
        setError(NO_CODE);
        return false;
      }
      const analysis = await editWorkers.analyseChange(fileText, proposal.text);
      pendingChanges.set(path, {
        original: fileText,
        modified: proposal.text,
        type: "write",
        baseHash: reviewHash(fileText),
        originalExists: true,
        linesAdded: analysis.added,
        linesDeleted: analysis.deleted,
        lineSummary: analysis.lineSummary,
      });
      return true;
    } catch (failure) {
      if (controller.signal.aborted) return true;
      console.error("Inline prompt failed:", failure);
      setError(errorText(failure, { other: () => "" }) || REQUEST_FAILED);
      return false;
    } finally {
      if (running.current === controller) running.current = null;
      setLoading(false);
    }
  }

  if (!opened) return null;
  return (
    <div
      className="inline-prompt"
      role="dialog"
      aria-label="Inline Code Assistant"
      style={{ left: opened.left, top: opened.top }}
      data-testid="inline-prompt"
    >
      <div className="inline-prompt-row">
        <input
          ref={field}
          className="inline-prompt-field"
          aria-label="Request"
          placeholder={error ? "Try again..." : "Generate or refactor code..."}
          value={text}
          disabled={loading}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.preventDefault();
              close();
            } else if (event.key === "Enter" && text.trim() !== "") {
              event.preventDefault();
              void submit(text.trim()).then((done) => {
                if (done) {
                  setText("");
                  setOpened(null);
                }
              });
            }
          }}
        />
        {loading ? (
          <button type="button" className="review-button" onClick={close}>
            Cancel Generation
          </button>
        ) : (
          <button type="button" className="inline-prompt-close" aria-label="Close" onClick={close}>
            <X size={14} aria-hidden />
          </button>
        )}
      </div>
      {loading && <div className="inline-prompt-note">Writing…</div>}
      {error && (
        <div className="inline-prompt-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
