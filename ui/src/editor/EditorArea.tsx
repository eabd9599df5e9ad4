// The editor area: a tab per open file with its dirty marker, the Monaco view
// of the selected file, the refusals of files that cannot be edited, and the
// offer to reload a file that changed on disk while it held unsaved edits,
// and the offer to have the agent fix the open file's errors and warnings.

import * as ContextMenu from "@radix-ui/react-context-menu";
import { Circle, Search, Sparkles, X } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { ContextMenuContent } from "../components/ContextMenuContent";
import { EmptyRegion } from "../components/EmptyRegion";
import { searchInFile } from "../frame/searchInFile";
import { keyOwnerOf } from "../frame/shortcuts";
import { takeHeldKeys } from "./heldKeys";
import { postNotification } from "../frame/notifications";
import { getWindowProject, useWindowProject } from "../frame/project";
import { whenSettled } from "../frame/settle";
import { THEME_CHANGED_EVENT } from "../frame/themes";
import { isInside, nameOf, pathKey, relativePath, samePath } from "../base/paths";
import { sendToAgentChat, useAgentChatReady } from "./agentChat";
import { fixOffer, fixRequestText, type FileDiagnostic } from "./diagnosticsRequest";
import { editorStore, type UnsavedChoice, useEditor } from "./editorStore";
import { tabFolderHints } from "./tabNames";
import { revealTab, scrollStripByWheel } from "./tabStrip";
import { usePendingChange, type PendingDiff } from "./pendingChanges";
import { diffReviewMode } from "./diffReviewMode";
import { editorCreated, editorDisposed } from "./editorMounts";
import { monacoTheme } from "./monacoTheme";
import {
  MarkdownModeSwitch,
  MarkdownTab,
  useMarkdownMode,
  isMarkdownPath,
  type WatchText,
} from "./markdown/MarkdownTab";
import { InlinePrompt } from "./inline/InlinePrompt";
import { DebugAssistant } from "./debugAssistant/DebugAssistant";
import { isCodeMapFile } from "./codeMap/types";
import { isPreviewableFile } from "./componentPreview/previewPaths";
import { useFeatureSettings } from "../frame/preferencesStore";
import "./editor.css";
import { errorText } from "../base/errorText";
import { carriesFileAddresses, dropLandsOn, onFileDrop, statPath } from "../invoke";
import { onWindowEvent } from "../base/windowEvents";
import { editorAppearance, useEditorAppearance } from "./editorAppearance";
import { addShareActions } from "./shareActions";
import { showLinePlace, showViewport, viewportOf, viewportStore, type LinePlace } from "./viewports";

// Shown only for a pending change, a chosen map or preview: loaded then, not with the editor area.
const PendingReview = lazy(() => import("./PendingReview").then((module) => ({ default: module.PendingReview })));
const InlineReview = lazy(() => import("./PendingReview").then((module) => ({ default: module.InlineReview })));
const CodeMapView = lazy(() => import("./codeMap").then((module) => ({ default: module.CodeMapView })));
const ComponentPreviewPane = lazy(() =>
  import("./componentPreview/ComponentPreviewPane").then((module) => ({ default: module.ComponentPreviewPane })),
);

type Host = Awaited<ReturnType<typeof loadMonaco>>;

async function loadMonaco() {
  const module = await import("./monacoHost");
  return {
    monaco: module.monaco,
    host: module.createMonacoHost(editorStore),
    watchDiagnostics: module.watchDiagnostics,
  };
}

let hostPromise: Promise<Host> | null = null;
function monacoHost(): Promise<Host> {
  hostPromise ??= loadMonaco().then((loaded) => {
    editorStore.attachHost(loaded.host);
    // Before any file opens on it, so each file's server starts under the project's root.
    void loaded.host.languages.initialize(getWindowProject().path);
    return loaded;
  });
  return hostPromise;
}

type CodeEditor = import("monaco-editor").editor.IStandaloneCodeEditor;

/** Whether the focus has moved, since `from`, to a text field outside `host`. */
function typingElsewhere(from: Element | null, host: HTMLElement | null): boolean {
  const active = document.activeElement;
  if (!active || active === document.body || active === from || host?.contains(active)) return false;
  return active.matches("input, textarea, select, [contenteditable]:not([contenteditable=false])");
}

/** Focuses the file's editor and types in what was typed while it opened. */
function takeKeyboard(editor: CodeEditor, path: string) {
  editor.focus();
  const held = takeHeldKeys(path);
  if (held) editor.trigger("keyboard", "type", { text: held });
}

/** Records where the focus was when each new request (a reveal, a focus request) came; answers it by the request's number. */
function useAskedFrom(request: { seq: number } | null): (seq: number) => Element | null {
  const asked = useRef<{ seq: number; element: Element | null } | null>(null);
  useLayoutEffect(() => {
    if (request && request.seq !== asked.current?.seq)
      asked.current = { seq: request.seq, element: document.activeElement };
  }, [request]);
  return useCallback((seq: number) => (asked.current?.seq === seq ? asked.current.element : null), []);
}

/**
 * Remembers where the user is in each file and puts a file shown again back
 * there. Only positions in a file the user sees count: setting a model first
 * reports the top of the file.
 */
function useViewports(editor: CodeEditor | null, shownPath: { current: string }) {
  const restoring = useRef(false);
  useEffect(() => {
    if (!editor) return undefined;
    const note = () => {
      const model = editor.getModel();
      if (restoring.current || !model || model.isDisposed() || !samePath(model.uri.fsPath, shownPath.current)) return;
      viewportStore.remember(shownPath.current, viewportOf(editor));
    };
    const subscriptions = [editor.onDidScrollChange(note), editor.onDidChangeCursorSelection(note)];
    return () => {
      for (const subscription of subscriptions) subscription.dispose();
      viewportStore.flush();
    };
  }, [editor, shownPath]);
  return {
    /**
     * Shows `model` at its remembered place, or at `place` when given (a focused
     * review handing over), or leaves it where a reveal will put it.
     */
    show(model: import("monaco-editor").editor.ITextModel | null, path: string, restore: boolean, place?: LinePlace) {
      if (!editor) return;
      viewportStore.flush();
      restoring.current = true;
      try {
        editor.setModel(model);
        if (place && model) showLinePlace(editor, place);
        const viewport = restore && model && !place ? viewportStore.recall(path) : null;
        if (viewport) showViewport(editor, viewport);
      } finally {
        restoring.current = false;
      }
      if (!model || (!restore && !place)) return;
      // An editor not laid out yet cannot scroll below its first screen: once it has a size, again.
      const laidOut = editor.onDidLayoutChange(() => {
        laidOut.dispose();
        if (editor.getModel() !== model) return;
        // Keys typed meanwhile have moved the cursor on: it stays where they left it.
        if (place) showLinePlace(editor, place, false);
        const viewport = place ? null : viewportStore.recall(path);
        if (viewport && editor.getScrollTop() < viewport.scrollTop) showViewport(editor, viewport);
      });
      setTimeout(() => laidOut.dispose(), 1000);
    },
  };
}

function MonacoView({ path, active, review }: { path: string; active: boolean; review?: PendingDiff }) {
  const element = useRef<HTMLDivElement>(null);
  const view = useRef<{ editor: import("monaco-editor").editor.IStandaloneCodeEditor; host: Host } | null>(null);
  const shownPath = useRef(path);
  useEffect(() => {
    shownPath.current = path;
  }, [path]);
  const { wordWrap, reveal, focusRequest } = useEditor();
  const appearance = useEditorAppearance();
  const tab = useEditor().tabs.find((entry) => samePath(entry.path, path));
  const ready = tab?.status === "ready";
  const [mounted, setMounted] = useState(0);
  const [editor, setEditor] = useState<import("monaco-editor").editor.IStandaloneCodeEditor | null>(null);
  const viewports = useViewports(editor, shownPath);
  /** The reveal last applied: a reveal shows once, not again each time its file is shown. */
  const revealed = useRef<number | null>(null);
  /** Where the focus was when the latest reveal was asked for. */
  const askedFrom = useAskedFrom(reveal);
  /** The focus request last applied, and where the focus was when it was asked for. */
  const focusedFor = useRef<number | null>(null);
  const focusAskedFrom = useAskedFrom(focusRequest);

  useEffect(() => {
    let disposed = false;
    void monacoHost().then((host) => {
      if (disposed || !element.current) return;
      const editor = host.monaco.editor.create(element.current, {
        automaticLayout: true,
        model: null,
        theme: monacoTheme(host.monaco),
        wordWrap: editorStore.getState().wordWrap ? "on" : "off",
        minimap: { enabled: editorAppearance().minimap },
        fontSize: editorAppearance().fontSize,
      });
      editor.addCommand(host.monaco.KeyCode.F12, () => void host.host.languages.goToDefinition(editor));
      addShareActions(editor, () => shownPath.current);
      view.current = { editor, host };
      setEditor(editor);
      editorCreated(editor, host.monaco);
      element.current.dataset.monacoReady = "true";
      setMounted((count) => count + 1);
    });
    const stopTheme = onWindowEvent(
      THEME_CHANGED_EVENT,
      () => void hostPromise?.then((host) => host.monaco.editor.setTheme(monacoTheme(host.monaco))),
    );
    return () => {
      disposed = true;
      stopTheme();
      if (view.current) editorDisposed(view.current.editor);
      view.current?.editor.dispose();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    const current = view.current;
    // Behind a focused review the editor stays hidden: it takes the file (and draws it) once the review is gone.
    if (!current || !ready || !active) return;
    const model = current.host.host.model(path);
    const pendingReveal = reveal !== null && samePath(reveal.path, path) && reveal.seq !== revealed.current;
    // A focused review that just ended hands over where the user was in it.
    const handedOver = takeReviewExit(path);
    if (current.editor.getModel() === model && !handedOver) return;
    viewports.show(model, path, !pendingReveal, handedOver);
    if (model) current.host.host.languages.shown(path);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new reveal is the reveal effect's business
  }, [path, ready, mounted, active]);

  useEffect(() => {
    view.current?.editor.updateOptions({ wordWrap: wordWrap ? "on" : "off" });
  }, [wordWrap, mounted]);

  useEffect(() => {
    view.current?.editor.updateOptions({ fontSize: appearance.fontSize, minimap: { enabled: appearance.minimap } });
  }, [appearance, mounted]);

  useEffect(() => {
    const current = view.current;
    if (!current || !ready || !reveal || !samePath(reveal.path, path) || reveal.seq === revealed.current) return;
    // Behind a focused review the editor does not hold the file yet: the reveal waits for it.
    if (current.editor.getModel() !== current.host.host.model(path)) return;
    revealed.current = reveal.seq;
    const { editor } = current;
    const end = reveal.end ?? { line: reveal.line, column: reveal.column };
    const range = {
      startLineNumber: reveal.line,
      startColumn: reveal.column,
      endLineNumber: end.line,
      endColumn: end.column,
    };
    editor.setSelection(range);
    editor.revealRangeInCenter(range);
    // A file can take a while to open; if the user has gone on to type elsewhere, the keys stay there.
    if (!typingElsewhere(askedFrom(reveal.seq), element.current)) takeKeyboard(editor, path);
    // An editor just made has no height yet, so its middle is its top: once it is laid out, the
    // place goes to the middle again (unless the user has moved on).
    const laidOut = editor.onDidLayoutChange(() => {
      laidOut.dispose();
      const selection = editor.getSelection();
      if (selection && selection.equalsRange(range)) editor.revealRangeInCenter(range);
    });
    const settled = setTimeout(() => laidOut.dispose(), 1000);
    return () => {
      clearTimeout(settled);
      laidOut.dispose();
    };
  }, [reveal, path, ready, mounted, active, askedFrom]);

  useEffect(() => {
    const current = view.current;
    if (!current || !ready || !active || !focusRequest || !samePath(focusRequest.path, path)) return;
    if (focusRequest.seq === focusedFor.current || current.editor.getModel() !== current.host.host.model(path)) return;
    focusedFor.current = focusRequest.seq;
    if (!typingElsewhere(focusAskedFrom(focusRequest.seq), element.current)) takeKeyboard(current.editor, path);
  }, [focusRequest, path, ready, mounted, active, focusAskedFrom]);

  return (
    <>
      <div className="monaco-host" ref={element} data-testid="monaco-host" data-path={path} data-key-owner="editor" />
      <InlinePrompt editor={editor} path={path} active={active && ready && review === undefined} />
      {review && active && ready && (
        <Suspense fallback={null}>
          <InlineReview key={path} path={path} diff={review} editor={editor} />
        </Suspense>
      )}
    </>
  );
}

/** The open file's errors and warnings from the editor's language services. */
function useFileDiagnostics(path: string, ready: boolean): FileDiagnostic[] {
  const [seen, setSeen] = useState<{ path: string; diagnostics: FileDiagnostic[] } | null>(null);
  useEffect(() => {
    if (!ready) return undefined;
    let disposed = false;
    let watch: { dispose(): void } | null = null;
    void monacoHost().then((host) => {
      if (disposed) return;
      watch = host.watchDiagnostics(path, (diagnostics) => setSeen({ path, diagnostics }));
    });
    return () => {
      disposed = true;
      watch?.dispose();
    };
  }, [path, ready]);
  return ready && seen && samePath(seen.path, path) ? seen.diagnostics : [];
}

/** The file's name as the agent knows it: relative to the project when inside it. */
function requestFileName(path: string, projectPath: string | null): string {
  return projectPath && isInside(path, projectPath) ? relativePath(path, projectPath) : nameOf(path);
}

function sendFixRequest(text: string) {
  void sendToAgentChat(text).catch((failure: unknown) =>
    postNotification({
      kind: "error",
      title: "Could not ask the AI to fix these problems",
      body: errorText(failure),
    }),
  );
}

/** "{n} errors - fix with AI": sends the file's problems to the project's agent chat. */
function FixWithAi({ path, ready }: { path: string; ready: boolean }) {
  const diagnostics = useFileDiagnostics(path, ready);
  const project = useWindowProject().path;
  const chatReady = useAgentChatReady();
  const offer = fixOffer(diagnostics);
  if (!offer) return null;
  const unavailable = !project
    ? "Open a project to ask the AI to fix these problems."
    : !chatReady
      ? "The AI chat is still starting. Try again in a moment."
      : null;
  return (
    <button
      type="button"
      className={`editor-fix-ai${diagnostics.some((entry) => entry.severity === "error") ? " has-errors" : ""}`}
      title={unavailable ?? offer.title}
      disabled={unavailable !== null}
      data-testid="editor-fix-ai"
      // Notices stay clear of it.
      data-keep-clear=""
      onClick={() => sendFixRequest(fixRequestText(requestFileName(path, project), diagnostics))}
    >
      <Sparkles size={13} aria-hidden />
      {offer.label}
    </button>
  );
}

function TabBar() {
  const { tabs, selected } = useEditor();
  const hints = tabFolderHints(tabs.filter((tab) => !tab.untitled).map((tab) => tab.path));
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    // Not passive: a turn the strip takes must not also scroll what holds it.
    const onWheel = (event: WheelEvent) => {
      if (scrollStripByWheel(element, event)) event.preventDefault();
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);
  const activeIndex = tabs.findIndex((tab) => selected !== null && samePath(tab.path, selected));
  useEffect(() => {
    const element = strip.current;
    const active = element?.querySelector<HTMLElement>(".editor-tab.active");
    if (element && active) revealTab(element, active);
  }, [selected, activeIndex, tabs.length]);
  return (
    <div ref={strip} className="editor-tabs" role="tablist" aria-label="Open files">
      {tabs.map((tab, index) => {
        const active = selected !== null && samePath(tab.path, selected);
        const tabRow = (
          <div
            key={tab.path}
            className={`editor-tab${active ? " active" : ""}`}
            title={tab.untitled ? tab.name : tab.path}
          >
            <button
              type="button"
              role="tab"
              aria-selected={active}
              className="editor-tab-name"
              // The keys go to the file's editor, not to the tab.
              onClick={() => editorStore.openFileFocused(tab.path)}
              onAuxClick={(event) => event.button === 1 && void editorStore.closeTab(tab.path)}
              data-index={index + 1}
            >
              {tab.name}
              {hints.has(tab.path) && <span className="editor-tab-folder">{hints.get(tab.path)}</span>}
            </button>
            <button
              type="button"
              className="editor-tab-close"
              aria-label={tab.dirty ? `Close ${tab.name} (unsaved changes)` : `Close ${tab.name}`}
              onClick={() => void editorStore.closeTab(tab.path)}
            >
              {tab.dirty ? (
                <Circle size={9} fill="currentColor" aria-hidden data-testid="dirty-marker" />
              ) : (
                <X size={13} aria-hidden />
              )}
            </button>
          </div>
        );
        // An untitled tab has no file on disk to search.
        if (tab.untitled) return tabRow;
        return (
          <ContextMenu.Root key={tab.path}>
            <ContextMenu.Trigger asChild>{tabRow}</ContextMenu.Trigger>
            <ContextMenu.Portal>
              <ContextMenuContent className="menu-list editor-tab-menu" aria-label={`Actions for ${tab.name}`}>
                <ContextMenu.Item className="menu-item" onSelect={() => searchInFile(tab.path)}>
                  <span>
                    <Search size={13} aria-hidden /> Search in File
                  </span>
                </ContextMenu.Item>
              </ContextMenuContent>
            </ContextMenu.Portal>
          </ContextMenu.Root>
        );
      })}
    </div>
  );
}

function DiscardQuestion() {
  const [question, setQuestion] = useState<{
    names: string[];
    leaving: boolean;
    answer: (choice: UnsavedChoice) => void;
  } | null>(null);
  useEffect(() => {
    editorStore.setDiscardQuestion(
      (names, leaving) => new Promise<UnsavedChoice>((resolve) => setQuestion({ names, leaving, answer: resolve })),
    );
  }, []);
  const one = question?.names.length === 1;
  return (
    <ChoiceDialog
      open={question !== null}
      title={question?.leaving ? "Save changes before closing?" : "Save changes?"}
      subtitle={question?.names.join(", ")}
      choices={[
        { label: "Cancel", value: "cancel" as UnsavedChoice },
        { label: "Discard", value: "discard" as UnsavedChoice },
        { label: one ? "Save" : "Save all", value: "save" as UnsavedChoice, primary: true },
      ]}
      dismissValue={"cancel" as UnsavedChoice}
      focusPrimary
      onAnswer={(choice) => {
        question?.answer(choice);
        setQuestion(null);
      }}
    >
      <p>
        {one
          ? "This file has changes that are not saved. They are lost unless you save them."
          : "These files have changes that are not saved. They are lost unless you save them."}
      </p>
    </ChoiceDialog>
  );
}

/** Ctrl+W closes the selected tab, Ctrl+1…9 selects a tab. */
function useTabKeys() {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const primary = event.ctrlKey || event.metaKey;
      if (!primary || event.altKey || event.shiftKey) return;
      // A focused terminal's shell has its own use for the key (delete the word before the cursor).
      if (event.key.toLowerCase() === "w" && keyOwnerOf(event.target) === "terminal") return;
      if (event.key.toLowerCase() === "w" && editorStore.getState().selected) {
        event.preventDefault();
        // Closed from inside the editor, the keys go on into the file shown next.
        const fromEditor = keyOwnerOf(event.target) === "editor";
        void editorStore.closeSelected().then((closed) => {
          const next = editorStore.getState().selected;
          if (closed && fromEditor && next) editorStore.openFileFocused(next);
        });
      } else if (/^[1-9]$/.test(event.key) && editorStore.getState().tabs.length > 0) {
        event.preventDefault();
        editorStore.selectIndex(Number(event.key) - 1);
      }
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, []);
}

/**
 * Loads the editor library once the user pauses, so the first file opens
 * without waiting for it; its start-up blocks the page for a moment, which
 * must not land between the keys of someone typing (the palette, a filter).
 */
function usePreloadedEditor() {
  useEffect(() => whenSettled(() => void monacoHost().catch(() => undefined)), []);
}

/** Where the user was in a focused review that ended, by file, until the normal editor shows that file. */
const reviewExits = new Map<string, LinePlace>();

function handOverReviewExit(path: string, place: LinePlace) {
  reviewExits.set(pathKey(path), place);
}

function takeReviewExit(path: string): LinePlace | undefined {
  const place = reviewExits.get(pathKey(path));
  reviewExits.delete(pathKey(path));
  return place;
}

/**
 * The focused review over the file's editor: shown while the file has a
 * pending change, and kept (settled, closing) until the next idle moment after
 * the change goes (at most 1,500 ms), or 350 ms where idle callbacks are
 * missing, so the editor under it is ready when it shows.
 */
function useFocusedOverlay(
  path: string | null,
  review: PendingDiff | undefined,
): { diff: PendingDiff; closing: boolean } | null {
  const [last, setLast] = useState<{ path: string; diff: PendingDiff } | null>(null);
  const samePlace = last !== null && path !== null && samePath(last.path, path);
  if (review && path && (!samePlace || last?.diff !== review)) setLast({ path, diff: review });
  if (!review && last && !samePlace) setLast(null);
  const closing = !review && samePlace;
  useEffect(() => {
    if (!closing) return undefined;
    const done = () => setLast(null);
    if (typeof window.requestIdleCallback === "function") {
      const id = window.requestIdleCallback(done, { timeout: 1500 });
      return () => window.cancelIdleCallback(id);
    }
    const timer = setTimeout(done, 350);
    return () => clearTimeout(timer);
  }, [closing]);
  if (review) return { diff: review, closing: false };
  return closing && last ? { diff: last.diff, closing: true } : null;
}

/** The editor model's text for the Markdown view: now, then at most every 60 ms while it changes. */
const watchModelText: WatchText = (path, listener) => {
  let disposed = false;
  let stop = () => {};
  void monacoHost().then((host) => {
    const model = host.host.model(path);
    if (disposed || !model) return;
    listener(model.getValue());
    let timer: ReturnType<typeof setTimeout> | null = null;
    const subscription = model.onDidChangeContent(() => {
      timer ??= setTimeout(() => {
        timer = null;
        if (!model.isDisposed()) listener(model.getValue());
      }, 60);
    });
    stop = () => {
      subscription.dispose();
      if (timer) clearTimeout(timer);
    };
  });
  return () => {
    disposed = true;
    stop();
  };
};

const openFromPreview = async (path: string) => editorStore.openFileAt(path);
/**
 * The language servers follow the window's project. They serve the editor
 * library's files, so until that library loads (on the first file or once the
 * window settles) there is nothing to serve, and loading it here would put its
 * start-up in front of the first screen's first click.
 */
function useLanguageServerRoot() {
  const project = useWindowProject().path;
  useEffect(() => {
    void hostPromise?.then((host) => host.host.languages.initialize(project));
  }, [project]);
}

type ViewMode = "code" | "split" | "preview" | "map";
const VIEW_MODES: { mode: ViewMode; label: string }[] = [
  { mode: "code", label: "Code" },
  { mode: "split", label: "Split" },
  { mode: "preview", label: "Preview" },
  { mode: "map", label: "Map" },
];

function ViewModes({
  mode,
  offered,
  onChange,
}: {
  mode: ViewMode;
  offered: ViewMode[];
  onChange: (mode: ViewMode) => void;
}) {
  return (
    <div className="code-map-view-modes" role="group" aria-label="View">
      {VIEW_MODES.filter((entry) => offered.includes(entry.mode)).map((entry) => (
        <button key={entry.mode} type="button" aria-pressed={mode === entry.mode} onClick={() => onChange(entry.mode)}>
          {entry.label}
        </button>
      ))}
    </div>
  );
}

/** A drag of files from another program: the page sees their addresses only, and they are no text to insert. */
function refuseFileAddresses(event: DragEvent) {
  if (!event.dataTransfer || !carriesFileAddresses(Array.from(event.dataTransfer.types))) return;
  // Before the editor's own drop handling, which would type the address where the pointer is.
  event.preventDefault();
  event.stopPropagation();
  if (event.type === "dragover") event.dataTransfer.dropEffect = "copy";
}

/** Files dropped from another program onto the editor open in it and edit nothing (folders are left to the explorer). */
function useDroppedFiles(area: { current: HTMLElement | null }) {
  useEffect(() => {
    const element = area.current;
    for (const kind of ["dragenter", "dragover", "drop"] as const)
      element?.addEventListener(kind, refuseFileAddresses, true);
    return () => {
      for (const kind of ["dragenter", "dragover", "drop"] as const)
        element?.removeEventListener(kind, refuseFileAddresses, true);
    };
  }, [area]);
  useEffect(() => {
    let live = true;
    const stop = onFileDrop((drop) => {
      if (!live || !dropLandsOn(drop, area.current)) return;
      for (const path of drop.paths)
        void statPath(path).then(
          (info) => live && info.isFile && editorStore.openFileAt(path),
          (failure: unknown) =>
            postNotification({ kind: "error", title: `Could not open ${nameOf(path)}`, body: errorText(failure) }),
        );
    }).catch(() => null);
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten?.());
    };
  }, [area]);
}

export function EditorArea() {
  const { tabs, selected } = useEditor();
  const area = useRef<HTMLElement>(null);
  useDroppedFiles(area);
  useTabKeys();
  useLanguageServerRoot();
  usePreloadedEditor();
  const tab = selected ? tabs.find((entry) => samePath(entry.path, selected)) : undefined;
  const review = usePendingChange(tab?.path ?? null);
  // The inline form reviews in the normal editor; the focused one in a review editor over it.
  const focusedMode = diffReviewMode() === "focused";
  const overlay = useFocusedOverlay(tab?.path ?? null, focusedMode ? review : undefined);
  const focusedReview = overlay !== null;
  const { mode: markdownMode, previewUsed } = useMarkdownMode(tab?.path ?? null);
  const previewMounted = tab !== undefined && previewUsed && tab.status === "ready" && review === undefined;
  const previewShown = previewMounted && markdownMode === "view";
  const features = useFeatureSettings();
  const [viewMode, setViewMode] = useState<ViewMode>("code");
  const mapOffered = features.codeMap && tab !== undefined && !tab.untitled && isCodeMapFile(tab.path);
  const previewOffered = features.componentPreview && tab !== undefined && !tab.untitled && isPreviewableFile(tab.path);
  const offered: ViewMode[] = [
    "code",
    ...(mapOffered || previewOffered ? (["split"] as const) : []),
    ...(previewOffered ? (["preview"] as const) : []),
    ...(mapOffered ? (["map"] as const) : []),
  ];
  // A change under review shows in the code alone.
  const mode: ViewMode =
    offered.includes(viewMode) && tab?.status === "ready" && review === undefined ? viewMode : "code";
  const viewControls = offered.length > 1 ? <ViewModes mode={mode} offered={offered} onChange={setViewMode} /> : null;
  const previewShownBeside = previewOffered && (mode === "split" || mode === "preview");
  const project = useWindowProject().path;
  // Moving to a line needs the code in view: the map-only view opens beside it.
  const { reveal } = useEditor();
  const [seenReveal, setSeenReveal] = useState(reveal);
  if (reveal !== seenReveal) {
    setSeenReveal(reveal);
    if (reveal && viewMode === "map") setViewMode("split");
  }
  return (
    <section className="editor-area" aria-label="Editor" data-testid="editor-area" ref={area}>
      <DiscardQuestion />
      <DebugAssistant />
      {tabs.length === 0 || !tab ? (
        <EmptyRegion label="Editor" note="Open a file to edit it here." />
      ) : (
        <>
          <div className="editor-tab-row">
            <TabBar />
            {mode === "code" && review === undefined && viewControls}
          </div>
          {tab.status === "ready" && isMarkdownPath(tab.path) && review === undefined && (
            <div className="editor-toolbar">
              <MarkdownModeSwitch path={tab.path} mode={markdownMode} />
            </div>
          )}
          {tab.diskChanged && (
            <div className="editor-banner" role="status">
              <span>{tab.name} changed on disk.</span>
              <button type="button" onClick={() => void editorStore.reload(tab.path)}>
                Reload
              </button>
              <button type="button" onClick={() => editorStore.keepMine(tab.path)}>
                Keep my changes
              </button>
            </div>
          )}
          {tab.deletedOnDisk && (
            <div className="editor-banner" role="status">
              <span>{tab.name} was deleted on disk. Saving writes it again.</span>
            </div>
          )}
          {tab.status === "error" ? (
            <div className="editor-refusal" role="alert" data-testid="editor-refusal">
              <p className="editor-refusal-title">{tab.name} cannot be opened in the editor</p>
              <p>{tab.error}</p>
            </div>
          ) : tab.status !== "ready" ? (
            <div className="editor-loading" role="status">
              Opening {tab.name}…
            </div>
          ) : null}
          {overlay && tab.status === "ready" && (
            <Suspense fallback={null}>
              <PendingReview
                path={tab.path}
                diff={overlay.diff}
                closing={overlay.closing}
                onBeforeExit={handOverReviewExit}
              />
            </Suspense>
          )}
          {previewMounted && (
            <MarkdownTab
              key={tab.path}
              path={tab.path}
              hidden={!previewShown}
              watchText={watchModelText}
              openFile={openFromPreview}
            />
          )}
          <div
            className={`editor-view editor-view-${mode}`}
            hidden={tab.status !== "ready" || focusedReview || previewShown}
          >
            <div className="editor-code" hidden={mode === "map" || mode === "preview"}>
              <MonacoView path={tab.path} active={!focusedReview} review={review} />
              <FixWithAi path={tab.path} ready={tab.status === "ready"} />
            </div>
            {(mode === "map" || (mode === "split" && !previewOffered)) && (
              <div className="editor-map">
                <Suspense fallback={null}>
                  <CodeMapView path={tab.path} viewControls={viewControls} />
                </Suspense>
              </div>
            )}
            {previewShownBeside && tab.status === "ready" && (
              <div className="editor-map">
                <Suspense fallback={null}>
                  <ComponentPreviewPane
                    projectPath={project}
                    filePath={tab.path}
                    dirty={tab.dirty}
                    watchText={watchModelText}
                    viewControls={viewControls}
                    openFile={openFromPreview}
                  />
                </Suspense>
              </div>
            )}
          </div>
        </>
      )}
    </section>
  );
}
