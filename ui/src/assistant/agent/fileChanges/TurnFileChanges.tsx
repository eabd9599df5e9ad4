// The changed-files card under an answer: the files one turn changed, each
// with its state, counts, undo and redo, and a side panel that reviews them.

import * as Dialog from "@radix-ui/react-dialog";
import { ExternalLink, Redo2, Undo2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { postNotification } from "../../../frame/notifications";
import { errorText } from "../../../base/errorText";
import { openPathExternal } from "../../../invoke";
import type { NetChange } from "../../ledger/ledgerRecords";
import type { TurnChange } from "../../ledger/rollbackLedger";
import { filesChangedText, MAX_CARD_ROWS, moreFilesText, turnDiffRows, unchangedLinesText } from "./turnChanges";
import "./turnChanges.css";
import { onWindowEvent } from "../../../base/windowEvents";
import { CHAT_SWITCHES, readSwitch } from "../../settings/aiSwitches";

const CARD_SWITCH = { vibe: CHAT_SWITCHES.changesCardVibe, dev: CHAT_SWITCHES.changesCardDev } as const;
export const NO_FULL_COPY = "This change was made before Tovrane kept full copies, so only undo is available.";
export const FILE_DELETED = "This file was deleted.";

export interface TurnChangeOperations {
  loadTurnFileChanges(sessionId: string, from: number, to?: number): Promise<TurnChange[]>;
  setTurnFileChange(change: NetChange, target: "before" | "after"): Promise<TurnChange>;
}

/** Whether the layout's chat shows the card: the vibe chat unless "false", the dev chat only when "true". */
export function cardEnabled(layout: "vibe" | "dev"): boolean {
  return readSwitch(CARD_SWITCH[layout]);
}

function useCardEnabled(layout: "vibe" | "dev"): boolean {
  const [enabled, setEnabled] = useState(() => cardEnabled(layout));
  useEffect(() => {
    return onWindowEvent(`${CARD_SWITCH[layout].key}-changed`, () => setEnabled(cardEnabled(layout)));
  }, [layout]);
  return enabled;
}

/** Records from before full copies were kept have no text after. */
const afterUnknown = (change: TurnChange) => (change.after as string | null | undefined) === undefined;
const isPage = (path: string) => /\.html?$/i.test(path);
const fileStillThere = (change: TurnChange) =>
  change.state === "edited" || (change.state === "applied" ? change.after !== null : change.before !== null);
const nameAndFolder = (displayPath: string) => {
  const cut = displayPath.lastIndexOf("/");
  return cut < 0
    ? { name: displayPath, folder: "" }
    : { name: displayPath.slice(cut + 1), folder: displayPath.slice(0, cut) };
};

function Counts({ added, deleted }: { added: number; deleted: number }) {
  return (
    <span className="turn-counts" aria-label={`${added} lines added, ${deleted} lines removed`}>
      <span className="turn-added">+{added}</span> <span className="turn-deleted">−{deleted}</span>
    </span>
  );
}

function Badge({ change }: { change: TurnChange }) {
  if (change.state === "undone") return <span className="turn-badge">Undone</span>;
  if (change.state === "edited") return <span className="turn-badge">Changed since</span>;
  return null;
}

/** Opens an agent-written page in the system browser, never inside the application. */
async function openInBrowser(path: string) {
  try {
    await openPathExternal(path);
  } catch (failure) {
    console.error("[TurnFileChanges] Could not open the file in the browser:", failure);
    postNotification({ kind: "error", title: "Could not open the page in the browser", body: errorText(failure) });
  }
}

function FileButtons({
  change,
  busy,
  onSet,
}: {
  change: TurnChange;
  busy: boolean;
  onSet: (target: "before" | "after") => void;
}) {
  return (
    <span className="turn-buttons">
      {isPage(change.path) && fileStillThere(change) && (
        <button
          type="button"
          className="turn-icon-button"
          aria-label="Open in browser"
          title="Open in browser"
          onClick={() => void openInBrowser(change.path)}
        >
          <ExternalLink size={13} aria-hidden />
        </button>
      )}
      <button
        type="button"
        className="turn-icon-button"
        aria-label="Undo this file's changes"
        title="Undo this file's changes"
        disabled={busy || change.state !== "applied"}
        onClick={() => onSet("before")}
      >
        <Undo2 size={13} aria-hidden />
      </button>
      <button
        type="button"
        className="turn-icon-button"
        aria-label="Redo this file's changes"
        title="Redo this file's changes"
        disabled={busy || change.state !== "undone" || afterUnknown(change)}
        onClick={() => onSet("after")}
      >
        <Redo2 size={13} aria-hidden />
      </button>
    </span>
  );
}

function ReviewBody({ change }: { change: TurnChange }) {
  if (afterUnknown(change) || change.after === undefined) return <p className="turn-note">{NO_FULL_COPY}</p>;
  if (change.after === null) return <p className="turn-note">{FILE_DELETED}</p>;
  return <LineDiff before={change.before ?? ""} after={change.after} label={`Changes to ${change.displayPath}`} />;
}

/** The line diff of `before` against `after` (the review panel's, and the approval card's). */
export function LineDiff({ before, after, label }: { before: string; after: string; label: string }) {
  const rows = turnDiffRows(before, after);
  return (
    <table className="turn-diff" aria-label={label}>
      <tbody>
        {rows.map((row, index) =>
          row.kind === "gap" ? (
            <tr key={index} className="turn-diff-gap">
              <td colSpan={4}>{unchangedLinesText(row.count)}</td>
            </tr>
          ) : (
            <tr
              key={index}
              className={row.sign === "+" ? "turn-diff-added" : row.sign === "−" ? "turn-diff-removed" : undefined}
            >
              <td className="turn-diff-number">{row.oldNumber ?? ""}</td>
              <td className="turn-diff-number">{row.newNumber ?? ""}</td>
              <td className="turn-diff-sign">{row.sign}</td>
              <td className="turn-diff-text">{row.text}</td>
            </tr>
          ),
        )}
      </tbody>
    </table>
  );
}

/** The card of one finished turn; nothing when the layout hides it or the turn changed no files. */
export function TurnFileChanges({
  sessionId,
  from,
  to,
  layout,
  operations,
}: {
  sessionId: string;
  from: number;
  to?: number;
  layout: "vibe" | "dev";
  operations: TurnChangeOperations;
}) {
  const enabled = useCardEnabled(layout);
  const [changes, setChanges] = useState<TurnChange[]>([]);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [expanded, setExpanded] = useState(false);
  const [reviewing, setReviewing] = useState<number | null>(null);

  useEffect(() => {
    if (!enabled) return undefined;
    let current = true;
    operations.loadTurnFileChanges(sessionId, from, to).then(
      (loaded) => current && setChanges(loaded),
      (failure) => {
        console.error("[TurnFileChanges] Could not read file changes for this turn:", failure);
        if (current) setChanges([]);
      },
    );
    return () => {
      current = false;
    };
  }, [enabled, operations, sessionId, from, to]);

  if (!enabled || changes.length === 0) return null;

  const setFile = (change: TurnChange, target: "before" | "after") => {
    setBusy((held) => new Set(held).add(change.path));
    operations
      .setTurnFileChange(change, target)
      .then(
        (answer) => setChanges((list) => list.map((entry) => (entry.path === change.path ? answer : entry))),
        (failure) => console.error("[TurnFileChanges] Could not update file:", failure),
      )
      .finally(() =>
        setBusy((held) => {
          const next = new Set(held);
          next.delete(change.path);
          return next;
        }),
      );
  };
  const added = changes.reduce((sum, change) => sum + change.added, 0);
  const deleted = changes.reduce((sum, change) => sum + change.deleted, 0);
  const shown = expanded ? changes : changes.slice(0, MAX_CARD_ROWS);
  const hidden = changes.length - MAX_CARD_ROWS;
  const selected = reviewing === null ? null : (changes[reviewing] ?? null);

  return (
    <section className="turn-card" aria-label="Files changed in this answer">
      <header className="turn-card-header">
        <span className="turn-card-title">{filesChangedText(changes.length)}</span>
        <Counts added={added} deleted={deleted} />
        <button type="button" className="turn-review-button" onClick={() => setReviewing(0)}>
          Review
        </button>
      </header>
      <ul className="turn-rows">
        {shown.map((change, index) => {
          const { name, folder } = nameAndFolder(change.displayPath);
          return (
            <li key={change.path} className={`turn-row${change.state === "undone" ? " undone" : ""}`}>
              <button
                type="button"
                className="turn-row-open"
                onClick={() => setReviewing(index)}
                aria-label={`Review ${change.displayPath}`}
              >
                <span className="turn-row-name">{name}</span>
                {folder && <span className="turn-row-folder">{folder}</span>}
              </button>
              <Badge change={change} />
              <Counts added={change.added} deleted={change.deleted} />
              <FileButtons change={change} busy={busy.has(change.path)} onSet={(target) => setFile(change, target)} />
            </li>
          );
        })}
      </ul>
      {hidden > 0 && (
        <button type="button" className="turn-more" onClick={() => setExpanded((open) => !open)}>
          {expanded ? "Show fewer" : moreFilesText(hidden)}
        </button>
      )}
      <Dialog.Root open={selected !== null} onOpenChange={(open) => !open && setReviewing(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-backdrop" />
          <Dialog.Content className="turn-review-panel" aria-describedby={undefined}>
            <header className="turn-review-header">
              <Dialog.Title>Review changes</Dialog.Title>
              <span className="turn-review-count">{filesChangedText(changes.length)}</span>
              <Dialog.Close className="turn-icon-button" aria-label="Close review">
                <X size={15} aria-hidden />
              </Dialog.Close>
            </header>
            {changes.length > 1 && (
              <nav className="turn-review-files" aria-label="Changed files">
                {changes.map((change, index) => (
                  <button
                    key={change.path}
                    type="button"
                    aria-current={index === reviewing ? "true" : undefined}
                    onClick={() => setReviewing(index)}
                  >
                    {change.displayPath}
                  </button>
                ))}
              </nav>
            )}
            {selected && (
              <>
                <div className={`turn-review-file${selected.state === "undone" ? " undone" : ""}`}>
                  <span className="turn-row-name">{selected.displayPath}</span>
                  <Badge change={selected} />
                  <Counts added={selected.added} deleted={selected.deleted} />
                  <FileButtons
                    change={selected}
                    busy={busy.has(selected.path)}
                    onSet={(target) => setFile(selected, target)}
                  />
                </div>
                <div className="turn-review-body">
                  <ReviewBody change={selected} />
                </div>
              </>
            )}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </section>
  );
}
