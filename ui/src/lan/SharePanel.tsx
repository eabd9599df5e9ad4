// The Corvelle section of Preferences: the nearby share service switched on
// and off, the own name, text and files to send, the devices nearby, and
// what others sent (accepted, saved, copied or declined).

import { ChevronDown, ChevronRight, FilePlus, X } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { LanShareTransfer } from "../invoke/generated/contract";
import { Switch } from "../components/Switch";
import { SAVE_FAILED_TEXT, savedText, saveTransferFiles, transferCopyText } from "../frame/shareNotices";
import { createShareModel, type ShareModel, shellShareDoors } from "./shareModel";
import {
  avatarLetter,
  DEFAULT_SEND_TITLE,
  isNearby,
  messagePreview,
  peerAge,
  peerText,
  shareSize,
  transferSummary,
} from "./shareText";
import "./lan.css";

function useModel(): ShareModel {
  const model = useMemo(() => createShareModel(shellShareDoors()), []);
  useEffect(() => model.open(), [model]);
  return model;
}

function useNow(active: boolean) {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

const fileItems = (transfer: LanShareTransfer) =>
  transfer.files.map(({ name, size, bytes }) => ({ name, size, bytes }));

export function SharePanel() {
  const model = useModel();
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const enabled = state.status?.enabled === true;
  const now = useNow(enabled);
  const [renaming, setRenaming] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const overBudget = model.isOverBudget();
  const busy = Object.values(state.sends).includes("sending");
  const peers = state.status?.peers ?? [];
  const nearby = peers.filter((peer) => isNearby(peer.lastSeenMs, now));
  const older = peers.filter((peer) => !isNearby(peer.lastSeenMs, now));
  const waiting = state.inbox.filter((transfer) => state.answers[transfer.id] === undefined);
  const received = state.inbox.filter((transfer) => state.answers[transfer.id] === "accepted");

  async function save(transfer: LanShareTransfer) {
    try {
      const written = await saveTransferFiles({ ...transfer, files: fileItems(transfer) });
      if (written !== null) model.say(savedText(written.length));
    } catch {
      model.say(SAVE_FAILED_TEXT);
    }
  }

  function copy(transfer: LanShareTransfer) {
    void navigator.clipboard.writeText(transferCopyText({ ...transfer, files: fileItems(transfer) })).then(
      () => model.say("Copied to your clipboard."),
      () => model.say("Couldn’t copy to the clipboard."),
    );
  }

  function accept(transfer: LanShareTransfer) {
    model.answer(transfer.id, "accepted");
    model.say(`Accepted "${peerText(transfer.title)}" from ${peerText(transfer.senderName)}.`);
    if (transfer.files.length > 0) void save(transfer);
  }

  const deviceButton = (peer: (typeof peers)[number], dimmed: boolean) => {
    const send = state.sends[peer.deviceId];
    const name = peerText(peer.deviceName);
    return (
      <li key={peer.deviceId}>
        <button
          type="button"
          className={`share-device${dimmed ? " dimmed" : ""}`}
          disabled={(busy && send !== "sending") || overBudget || send === "sending"}
          onClick={() => void model.sendTo(peer)}
        >
          <span className="share-avatar" aria-hidden>
            {avatarLetter(name)}
          </span>
          <span className="share-device-text">
            <strong>{name}</strong>
            <span>
              {send === "sending"
                ? "Sending…"
                : send === "sent"
                  ? "Sent"
                  : send === "failed"
                    ? "Didn’t send. Tap to try again"
                    : dimmed
                      ? `Not seen for a while · ${peerAge(peer.lastSeenMs, now)}`
                      : "Nearby · tap to send"}
            </span>
          </span>
        </button>
      </li>
    );
  };

  return (
    <section aria-labelledby="nearby-heading" className="share-panel" data-testid="share-panel">
      <h2 id="nearby-heading">Corvelle</h2>
      <p className="section-text">Send text and files to Tovrane on other devices on the same network.</p>
      <Switch
        title="Corvelle"
        text={enabled ? `On as ${state.status?.deviceName ?? state.deviceName}` : "Off"}
        checked={enabled}
        disabled={state.switching}
        onChange={(on) => {
          setRenaming(false);
          void model.setEnabled(on);
        }}
      />
      <div className="share-row">
        {renaming ? (
          <label>
            Device name
            <input
              value={state.deviceName}
              maxLength={40}
              autoFocus
              onChange={(event) => model.rename(event.target.value)}
              onKeyDown={(event) => event.key === "Enter" && setRenaming(false)}
              onBlur={() => setRenaming(false)}
            />
          </label>
        ) : (
          <span>
            This device: <strong>{state.deviceName}</strong>
          </span>
        )}
        {!enabled && !renaming && (
          <button type="button" onClick={() => setRenaming(true)}>
            Rename
          </button>
        )}
      </div>
      {state.message && (
        <p className="share-message" role="status">
          {state.message}
        </p>
      )}

      <h3>Send</h3>
      <textarea
        className="share-text"
        aria-label="Text to send"
        placeholder="Type a note, a link or some code"
        value={state.text}
        onChange={(event) => model.setText(event.target.value)}
      />
      <div className="share-files">
        <button type="button" onClick={() => void model.addFiles()}>
          <FilePlus size={14} aria-hidden /> Add files
        </button>
        <ul aria-label="Chosen files">
          {state.files.map((file) => (
            <li key={file.path}>
              {file.name} · {shareSize(file.size)}
              <button
                type="button"
                className="icon-button"
                aria-label={`Remove ${file.name}`}
                onClick={() => model.removeFile(file.path)}
              >
                <X size={12} aria-hidden />
              </button>
            </li>
          ))}
        </ul>
        <span className="section-text">
          {state.files.length === 0
            ? `Up to ${shareSize(state.budget)}`
            : `${shareSize(state.totalSize)} of ${shareSize(state.budget)}${overBudget ? " · too big to send" : ""}`}
        </span>
      </div>

      <h3>Devices</h3>
      {!enabled ? (
        <p className="section-text">Turn on Corvelle to see devices nearby.</p>
      ) : peers.length === 0 ? (
        <p className="section-text">No one nearby yet. They need Tovrane open with Corvelle on, on the same Wi‑Fi.</p>
      ) : (
        <ul className="share-devices" aria-label="Devices">
          {nearby.map((peer) => deviceButton(peer, false))}
          {older.map((peer) => deviceButton(peer, true))}
        </ul>
      )}

      {waiting.length > 0 && (
        <>
          <h3>Wants to share with you</h3>
          {waiting.map((transfer) => (
            <article key={transfer.id} className="share-transfer" aria-label={`Share from ${transfer.senderName}`}>
              <strong>{peerText(transfer.senderName)}</strong> · {peerText(transfer.title)}
              <p className="section-text">{transferSummary(transfer)}</p>
              {transfer.message && <p className="share-body">{messagePreview(transfer.message)}</p>}
              <div className="share-actions">
                <button type="button" onClick={() => model.answer(transfer.id, "declined")}>
                  Decline
                </button>
                <button type="button" className="primary" onClick={() => accept(transfer)}>
                  {transfer.files.length > 0 ? "Accept & save" : "Accept"}
                </button>
              </div>
            </article>
          ))}
        </>
      )}
      {received.length > 0 && (
        <>
          <h3>Received</h3>
          {received.map((transfer) => (
            <article key={transfer.id} className="share-transfer">
              <p className="section-text">
                From {peerText(transfer.senderName)} ·{" "}
                {new Date(transfer.createdAtMs).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })} ·{" "}
                {transferSummary(transfer)}
              </p>
              {transfer.message && <p className="share-body">{transfer.message}</p>}
              <div className="share-chips">
                {transfer.files.map((file, index) => (
                  <span key={index} className="share-chip">
                    {file.name} · {shareSize(file.size)}
                  </span>
                ))}
              </div>
              <div className="share-actions">
                <button type="button" onClick={() => copy(transfer)}>
                  Copy text
                </button>
                {transfer.files.length > 0 && (
                  <button type="button" onClick={() => void save(transfer)}>
                    Save files
                  </button>
                )}
                <button type="button" onClick={() => model.answer(transfer.id, "declined")}>
                  Remove
                </button>
              </div>
            </article>
          ))}
        </>
      )}

      <button type="button" className="link-button share-advanced" onClick={() => setAdvanced((open) => !open)}>
        {advanced ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />} Advanced
      </button>
      {advanced && (
        <dl className="share-details">
          <dt>Title</dt>
          <dd>
            <input
              aria-label="Title"
              placeholder={DEFAULT_SEND_TITLE}
              value={state.title}
              onChange={(event) => model.setTitle(event.target.value)}
            />
          </dd>
          <dt>Device id</dt>
          <dd>{state.status?.deviceId ?? "—"}</dd>
          <dt>Transfer port (TCP)</dt>
          <dd>{enabled ? state.status?.port : "—"}</dd>
          <dt>Discovery</dt>
          <dd>UDP broadcast · port 47625 · every 2s</dd>
          <dt>Protocol</dt>
          <dd>tovrane-lan-share-v1</dd>
          <dt>Limits</dt>
          <dd>{shareSize(state.budget)} of files per send · 24 MB per incoming transfer</dd>
          <dt>Peers</dt>
          <dd>
            {peers.length === 0
              ? "—"
              : peers.map((peer) => (
                  <div key={peer.deviceId}>
                    {peerText(peer.deviceName)} · {peer.host}:{peer.port} · {peerAge(peer.lastSeenMs, now)}
                  </div>
                ))}
          </dd>
          <dt>Last error</dt>
          <dd>{state.rawError ?? "—"}</dd>
          <dd>
            <button type="button" onClick={() => void model.refresh()}>
              Refresh
            </button>
          </dd>
        </dl>
      )}
    </section>
  );
}
