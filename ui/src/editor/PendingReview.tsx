// The review of a pending change, block by block: the proposed lines
// highlighted in the preview text, the removed lines in zones between the
// lines with Reject block and Accept block, and a toolbar with the counts,
// Prev/Next, the current block's own Reject block and Accept block, Reject all
// and Accept all. The inline form shows it in the normal editor, the focused
// form in a read-only editor of its own.
// Once every block is decided the outcome goes to the owner of the change.

import { ChevronDown, ChevronUp, RotateCw } from "lucide-react";
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type MutableRefObject,
  type RefObject,
} from "react";
import { nameOf, pathKey, samePath } from "../base/paths";
import { onWindowEvent } from "../base/windowEvents";
import { THEME_CHANGED_EVENT } from "../frame/themes";
import { monacoTheme } from "./monacoTheme";
import { editorAppearance, useEditorAppearance } from "./editorAppearance";
import { editorStore } from "./editorStore";
import { holdKeysFor } from "./heldKeys";
import { linePlaceOf, type LinePlace } from "./viewports";
import { pendingChanges, type PendingDiff, type ReviewActions } from "./pendingChanges";
import { anchorLineOf, pendingAddedRuns, zonesOf, type ReviewZone } from "./review/reviewBlocks";
import {
  createReviewModel,
  type KeptDecisions,
  type ReviewedTexts,
  type ReviewModel,
  type ReviewState,
} from "./review/reviewModel";
import { editWorkers } from "../base/editWorkers";
import { ChoiceDialog } from "../components/ConfirmDialog";
import type { DiffReviewMode } from "./diffReviewMode";

const HEADER_PX = 32;
const ZONES_PER_FRAME = 25;
const REMOVED_LINE_PX = 21;

type Monaco = typeof import("./monacoHost").monaco;
type CodeEditor = import("monaco-editor").editor.IStandaloneCodeEditor;
type HoldBufferEdits = typeof import("./monacoHost").holdBufferEdits;

let reviewSeq = 0;

/** A decision that rewrites or removes the file, waiting for the user's answer. */
interface RejectQuestion {
  /** Some blocks accepted: the merged text replaces the file. */
  partial: boolean;
  run: () => void;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function blockButtons(model: ReviewModel, block: number): HTMLElement[] {
  const reject = element("button", "review-button", "Reject block");
  const accept = element("button", "review-button primary", "Accept block");
  reject.type = accept.type = "button";
  // The editor would take the mouse down for a caret move; the buttons keep it, and the
  // focus stays where it was: the button goes with its zone once the block is decided.
  for (const [button, accepted] of [
    [reject, false],
    [accept, true],
  ] as const)
    button.addEventListener("mousedown", (event) => {
      event.stopPropagation();
      event.preventDefault();
      model.pressing(block, accepted);
    });
  reject.addEventListener("click", () => model.decide(block, false));
  accept.addEventListener("click", () => model.decide(block, true));
  return [reject, accept];
}

function removedRows(zone: ReviewZone, rowPx: number): HTMLElement {
  const rows = element("div", "review-zone-removed");
  for (const line of zone.removed) {
    const row = element("div", "review-zone-line");
    row.style.height = row.style.lineHeight = `${rowPx}px`;
    row.append(
      element("span", "review-zone-number", String(line.line)),
      element("span", "review-zone-sign", "−"),
      element("span", "review-zone-text", line.text === "" ? " " : line.text),
    );
    rows.append(row);
  }
  return rows;
}

/** The inline form's zones: one per change group, the first of a block with its header. */
function inlineZones(state: ReviewState, model: ReviewModel) {
  const zones = zonesOf(state.diffLines, state.hunks, state.preview, state.owner);
  return zones.map((zone) => {
    const node = element("div", "review-zone");
    node.dataset.block = String(zone.block + 1);
    if (zone.header) {
      const hunk = state.hunks[zone.block]!;
      const header = element("div", "review-zone-header");
      header.style.height = `${HEADER_PX}px`;
      header.append(
        element("span", "review-zone-title", `Block ${zone.block + 1}  +${hunk.addedCount} −${hunk.removedCount}`),
        element("span", "review-spacer"),
        ...blockButtons(model, zone.block),
      );
      node.append(header);
    }
    node.append(removedRows(zone, REMOVED_LINE_PX));
    return {
      afterLineNumber: zone.afterLine,
      heightInPx: (zone.header ? HEADER_PX : 0) + zone.removed.length * REMOVED_LINE_PX,
      domNode: node,
    };
  });
}

/** The focused form's zones: one per block, above its anchor line, with all its removed lines. */
function focusedZones(state: ReviewState, model: ReviewModel, lineHeight: number) {
  const groups = zonesOf(state.diffLines, state.hunks, state.preview, state.owner);
  const byBlock = new Map<number, ReviewZone>();
  for (const group of groups) {
    const known = byBlock.get(group.block);
    if (known) known.removed = [...known.removed, ...group.removed];
    else byBlock.set(group.block, { ...group });
  }
  return [...byBlock.values()].map((zone) => {
    const hunk = state.hunks[zone.block]!;
    const node = element("div", "review-zone focused");
    node.dataset.block = String(zone.block + 1);
    const header = element("div", "review-zone-header");
    header.style.height = `${2 * lineHeight}px`;
    header.append(
      element("span", "review-zone-title", `Block ${zone.block + 1}`),
      element("span", "review-added", `+${hunk.addedCount}`),
      element("span", "review-deleted", `-${hunk.removedCount}`),
      element("span", "review-spacer"),
      ...blockButtons(model, zone.block),
    );
    node.append(header, removedRows(zone, lineHeight));
    const anchor = anchorLineOf(zone.block, state.diffLines, state.preview, state.owner);
    return {
      afterLineNumber: Math.max(0, anchor - 1),
      heightInPx: (2 + zone.removed.length) * lineHeight,
      domNode: node,
    };
  });
}

type View = { monaco: Monaco; editor: CodeEditor };
type Decorations = import("monaco-editor").editor.IEditorDecorationsCollection;

/**
 * Puts the text a pass shows into the editor; false when the editor holds
 * something else (another file), and the pass then draws nothing.
 */
type ShowText = (shown: string) => boolean;

/** Text, zones and marks follow the review, one pass per animation frame; `redraw` asks for another pass. */
function useReviewDrawing(
  view: View | null,
  model: ReviewModel,
  mode: DiffReviewMode,
  marker: RefObject<HTMLElement>,
  showText: ShowText,
  redraw = 0,
) {
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const drawn = useRef<{ zones: string[]; marks: Decorations | null }>({ zones: [], marks: null });
  useEffect(() => {
    if (!view) return;
    let frame = requestAnimationFrame(() => {
      const { monaco, editor } = view;
      const scrollTop = editor.getScrollTop();
      if (!showText(state.ready ? state.preview.text : state.modified.replace(/\r\n?/g, "\n"))) return;
      const lineHeight = editor.getOption(monaco.editor.EditorOption.lineHeight);
      const wanted = !state.ready
        ? []
        : mode === "focused"
          ? focusedZones(state, model, lineHeight)
          : inlineZones(state, model);
      // The zones in view first; the rest follow a slice per frame, so no frame holds them all.
      const inOrder = wanted.map((zone) => zone.domNode);
      const visible = editor.getVisibleRanges()[0];
      const middle = visible ? (visible.startLineNumber + visible.endLineNumber) / 2 : 0;
      if (wanted.length > ZONES_PER_FRAME)
        wanted.sort((a, b) => Math.abs(a.afterLineNumber - middle) - Math.abs(b.afterLineNumber - middle));
      // Once all are there, their elements follow the text, as the keyboard and screen readers meet them.
      const reorder = () => {
        const parent = inOrder[0]?.parentElement;
        if (parent) for (const node of inOrder) if (node.parentElement === parent) parent.append(node);
      };
      const addSlice = (from: number) => {
        // Zones added later above the view must not move what the user looks at.
        const anchor = from > 0 ? editor.getVisibleRanges()[0]?.startLineNumber : undefined;
        const offset = anchor ? editor.getScrollTop() - editor.getTopForLineNumber(anchor) : 0;
        // A zone's button reached by the keyboard goes with its zone: the focus goes back to the editor.
        const focused = document.activeElement;
        const inZone =
          from === 0 && focused !== null && focused.closest(".review-zone") && editor.getDomNode()?.contains(focused);
        editor.changeViewZones((zones) => {
          if (from === 0) drawn.current.zones.forEach((id) => zones.removeZone(id));
          const added = wanted.slice(from, from + ZONES_PER_FRAME).map((zone) => zones.addZone(zone));
          drawn.current.zones = from === 0 ? added : [...drawn.current.zones, ...added];
        });
        // A focused review left with nothing to decide hands the keys to the file's editor instead.
        if (inZone && !focused?.isConnected && (mode === "inline" || state.totals.pending > 0)) editor.focus();
        if (anchor) editor.setScrollTop(editor.getTopForLineNumber(anchor) + offset);
        if (from + ZONES_PER_FRAME < wanted.length)
          frame = requestAnimationFrame(() => addSlice(from + ZONES_PER_FRAME));
        else {
          if (wanted.length > ZONES_PER_FRAME) reorder();
          marker.current?.setAttribute("data-zones", String(wanted.length));
        }
      };
      addSlice(0);
      const runs = state.ready ? pendingAddedRuns(state.diffLines, state.hunks, state.preview, state.owner) : [];
      const marks = runs.map(([first, last]) => ({
        range: new monaco.Range(first, 1, last, 1),
        options: {
          isWholeLine: true,
          className: "review-pending-line",
          linesDecorationsClassName: "review-pending-gutter",
          stickiness: monaco.editor.TrackedRangeStickiness.NeverGrowsWhenTypingAtEdges,
        },
      }));
      if (drawn.current.marks) drawn.current.marks.set(marks);
      else drawn.current.marks = editor.createDecorationsCollection(marks);
      editor.setScrollTop(scrollTop);
      marker.current?.setAttribute("data-ready", state.ready ? "true" : "false");
    });
    return () => cancelAnimationFrame(frame);
  }, [state, view, mode, model, marker, showText, redraw]);
  useReviewNavigation(view, model, mode);
  /** Takes the zones and marks away from an editor that outlives the review. */
  return useCallback(() => {
    const editor = view?.editor;
    const { zones, marks } = drawn.current;
    drawn.current = { zones: [], marks: null };
    marks?.clear();
    editor?.changeViewZones((accessor) => zones.forEach((id) => accessor.removeZone(id)));
  }, [view]);
}

/**
 * Prev and Next put the cursor on the block's first line; a decision leaves
 * the view where it is. In the focused form a decision also puts the cursor
 * on the next undecided block, or back where it was when none is left.
 */
function useReviewNavigation(view: View | null, model: ReviewModel, mode: DiffReviewMode) {
  const { moved, decided } = useSyncExternalStore(model.subscribe, model.getState);
  useEffect(() => {
    const { current: block } = model.getState();
    if (!view || moved === 0 || block < 0) return;
    const s = model.getState();
    const line = anchorLineOf(block, s.diffLines, s.preview, s.owner);
    const frame = requestAnimationFrame(() => {
      view.editor.setPosition({ lineNumber: line, column: 1 });
      view.editor.revealLineInCenterIfOutsideViewport(line);
    });
    return () => cancelAnimationFrame(frame);
  }, [moved, model, view]);
  useEffect(() => {
    if (!view || mode !== "focused" || decided === 0) return;
    // Read before the pass that shows the decision's text, which puts the cursor at the top.
    const before = view.editor.getPosition();
    const frame = requestAnimationFrame(() => {
      const s = model.getState();
      const pending = s.hunks[s.current]?.accepted === null;
      const place = pending
        ? { lineNumber: anchorLineOf(s.current, s.diffLines, s.preview, s.owner), column: 1 }
        : before;
      if (place) view.editor.setPosition(place);
    });
    return () => cancelAnimationFrame(frame);
  }, [decided, mode, model, view]);
}

/** The focused form: a read-only editor of its own over the normal one. */
function ReviewEditor({
  path,
  model,
  marker,
  shown,
}: {
  path: string;
  model: ReviewModel;
  marker: RefObject<HTMLElement>;
  /** Holds the review editor while it is there, for the place it hands back on exit. */
  shown: MutableRefObject<CodeEditor | null>;
}) {
  const host = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View | null>(null);
  const { fontSize } = useEditorAppearance();

  useEffect(() => {
    let disposed = false;
    let cleanup: (() => void) | null = null;
    void import("./monacoHost")
      .then(({ monaco }) => {
        if (disposed || !host.current) return;
        reviewSeq += 1;
        const name = encodeURIComponent(nameOf(path) || "pending");
        const text = monaco.editor.createModel(
          "",
          undefined,
          monaco.Uri.parse(`tovrane-review://${reviewSeq}/${name}`),
        );
        const editor = monaco.editor.create(host.current, {
          model: text,
          automaticLayout: true,
          readOnly: true,
          minimap: { enabled: false },
          glyphMargin: true,
          renderLineHighlight: "none",
          scrollBeyondLastLine: false,
          wordWrap: "off",
          // A read-only review needs neither; both walk the whole text on every change.
          bracketPairColorization: { enabled: false },
          guides: { bracketPairs: false, indentation: false },
          fontSize: editorAppearance().fontSize,
          theme: monacoTheme(monaco),
        });
        const stopTheme = onWindowEvent(THEME_CHANGED_EVENT, () => monaco.editor.setTheme(monacoTheme(monaco)));
        setView({ monaco, editor });
        shown.current = editor;
        cleanup = () => {
          stopTheme();
          if (shown.current === editor) shown.current = null;
          editor.dispose();
          text.dispose();
        };
      })
      .catch((failure) => console.error("[PendingReview] The review view could not start:", failure));
    return () => {
      disposed = true;
      setView(null);
      cleanup?.();
    };
  }, [path, shown]);

  // Its text follows the editor's font size, as its colours follow the theme.
  useEffect(() => {
    view?.editor.updateOptions({ fontSize });
  }, [view, fontSize]);

  const shownText = useRef("");
  const showText = useCallback<ShowText>(
    (shown) => {
      const text = view?.editor.getModel();
      if (!text) return false;
      if (shownText.current !== shown) {
        text.setValue(shown);
        shownText.current = shown;
      }
      return true;
    },
    [view],
  );
  useReviewDrawing(view, model, "focused", marker, showText);

  return <div className="review-diff" ref={host} data-testid="review-diff" aria-label={`Changes to ${nameOf(path)}`} />;
}

/** Block decisions by file, while its change is pending: the other form, or the tab opened again, starts from them. */
const keptDecisions = new Map<string, ReviewedTexts & { decisions: readonly (boolean | null)[] }>();

function decisionsKeptFor(path: string): KeptDecisions {
  return {
    recall(texts) {
      const kept = keptDecisions.get(pathKey(path));
      return kept && kept.original === texts.original && kept.modified === texts.modified ? kept.decisions : undefined;
    },
    keep(texts, decisions) {
      // Those of changes that have gone meanwhile are of no use any more.
      for (const [key, kept] of keptDecisions) {
        const pending = pendingChanges.get(key);
        if (pending?.original !== kept.original || pending.modified !== kept.modified) keptDecisions.delete(key);
      }
      keptDecisions.set(pathKey(path), { ...texts, decisions });
    },
  };
}

/**
 * The review of one pending change: its blocks' state, and the question a
 * reject or a mix asks first. `beforeExit` runs before the owner's accept or
 * reject; from the last decision until the owner is done, the keys typed are
 * held for the file's editor, which then takes them.
 */
function useReviewSession(path: string, diff: PendingDiff, beforeExit?: () => void) {
  const [busy, setBusy] = useState(false);
  // The change is on disk already (the user let it be written): a reject or a partial
  // accept rewrites or removes the file, so each waits for the user's answer here.
  const [question, setQuestion] = useState<RejectQuestion | null>(null);
  const model = useMemo(() => {
    // The change the decision is about: the pending one while it still holds the reviewed
    // texts; otherwise a copy, which its owner refuses as stale.
    const shown = (texts: ReviewedTexts): PendingDiff => {
      const current = pendingChanges.get(path);
      return current && current.original === texts.original && current.modified === texts.modified
        ? current
        : { ...texts, type: "write" };
    };
    const decide = (work: (actions: ReviewActions) => Promise<void>) => {
      keptDecisions.delete(pathKey(path));
      holdKeysFor(path);
      beforeExit?.();
      setBusy(true);
      // A decision made before the owner is there waits for it rather than being lost.
      pendingChanges.withActions((actions) => {
        void work(actions).finally(() => {
          setBusy(false);
          // The decision's button is gone with the review: the keys go back to the file.
          const selected = editorStore.getState().selected;
          if (selected !== null && samePath(selected, path)) editorStore.openFileFocused(selected);
        });
      });
    };
    return createReviewModel(
      {
        reviewDiff: (original, modified, signal) => editWorkers.reviewDiff(original, modified, signal),
        nextFrame: (work) => void requestAnimationFrame(() => work()),
        kept: decisionsKeptFor(path),
      },
      {
        accept: (texts) => decide((actions) => actions.accept(path, shown(texts))),
        reject: (texts) =>
          setQuestion({ partial: false, run: () => decide((actions) => actions.reject(path, shown(texts))) }),
        acceptPartial: (text, texts) =>
          setQuestion({
            partial: true,
            run: () => decide((actions) => actions.acceptPartial(path, text, shown(texts))),
          }),
        // An accept asks nothing: keys typed from the decision on wait for the file's editor.
        settling: (outcome) => {
          if (outcome === "accept") holdKeysFor(path);
        },
      },
    );
  }, [path, beforeExit]);
  useEffect(() => () => model.dispose(), [model]);
  useEffect(() => model.load(diff.original, diff.modified), [model, diff.original, diff.modified]);
  const dialog = (
    <RejectQuestionDialog
      name={nameOf(path)}
      diff={diff}
      question={question}
      onAnswer={(confirmed) => {
        setQuestion(null);
        // Cancel after the last block's decision gives that block back for another choice.
        if (confirmed) question?.run();
        else model.reopen();
      }}
    />
  );
  return { model, busy, dialog };
}

function ReviewToolbar({
  name,
  diff,
  model,
  mode,
  busy,
  bar,
}: {
  name: string;
  diff: PendingDiff;
  model: ReviewModel;
  mode: DiffReviewMode;
  busy: boolean;
  bar: RefObject<HTMLDivElement>;
}) {
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const move = (step: 1 | -1) => void model.move(step);
  // The owner lends its actions when it mounts, which can be after this bar.
  const actionsReady = useSyncExternalStore(pendingChanges.subscribe, () => pendingChanges.actions() !== null);
  const { pending } = state.totals;
  // Until the blocks are known (or when they cannot be), the change's own counts.
  const added = state.ready ? state.totals.added : (diff.linesAdded ?? 0);
  const removed = state.ready ? state.totals.removed : (diff.linesDeleted ?? 0);
  const currentBlock =
    state.ready && !state.error && state.hunks[state.current]?.accepted === null ? state.current : -1;
  const status =
    state.error ??
    (!state.ready
      ? "Calculating changes…"
      : mode === "focused" && pending === 0
        ? "All reviewed"
        : `${pending} pending`);
  return (
    <div
      className={`review-bar ${mode}`}
      role="region"
      aria-label={`Review of ${name}`}
      data-testid="review-bar"
      ref={bar}
    >
      {mode === "focused" && <span className="review-title">{name || "Pending changes"}</span>}
      <span className="review-counts" aria-label={`${added} lines added, ${removed} lines removed`}>
        <span className="review-added">+{added}</span>
        <span className="review-deleted">-{removed}</span>
      </span>
      <span className={state.error ? "review-error" : "review-status"} role="status">
        {status}
      </span>
      {state.error && (
        <button type="button" className="review-button" onClick={() => model.retry()}>
          <RotateCw size={13} aria-hidden />
          {mode === "focused" ? "Retry review" : "Retry"}
        </button>
      )}
      <button
        type="button"
        className="review-button"
        title="Previous pending block"
        disabled={!state.ready || pending === 0}
        onClick={() => move(-1)}
      >
        <ChevronUp size={13} aria-hidden />
        Prev
      </button>
      <button
        type="button"
        className="review-button"
        title="Next pending block"
        disabled={!state.ready || pending === 0}
        onClick={() => move(1)}
      >
        <ChevronDown size={13} aria-hidden />
        Next
      </button>
      {currentBlock >= 0 && (
        // The zones' own buttons sit in the editor's hidden layer: keyboard and screen-reader users decide here.
        <span className="review-current" role="group" aria-label={`Block ${currentBlock + 1}`}>
          <span className="review-current-label">{`Block ${currentBlock + 1} of ${state.hunks.length}`}</span>
          <button
            type="button"
            className="review-button"
            onMouseDown={() => model.pressing(currentBlock, false)}
            onClick={() => model.decide(currentBlock, false)}
          >
            Reject block
          </button>
          <button
            type="button"
            className="review-button"
            onMouseDown={() => model.pressing(currentBlock, true)}
            onClick={() => model.decide(currentBlock, true)}
          >
            Accept block
          </button>
        </span>
      )}
      <button
        type="button"
        className="review-button"
        disabled={busy || !actionsReady}
        onClick={() => model.rejectAll()}
      >
        Reject all
      </button>
      <button
        type="button"
        className="review-button primary"
        disabled={busy || !actionsReady}
        onClick={() => model.acceptAll()}
      >
        Accept all
      </button>
    </div>
  );
}

function RejectQuestionDialog({
  name,
  diff,
  question,
  onAnswer,
}: {
  name: string;
  diff: PendingDiff;
  question: RejectQuestion | null;
  onAnswer: (confirmed: boolean) => void;
}) {
  const created = diff.originalExists === false || (diff.originalExists === undefined && diff.original === "");
  const title = question?.partial
    ? `Reject part of the changes to ${name}?`
    : created
      ? `Reject the new file ${name}?`
      : `Reject all changes to ${name}?`;
  const outcome = question?.partial
    ? "The file on disk is rewritten with only the blocks you accepted."
    : created
      ? "The file is removed from disk."
      : "The file on disk goes back to its text before these changes.";
  return (
    <ChoiceDialog
      open={question !== null}
      title={title}
      choices={[
        { label: "Cancel", value: false },
        { label: question?.partial ? "Apply decisions" : "Reject all", value: true, primary: true },
      ]}
      dismissValue={false}
      onAnswer={onAnswer}
    >
      <p>
        {outcome} To bring the file back as it is now, later edits included, click Undo on the explorer&apos;s notice,
        or choose Edit › Undo while the explorer has the focus.
      </p>
    </ChoiceDialog>
  );
}

/**
 * The pending change of the selected file in the focused form: a review
 * editor over the normal one. `onBeforeExit` gets the review's first line in
 * view and cursor before the owner settles the change, for the normal editor
 * to take over (its pixel offset would count the zones); while `closing`, the
 * settled review waits to be taken away.
 */
export function PendingReview({
  path,
  diff,
  onBeforeExit,
  closing = false,
}: {
  path: string;
  diff: PendingDiff;
  onBeforeExit?: (path: string, place: LinePlace) => void;
  closing?: boolean;
}) {
  const shown = useRef<CodeEditor | null>(null);
  const beforeExit = useCallback(() => {
    if (shown.current) onBeforeExit?.(path, linePlaceOf(shown.current));
  }, [onBeforeExit, path]);
  const { model, busy, dialog } = useReviewSession(path, diff, beforeExit);
  const bar = useRef<HTMLDivElement>(null);
  return (
    <div className="review-area focused" data-review-mode="focused" data-closing={closing || undefined}>
      <ReviewToolbar name={nameOf(path)} diff={diff} model={model} mode="focused" busy={busy || closing} bar={bar} />
      <ReviewEditor path={path} model={model} marker={bar} shown={shown} />
      {dialog}
    </div>
  );
}

/** The file's text while the review shows another in its buffer, and the hold that keeps it clean. */
interface HeldBuffer {
  model: import("monaco-editor").editor.ITextModel;
  text: string;
  release: () => void;
}

/** Replaces a buffer's whole text outside its undo history; the file's own text is put back before anything else edits it. */
function replaceWhole(model: import("monaco-editor").editor.ITextModel, text: string) {
  model.applyEdits([{ range: model.getFullModelRange(), text }]);
}

/**
 * The inline form: the normal editor shows the preview text in the file's
 * own buffer, with the zones, marks and the toolbar in its corner. The buffer
 * is held meanwhile (not dirty, its text for saving still the file's) and gets
 * the file's text back when the review ends or the file is loaded again.
 */
export function InlineReview({ path, diff, editor }: { path: string; diff: PendingDiff; editor: CodeEditor | null }) {
  const { model, busy, dialog } = useReviewSession(path, diff);
  const bar = useRef<HTMLDivElement>(null);
  const [host, setHost] = useState<{ monaco: Monaco; holdBufferEdits: HoldBufferEdits } | null>(null);
  useEffect(() => {
    let live = true;
    void import("./monacoHost").then(({ monaco, holdBufferEdits }) => live && setHost({ monaco, holdBufferEdits }));
    return () => {
      live = false;
    };
  }, []);
  const view = useMemo(() => (editor && host ? { monaco: host.monaco, editor } : null), [editor, host]);

  const held = useRef<HeldBuffer | null>(null);
  const writing = useRef(false);
  /** The review's own edits ask for no pass of their own. */
  const write = useCallback((buffer: import("monaco-editor").editor.ITextModel, text: string) => {
    writing.current = true;
    try {
      replaceWhole(buffer, text);
    } finally {
      writing.current = false;
    }
  }, []);
  const putBack = useCallback(() => {
    const buffer = held.current;
    if (!buffer) return;
    held.current = null;
    if (!buffer.model.isDisposed() && buffer.model.getValue() !== buffer.text) write(buffer.model, buffer.text);
    buffer.release();
  }, [write]);
  const showText = useCallback<ShowText>(
    (shown) => {
      const text = editor?.getModel();
      if (!host || !text || !samePath(text.uri.fsPath, path)) return false;
      if (text.getValue(host.monaco.editor.EndOfLinePreference.LF) === shown) return true;
      if (held.current?.model !== text) {
        putBack();
        const before = text.getValue();
        const release = host.holdBufferEdits(text, putBack);
        held.current = { model: text, text: before, release };
      }
      write(text, shown);
      return true;
    },
    [editor, host, path, putBack, write],
  );

  // Another pass after every change of the editor's file or text that is not the review's own.
  const [redraw, setRedraw] = useState(0);
  useEffect(() => {
    if (!editor) return;
    const again = () => !writing.current && setRedraw((count) => count + 1);
    const watching = [editor.onDidChangeModel(again), editor.onDidChangeModelContent(again)];
    return () => watching.forEach((watch) => watch.dispose());
  }, [editor]);
  const clear = useReviewDrawing(view, model, "inline", bar, showText, redraw);

  const [barHeight, setBarHeight] = useState(0);
  useEffect(() => {
    const element = bar.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setBarHeight(element.offsetHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  // The text under review is not typed into: its lines come from the decisions, and a pass would undo the keys.
  useEffect(() => {
    if (!editor || !host) return;
    const wasReadOnly = editor.getOption(host.monaco.editor.EditorOption.readOnly);
    editor.updateOptions({ readOnly: true });
    return () => {
      putBack();
      // An editor closed with the area has nothing left to take away.
      if (!editor.getModel()) return;
      clear();
      editor.updateOptions({ readOnly: wasReadOnly, padding: { top: 0 } });
    };
  }, [editor, host, clear, putBack]);
  // The toolbar floats over the text: the first line starts below it.
  useEffect(() => {
    editor?.updateOptions({ padding: { top: barHeight + 12 } });
  }, [editor, barHeight]);

  return (
    <>
      <ReviewToolbar name={nameOf(path)} diff={diff} model={model} mode="inline" busy={busy} bar={bar} />
      {dialog}
    </>
  );
}
