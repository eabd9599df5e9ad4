// The notification layer of a window: toasts, the panel, and the inputs
// that feed them (the app-notification event, the open-panel event).

import * as Dialog from "@radix-ui/react-dialog";
import { Branch as DismissableLayerBranch } from "@radix-ui/react-dismissable-layer";
import { AlertTriangle, ArrowDown, ArrowUp, Check, Info, X, XCircle } from "lucide-react";
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ThemeIntro } from "./ThemeIntro";
import { RequiredUpdateScreen, UpdateNoticeActions } from "./updates/UpdateSurfaces";
import { startUpdates, useUpdateState } from "./updates/updates";
import { getCloudBaseUrl } from "../assistant/models/cloudService";
import { dispatchWindowEvent } from "../base/windowEvents";
import { measureToasts, TOAST_BOTTOM } from "./toastPlacement";
import { openExternal } from "../invoke";
import {
  type AppNotification,
  claimVersionNotice,
  type SharedFile,
  dayGroup,
  elidedBody,
  NOTIFICATION_EVENT,
  notificationCenter,
  OPEN_NOTIFICATIONS_EVENT,
  relativeTime,
  formatSize,
  postNotification,
  useNotifications,
} from "../frame/notifications";
import { onWindowEvent } from "../base/windowEvents";
import { AfterFirstScreen, afterFirstScreen } from "./lazyRegions";
import {
  canCopyTransfer,
  listenForShareNotices,
  SAVE_FAILED_TEXT,
  saveTransferFiles,
  savedText,
  transferCopyText,
} from "../frame/shareNotices";

function Mark({ notice }: { notice: AppNotification }) {
  const props = { size: 16, "aria-hidden": true } as const;
  switch (notice.kind) {
    case "success":
      return <Check {...props} className="mark good" />;
    case "warning":
      return <AlertTriangle {...props} className="mark warning" />;
    case "error":
      return <XCircle {...props} className="mark bad" />;
    case "update":
      return <ArrowUp {...props} className="mark accent" />;
    case "share":
      return <ArrowDown {...props} className="mark accent" />;
    default:
      return notice.agentOutcome ? (
        <Check {...props} className="mark good" />
      ) : (
        <Info {...props} className="mark accent" />
      );
  }
}

// The cloud's notices and messages start after the first screen; their
// modules load then (a failed download leaves the window as it is).
const loadCloudNotices = () => import("./cloudNotices/cloudNotices");
const CloudMessages = lazy(() =>
  import("./cloudNotices/InAppMessageHost").then((module) => ({ default: module.InAppMessageHost })),
);

// Release notes are the only Markdown here; its parser loads when one is shown.
const Markdown = lazy(() => import("../components/Markdown").then((module) => ({ default: module.Markdown })));

/** Whether the element's content runs past its height, checked again as the content arrives. */
function useOverflows(box: React.RefObject<HTMLElement>, active: boolean): boolean {
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const element = box.current;
    if (!active || !element) return undefined;
    const check = () => setOverflows(element.scrollHeight > element.clientHeight + 1);
    check();
    // The notes' parser loads after the first drawing.
    const observer = new MutationObserver(check);
    observer.observe(element, { childList: true, subtree: true, characterData: true });
    return () => observer.disconnect();
  }, [box, active]);
  return overflows;
}

function Body({ notice }: { notice: AppNotification }) {
  const [expanded, setExpanded] = useState(false);
  const notesBox = useRef<HTMLDivElement>(null);
  const notesOverflow = useOverflows(notesBox, notice.kind === "update" && !expanded);
  if (notice.kind === "update") {
    const notes = notice.body.replace(/^\s*#.*\n?/, "");
    return (
      <>
        <div ref={notesBox} className={`notice-body markdown-body${expanded ? " expanded" : ""}`}>
          <Suspense fallback={<p>Loading</p>}>
            <Markdown text={notes} />
          </Suspense>
        </div>
        {(expanded || notesOverflow) && (
          <button
            type="button"
            className="link-button"
            aria-expanded={expanded}
            onClick={() => setExpanded((value) => !value)}
          >
            {expanded ? "Show less" : "Show more"}
          </button>
        )}
      </>
    );
  }
  const { text, elided } = elidedBody(notice.body);
  const long = notice.body.length > 192;
  return (
    <div className="notice-body">
      <p className={long && !expanded ? "collapsed" : ""}>{expanded ? notice.body : text}</p>
      {elided && !expanded && (
        <button type="button" className="link-button" onClick={() => setExpanded(true)}>
          Read full message <span>{notice.body.length.toLocaleString()} chars</span>
        </button>
      )}
      {long && !elided && (
        <button type="button" className="link-button" onClick={() => setExpanded((value) => !value)}>
          {expanded ? "Show less" : "Show more"}
        </button>
      )}
    </div>
  );
}

/**
 * A transfer's files as name chips, the first few in a row. The panel's
 * "+n more" shows the rest and "Show less" folds them again; a toast, with
 * less room, only counts them.
 */
function FileChips({ files, shown, toast = false }: { files: SharedFile[]; shown: number; toast?: boolean }) {
  const [all, setAll] = useState(false);
  if (files.length === 0) return null;
  const hidden = files.length - shown;
  const visible = all ? files : files.slice(0, shown);
  return (
    <div className="file-chips">
      {visible.map((file, index) => (
        <span key={index} className="file-chip" title={`${file.name} · ${formatSize(file.size)}`}>
          {file.name}
        </span>
      ))}
      {hidden > 0 &&
        (toast ? (
          <span className="file-chips-more">+{hidden}</span>
        ) : (
          <button type="button" className="link-button" aria-expanded={all} onClick={() => setAll((value) => !value)}>
            {all ? "Show less" : `+${hidden} more`}
          </button>
        ))}
    </div>
  );
}

function Actions({ notice, onDone }: { notice: AppNotification; onDone: () => void }) {
  const transfer = notice.transfer;
  if (notice.kind === "update") return <UpdateNoticeActions />;
  return (
    <div className="notice-actions">
      {notice.linkUrl && (
        <button
          type="button"
          onClick={() =>
            void openExternal(notice.linkUrl!)
              .catch(() => undefined)
              .then(onDone)
          }
        >
          Open link
        </button>
      )}
      {transfer && transfer.files.length > 0 && (
        <button
          type="button"
          onClick={() =>
            void saveTransferFiles(transfer).then(
              (written) => {
                if (written === null) return;
                postNotification({ kind: "success", title: savedText(written.length) });
                onDone();
              },
              (failure: unknown) => {
                console.error("Could not save the shared files:", failure);
                postNotification({ kind: "error", title: SAVE_FAILED_TEXT });
              },
            )
          }
        >
          Save
        </button>
      )}
      {transfer && canCopyTransfer(transfer) && (
        <button
          type="button"
          onClick={() => {
            void navigator.clipboard.writeText(transferCopyText(transfer)).then(
              () => postNotification({ kind: "success", title: "Copied to your clipboard." }),
              () => postNotification({ kind: "error", title: "Couldn’t copy to the clipboard." }),
            );
            onDone();
          }}
        >
          Copy
        </button>
      )}
    </div>
  );
}

// While toasts show, their place follows the marked elements as panels open,
// close and resize; a look twice a second costs nothing worth measuring.
const PLACE_EVERY_MS = 500;

function useToastPlacement(ids: string) {
  const column = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ width?: number; bottom: number; shown: number }>({
    bottom: TOAST_BOTTOM,
    shown: Infinity,
  });
  useLayoutEffect(() => {
    if (!ids) return undefined;
    const measure = () => {
      if (!column.current) return;
      const next = measureToasts(column.current);
      setPlace((last) =>
        last.width === next.width && last.bottom === next.bottom && last.shown === next.shown ? last : next,
      );
    };
    measure();
    const timer = setInterval(measure, PLACE_EVERY_MS);
    // The panels follow a resize in the next frame: the place is read once they have.
    let frame = 0;
    const onResize = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => (frame = requestAnimationFrame(measure)));
    };
    window.addEventListener("resize", onResize);
    return () => {
      clearInterval(timer);
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", onResize);
    };
  }, [ids]);
  return { column, ...place };
}

function Toasts() {
  const { toasts } = useNotifications();
  const { column, width, bottom, shown } = useToastPlacement(toasts.map((toast) => toast.id).join("\n"));
  return (
    // A branch of every open modal: a click on a toast neither closes the modal nor counts as outside it.
    <DismissableLayerBranch ref={column} className="toasts" aria-live="polite" style={{ width, bottom }}>
      {toasts.map((toast, index) => (
        <div
          key={toast.id}
          className={`toast kind-${toast.kind}${index >= shown ? " waiting" : ""}`}
          role={toast.kind === "error" ? "alert" : "status"}
          data-testid="toast"
        >
          <Mark notice={toast} />
          <div className="toast-text">
            <strong>{toast.title}</strong>
            {toast.body && <Body notice={toast} />}
            {toast.transfer && <FileChips files={toast.transfer.files} shown={3} toast />}
            <Actions notice={toast} onDone={() => notificationCenter.dismissToast(toast.id)} />
          </div>
          <button
            type="button"
            className="icon-button"
            aria-label="Dismiss notification"
            onClick={() => notificationCenter.dismissToast(toast.id)}
          >
            <X size={14} aria-hidden />
          </button>
        </div>
      ))}
    </DismissableLayerBranch>
  );
}

function Panel() {
  const { list, agentNotice, panelOpen } = useNotifications();
  if (!panelOpen) return null;
  const showAgent = agentNotice && !agentNotice.dismissed ? agentNotice : null;
  const groups: [string, AppNotification[]][] = [];
  for (const entry of list) {
    const group = dayGroup(entry.createdAt);
    const last = groups[groups.length - 1];
    if (last && last[0] === group) last[1].push(entry);
    else groups.push([group, [entry]]);
  }
  return (
    <Dialog.Root open onOpenChange={(open) => !open && notificationCenter.closePanel()}>
      <Dialog.Portal>
        <Dialog.Content className="notification-panel" data-testid="notification-panel">
          <header className="notification-panel-header">
            <div>
              <Dialog.Title>Notifications</Dialog.Title>
              <Dialog.Description>
                {list.length === 0
                  ? "Shares, cloud notices, and app updates"
                  : `${list.length} ${list.length === 1 ? "notification" : "notifications"}`}
              </Dialog.Description>
            </div>
            {(list.length > 0 || showAgent) && (
              <button type="button" onClick={() => notificationCenter.clear()}>
                Clear
              </button>
            )}
            <Dialog.Close className="icon-button" aria-label="Close notifications">
              <X size={16} aria-hidden />
            </Dialog.Close>
          </header>
          {!getCloudBaseUrl() && (
            <p className="notification-cloud-off" data-testid="cloud-notices-off">
              Cloud notices are off: no cloud service is configured.
            </p>
          )}
          <div className="notification-panel-content">
            {showAgent && (
              <article className="notice-row agent">
                <Mark notice={showAgent} />
                <div>
                  <strong>{showAgent.title}</strong> <time>{relativeTime(showAgent.createdAt)}</time>
                  {showAgent.body && <Body notice={showAgent} />}
                  {showAgent.sessionId && (
                    <div className="notice-actions">
                      <button
                        type="button"
                        onClick={() => {
                          dispatchWindowEvent("tovrane-open-agent-session", { sessionId: showAgent.sessionId });
                          notificationCenter.closePanel();
                        }}
                      >
                        Open chat
                      </button>
                    </div>
                  )}
                </div>
                <button
                  type="button"
                  className="icon-button"
                  aria-label="Dismiss agent notice"
                  onClick={() => notificationCenter.dismissAgentNotice()}
                >
                  <X size={14} aria-hidden />
                </button>
              </article>
            )}
            {list.length === 0 && !showAgent && (
              <div className="notification-empty">
                <strong>All caught up</strong>
                <p>Shares, cloud notices, and app updates will appear here.</p>
              </div>
            )}
            {groups.map(([group, entries]) => (
              <section key={group} aria-label={group}>
                <h3 className="notice-group">{group}</h3>
                {entries.map((entry) => (
                  <article key={entry.id} className="notice-row" data-testid="notice-row" data-read={entry.read}>
                    <Mark notice={entry} />
                    <div className="notice-row-text">
                      <strong>{entry.title}</strong> <time>{relativeTime(entry.createdAt)}</time>
                      {entry.body && <Body notice={entry} />}
                      {entry.transfer && <FileChips files={entry.transfer.files} shown={4} />}
                      <Actions notice={entry} onDone={() => notificationCenter.dismissToast(entry.id)} />
                    </div>
                    <button
                      type="button"
                      className="icon-button"
                      aria-label="Remove notification"
                      onClick={() => notificationCenter.remove(entry.id)}
                    >
                      <X size={14} aria-hidden />
                    </button>
                  </article>
                ))}
              </section>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function NotificationLayer() {
  const { required } = useUpdateState();
  const [introShown, setIntroShown] = useState(false);
  useEffect(() => {
    notificationCenter.restoreAgentNotice();
    let live = true;
    let stopCloudNotices = () => {};
    // The update check, the version notice and the cloud's notices are calls and
    // answers the title bar's menus need not wait behind.
    afterFirstScreen(() => {
      if (!live) return;
      startUpdates();
      void claimVersionNotice();
      loadCloudNotices().then(
        ({ startCloudNotices }) => {
          if (live) stopCloudNotices = startCloudNotices(notificationCenter);
        },
        (failure: unknown) => console.warn("[Notifications] The cloud's notices did not start:", failure),
      );
    });
    const stops = [
      onWindowEvent(NOTIFICATION_EVENT, (detail) => void notificationCenter.fromEvent(detail)),
      onWindowEvent(OPEN_NOTIFICATIONS_EVENT, () => notificationCenter.openPanel()),
      listenForShareNotices(),
    ];
    return () => {
      live = false;
      stopCloudNotices();
      stops.forEach((stop) => stop());
    };
  }, []);
  return (
    <>
      <Toasts />
      <Panel />
      <RequiredUpdateScreen />
      <AfterFirstScreen>
        <Suspense fallback={null}>
          <CloudMessages held={required || introShown} />
        </Suspense>
      </AfterFirstScreen>
      {!required && <ThemeIntro onShown={setIntroShown} />}
    </>
  );
}
