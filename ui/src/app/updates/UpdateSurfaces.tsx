// Where the update state shows: the title bar's button, the update toast's
// actions, the Preferences section "App Updates" and the required-update
// screen, which has no way to close it but still lets the user save open
// work and quit.

import * as Dialog from "@radix-ui/react-dialog";
import { ArrowRight, ArrowUpCircle } from "lucide-react";
import { lazy, Suspense, useEffect, useState } from "react";
import { openExternal } from "../../invoke";
import { quitApplication, runAction } from "../../frame/actions";
import { APP_VERSION } from "../../frame/crashRecovery";
import { holdTour } from "../../frame/helpDialogs";
import { longDate, requiredButtonLabel, unfinishedText, updateStatusLine } from "./updateModel";
import { updates, useUpdateState } from "./updates";
import "./updates.css";

const Markdown = lazy(() => import("../../components/Markdown").then((module) => ({ default: module.Markdown })));

export const DOWNLOAD_PAGE_ADDRESS = "https://tovrane.dev/download";

const startInstall = () => void updates.downloadAndInstall();

/** The title bar's button while an update is available. */
export function UpdateTitleButton() {
  const state = useUpdateState();
  if (state.status !== "available") return null;
  const version = state.manifest?.version;
  return (
    <button
      type="button"
      className="icon-button update-available-button"
      aria-label="Update available"
      title={`Download and install Tovrane ${version ?? "update"}`}
      onClick={startInstall}
    >
      <ArrowUpCircle size={16} aria-hidden />
    </button>
  );
}

function ProgressBar({ percent, label }: { percent: number; label?: string }) {
  return (
    <div
      className="update-progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
    >
      <span style={{ width: `${percent}%` }} />
    </div>
  );
}

/** The actions an update toast or row carries while the state has a manifest. */
export function UpdateNoticeActions() {
  const state = useUpdateState();
  const { status } = state;
  if (!state.manifest || (status !== "available" && status !== "downloading" && status !== "installing")) return null;
  return (
    <div className="update-notice-actions">
      <button type="button" className="primary" disabled={status !== "available"} onClick={startInstall}>
        {status === "available" ? "Download & restart" : status === "downloading" ? "Downloading…" : "Installing…"}
      </button>
      <span className="section-text">Or install later from Settings.</span>
      {status !== "available" && <ProgressBar percent={state.progress ?? 8} />}
    </div>
  );
}

/** True while an update is available: the Preferences entry shows a dot. */
export function useUpdateAvailable(): boolean {
  return useUpdateState().status === "available";
}

export function AppUpdatesSection() {
  const state = useUpdateState();
  const { status } = state;
  const busy = status === "checking" || status === "downloading" || status === "installing";
  return (
    <section className="app-updates" aria-labelledby="app-updates-heading">
      <h2 id="app-updates-heading">App Updates</h2>
      <p className="section-text">Signed updates for macOS, Windows, and Linux.</p>
      <div className="app-updates-card">
        <div className="app-updates-line">
          <strong>Tovrane v{APP_VERSION.replace(/^v/i, "")}</strong>
          {status === "available" && <span className="badge">Update available</span>}
        </div>
        <p className="section-text" data-testid="update-status-line" role="status">
          {updateStatusLine(state)}
        </p>
        {status === "downloading" && state.totalBytes !== null && (
          <ProgressBar percent={state.progress ?? 0} label="Update download" />
        )}
        {state.manifest?.body && (
          <div className="markdown-body app-updates-notes">
            <Suspense fallback={<p>Loading</p>}>
              <Markdown text={state.manifest.body} />
            </Suspense>
          </div>
        )}
        <div className="app-updates-actions">
          <button type="button" disabled={busy} onClick={() => void updates.check(true)}>
            Check again
          </button>
          {status === "available" && (
            <button type="button" className="primary" onClick={startInstall}>
              Download and install
            </button>
          )}
        </div>
      </div>
    </section>
  );
}

/** Loaded once per required and running version (the caller keys it by both). */
function ReleaseNotes() {
  const [notes, setNotes] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(false);
  useEffect(() => {
    let current = true;
    void updates.requiredReleaseNotes().then((text) => current && setNotes(text));
    return () => {
      current = false;
    };
  }, []);
  if (notes === null) return <p className="section-text">Loading release notes…</p>;
  const shown = notes.replace(/^\s*#.*\n?/, "").trim();
  if (!shown) return <p className="section-text">Fixes and improvements that keep Tovrane running smoothly.</p>;
  return (
    <>
      <div className={`markdown-body required-update-notes${expanded ? " expanded" : ""}`}>
        <Suspense fallback={<p>Loading release notes…</p>}>
          <Markdown text={shown} />
        </Suspense>
      </div>
      <button type="button" className="link-button" onClick={() => setExpanded((value) => !value)}>
        {expanded ? "See less" : "See more"}
      </button>
    </>
  );
}

/** The blocking screen while the running version is no longer supported. */
export function RequiredUpdateScreen() {
  const state = useUpdateState();
  const [requesting, setRequesting] = useState(false);
  useEffect(() => (state.required ? holdTour() : undefined), [state.required]);
  if (!state.required) return null;
  const { status } = state;
  const busy = requesting || status === "checking" || status === "downloading" || status === "installing";
  const update = async () => {
    setRequesting(true);
    try {
      const current = status === "available" && state.manifest ? state : await updates.check(false);
      if (current.status === "available") await updates.downloadAndInstall();
    } finally {
      setRequesting(false);
    }
  };
  const percent = status === "installing" ? 100 : (state.progress ?? 8);
  const date = longDate(state.requiredPubDate);
  return (
    <Dialog.Root open>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop required-update-backdrop" />
        <Dialog.Content
          className="dialog required-update"
          data-testid="required-update"
          onEscapeKeyDown={(event) => event.preventDefault()}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <Dialog.Title>Update Tovrane to continue</Dialog.Title>
          <Dialog.Description className="section-text">
            This version is no longer supported. Your projects, chats and settings stay just as they are.
          </Dialog.Description>
          <p className="required-update-versions">
            <span>{state.installedVersion ?? "—"}</span>
            <ArrowRight size={14} aria-label="to" />
            <strong>{state.requiredVersion ?? "—"}</strong>
            <span className="section-text">is the new version</span>
          </p>
          <div className="required-update-news">
            <h3>What's new {date && <time dateTime={state.requiredPubDate ?? undefined}>{date}</time>}</h3>
            <ReleaseNotes key={`${state.requiredVersion}:${state.installedVersion}`} />
          </div>
          {(status === "downloading" || status === "installing") && (
            <>
              <ProgressBar percent={percent} label="Update download" />
              <p className="section-text">
                {status === "installing" ? "Installing. Tovrane restarts in a moment." : "Downloading the update…"}
              </p>
            </>
          )}
          {status === "error" && (
            <p className="required-update-problem" role="alert">
              {unfinishedText(state.error)}
            </p>
          )}
          <div className="dialog-actions required-update-actions">
            <button type="button" onClick={() => runAction("saveAll")} disabled={status === "installing"}>
              Save open work
            </button>
            <button type="button" onClick={() => void quitApplication()} disabled={status === "installing"}>
              Quit Tovrane
            </button>
            <button type="button" className="primary" disabled={busy} onClick={() => void update()}>
              {requiredButtonLabel(state, requesting)}
            </button>
          </div>
          <p className="required-update-footer section-text">
            Trouble updating?{" "}
            <button
              type="button"
              className="link-button"
              onClick={() => void openExternal(DOWNLOAD_PAGE_ADDRESS).catch(() => undefined)}
            >
              Download Tovrane from the website
            </button>
          </p>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
