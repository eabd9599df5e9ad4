// The nearby room's state as the panel reads it, the doors the model
// reaches the service and the page through, and what follows from a state:
// the rules in force, the merged log and who is in the room.

import type { LanCollabMessage, LanCollabPeer, LanCollabStatus } from "../invoke/generated/contract";
import type {
  lanCollabAdmitMember,
  lanCollabJoinRoom,
  lanCollabLeaveRoom,
  lanCollabMembers,
  lanCollabMessages,
  lanCollabSendMessage,
  lanCollabStart,
  lanCollabStatus,
  lanCollabStop,
  onLanCollabError,
  onLanCollabMessageReceived,
  onLanCollabPeerLost,
  onLanCollabPeerSeen,
  onLanCollabStatus,
} from "../invoke";
import { type GitNotRunError, UnskippableSettingError } from "../frame/gitSettingsTrust";
import type { NotificationPost } from "../frame/notifications";
import { type Attachment, isShown, type ReplyReference, type Role } from "./roomBodies";
import type { ImageEncoder } from "./roomAttachments";
import type { RoomAgentChannel } from "./roomAgent";
import type { RoomContextRecord } from "./roomContext";
import { defaultRules, judgeRulesRecord, ONLY_LEAD_TEXT, type RoomRules } from "./roomRules";
import { readControl, withdrawnMessages } from "./roomTasks";
import type { PushProblem, RoomGitRunner } from "./roomGit";
import type { Presence } from "./roomPresence";
import type { ProjectCheckout } from "./roomCheckouts";

export interface RoomNotice {
  text: string;
  tone: "info" | "warning" | "error";
}

export interface RunningTask {
  messageId: string;
  /** Who sent the task message: with the id, the one message the turn runs. */
  senderId: string;
  taskId: string;
  agent: string;
  steps: string[];
  /** The paths the agent was allowed to change so far, relative to the project folder. */
  paths: string[];
}

/** Creating or joining, step by step, and what it came to. */
export interface RoomTransition {
  title: string;
  note?: string;
  steps: string[];
  done: boolean;
}

export interface RulesChange {
  by: string;
  changes: string[];
}

export interface RoomState {
  status: LanCollabStatus | null;
  messages: LanCollabMessage[];
  members: string[];
  refused: string[];
  role: Role;
  /** The name this member is seen by in rooms ("Joining as"). */
  name: string;
  /** Hosts this device has joined before. */
  trusted: string[];
  busy: boolean;
  notice: RoomNotice | null;
  transition: RoomTransition | null;
  /** The lobby's transport tile; cloud rooms need the cloud service, so only nearby ones are made here. */
  transport: "cloud" | "wlan";
  lobbyTab: "create" | "join";
  /** The model chosen for this member's agent in rooms; null runs it on the chat's. */
  model: string | null;
  /** Messages go to an agent as tasks, or to the people as messages. */
  sendAs: "task" | "message";
  /** The role a task goes to when the text tags none. */
  target: Role | null;
  /** The lead's rules in force. */
  rules: RoomRules;
  /** What the lead's latest rules changed, until the user dismisses it. */
  rulesChange: RulesChange | null;
  /** This room's context record: the chosen threshold and the digest. */
  context: RoomContextRecord;
  /** Messages and control records handled here (run, declined, seen), by key (sender and id). */
  handled: string[];
  running: RunningTask | null;
  /** When this member's last turn was stopped; tasks older than it are offered to run next. */
  stoppedAtMs: number;
  /** Files attached to the message being written. */
  attachments: Attachment[];
  /** The message being written; it outlives the panel being hidden. */
  draft: string;
  /** The message the one being written replies to. */
  replyTo: ReplyReference | null;
  /** The latest Git presence of each device in the room, this one's included. */
  presences: Record<string, Presence>;
}

export interface RoomDoors {
  status: typeof lanCollabStatus;
  start: typeof lanCollabStart;
  /** Ends the service's run, so the next one goes by another name. */
  stop?: typeof lanCollabStop;
  join: typeof lanCollabJoinRoom;
  leave: typeof lanCollabLeaveRoom;
  messages: typeof lanCollabMessages;
  members: typeof lanCollabMembers;
  admit: typeof lanCollabAdmitMember;
  send: typeof lanCollabSendMessage;
  listen: {
    status: typeof onLanCollabStatus;
    peer: typeof onLanCollabPeerSeen;
    lost: typeof onLanCollabPeerLost;
    message: typeof onLanCollabMessageReceived;
    error: typeof onLanCollabError;
  };
  deviceName: () => string;
  /** The open project's name, remote address and current branch, which a new room shares. */
  /**
   * The project's repository; null outside one. Fails where Git did not run (its settings unread,
   * or waiting for the folder's trust); `askAgain` shows the trust question again first.
   */
  repository?: (options?: { askAgain?: boolean }) => Promise<RoomRepository | null>;
  agent: () => RoomAgentChannel | null;
  /** Settles once the page has lent the agent, if it can; a check of the model waits for it. */
  loadAgent?: () => Promise<void>;
  projectRoot: () => string;
  /** Git in the project's checkout (or in `folder`, one of its checkouts) for the task branch steps; null or absent without one. */
  git?: (folder?: string) => RoomGitRunner | null;
  /** Told after room Git steps that may have rewritten files of the project's checkout (or of `folder`). */
  gitChanged?: (folder?: string) => void;
  /** The project's checkouts: the open folder and those up to two levels below it. */
  checkouts?: () => Promise<ProjectCheckout[]>;
  /** Where the room's Git steps keep their latest push failure; the room's own by default. */
  pushProblem?: PushProblem;
  storage: Storage;
  notify?: (notice: NotificationPost) => void;
  /** Draws images smaller for a message or an agent; the page's canvas by default. */
  images?: { encode: ImageEncoder; longestSide: (dataUrl: string) => Promise<number> };
}

export interface RoomRepository {
  projectName: string | null;
  remoteUrl: string | null;
  /** The checked-out branch; null on a detached head. */
  branchName: string | null;
  /** The branch's upstream ("origin/main"); null without one. */
  upstream: string | null;
}

/** Why Git did not answer for the room: it waits for the folder's trust, or could not read its settings. */
export function gitNotRunProblem(failure: GitNotRunError): string {
  return failure instanceof UnskippableSettingError
    ? `Git waits for this folder's trust. ${failure.reason} Choose Create room again to be asked.`
    : failure.message;
}

/** Why this checkout cannot hold a room: no repository, or a branch without an upstream; null when it can. */
export function repositoryProblem(repository: RoomRepository | null): string | null {
  if (!repository) return "Open a Git repository before creating an agent room.";
  if (!repository.branchName || !repository.upstream) return "Set an upstream branch before creating an agent room.";
  return null;
}

/**
 * The rules in force after a log: each rules record from the lead replaces
 * the rules before it; records from anyone else are refused. Answers the
 * refused records too, so the panel can say they were ignored.
 */
export function rulesInForce(
  messages: LanCollabMessage[],
  room: { hostDeviceId: string; leadRole: string } | null,
  root = "",
): { rules: RoomRules; refused: LanCollabMessage[]; last: { message: LanCollabMessage; changes: string[] } | null } {
  let rules = defaultRules();
  const refused: LanCollabMessage[] = [];
  let last: { message: LanCollabMessage; changes: string[] } | null = null;
  if (!room) return { rules, refused, last };
  for (const message of messages) {
    const control = readControl(message);
    if (control?.action !== "RULES") continue;
    const verdict = judgeRulesRecord(message, room, control.rules, rules, root);
    if (!verdict.accepted) {
      if ("reason" in verdict && verdict.reason === ONLY_LEAD_TEXT) refused.push(message);
      continue;
    }
    rules = verdict.rules;
    last = { message, changes: verdict.changes };
  }
  return { rules, refused, last };
}

/**
 * One message per sender and id, in time order. Ids are each sender's own,
 * as the back end's log keeps them: a member reusing another's id adds a
 * message, it never replaces the other's.
 */
export function mergeMessages(known: LanCollabMessage[], added: LanCollabMessage[]): LanCollabMessage[] {
  const key = (message: LanCollabMessage) => `${message.senderId}\u0000${message.id}`;
  const byKey = new Map(known.map((message) => [key(message), message]));
  for (const message of added) byKey.set(key(message), message);
  return [...byKey.values()].sort((left, right) => left.createdAtMs - right.createdAtMs);
}

/** The messages the room shows: no control records, nothing withdrawn. */
export function shownMessages(state: RoomState): LanCollabMessage[] {
  const withdrawn = withdrawnMessages(state.messages, state.status?.room?.hostDeviceId);
  return state.messages.filter((message) => isShown(message) && !withdrawn(message));
}

/** Rooms announced nearby that this device is not in. */
export function lobbyRooms(state: RoomState): LanCollabPeer[] {
  const current = state.status?.room?.id;
  return (state.status?.peers ?? []).filter((peer) => peer.roomId && peer.roomId !== current);
}

/** Devices announcing this device's room that are neither admitted nor refused. */
export function waitingMembers(state: RoomState): LanCollabPeer[] {
  const current = state.status?.room?.id;
  if (!current) return [];
  return (state.status?.peers ?? []).filter(
    (peer) =>
      peer.roomId === current && !state.members.includes(peer.deviceId) && !state.refused.includes(peer.deviceId),
  );
}

/** Admitted devices announcing this room. */
export function roomMembers(state: RoomState): LanCollabPeer[] {
  const current = state.status?.room?.id;
  return (state.status?.peers ?? []).filter((peer) => peer.roomId === current && state.members.includes(peer.deviceId));
}

/**
 * A member's role as the room knows it: the one its presence or its latest
 * message names, whichever is newer; null when it has said nothing yet.
 */
export function memberRole(state: RoomState, deviceId: string): string | null {
  const announced = state.presences[deviceId];
  const spoken = [...state.messages]
    .reverse()
    .find((message) => message.senderId === deviceId && message.kind !== "SYSTEM" && message.senderRole);
  if (announced?.role && (!spoken || announced.updatedAtMs >= spoken.createdAtMs)) return announced.role;
  return spoken?.senderRole || announced?.role || null;
}
