// The inline assistant's prompt box: opened at the cursor with Primary+K in
// the editor or by "tovrane-open-inline-assistant", it sends the request with
// the numbered file (and the project files the index finds for it), and the
// answer streams into the editor through the writer, reviewed there.

import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { OPEN_INLINE_ASSISTANT_EVENT } from "../../base/assistantEvents";
import { errorText } from "../../base/errorText";
import { editorStore } from "../editorStore";
import {
  buildInlinePrompt,
  CREDENTIAL_REFUSAL,
  inlineContext,
  NO_CODE,
  NO_MODEL,
  REQUEST_FAILED,
  type Region,
  type RelatedFile,
} from "./inlineAnswer";
import { inlineDraftRequest, inlineModel } from "./inlineModel";
import type { InlineSession } from "./inlineSession";

export const NOT_READY = "The assistant is still starting. Try again in a moment.";

type CodeEditor = import("monaco-editor").editor.IStandaloneCodeEditor;

interface Opened {
  left: number;
  top: number;
  selection: Region | null;
  cursor: number;
}

/** The model the assistant asks, chosen below the box. */
function AssistantModelChooser() {
  const model = inlineModel();
  const [chosen, setChosen] = useState(() => model?.chosenModel() ?? "");
  if (!model) return null;
  const choices = model.modelChoices();
  return (
    <label className="inline-prompt-model">
      <span>Model</span>
      <select
        value={chosen}
        aria-label="Assistant model"
        onChange={(event) => {
          model.chooseModel(event.target.value);
          setChosen(model.chosenModel());
        }}
      >
        <option value="">Same as the chat</option>
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The prompt box over `editor`, which shows the file at `path`. */
export function InlinePrompt({ editor, path, active }: { editor: CodeEditor | null; path: string; active: boolean }) {
  const [opened, setOpened] = useState<Opened | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const running = useRef<AbortController | null>(null);
  const field = useRef<HTMLInputElement>(null);

  const session = useRef<InlineSession | null>(null);

  const open = useCallback(() => {
    if (!editor || !active) return;
    // A writer in review takes Primary+K into its follow-up field.
    if (session.current?.focusFollowUp()) return;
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
    setText(inlineDraftRequest());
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

  /** Sends the request and streams the answer into the writer; answers whether the box may close. */
  async function submit(request: string): Promise<boolean> {
    const model = inlineModel();
    const buffer = editor?.getModel();
    if (!opened || !buffer || !editor) return false;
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
    // Without a model of its own the assistant asks the chat's, which may be the built-in stand-in.
    if (model.chosenModel() === "" && !(await model.hasModel().catch(() => false))) {
      setLoading(false);
      setError(NO_MODEL);
      return false;
    }
    const controller = new AbortController();
    running.current = controller;
    let writer: InlineSession | null = null;
    controller.signal.addEventListener("abort", () => writer?.cancel());
    try {
      await editorStore.save(path);
      if (editorStore.getState().tabs.find((tab) => tab.path === path)?.dirty) {
        throw new Error(`Save ${path} before asking the assistant.`);
      }
      const related: RelatedFile[] = await model.related(request).catch((failure: unknown) => {
        console.error("[InlineAssistant] The project index could not be searched:", failure);
        return [];
      });
      if (controller.signal.aborted) return true;
      // The buffer's text in its own line breaks, as it lies on disk; offsets count them alike.
      const input = {
        path,
        language: buffer.getLanguageId(),
        text: buffer.getValue(),
        selection: opened.selection,
        cursor: opened.cursor,
        request,
      };
      const [{ startInlineSession }, { monaco }] = await Promise.all([
        import("./inlineSession"),
        import("../monacoHost"),
      ]);
      if (controller.signal.aborted) return true;
      writer = startInlineSession({ monaco, editor, input, context: inlineContext(input, related), ask: model.ask });
      session.current = writer;
      const started = writer;
      const answer = await model.ask(buildInlinePrompt(input, related), controller.signal, (piece) =>
        started.chunk(piece),
      );
      if (controller.signal.aborted || started.writer.state().cancelled) return true;
      if (!started.finish(answer)) {
        setError(NO_CODE);
        return false;
      }
      return true;
    } catch (failure) {
      writer?.cancel();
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
      <AssistantModelChooser />
      {error && (
        <div className="inline-prompt-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
