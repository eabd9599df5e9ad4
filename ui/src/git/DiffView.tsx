// A read-only comparison of two versions of a file in Monaco's diff editor:
// side by side, or inline when the view is narrow or the user asks for it.

import * as Dialog from "@radix-ui/react-dialog";
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type * as Monaco from "monaco-editor";
import { loadMonaco, monacoTheme } from "../editor";
import { THEME_CHANGED_EVENT } from "../frame/themes";
import { readDiffViewOptions, storeDiffViewOptions, type DiffViewOptions } from "./folderChoice";
import { onWindowEvent } from "../base/windowEvents";

export interface DiffSides {
  title: string;
  /** "Staged", "Working tree" or the commit's short hash. */
  caption: string;
  path: string;
  original: string;
  modified: string;
  /** Known binary (git's counts say so, or the bytes on disk hold a NUL). */
  binary?: boolean;
}

export const INLINE_BELOW_PX = 900;

/** A text with a NUL among its first 8000 characters is shown as binary. */
export const isBinaryText = (text: string) => text.slice(0, 8000).includes("\0");

export function DiffView({
  sides,
  loading,
  onClose,
  onStep,
  stepLabel,
}: {
  sides: DiffSides | null;
  loading: boolean;
  onClose: () => void;
  /** Moves to the next (1) or previous (-1) file of a commit; absent for one file. */
  onStep?: (direction: 1 | -1) => void;
  stepLabel?: string;
}) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<{ monaco: typeof Monaco; view: Monaco.editor.IStandaloneDiffEditor } | null>(null);
  const [options, setOptions] = useState<DiffViewOptions>(readDiffViewOptions);
  const [width, setWidth] = useState(INLINE_BELOW_PX);
  const binary =
    sides !== null && (sides.binary === true || isBinaryText(sides.original) || isBinaryText(sides.modified));
  const sideBySide = options.sideBySide && width >= INLINE_BELOW_PX;
  const [ready, setReady] = useState(0);

  useEffect(() => {
    const element = host.current;
    if (!element || binary || sides === null) return undefined;
    let disposed = false;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    setWidth(element.clientWidth);
    void loadMonaco().then((monaco) => {
      if (disposed) return;
      const view = monaco.editor.createDiffEditor(element, {
        readOnly: true,
        originalEditable: false,
        automaticLayout: true,
        theme: monacoTheme(monaco),
        renderSideBySide: options.sideBySide && element.clientWidth >= INLINE_BELOW_PX,
        wordWrap: options.wrap ? "on" : "off",
        diffWordWrap: options.wrap ? "on" : "off",
        minimap: { enabled: false },
        fontSize: 13,
      });
      const language = monaco.languages
        .getLanguages()
        .find((entry) => entry.extensions?.some((extension) => sides.path.toLowerCase().endsWith(extension)))?.id;
      view.setModel({
        original: monaco.editor.createModel(sides.original, language),
        modified: monaco.editor.createModel(sides.modified, language),
      });
      editor.current = { monaco, view };
      element.dataset.diffReady = "true";
      setReady((count) => count + 1);
    });
    const stopTheme = onWindowEvent(THEME_CHANGED_EVENT, () => {
      const current = editor.current;
      if (current) current.monaco.editor.setTheme(monacoTheme(current.monaco));
    });
    return () => {
      disposed = true;
      observer.disconnect();
      stopTheme();
      const current = editor.current;
      if (current) {
        const model = current.view.getModel();
        current.view.dispose();
        model?.original.dispose();
        model?.modified.dispose();
      }
      editor.current = null;
      delete element.dataset.diffReady;
    };
    // The editor is made once per pair of texts; options are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sides, binary, loading]);

  useEffect(() => {
    editor.current?.view.updateOptions({
      renderSideBySide: sideBySide,
      wordWrap: options.wrap ? "on" : "off",
      diffWordWrap: options.wrap ? "on" : "off",
    });
  }, [sideBySide, options.wrap, ready]);

  const change = (next: DiffViewOptions) => {
    setOptions(next);
    storeDiffViewOptions(next);
  };

  /** Puts the cursor on the next or previous changed block of the right side. */
  const goToChange = (direction: 1 | -1) => {
    const current = editor.current;
    if (!current) return;
    const modified = current.view.getModifiedEditor();
    const starts = (current.view.getLineChanges() ?? [])
      .map((lineChange) => Math.max(1, lineChange.modifiedStartLineNumber))
      .sort((a, b) => a - b);
    if (starts.length === 0) return;
    const line = modified.getPosition()?.lineNumber ?? 0;
    const target =
      direction === 1
        ? (starts.find((start) => start > line) ?? starts[0]!)
        : ([...starts].reverse().find((start) => start < line) ?? starts[starts.length - 1]!);
    modified.setPosition({ lineNumber: target, column: 1 });
    modified.revealLineInCenter(target);
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "F7") {
      event.preventDefault();
      event.stopPropagation();
      goToChange(event.shiftKey ? -1 : 1);
    } else if (event.altKey && (event.key === "ArrowDown" || event.key === "ArrowUp") && onStep) {
      event.preventDefault();
      event.stopPropagation();
      onStep(event.key === "ArrowDown" ? 1 : -1);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="git-diff-dialog" aria-describedby={undefined} onKeyDownCapture={onKeyDown}>
          <header className="git-diff-header">
            <Dialog.Title className="git-diff-title">
              {sides?.title ?? "Loading…"}
              {sides && <span className="git-diff-caption">{sides.caption}</span>}
            </Dialog.Title>
            <div className="git-diff-tools">
              {onStep && (
                <>
                  <button
                    type="button"
                    className="tool-button"
                    aria-label="Previous file (Alt+Up)"
                    onClick={() => onStep(-1)}
                  >
                    <ChevronUp size={16} aria-hidden />
                  </button>
                  {stepLabel && <span className="git-muted">{stepLabel}</span>}
                  <button
                    type="button"
                    className="tool-button"
                    aria-label="Next file (Alt+Down)"
                    onClick={() => onStep(1)}
                  >
                    <ChevronDown size={16} aria-hidden />
                  </button>
                </>
              )}
              <label className="git-check">
                <input
                  type="checkbox"
                  checked={options.sideBySide}
                  onChange={(event) => change({ ...options, sideBySide: event.target.checked })}
                />
                Side by side
              </label>
              <label className="git-check">
                <input
                  type="checkbox"
                  checked={options.wrap}
                  onChange={(event) => change({ ...options, wrap: event.target.checked })}
                />
                Wrap
              </label>
              <Dialog.Close className="tool-button" aria-label="Close diff (Escape)">
                <X size={16} aria-hidden />
              </Dialog.Close>
            </div>
          </header>
          {loading || sides === null ? (
            <p className="git-diff-note">Loading…</p>
          ) : binary ? (
            <p className="git-diff-note">Binary file</p>
          ) : (
            <div className="git-diff-host" ref={host} data-testid="git-diff-editor" data-side-by-side={sideBySide} />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
