// The review of a pending agent change in the editor area: a bar with the
// change's counts and the Accept and Undo buttons, over a read-only inline
// diff of the text before the change against the text now on disk.

import { Check, Undo2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { nameOf } from "../base/paths";
import { THEME_CHANGED_EVENT } from "../frame/themes";
import { monacoTheme } from "./monacoTheme";
import { pendingChanges, type PendingDiff } from "./pendingChanges";
import { onWindowEvent } from "../base/windowEvents";

let reviewSeq = 0;

function ReviewDiffView({ path, diff }: { path: string; diff: PendingDiff }) {
  const element = useRef<HTMLDivElement>(null);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let disposed = false;
    let cleanup: (() => void) | null = null;
    void import("./monacoHost")
      .then(({ monaco }) => {
        if (disposed || !element.current) return;
        reviewSeq += 1;
        const name = encodeURIComponent(nameOf(path) || "pending");
        const original = monaco.editor.createModel(
          diff.original,
          undefined,
          monaco.Uri.parse(`tovrane-review://${reviewSeq}-before/${name}`),
        );
        const modified = monaco.editor.createModel(
          diff.modified,
          undefined,
          monaco.Uri.parse(`tovrane-review://${reviewSeq}-after/${name}`),
        );
        const view = monaco.editor.createDiffEditor(element.current, {
          automaticLayout: true,
          readOnly: true,
          originalEditable: false,
          renderSideBySide: false,
          minimap: { enabled: false },
          fontSize: 13,
          theme: monacoTheme(monaco),
        });
        view.setModel({ original, modified });
        const stopTheme = onWindowEvent(THEME_CHANGED_EVENT, () => monaco.editor.setTheme(monacoTheme(monaco)));
        setReady(true);
        cleanup = () => {
          stopTheme();
          view.dispose();
          original.dispose();
          modified.dispose();
        };
      })
      .catch((failure) => console.error("[PendingReview] The diff view could not start:", failure));
    return () => {
      disposed = true;
      cleanup?.();
    };
  }, [path, diff.original, diff.modified]);
  return (
    <div
      className="review-diff"
      ref={element}
      data-testid="review-diff"
      data-ready={ready ? "true" : undefined}
      aria-label={`Changes to ${nameOf(path)}`}
    />
  );
}

/** The pending change of the selected file, with its decision buttons. */
export function PendingReview({ path, diff }: { path: string; diff: PendingDiff }) {
  const [busy, setBusy] = useState(false);
  const actions = pendingChanges.actions();
  const name = nameOf(path);
  const decide = (run: () => Promise<void>) => {
    setBusy(true);
    void run().finally(() => setBusy(false));
  };
  const created = diff.originalExists === false || (diff.originalExists === undefined && diff.original === "");
  return (
    <>
      <div className="review-bar" role="region" aria-label={`Review of ${name}`} data-testid="review-bar">
        <span className="review-title">{created ? "New file from the agent" : "Agent change"}</span>
        <span
          className="review-counts"
          aria-label={`${diff.linesAdded ?? 0} lines added, ${diff.linesDeleted ?? 0} lines removed`}
        >
          <span className="review-added">+{diff.linesAdded ?? 0}</span>
          <span className="review-deleted">−{diff.linesDeleted ?? 0}</span>
        </span>
        {diff.lineSummary && <span className="review-summary">{diff.lineSummary}</span>}
        <span className="review-spacer" />
        <button
          type="button"
          className="review-button"
          disabled={busy || !actions}
          title={created ? "Delete the file the agent created" : "Put the file back as it was before the change"}
          onClick={() => actions && decide(() => actions.reject(path, diff))}
        >
          <Undo2 size={14} aria-hidden />
          Undo
        </button>
        <button
          type="button"
          className="review-button primary"
          disabled={busy || !actions}
          title="Keep the change"
          onClick={() => actions && decide(() => actions.accept(path, diff))}
        >
          <Check size={14} aria-hidden />
          Accept
        </button>
      </div>
      <ReviewDiffView path={path} diff={diff} />
    </>
  );
}
