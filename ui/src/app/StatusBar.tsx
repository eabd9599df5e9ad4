// The status bar: asks the back end which platform it runs on, follows the
// "tovrane-open-paths" notices of its own window (taking the queued paths once
// the listener is in place, and again on every notice), and says in one status
// line whether the desktop bridge answered.

import { useEffect, useState } from "react";
import { errorText } from "../base/errorText";
import {
  appReleaseTarget,
  holdSubscription,
  isBridgePresent,
  onOpenPathsQueued,
  type OpenPathRequest,
  takePendingOpenPaths,
} from "../invoke";

type ReleaseState = { kind: "waiting" } | { kind: "known"; text: string } | { kind: "failed"; text: string };

export function StatusBar() {
  const [release, setRelease] = useState<ReleaseState>({ kind: "waiting" });
  const [listening, setListening] = useState<"starting" | "ready" | string>("starting");
  const [noticeCount, setNoticeCount] = useState(0);
  const [openedPaths, setOpenedPaths] = useState<OpenPathRequest[]>([]);
  const bridgePresent = isBridgePresent();

  useEffect(() => {
    if (!bridgePresent) return undefined;
    let disposed = false;

    appReleaseTarget().then(
      (target) => {
        if (!disposed) setRelease({ kind: "known", text: `${target.target} ${target.arch}` });
      },
      (failure: unknown) => {
        if (!disposed) setRelease({ kind: "failed", text: errorText(failure) });
      },
    );

    const takeOpenedPaths = () => {
      takePendingOpenPaths().then(
        (requests) => {
          if (!disposed && requests.length > 0) {
            setOpenedPaths((earlier) => [...earlier, ...requests]);
          }
        },
        (failure: unknown) => console.warn("[OpenWith] Failed to read opened files:", failure),
      );
    };

    const endSubscription = holdSubscription(
      () =>
        onOpenPathsQueued(() => {
          setNoticeCount((count) => count + 1);
          takeOpenedPaths();
        }),
      {
        onReady: () => {
          setListening("ready");
          takeOpenedPaths();
        },
        onFailure: (failure) => {
          console.error("[OpenWith] Could not listen for opened paths:", failure);
          setListening(errorText(failure));
          takeOpenedPaths();
        },
      },
    );

    return () => {
      disposed = true;
      endSubscription();
    };
  }, [bridgePresent]);

  let status: string;
  if (!bridgePresent) status = "No desktop bridge: this page runs in a plain browser.";
  else if (release.kind === "waiting") status = "Waiting for the back end…";
  else if (release.kind === "failed") status = `The back end refused a call: ${release.text}`;
  else if (listening === "starting") status = "Connected; subscribing to window events…";
  else if (listening === "ready") status = "Connected.";
  else status = `Connected, but not listening for opened paths: ${listening}`;

  return (
    <footer className="status-bar" aria-label="Status">
      <span className="status-line" data-testid="status-line" role="status">
        {status}
      </span>
      <span className="status-item" title="Paths opened with Tovrane while it runs">
        Opened paths <span data-testid="open-path-notices">{noticeCount}</span>
      </span>
      {openedPaths.length > 0 && (
        <span className="status-item" data-testid="opened-paths">
          {openedPaths.map((request) => request.path + (request.isDirectory ? " (folder)" : "")).join(", ")}
        </span>
      )}
      <span className="status-item" data-testid="release-target">
        {release.kind === "known" ? release.text : release.kind === "failed" ? "unknown" : "…"}
      </span>
    </footer>
  );
}
