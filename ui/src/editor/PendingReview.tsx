// The review of a pending change in the editor area, block by block: the
// proposed lines highlighted in a read-only view of the preview text, the
// removed lines in zones between the lines with Reject block and Accept
// block, and a toolbar with the counts, Prev/Next, the current block's own
// Reject block and Accept block, Reject all and Accept all.
// Once every block is decided the outcome goes to the owner of the change.

import { ChevronDown, ChevronUp, RotateCw } from "lucide-react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { nameOf } from "../base/paths";
import { onWindowEvent } from "../base/windowEvents";
import { THEME_CHANGED_EVENT } from "../frame/themes";
import { monacoTheme } from "./monacoTheme";
import { editorAppearance } from "./editorAppearance";
import { pendingChanges, type PendingDiff, type ReviewActions } from "./pendingChanges";
import { anchorLineOf, pendingAddedRuns, zonesOf, type ReviewZone } from "./review/reviewBlocks";
import { createReviewModel, type ReviewedTexts, type ReviewModel, type ReviewState } from "./review/reviewModel";
import { editWorkers } from "../base/editWorkers";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { diffReviewMode, type DiffReviewMode } from "./diffReviewMode";

const HEADER_PX = 32;
const ZONES_PER_FRAME = 25;
const REMOVED_LINE_PX = 21;

type Monaco = typeof import("./monacoHost").monaco;
type CodeEditor = import("monaco-editor").editor.IStandaloneCodeEditor;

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
  // The editor would take the mouse down for a caret move; the buttons keep it.
  for (const button of [reject, accept]) button.addEventListener("mousedown", (event) => event.stopPropagation());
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

function ReviewEditor({
  path,
  model,
  mode,
  topInset,
}: {
  path: string;
  model: ReviewModel;
  mode: DiffReviewMode;
  /** Room kept above the first line, under the floating toolbar. */
  topInset: number;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<{ monaco: Monaco; editor: CodeEditor } | null>(null);
  const [mounted, setMounted] = useState(false);
  const state = useSyncExternalStore(model.subscribe, model.getState);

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
        view.current = { monaco, editor };
        const stopTheme = onWindowEvent(THEME_CHANGED_EVENT, () => monaco.editor.setTheme(monacoTheme(monaco)));
        setMounted(true);
        cleanup = () => {
          stopTheme();
          editor.dispose();
          text.dispose();
          view.current = null;
        };
      })
      .catch((failure) => console.error("[PendingReview] The review view could not start:", failure));
    return () => {
      disposed = true;
      cleanup?.();
    };
  }, [path]);

  // Text, zones and marks follow the review, one pass per animation frame.
  const drawn = useRef<{
    zones: string[];
    marks: import("monaco-editor").editor.IEditorDecorationsCollection | null;
    text: string;
  }>({ zones: [], marks: null, text: "" });
  useEffect(() => {
    const current = view.current;
    if (!current) return;
    let frame = requestAnimationFrame(() => {
      const { monaco, editor } = current;
      const text = editor.getModel();
      if (!text) return;
      const scrollTop = editor.getScrollTop();
      const shown = state.ready ? state.preview.text : state.modified.replace(/\r\n?/g, "\n");
      if (drawn.current.text !== shown) {
        text.setValue(shown);
        drawn.current.text = shown;
      }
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
        editor.changeViewZones((zones) => {
          if (from === 0) drawn.current.zones.forEach((id) => zones.removeZone(id));
          const added = wanted.slice(from, from + ZONES_PER_FRAME).map((zone) => zones.addZone(zone));
          drawn.current.zones = from === 0 ? added : [...drawn.current.zones, ...added];
        });
        if (anchor) editor.setScrollTop(editor.getTopForLineNumber(anchor) + offset);
        if (from + ZONES_PER_FRAME < wanted.length)
          frame = requestAnimationFrame(() => addSlice(from + ZONES_PER_FRAME));
        else {
          if (wanted.length > ZONES_PER_FRAME) reorder();
          host.current?.setAttribute("data-zones", String(wanted.length));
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
      host.current?.setAttribute("data-ready", state.ready ? "true" : "false");
    });
    return () => cancelAnimationFrame(frame);
  }, [state, mounted, mode, model]);

  useEffect(() => {
    view.current?.editor.updateOptions({ padding: { top: topInset } });
  }, [topInset, mounted]);

  // Prev and Next put the cursor on the block's first line; a decision leaves the view where it is.
  useEffect(() => {
    const current = view.current;
    const { current: block, moved } = model.getState();
    if (!current || moved === 0 || block < 0) return;
    const s = model.getState();
    const line = anchorLineOf(block, s.diffLines, s.preview, s.owner);
    const frame = requestAnimationFrame(() => {
      current.editor.setPosition({ lineNumber: line, column: 1 });
      current.editor.revealLineInCenterIfOutsideViewport(line);
    });
    return () => cancelAnimationFrame(frame);
  }, [state.moved, model, mounted]);

  return <div className="review-diff" ref={host} data-testid="review-diff" aria-label={`Changes to ${nameOf(path)}`} />;
}

/** The pending change of the selected file, block by block. */
export function PendingReview({ path, diff }: { path: string; diff: PendingDiff }) {
  const [busy, setBusy] = useState(false);
  // The change is on disk already (the user let it be written): a reject or a partial
  // accept rewrites or removes the file, so each waits for the user's answer here.
  const [question, setQuestion] = useState<RejectQuestion | null>(null);
  const mode = diffReviewMode();
  // The inline toolbar floats over the editor: the text starts below it, so it never hides
  // the first lines or the header of a block that begins there.
  const bar = useRef<HTMLDivElement>(null);
  const [barHeight, setBarHeight] = useState(0);
  useEffect(() => {
    const element = bar.current;
    if (mode !== "inline" || !element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setBarHeight(element.offsetHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, [mode]);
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
      const actions = pendingChanges.actions();
      if (!actions) return;
      setBusy(true);
      void work(actions).finally(() => setBusy(false));
    };
    return createReviewModel(
      {
        reviewDiff: (original, modified) => editWorkers.reviewDiff(original, modified),
        nextFrame: (work) => void requestAnimationFrame(() => work()),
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
      },
    );
  }, [path]);
  useEffect(() => () => model.dispose(), [model]);
  useEffect(() => model.load(diff.original, diff.modified), [model, diff.original, diff.modified]);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const move = (step: 1 | -1) => void model.move(step);
  const actionsReady = pendingChanges.actions() !== null;
  const name = nameOf(path);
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
  const toolbar = (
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
          <button type="button" className="review-button" onClick={() => model.decide(currentBlock, false)}>
            Reject block
          </button>
          <button type="button" className="review-button" onClick={() => model.decide(currentBlock, true)}>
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
    <div className={`review-area ${mode}`} data-review-mode={mode}>
      {toolbar}
      <ReviewEditor path={path} model={model} mode={mode} topInset={mode === "inline" ? barHeight + 12 : 0} />
      <ChoiceDialog
        open={question !== null}
        title={title}
        choices={[
          { label: "Cancel", value: false },
          { label: question?.partial ? "Apply decisions" : "Reject all", value: true, primary: true },
        ]}
        dismissValue={false}
        onAnswer={(confirmed) => {
          setQuestion(null);
          // Cancel after the last block's decision gives that block back for another choice.
          if (confirmed) question?.run();
          else model.reopen();
        }}
      >
        <p>
          {outcome} To bring the file back as it is now, later edits included, click Undo on the explorer&apos;s notice,
          or choose Edit › Undo while the explorer has the focus.
        </p>
      </ChoiceDialog>
    </div>
  );
}
