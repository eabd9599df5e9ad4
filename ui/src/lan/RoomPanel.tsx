// The Role Agents room panel for rooms on the local network: the lobby
// (rooms nearby, creating one), and inside a room its members, the devices
// waiting to be admitted, the messages and the box to write one.

import { LogOut, Send, Users } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { LanCollabMessage } from "../invoke/generated/contract";
import { Markdown } from "../components/Markdown";
import { isShown, readMessage, type Role, roleLabel, ROLES } from "./roomBodies";
import { createRoomModel, lobbyRooms, roomMembers, shellRoomDoors, waitingMembers } from "./roomModel";
import { RoomGitSection } from "./RoomGitSection";
import { peerText } from "./shareText";
import "./lan.css";

export function MessageView({ message }: { message: LanCollabMessage }) {
  const read = readMessage(message);
  const system = message.kind === "SYSTEM";
  return (
    <article className={`room-message${system ? " system" : ""}`} data-testid="room-message">
      {!system && (
        <div className="room-meta">
          <strong>{peerText(message.senderName)}</strong> · {roleLabel(peerText(message.senderRole, 24))} ·{" "}
          {new Date(message.createdAtMs).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}
        </div>
      )}
      {read.replyTo && (
        <blockquote className="room-meta">
          {peerText(read.replyTo.senderLabel)}: {read.replyTo.excerpt}
        </blockquote>
      )}
      {system ? <span>{read.text}</span> : <Markdown text={read.text} linkTargets />}
      {read.attachments.length > 0 && (
        <div className="room-meta">
          {read.attachments.map((attachment, index) => (
            <span key={index} className="share-chip">
              {attachment.name}
            </span>
          ))}
        </div>
      )}
    </article>
  );
}

export function RoomPanel() {
  const model = useMemo(() => createRoomModel(shellRoomDoors()), []);
  useEffect(() => model.open(), [model]);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const [roomName, setRoomName] = useState("");
  const [draft, setDraft] = useState("");
  const room = state.status?.room ?? null;
  const lobby = lobbyRooms(state);
  const waiting = waitingMembers(state);
  const members = roomMembers(state);
  const roleOf = (deviceId: string) =>
    [...state.messages].reverse().find((message) => message.senderId === deviceId && message.kind !== "SYSTEM")
      ?.senderRole;

  const send = () => {
    const text = draft;
    setDraft("");
    void model.send(text);
  };

  return (
    <section className="room-panel" aria-labelledby="room-heading" data-testid="room-panel">
      <h2 id="room-heading">
        <Users size={14} aria-hidden /> Role Agents · {room ? peerText(room.name) : "Nearby rooms"}
      </h2>
      <label className="room-meta">
        Your role
        <select value={state.role} onChange={(event) => model.setRole(event.target.value as Role)}>
          {ROLES.map((role) => (
            <option key={role} value={role}>
              {roleLabel(role)}
            </option>
          ))}
        </select>
      </label>
      {state.notice && (
        <p className={`room-notice ${state.notice.tone}`} role={state.notice.tone === "error" ? "alert" : "status"}>
          {state.notice.text}
        </p>
      )}

      {!room ? (
        <>
          <form
            className="room-form"
            onSubmit={(event) => {
              event.preventDefault();
              void model.create(roomName);
            }}
          >
            <label>
              Room name
              <input value={roomName} maxLength={40} onChange={(event) => setRoomName(event.target.value)} />
            </label>
            <button type="submit" className="primary" disabled={state.busy}>
              Create room
            </button>
          </form>
          <h3>Rooms nearby</h3>
          {lobby.length === 0 ? (
            <p className="room-meta">
              No rooms nearby yet. They show up here when a teammate on your network creates one.
            </p>
          ) : (
            <ul className="room-list" aria-label="Rooms nearby">
              {lobby.map((peer) => (
                <li key={peer.deviceId} className="room-lobby-entry">
                  <strong>{peerText(peer.roomName ?? "Local agent room", 40)}</strong>
                  <div className="room-meta">
                    Hosted by {peerText(peer.deviceName)} · {peer.host}
                    {peer.leadRole ? ` · lead ${roleLabel(peerText(peer.leadRole, 24))}` : ""}
                  </div>
                  <div className="room-actions">
                    <button type="button" disabled={state.busy} onClick={() => void model.join(peer)}>
                      Join
                    </button>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </>
      ) : (
        <>
          <div className="room-meta">
            Hosted by {peerText(room.hostDeviceName)} · lead {roleLabel(peerText(room.leadRole, 24))}
          </div>
          {waiting.map((peer) => (
            <div
              key={peer.deviceId}
              className="room-admit"
              role="group"
              aria-label={`Admit ${peerText(peer.deviceName)}`}
            >
              <strong>{peerText(peer.deviceName)}</strong> ({peer.host}) wants to take part in this room.
              <div className="room-actions">
                <button type="button" onClick={() => void model.admit(peer.deviceId, false)}>
                  Refuse
                </button>
                <button type="button" className="primary" onClick={() => void model.admit(peer.deviceId, true)}>
                  Admit
                </button>
              </div>
            </div>
          ))}
          <ul className="room-members" aria-label="Members">
            <li>
              {peerText(state.status?.deviceName ?? "")} (you) · {roleLabel(state.role)}
            </li>
            {members.map((peer) => {
              const role = roleOf(peer.deviceId);
              return (
                <li key={peer.deviceId}>
                  {peerText(peer.deviceName)}
                  {peer.deviceId === room.hostDeviceId ? " (host)" : ""}
                  {role ? ` · ${roleLabel(peerText(role, 24))}` : ""}
                </li>
              );
            })}
          </ul>
          <RoomGitSection key={room.id} roomBranch={room.branchName} />
          <div className="room-messages" aria-label="Messages" role="log">
            {state.messages.filter(isShown).map((message) => (
              <MessageView key={message.id} message={message} />
            ))}
          </div>
          <div className="room-compose">
            <textarea
              aria-label="Message"
              placeholder="Write to the room"
              value={draft}
              onChange={(event) => setDraft(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !event.shiftKey) {
                  event.preventDefault();
                  send();
                }
              }}
            />
            <div className="room-actions">
              <button type="button" onClick={() => void model.leave()} disabled={state.busy}>
                <LogOut size={14} aria-hidden /> Leave
              </button>
              <button type="button" className="primary" onClick={send} disabled={draft.trim() === ""}>
                <Send size={14} aria-hidden /> Send
              </button>
            </div>
          </div>
        </>
      )}
    </section>
  );
}
