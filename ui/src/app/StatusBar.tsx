// The status bar: one line saying whether the back end answers. A release
// target request serves as the first round trip.

import { useEffect, useState } from "react";
import { errorText } from "../base/errorText";
import { appReleaseTarget, isBridgePresent } from "../invoke";
import { useConnectionLost } from "./ConnectionBanner";
import { QuilletStatusItem } from "../assistant/quillet/QuilletStatusItem";
import { DebugAssistantStatusRegion } from "./lazyRegions";

type Connection = { kind: "waiting" } | { kind: "connected" } | { kind: "failed"; text: string };

export function StatusBar() {
  const [connection, setConnection] = useState<Connection>({ kind: "waiting" });
  const bridgePresent = isBridgePresent();
  const lost = useConnectionLost();

  useEffect(() => {
    if (!bridgePresent) return undefined;
    let disposed = false;
    appReleaseTarget().then(
      () => {
        if (!disposed) setConnection({ kind: "connected" });
      },
      (failure: unknown) => {
        if (!disposed) setConnection({ kind: "failed", text: errorText(failure) });
      },
    );
    return () => {
      disposed = true;
    };
  }, [bridgePresent]);

  let status: string;
  if (!bridgePresent) status = "No desktop bridge: this page runs in a plain browser.";
  else if (lost) status = "Disconnected.";
  else if (connection.kind === "waiting") status = "Waiting for the back end…";
  else if (connection.kind === "failed") status = `The back end refused a call: ${connection.text}`;
  else status = "Connected.";

  return (
    <footer className="status-bar" aria-label="Status">
      <span className="status-line" data-testid="status-line" role="status">
        {status}
      </span>
      <DebugAssistantStatusRegion />
      <QuilletStatusItem />
    </footer>
  );
}
