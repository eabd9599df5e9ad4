// The quick-share dialog: the editor's "Share … with Nearby Tovrane" actions
// raise a request; the dialog shows it and sends it to one nearby device.

import * as Dialog from "@radix-ui/react-dialog";
import { Send } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { onWindowEvent } from "../base/windowEvents";
import { nameOf } from "../base/paths";
import { createQuickShare, NO_ONE_TEXT, OFF_TEXT, QUICK_SHARE_EVENT, shellQuickShareDoors } from "./quickShare";
import { avatarLetter, peerAge, peerText } from "./shareText";
import "./lan.css";

export function QuickShareDialog() {
  const model = useMemo(() => createQuickShare(shellQuickShareDoors()), []);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const open = state.request !== null;
  const [tick, setTick] = useState(Date.now);
  useEffect(() => onWindowEvent(QUICK_SHARE_EVENT, (detail) => void model.show(detail)), [model]);
  useEffect(() => (open ? model.follow() : undefined), [model, open]);
  useEffect(() => {
    if (!open) return;
    const timer = setInterval(() => setTick(Date.now()), 5000);
    return () => clearInterval(timer);
  }, [open]);
  const now = Math.max(tick, state.shownAtMs);

  const request = state.request;
  const enabled = state.status?.enabled === true;
  const peers = state.status?.peers ?? [];
  const chosen = model.target()?.deviceId ?? null;
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && model.close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog quick-share" aria-describedby={undefined} data-testid="quick-share">
          <p className="dialog-caption">Share with nearby Tovrane</p>
          <Dialog.Title>{request?.title ?? ""}</Dialog.Title>
          {request?.message && <pre className="quick-share-message">{request.message}</pre>}
          {(request?.filePaths?.length ?? 0) > 0 && (
            <ul className="quick-share-files" aria-label="Files">
              {request?.filePaths?.map((path) => (
                <li key={path} className="share-chip">
                  {nameOf(path)}
                </li>
              ))}
            </ul>
          )}
          <h3 className="quick-share-heading">
            Send to <span className="room-meta">{peers.length} nearby</span>
          </h3>
          {state.status && !enabled ? (
            <p className="section-text">{OFF_TEXT}</p>
          ) : peers.length === 0 ? (
            <p className="section-text">{NO_ONE_TEXT}</p>
          ) : (
            <div className="share-devices" role="radiogroup" aria-label="Send to">
              {peers.map((peer) => {
                const name = peerText(peer.deviceName);
                return (
                  <button
                    key={peer.deviceId}
                    type="button"
                    role="radio"
                    aria-checked={peer.deviceId === chosen}
                    className={`share-device${peer.deviceId === chosen ? " chosen" : ""}`}
                    onClick={() => model.select(peer.deviceId)}
                  >
                    <span className="share-avatar" aria-hidden>
                      {avatarLetter(name)}
                    </span>
                    <span className="share-device-text">
                      <strong>{name}</strong>
                      <span>Seen {peerAge(peer.lastSeenMs, now)}</span>
                    </span>
                  </button>
                );
              })}
            </div>
          )}
          {state.message && (
            <p
              className={`room-notice ${state.message.tone === "error" ? "error" : "success"}`}
              role={state.message.tone === "error" ? "alert" : "status"}
            >
              {state.message.text}
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" onClick={model.close}>
              Cancel
            </button>
            <button
              type="button"
              className="primary"
              disabled={!enabled || peers.length === 0 || state.sending}
              onClick={() => void model.send()}
            >
              <Send size={14} aria-hidden /> {state.sending ? "Sending..." : "Send"}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
