// The Role Agents room panel for rooms on the local network: the lobby
// (rooms nearby, creating one), and inside a room its members, the devices
// waiting to be admitted, the messages and the box to write one.

import {
  Cloud,
  FileText,
  LogOut,
  Paperclip,
  Play,
  Reply,
  RotateCcw,
  Send,
  Square,
  Trash2,
  Users,
  Wifi,
  X,
} from "lucide-react";
import { type ReactNode, useEffect, useState, useSyncExternalStore } from "react";
import type { LanCollabMessage, LanCollabPeer } from "../invoke/generated/contract";
import { Markdown } from "../components/Markdown";
import { RoomContextCard } from "./RoomContextCard";
import { RoomModelButton } from "./RoomModelButton";
import { RoomGitSection } from "./RoomGitSection";
import { RoomMuteToggle, RoomNotifySwitches } from "./RoomNotifyControls";
import { RoomTeamRows } from "./RoomTeam";
import { agentName, type Attachment, readMessage, type Role, ROLE_DESCRIPTIONS, roleLabel, ROLES } from "./roomBodies";
import { pickedFile } from "./roomImages";
import {
  lobbyRooms,
  memberRole,
  roomMembers,
  type RoomModel,
  type RoomState,
  type RoomTransition,
  waitingMembers,
  windowRoom,
} from "./roomModel";
import { canWithdraw, isSupersededReply, listedMessages, ownRerun, stoppableTask } from "./roomControls";
import { isLead, roleBranchesOf } from "./roomRules";
import { dismissOnboarding, memberNameProblem, onboardingDismissed } from "./roomIdentity";
import { RoomRulesView } from "./RoomRulesView";
import { RoomTaskGitLog } from "./RoomTaskGitLog";
import { keyOf, readReply, readTask, type TaskCard } from "./roomTasks";
import { peerText, shareSize } from "./shareText";
import "./lan.css";

export function MessageView({ message, children }: { message: LanCollabMessage; children?: ReactNode }) {
  const read = readMessage(message);
  const system = message.kind === "SYSTEM";
  const task = readTask(message);
  const reply = readReply(message);
  const time = new Date(message.createdAtMs).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  return (
    <article
      className={`room-message${system ? " system" : ""}${task ? " task" : ""}${reply ? " reply" : ""}`}
      data-testid="room-message"
    >
      {/* A notice comes from a member too: its writer is named, so none can speak as the room. */}
      {system && (
        <div className="room-meta">
          {peerText(message.senderName)} · {time}
        </div>
      )}
      {!system && (
        <div className="room-meta">
          <strong>{reply ? `@${peerText(reply.agentName, 40)}` : peerText(message.senderName)}</strong>
          {reply ? ` on ${peerText(message.senderName)}'s device` : ` · ${roleLabel(peerText(message.senderRole, 24))}`}
          {task ? ` → @${peerText(task.targetAgent, 40)}` : ""} · {time}
        </div>
      )}
      {read.replyTo && (
        <blockquote className="room-meta">
          {peerText(read.replyTo.senderLabel)}: {read.replyTo.excerpt}
        </blockquote>
      )}
      {/* Only an agent's reply is Markdown; what people write is shown as typed, markup and all. */}
      {reply ? <Markdown text={read.text} linkTargets /> : <p className="room-text">{read.text}</p>}
      {read.attachments.length > 0 && <AttachmentList attachments={read.attachments} />}
      {reply?.laneRequest && (
        <p className="room-meta">
          Asks the lead to change outside its lane:{" "}
          {reply.laneRequest.paths.map((path) => peerText(path, 240)).join(", ")}
        </p>
      )}
      {reply && <RoomTaskGitLog reply={reply} />}
      {children}
    </article>
  );
}

/** What a member can do with a shown message: reply, stop its task's turn, run its own reply again, withdraw it. */
function MessageActions({ message, model, state }: { message: LanCollabMessage; model: RoomModel; state: RoomState }) {
  if (message.kind === "SYSTEM") return null;
  const reply = readReply(message);
  const own = ownRerun(state, message);
  // Another's failed or stopped reply that no later run took over is asked to run again on its device.
  const asked =
    !own &&
    reply &&
    (reply.failed || reply.stopped) &&
    message.senderId !== state.status?.deviceId &&
    !state.handled.includes(keyOf(message)) &&
    !isSupersededReply(state, message)
      ? reply
      : null;
  const stoppable = stoppableTask(state, message) !== null;
  const busy = state.busy;
  return (
    <div className="room-actions room-message-actions">
      <button type="button" onClick={() => model.replyTo(message)}>
        <Reply size={12} aria-hidden /> Reply
      </button>
      {stoppable && (
        <button type="button" disabled={busy} onClick={() => void model.stopTeammateTask(message)}>
          <Square size={12} aria-hidden /> Stop
        </button>
      )}
      {own && (
        <>
          <button type="button" disabled={state.running !== null} onClick={() => void model.rerun(message, "continue")}>
            Continue
          </button>
          {own.failed && (
            <button type="button" disabled={state.running !== null} onClick={() => void model.rerun(message, "retry")}>
              Try again
            </button>
          )}
        </>
      )}
      {asked && (
        <>
          <button type="button" disabled={busy} onClick={() => void model.askResume(message, asked.taskId, "continue")}>
            Continue
          </button>
          {asked.failed && (
            <button type="button" disabled={busy} onClick={() => void model.askResume(message, asked.taskId, "retry")}>
              Try again
            </button>
          )}
        </>
      )}
      {canWithdraw(state, message) && (
        <button type="button" disabled={busy} onClick={() => void model.withdraw(message)}>
          <Trash2 size={12} aria-hidden /> Withdraw
        </button>
      )}
    </div>
  );
}

/** A withdrawn message this member may bring back. */
function WithdrawnStub({ message, model }: { message: LanCollabMessage; model: RoomModel }) {
  const excerpt = peerText(readMessage(message).text, 80);
  return (
    <article className="room-message withdrawn" data-testid="room-withdrawn" aria-label="Withdrawn message">
      <span className="room-meta">
        Withdrawn · {peerText(message.senderName)}: {excerpt}
      </span>
      <button type="button" onClick={() => void model.restore(message)}>
        <RotateCcw size={12} aria-hidden /> Restore
      </button>
    </article>
  );
}

/** Whether the box's text goes to people or as a task, and to which agent. */
function SendAsControls({ model, state }: { model: RoomModel; state: RoomState }) {
  return (
    <div className="room-actions room-send-as">
      <label>
        Send as
        <select value={state.sendAs} onChange={(event) => model.setSendAs(event.target.value as "task" | "message")}>
          <option value="message">Message to people</option>
          <option value="task">Task for an agent</option>
        </select>
      </label>
      {state.sendAs === "task" && (
        <label>
          Agent
          <select
            value={state.target ?? ""}
            onChange={(event) => model.setTarget(event.target.value === "" ? null : (event.target.value as Role))}
          >
            <option value="">Tagged, else the lead’s</option>
            {ROLES.map((role) => (
              <option key={role} value={role}>
                @{agentName(role)}
              </option>
            ))}
          </select>
        </label>
      )}
    </div>
  );
}

/**
 * A message's attachments, shown as data: images drawn from their data URL
 * (an image element runs nothing), documents as their text on request.
 */
function AttachmentList({ attachments }: { attachments: Attachment[] }) {
  return (
    <ul className="room-attachments" aria-label="Attachments">
      {attachments.map((attachment) => (
        <li key={attachment.id}>
          {attachment.kind === "image" && attachment.dataUrl ? (
            <figure>
              <img src={attachment.dataUrl} alt={attachment.name} referrerPolicy="no-referrer" />
              <figcaption className="room-meta">
                {attachment.name} · {shareSize(attachment.size)}
              </figcaption>
            </figure>
          ) : (
            <details>
              <summary>
                <FileText size={12} aria-hidden /> {attachment.name} · {shareSize(attachment.size)}
              </summary>
              {attachment.content !== undefined && <pre>{attachment.content}</pre>}
            </details>
          )}
        </li>
      ))}
    </ul>
  );
}

/** A task for this member's agent: who sent it, what it asks, and nothing runs until the user says so. */
function TaskConfirmCard({
  card,
  model,
  blocked,
  next,
}: {
  card: TaskCard;
  model: RoomModel;
  blocked: boolean;
  /** The task waited through a stopped turn: it is offered to run next. */
  next: boolean;
}) {
  const agent = agentName(card.task.targetRole);
  const who = peerText(card.message.senderName || "A teammate");
  return (
    <div className="room-task-card" role="group" aria-label={`Task for @${agent} from ${who}`}>
      <strong>
        {card.resume
          ? `${peerText(card.resume.requestedBy || who)} asks @${agent} to ${card.resume.mode === "retry" ? "try again" : "continue"}`
          : `${who} asks @${agent}`}
      </strong>
      <blockquote>{peerText(card.task.message, 2000)}</blockquote>
      <p className="room-meta">Nothing runs on this device until you confirm. The room’s rules still apply.</p>
      <div className="room-actions">
        <button type="button" onClick={() => void model.decline(card)}>
          <X size={14} aria-hidden /> Decline
        </button>
        <button type="button" className="primary" disabled={blocked} onClick={() => void model.confirm(card)}>
          <Play size={14} aria-hidden /> {next ? "Run next" : "Run on this device"}
        </button>
      </div>
    </div>
  );
}

function TransitionView({ transition }: { transition: RoomTransition }) {
  return (
    <div className="room-transition" role="status" data-testid="room-transition">
      <strong>{transition.title}</strong>
      {transition.note && <p className="room-meta">{transition.note}</p>}
      {transition.steps.length > 0 && (
        <ol>
          {transition.steps.map((step) => (
            <li key={step} className={transition.done ? "done" : undefined}>
              {step}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

/** The lobby: the introduction, the transport tiles, and on the nearby tile its rooms. */
function RoomLobby({ model, state, lobby }: { model: RoomModel; state: RoomState; lobby: LanCollabPeer[] }) {
  const [intro, setIntro] = useState(() => !onboardingDismissed(localStorage));
  return (
    <>
      {intro && (
        <div className="room-intro" role="note">
          <p>
            Each member of a room picks a role, and that role’s agent works on the member’s own computer. Nothing a
            teammate asks for runs here until you confirm it.
          </p>
          <button
            type="button"
            onClick={() => {
              dismissOnboarding(localStorage);
              setIntro(false);
            }}
          >
            Got it
          </button>
        </div>
      )}
      <TransportTiles model={model} transport={state.transport} />
      {state.transport === "cloud" ? (
        <p className="room-cloud-note" role="note">
          Cloud rooms need the Tovrane cloud service, which this version does not reach. To work with teammates on the
          same Wi-Fi, choose Nearby WLAN.
        </p>
      ) : (
        <NearbyLobby model={model} state={state} lobby={lobby} />
      )}
    </>
  );
}

/** The transport tiles; the panel opens on the cloud tile and the choice is not stored. */
function TransportTiles({ model, transport }: { model: RoomModel; transport: RoomState["transport"] }) {
  const tile = (value: RoomState["transport"], icon: ReactNode, name: string, note: string) => (
    <button
      type="button"
      className={`room-tile${transport === value ? " selected" : ""}`}
      aria-pressed={transport === value}
      onClick={() => model.setTransport(value)}
    >
      {icon}
      <strong>{name}</strong>
      <span className="room-meta">{note}</span>
    </button>
  );
  return (
    <div className="room-transport" role="group" aria-label="Transport">
      {tile("wlan", <Wifi size={16} aria-hidden />, "Nearby WLAN", "Same Wi-Fi, peer to peer. No account needed.")}
      {tile("cloud", <Cloud size={16} aria-hidden />, "Cloud", "Rooms over the internet. Needs the cloud service.")}
    </div>
  );
}

/** The nearby lobby: creating a room, the rooms found nearby, and the name and role this member enters with. */
function NearbyLobby({ model, state, lobby }: { model: RoomModel; state: RoomState; lobby: LanCollabPeer[] }) {
  const tab = state.lobbyTab;
  const setTab = model.setLobbyTab;
  const [roomName, setRoomName] = useState("");
  const [leadRole, setLeadRole] = useState<Role>("FRONTEND");
  const nameProblem = memberNameProblem(state.name);
  return (
    <>
      <div className="room-tabs" role="tablist" aria-label="Lobby">
        <button type="button" role="tab" aria-selected={tab === "create"} onClick={() => setTab("create")}>
          Create a room
        </button>
        <button type="button" role="tab" aria-selected={tab === "join"} onClick={() => setTab("join")}>
          Join nearby{lobby.length > 0 ? ` (${lobby.length})` : ""}
        </button>
      </div>
      {tab === "create" ? (
        <form
          className="room-form"
          role="tabpanel"
          aria-label="Create a room"
          onSubmit={(event) => {
            event.preventDefault();
            void model.create(roomName, leadRole);
          }}
        >
          <label>
            Room name
            <input value={roomName} onChange={(event) => setRoomName(event.target.value)} />
          </label>
          <label>
            Lead role
            <select value={leadRole} onChange={(event) => setLeadRole(event.target.value as Role)}>
              {ROLES.map((role) => (
                <option key={role} value={role}>
                  {roleLabel(role)}
                </option>
              ))}
            </select>
          </label>
          <p className="room-meta">You lead the room, as {roleLabel(leadRole)}.</p>
          <button type="submit" className="primary" disabled={state.busy}>
            Create room
          </button>
        </form>
      ) : (
        <div role="tabpanel" aria-label="Join nearby">
          {lobby.length === 0 ? (
            <div className="room-looking">
              <strong>Looking for nearby rooms…</strong>
              <p className="room-meta">Keep this open while a teammate on the same Wi-Fi creates a WLAN room.</p>
            </div>
          ) : (
            <ul className="room-list" aria-label="Rooms nearby">
              {lobby.map((peer) => (
                <li key={peer.deviceId} className="room-lobby-entry">
                  <strong>{peerText(peer.roomName || peer.deviceName, 40)}</strong>
                  {state.trusted.includes(peer.deviceId) && <span className="share-chip">Trusted</span>}
                  <div className="room-meta">
                    {peerText(peer.deviceName)} · Lead {roleLabel(peerText(peer.leadRole || "FULLSTACK", 24))} ·{" "}
                    {peer.branchName ? peerText(peer.branchName, 120) : "branch unknown"}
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
        </div>
      )}
      <fieldset className="room-joining-as">
        <legend>Joining as</legend>
        <label>
          Your name in the room
          <input
            value={state.name}
            maxLength={40}
            aria-describedby="room-name-rule"
            onChange={(event) => model.setName(event.target.value)}
          />
        </label>
        <p id="room-name-rule" className={`room-meta${state.name !== "" && nameProblem ? " room-rule-broken" : ""}`}>
          {state.name !== "" && nameProblem
            ? nameProblem
            : "Required. No one else in the room can use it, and a room keeps the name you first joined it with."}
        </p>
      </fieldset>
    </>
  );
}

/** Keeps the window's room open from the start, whether the panel is shown or not; draws nothing. */
export function RoomKeeper() {
  useEffect(() => void windowRoom(), []);
  return null;
}

/** The window's room, told each time its panel is shown. */
function useShownRoom() {
  const model = windowRoom();
  useEffect(() => {
    model.shown();
  }, [model]);
  return model;
}

export function RoomPanel() {
  const model = useShownRoom();
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const room = state.status?.room ?? null;
  const lobby = lobbyRooms(state);
  const waiting = waitingMembers(state);
  const members = roomMembers(state);

  const lead = room ? peerText(room.hostDeviceName || "Lead") : "Lead";
  const canEditRules =
    room !== null && isLead({ senderId: state.status?.deviceId ?? "", senderRole: state.role }, room);
  const cards = room ? model.waiting() : [];

  // The box, the reply and the attachments are cleared once the message went; a refused one keeps them.
  const send = () => void model.send();
  const draft = state.draft;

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
      <p className="room-meta">{ROLE_DESCRIPTIONS[state.role]}</p>
      {state.notice && (
        <p className={`room-notice ${state.notice.tone}`} role={state.notice.tone === "error" ? "alert" : "status"}>
          {state.notice.text}
        </p>
      )}

      {state.transition && <TransitionView transition={state.transition} />}

      {!room ? (
        <RoomLobby model={model} state={state} lobby={lobby} />
      ) : (
        <>
          <div className="room-meta">
            Hosted by {peerText(room.hostDeviceName)} · lead {roleLabel(peerText(room.leadRole, 24))}
            <RoomMuteToggle roomKey={`wlan:${room.id}`} />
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
              const role = memberRole(state, peer.deviceId);
              return (
                <li key={peer.deviceId}>
                  {peerText(peer.deviceName)}
                  {peer.deviceId === room.hostDeviceId ? " (host)" : ""}
                  {role ? ` · ${roleLabel(peerText(role, 24))}` : ""}
                </li>
              );
            })}
          </ul>
          <RoomGitSection
            key={room.id}
            roomBranch={room.branchName}
            roleBranches={roleBranchesOf(state.rules)}
            keepLocal={state.rules.agentGit === "local"}
            team={<RoomTeamRows state={state} />}
          />
          <RoomRulesView
            key={state.rules.updatedAtMs}
            rules={state.rules}
            lead={lead}
            canEdit={canEditRules}
            busy={state.busy}
            onSave={(rules) => void model.saveRules(rules)}
            roomRemote={room.remoteUrl}
            roomBranch={room.branchName}
          />
          <RoomContextCard
            agent={agentName(state.role)}
            context={state.context}
            running={state.running !== null}
            waitingToFold={model.waitingToFold()}
            onPercent={model.setCompactPercent}
            onCompact={model.compactNow}
          />
          <RoomNotifySwitches />
          {state.rulesChange && (
            <div className="room-notice info" role="status" data-testid="room-rules-change">
              <strong>{peerText(state.rulesChange.by)} changed the room rules</strong>
              <ul>
                {(state.rulesChange.changes.length > 0
                  ? state.rulesChange.changes
                  : ["Nothing that agents follow."]
                ).map((line, index) => (
                  <li key={index}>{peerText(line, 400)}</li>
                ))}
              </ul>
              <button type="button" onClick={model.dismissRulesChange}>
                OK
              </button>
            </div>
          )}
          <div className="room-messages" aria-label="Messages" role="log">
            {listedMessages(state).map(({ message, withdrawn }) =>
              withdrawn ? (
                <WithdrawnStub key={`${message.senderId}:${message.id}`} message={message} model={model} />
              ) : (
                <MessageView key={`${message.senderId}:${message.id}`} message={message}>
                  {readReply(message)?.laneRequest && canEditRules && !state.handled.includes(keyOf(message)) && (
                    <div className="room-actions">
                      <button type="button" onClick={() => void model.answerLaneRequest(message, false)}>
                        Decline
                      </button>
                      <button
                        type="button"
                        className="primary"
                        onClick={() => void model.answerLaneRequest(message, true)}
                      >
                        Approve
                      </button>
                    </div>
                  )}
                  <MessageActions message={message} model={model} state={state} />
                </MessageView>
              ),
            )}
          </div>
          {state.running && (
            <div className="room-running" role="status">
              @{state.running.agent} is working
              {state.running.steps.length > 0 ? ` · ${state.running.steps.at(-1)}` : "…"}
              <button type="button" onClick={() => void model.stopTask()}>
                <Square size={12} aria-hidden /> Stop
              </button>
            </div>
          )}
          {cards.map((card) => (
            <TaskConfirmCard
              key={card.resume?.controlId ?? card.message.id}
              card={card}
              model={model}
              blocked={state.running !== null}
              next={!card.resume && card.message.createdAtMs < state.stoppedAtMs}
            />
          ))}
          <div className="room-compose">
            <SendAsControls model={model} state={state} />
            {state.replyTo && (
              <div className="room-replying" role="group" aria-label="Replying to">
                <span className="room-meta">
                  Replying to {peerText(state.replyTo.senderLabel)}: {peerText(state.replyTo.excerpt, 140)}
                </span>
                <button type="button" className="icon-button" aria-label="Drop the reply" onClick={model.dropReply}>
                  <X size={12} aria-hidden />
                </button>
              </div>
            )}
            <textarea
              aria-label="Message"
              placeholder={
                state.sendAs === "task" ? "Ask an agent, e.g. @backend-agent add a health check" : "Write to the room"
              }
              value={draft}
              onChange={(event) => model.setDraft(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !event.shiftKey) {
                  event.preventDefault();
                  send();
                }
              }}
            />
            {state.attachments.length > 0 && (
              <ul className="room-attached" aria-label="Attached files">
                {state.attachments.map((attachment) => (
                  <li key={attachment.id} className="share-chip">
                    {attachment.name} · {shareSize(attachment.size)}
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={`Remove ${attachment.name}`}
                      onClick={() => model.removeAttachment(attachment.id)}
                    >
                      <X size={12} aria-hidden />
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <div className="room-actions">
              <button type="button" onClick={() => void model.leave()} disabled={state.busy}>
                <LogOut size={14} aria-hidden /> Leave
              </button>
              <label className="room-attach">
                <Paperclip size={14} aria-hidden /> Attach
                <input
                  type="file"
                  multiple
                  aria-label="Attach files"
                  onChange={(event) => {
                    const files = Array.from(event.target.files ?? [], pickedFile);
                    event.target.value = "";
                    void model.attach(files);
                  }}
                />
              </label>
              <RoomModelButton model={model} chosen={state.model} />
              <button
                type="button"
                className="primary"
                onClick={send}
                disabled={draft.trim() === "" && state.attachments.length === 0}
              >
                <Send size={14} aria-hidden /> Send
              </button>
            </div>
          </div>
        </>
      )}
    </section>
  );
}
