// The inline assistant's writer in the editor: the region marked as whole
// lines with a green mark in the overview ruler, a 28 px bar above it
// ("Writing…", then "Review" with a follow-up field, Accept and Reject), the
// editor read-only while it is open, Primary+Enter and Esc. Accepting puts the
// first text back and applies the result as one undoable edit.

import { errorText } from "../../base/errorText";
import { holdBufferEdits } from "../monacoHost";
import { buildFollowUpPrompt, type InlineRequest } from "./inlineAnswer";
import { createInlineWriter, type InlineWriter } from "./inlineWriter";

type Monaco = typeof import("../monacoHost").monaco;
type CodeEditor = import("monaco-editor").editor.IStandaloneCodeEditor;
type TextModel = import("monaco-editor").editor.ITextModel;

export const REVIEW_CONTEXT_KEY = "tovraneInlineReviewVisible";
export const FOLLOW_UP_FAILED = "The follow-up failed.";
const BAR_PX = 28;

export interface SessionAsk {
  (prompt: string, signal: AbortSignal, onChunk: (piece: string) => void): Promise<string>;
}

const sessions = new WeakMap<CodeEditor, InlineSession>();

/** The open writer of `editor`, if any. */
export const sessionOf = (editor: CodeEditor): InlineSession | undefined => sessions.get(editor);

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function keyButton(label: string, key: string, className: string) {
  const button = element("button", className);
  button.type = "button";
  button.append(label + " ", element("kbd", "", key));
  // The editor would take the mouse down for a caret move.
  button.addEventListener("mousedown", (event) => event.stopPropagation());
  return button;
}

/** The smallest range of `before` that differs from `after`, with its replacement. */
function differingRange(before: string, after: string) {
  let start = 0;
  while (start < before.length && start < after.length && before[start] === after[start]) start += 1;
  let end = 0;
  while (
    end < before.length - start &&
    end < after.length - start &&
    before[before.length - 1 - end] === after[after.length - 1 - end]
  )
    end += 1;
  return { start, end: before.length - end, text: after.slice(start, after.length - end) };
}

export function startInlineSession(options: {
  monaco: Monaco;
  editor: CodeEditor;
  input: InlineRequest;
  /** The first request's context, which follow-ups repeat. */
  context: string;
  ask: SessionAsk;
}) {
  const { monaco, editor, input, context, ask } = options;
  sessions.get(editor)?.cancel();
  const model = editor.getModel() as TextModel;
  const requests = [input.request];
  let followUpRun: AbortController | null = null;

  // The file reloaded from disk under the writer: the proposal's offsets are the old text's.
  const release = holdBufferEdits(model, () => session.cancel());
  const wasReadOnly = editor.getOption(monaco.editor.EditorOption.readOnly);
  editor.updateOptions({ readOnly: true });
  const contextKey = editor.createContextKey<boolean>(REVIEW_CONTEXT_KEY, true);
  const marks = editor.createDecorationsCollection();

  const bar = element("div", "inline-writer-bar");
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", "Inline assistant");
  bar.dataset.testid = "inline-writer-bar";
  const label = element("span", "inline-writer-label");
  label.setAttribute("role", "status");
  const field = element("input", "inline-writer-field");
  field.placeholder = "Ask for changes…";
  field.setAttribute("aria-label", "Ask for changes");
  const accept = keyButton("Accept", "⌘↵", "review-button primary");
  const dismiss = keyButton("Reject", "Esc", "review-button");
  for (const node of [field, bar]) node.addEventListener("mousedown", (event) => event.stopPropagation());
  bar.append(label, field, accept, dismiss);
  let zone: { id: string; line: number } | null = null;

  const writer: InlineWriter = createInlineWriter(
    input,
    {
      text: () => model.getValue(),
      replace(start, end, text) {
        const range = monaco.Range.fromPositions(model.getPositionAt(start), model.getPositionAt(end));
        // Not an undo step: only the accepted result is.
        model.applyEdits([{ range, text, forceMoveMarkers: true }]);
      },
    },
    () => draw(),
  );

  function draw() {
    const state = writer.state();
    if (state.phase === "closed") return;
    const region = writer.region();
    const first = model.getPositionAt(region.start);
    const last = model.getPositionAt(region.end);
    marks.set([
      {
        range: new monaco.Range(first.lineNumber, 1, last.lineNumber, 1),
        options: {
          isWholeLine: true,
          className: "inline-writer-line",
          linesDecorationsClassName: "inline-writer-gutter",
          overviewRuler: { color: "rgba(64, 180, 96, 0.8)", position: monaco.editor.OverviewRulerLane.Left },
        },
      },
    ]);
    if (zone?.line !== first.lineNumber) {
      editor.changeViewZones((zones) => {
        if (zone) zones.removeZone(zone.id);
        zone = {
          id: zones.addZone({ afterLineNumber: first.lineNumber - 1, heightInPx: BAR_PX, domNode: bar }),
          line: first.lineNumber,
        };
      });
    }
    const writing = state.phase === "writing";
    bar.dataset.phase = state.phase;
    label.textContent = writing ? (state.followUps > 0 ? "Revising…" : "Writing…") : (state.message ?? "Review");
    // The buttons' own display would win over a hidden attribute.
    field.style.display = accept.style.display = writing ? "none" : "";
    dismiss.firstChild!.textContent = writing ? "Cancel " : "Reject ";
    if (writing) editor.revealLine(last.lineNumber);
  }

  const keys = editor.onKeyDown((event) => {
    const phase = writer.state().phase;
    if (event.keyCode === monaco.KeyCode.Enter && (event.ctrlKey || event.metaKey) && phase === "review") {
      event.preventDefault();
      event.stopPropagation();
      void session.accept();
    } else if (event.keyCode === monaco.KeyCode.Escape && phase !== "closed") {
      event.preventDefault();
      event.stopPropagation();
      session.cancel();
    }
  });
  // Another file in the editor ends the writer as a cancel.
  const modelWatch = editor.onDidChangeModel(() => session.cancel());

  function teardown() {
    followUpRun?.abort();
    keys.dispose();
    modelWatch.dispose();
    marks.clear();
    editor.changeViewZones((zones) => zone && zones.removeZone(zone.id));
    zone = null;
    contextKey.reset();
    editor.updateOptions({ readOnly: wasReadOnly });
    release();
    if (sessions.get(editor) === session) sessions.delete(editor);
  }

  async function followUp(change: string) {
    const state = writer.state();
    if (state.phase !== "review") return;
    const prompt = buildFollowUpPrompt(context, requests, state.current, input.selection !== null, change);
    requests.push(change);
    writer.followUp();
    const run = new AbortController();
    followUpRun = run;
    try {
      const answer = await ask(prompt, run.signal, (piece) => writer.chunk(piece));
      if (!writer.state().cancelled) writer.finish(answer);
    } catch (failure) {
      if (writer.state().cancelled) return;
      console.error("Inline follow-up failed:", failure);
      writer.finish("", errorText(failure, { other: () => "" }) || FOLLOW_UP_FAILED);
    } finally {
      if (followUpRun === run) followUpRun = null;
    }
    if (writer.state().phase === "review") editor.focus();
  }

  field.addEventListener("keydown", (event) => {
    event.stopPropagation();
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void session.accept();
    } else if (event.key === "Enter" && field.value.trim() !== "") {
      event.preventDefault();
      const change = field.value.trim();
      field.value = "";
      void followUp(change);
    } else if (event.key === "Escape") {
      event.preventDefault();
      field.value = "";
      editor.focus();
    }
  });
  accept.addEventListener("click", () => void session.accept());
  dismiss.addEventListener("click", () => session.cancel());

  const session = {
    writer,
    chunk: (piece: string) => writer.chunk(piece),
    /** The first answer is complete; false when no code came back (the writer is then rejected). */
    finish(answer?: string): boolean {
      const shown = writer.finish(answer);
      if (writer.state().phase === "closed") teardown();
      else editor.focus();
      return shown;
    },
    /** Ctrl+K during review: to the follow-up field. */
    focusFollowUp(): boolean {
      if (writer.state().phase !== "review") return false;
      field.focus();
      return true;
    },
    /** Reject or cancel: the file is exactly as before. */
    cancel() {
      if (writer.state().phase === "closed") return;
      writer.cancel();
      teardown();
      editor.focus();
    },
    /** Applies the result as one undoable edit, then formats it. */
    async accept() {
      if (writer.state().phase !== "review") return;
      const { start, initial, result } = writer.close();
      teardown();
      const before = model.getValue();
      const from = model.getPositionAt(start);
      editor.pushUndoStop();
      editor.executeEdits("ai-inline", [
        {
          range: monaco.Range.fromPositions(from, model.getPositionAt(start + initial.length)),
          text: result,
          forceMoveMarkers: true,
        },
      ]);
      editor.pushUndoStop();
      const end = model.getPositionAt(start + result.length);
      editor.setPosition(end);
      editor.focus();
      if (result === "") return;
      editor.setSelection(monaco.Range.fromPositions(from, end));
      // What happens to the text while the formatter works: only its own one edit may be folded in.
      const changes: { undoing: boolean }[] = [];
      const watch = model.onDidChangeContent((event) => changes.push({ undoing: event.isUndoing || event.isRedoing }));
      try {
        await editor.getAction("editor.action.formatSelection")?.run();
      } catch (failure) {
        console.error("[InlineAssistant] Formatting the accepted code failed:", failure);
      } finally {
        watch.dispose();
      }
      if (model.isDisposed()) return;
      if (changes.length === 1 && !changes[0]!.undoing) foldFormatting(before);
      const selection = editor.getSelection();
      if (selection) editor.setPosition(selection.getEndPosition());
    },
  };

  /**
   * Formatting is an undo step of its own: take both back and apply the
   * formatted result as the one edit, so one undo restores the file.
   */
  function foldFormatting(before: string) {
    const formatted = model.getValue();
    const selection = editor.getSelection();
    const step = (kind: "undo" | "redo") => editor.trigger("ai-inline", kind, null);
    step("undo");
    step("undo");
    if (model.getValue() !== before) {
      // Not the two steps expected: put the history back as it was.
      step("redo");
      step("redo");
      console.error("[InlineAssistant] The accepted edit could not be folded with its formatting.");
      return;
    }
    const change = differingRange(before, formatted);
    editor.pushUndoStop();
    editor.executeEdits(
      "ai-inline",
      [
        {
          range: monaco.Range.fromPositions(model.getPositionAt(change.start), model.getPositionAt(change.end)),
          text: change.text,
        },
      ],
      selection ? [selection] : undefined,
    );
    editor.pushUndoStop();
  }

  sessions.set(editor, session);
  draw();
  return session;
}

export type InlineSession = ReturnType<typeof startInlineSession>;
