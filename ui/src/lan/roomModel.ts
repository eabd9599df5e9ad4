// The nearby room panel's state: the lobby of rooms announced nearby, the
// room this device is in, its admitted members and those waiting to be
// admitted, and the message log that the service's events keep current.

import type { LanCollabMessage, LanCollabPeer, LanCollabStatus } from "../invoke/generated/contract";
import {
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
import { errorText } from "../base/errorText";
import { createStore } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";
import { getWindowProject } from "../frame/project";
import { GitService } from "../git";
import { agentName, type Attachment, buildHumanBody, readMessage, roleLabel, type Role } from "./roomBodies";
import {
  agentImage,
  attachmentsForAgent,
  fitAttachments,
  type ImageEncoder,
  type PickedFile,
  prepareAttachments,
} from "./roomAttachments";
import { encodeImage, imageLongestSide } from "./roomImages";
import {
  addTrusted,
  memberNameProblem,
  normaliseMemberName,
  readAgentPrefs,
  readIdentityName,
  readIdentityRole,
  readRoomNames,
  readTrusted,
  recordRoomName,
  sameMemberName,
  storedAgentMode,
  writeAgentPrefs,
  writeIdentityName,
  writeIdentityRole,
} from "./roomIdentity";
import {
  AGENT_STOPPED_CODE,
  agentFailureCode,
  roomAgent,
  loadRoomAgent,
  type RoomAgentChannel,
  type RoomAgentImage,
  type RoomAttachmentContent,
  modelProblem,
} from "./roomAgent";
import {
  clampPercent,
  compact,
  readContextRecord,
  roomHistory,
  unfolded,
  writeContextRecord,
  type RoomAgentUsage,
  type RoomContextRecord,
} from "./roomContext";
import {
  createWriteGuard,
  normaliseLanePath,
  defaultRules,
  isLead,
  judgeRulesRecord,
  ONLY_LEAD_TEXT,
  reposSection,
  RULES_MESSAGE_ID,
  rulesSection,
  type RoomRules,
  withGrant,
} from "./roomRules";
import {
  buildControl,
  buildTask,
  failedText,
  newTaskId,
  readControl,
  readLedger,
  readReply,
  replyText,
  stoppedText,
  targetOf,
  type TaskCard,
  waitingTasks,
  writeLedger,
} from "./roomTasks";
import { DEVICE_NAME_KEY } from "./shareModel";
import { DEFAULT_DEVICE_NAME, ownName, peerText } from "./shareText";
import { projectGitRunner } from "./roomGitModel";
import {
  agentsInTurn,
  createSteeringLog,
  finishingText,
  isFinishingAnotherTurn,
  routeTask,
  sentText,
  type TaskRoute,
} from "./roomSteering";
import { roomPushProblem, type PushProblem, type RoomGitRunner } from "./roomGit";
import { followPresence, latestPresences, othersFilesFor, type Presence } from "./roomPresence";
import { loadNotificationPrefs, mentionNotice } from "./roomMentions";
import { postNotification, type NotificationPost } from "../frame/notifications";
import { createOnceSender, GIT_LOG_LABEL, startTaskGit, taskAsker, type TaskGitSession } from "./roomTaskRun";

export interface RoomNotice {
  text: string;
  tone: "info" | "warning" | "error";
}

export interface RunningTask {
  messageId: string;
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
  lobbyTab: "create" | "join";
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
  /** Messages and control records handled here (run, declined, seen). */
  handled: string[];
  running: RunningTask | null;
  /** When this member's last turn was stopped; tasks older than it are offered to run next. */
  stoppedAtMs: number;
  /** Files attached to the message being written. */
  attachments: Attachment[];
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
  repository?: () => Promise<RoomRepository | null>;
  agent: () => RoomAgentChannel | null;
  /** Settles once the page has lent the agent, if it can; a check of the model waits for it. */
  loadAgent?: () => Promise<void>;
  projectRoot: () => string;
  /** Git in the project's checkout for the task branch steps; null or absent without one. */
  git?: () => RoomGitRunner | null;
  /** Told after room Git steps that may have rewritten files of the project's checkout. */
  gitChanged?: () => void;
  /** Where the room's Git steps keep their latest push failure; the room's own by default. */
  pushProblem?: PushProblem;
  storage: Storage;
  notify?: (notice: NotificationPost) => void;
  /** Draws images smaller for a message or an agent; the page's canvas by default. */
  images?: { encode: ImageEncoder; longestSide: (dataUrl: string) => Promise<number> };
}

/** One confirmed task on its way through the steps of `confirm`. */
interface TaskJob {
  card: TaskCard;
  /** The room as it stood when the task was confirmed. */
  state: RoomState;
  channel: RoomAgentChannel;
  agent: string;
  taskId: string;
  taskGit: TaskGitSession | null;
  started: number;
  /** The room messages sent for the task so far. */
  sent: LanCollabMessage[];
}

/** What the agent's turn on a task gave. */
interface TaskTurn {
  markdown: string;
  outcome: { failed?: boolean; stopped?: boolean };
  activities: { label: string; detail?: string }[];
  usage: RoomAgentUsage | null;
}

export interface RoomRepository {
  projectName: string | null;
  remoteUrl: string | null;
  /** The checked-out branch; null on a detached head. */
  branchName: string | null;
  /** The branch's upstream ("origin/main"); null without one. */
  upstream: string | null;
}

/** The window's project as a room shares it; null without a project or outside a Git repository. */
async function projectRepository(): Promise<RoomRepository | null> {
  const folder = getWindowProject().path;
  if (!folder) return null;
  const git = new GitService(folder);
  const state = await git.checkIfRepository();
  if (!state.isRepo) return null;
  // A detached head reads "HEAD (abc1234)": no branch to share.
  const branchName = state.currentBranch && !state.currentBranch.startsWith("HEAD (") ? state.currentBranch : null;
  return {
    projectName:
      folder
        .replace(/[\\/]+$/, "")
        .split(/[\\/]/)
        .pop() || null,
    remoteUrl: state.remoteUrl ?? null,
    branchName,
    upstream: branchName ? await git.getUpstreamBranch() : null,
  };
}

/** Why this checkout cannot hold a room: no repository, or a branch without an upstream; null when it can. */
export function repositoryProblem(repository: RoomRepository | null): string | null {
  if (!repository) return "Open a Git repository before creating an agent room.";
  if (!repository.branchName || !repository.upstream) return "Set an upstream branch before creating an agent room.";
  return null;
}

export const shellRoomDoors = (): RoomDoors => ({
  status: lanCollabStatus,
  start: lanCollabStart,
  stop: lanCollabStop,
  join: lanCollabJoinRoom,
  leave: lanCollabLeaveRoom,
  messages: lanCollabMessages,
  members: lanCollabMembers,
  admit: lanCollabAdmitMember,
  send: lanCollabSendMessage,
  listen: {
    status: onLanCollabStatus,
    peer: onLanCollabPeerSeen,
    lost: onLanCollabPeerLost,
    message: onLanCollabMessageReceived,
    error: onLanCollabError,
  },
  deviceName: () => ownName(localStorage.getItem(DEVICE_NAME_KEY)),
  repository: projectRepository,
  agent: roomAgent,
  loadAgent: loadRoomAgent,
  projectRoot: () => getWindowProject().path ?? "",
  git: () => {
    const folder = getWindowProject().path;
    return folder ? projectGitRunner(folder) : null;
  },
  gitChanged: () => {
    const folder = getWindowProject().path;
    if (folder) dispatchWindowEvent("tovrane-git-worktree-changed", { cwd: folder });
  },
  storage: localStorage,
  notify: postNotification,
  images: { encode: encodeImage, longestSide: imageLongestSide },
});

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

/** A room name: 2 to 40 characters, not starting with "-". */
export function roomNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if ([...trimmed].length < 2 || [...trimmed].length > 40) return "Use 2 to 40 characters.";
  // eslint-disable-next-line no-control-regex
  if (trimmed.startsWith("-") || /[\u0000-\u001f\u007f]/.test(trimmed))
    return "Start with a letter or digit, and use no control characters.";
  return null;
}

/** The identity's name, else the name this device shares by when the user chose one. */
function firstName(doors: RoomDoors): string {
  const stored = readIdentityName(doors.storage);
  if (stored !== "" || typeof doors.deviceName !== "function") return stored;
  const device = doors.deviceName();
  return device === DEFAULT_DEVICE_NAME || memberNameProblem(device) !== null ? "" : device;
}

export function createRoomModel(doors: RoomDoors) {
  const store = createStore<RoomState>({
    status: null,
    messages: [],
    members: [],
    refused: [],
    role: readIdentityRole(doors.storage),
    name: firstName(doors),
    trusted: readTrusted(doors.storage),
    busy: false,
    notice: null,
    transition: null,
    lobbyTab: "create",
    // Plain messages unless the member chose tasks for agents before.
    sendAs: storedAgentMode(doors.storage) === "agent" ? "task" : "message",
    target: null,
    rules: defaultRules(),
    rulesChange: null,
    handled: [],
    running: null,
    stoppedAtMs: 0,
    context: {},
    presences: {},
    attachments: [],
  });
  const get = store.getSnapshot;
  const set = (change: Partial<RoomState>) => store.set({ ...get(), ...change });
  // The panel is open: the agent it checks before creating, joining or sending a task starts loading now.
  const agentLoaded = doors.loadAgent?.() ?? Promise.resolve();
  const loadedAgent = async () => {
    await agentLoaded;
    return doors.agent();
  };
  const pushProblem = doors.pushProblem ?? roomPushProblem;
  const fail = (failure: unknown, tone: RoomNotice["tone"] = "error") =>
    set({ notice: { text: errorText(failure), tone } });

  const roomKey = () => `wlan:${get().status?.room?.id ?? ""}`;
  const ownId = () => get().status?.deviceId ?? "";
  const steering = createSteeringLog();
  const announced = new Set<string>();
  let entryPending = false;

  /** Takes a new log: the rules in force follow it, and a change by the lead is shown. */
  function takeMessages(messages: LanCollabMessage[], announce: boolean) {
    const before = get().rules;
    const found = rulesInForce(messages, get().status?.room ?? null, doors.projectRoot());
    const change: Partial<RoomState> = { messages, rules: found.rules };
    change.presences = latestPresences(messages, get().presences);
    if (
      announce &&
      found.last &&
      found.rules.updatedAtMs !== before.updatedAtMs &&
      found.last.message.senderId !== ownId()
    )
      change.rulesChange = { by: found.last.message.senderName || "The lead", changes: found.last.changes };
    const newest = found.refused.at(-1);
    if (
      announce &&
      newest &&
      !get().messages.some((message) => message.id === newest.id && message.senderId === newest.senderId)
    )
      change.notice = {
        text: `Rules sent by ${newest.senderName || "a member"} were ignored: ${ONLY_LEAD_TEXT}`,
        tone: "warning",
      };
    set(change);
  }

  async function reload() {
    const [messages, members] = await Promise.all([doors.messages(), doors.members()]);
    set({
      members,
      handled: [...readLedger(roomKey(), doors.storage)],
      context: readContextRecord(roomKey(), doors.storage),
    });
    takeMessages(mergeMessages([], messages), false);
    messages.forEach(notifyMention);
  }

  function putPeer(peer: LanCollabPeer) {
    const status = get().status;
    if (!status) return;
    const peers = [peer, ...status.peers.filter((entry) => entry.deviceId !== peer.deviceId)];
    set({ status: { ...status, peers } });
  }

  function dropPeer(deviceId: string) {
    const status = get().status;
    if (status) set({ status: { ...status, peers: status.peers.filter((entry) => entry.deviceId !== deviceId) } });
  }

  const warnedSameName = new Set<string>();
  /** Warns once per room when another device in it uses this member's name. */
  function warnSameName(message: LanCollabMessage) {
    const room = get().status?.room;
    const mine = normaliseMemberName(get().status?.deviceName ?? "");
    if (!room || message.senderId === ownId() || message.kind === "AGENT_CONTROL" || mine === "") return;
    if (warnedSameName.has(room.id) || !sameMemberName(message.senderName, mine)) return;
    warnedSameName.add(room.id);
    set({
      notice: {
        text: `Another device in this room also uses “${mine}”. Agents tell you apart by role, but teammates may not. Agree on different names before your next room.`,
        tone: "warning",
      },
    });
  }

  let openedAtMs = Date.now();
  function notifyMention(message: LanCollabMessage) {
    const room = get().status?.room;
    if (!room || !doors.notify) return;
    const me = { deviceId: ownId(), name: get().status?.deviceName ?? "", role: get().role, roomId: room.id };
    const notice = mentionNotice(message, me, loadNotificationPrefs(), openedAtMs);
    if (notice) doors.notify(notice);
  }

  /** Starts discovery when it is off, reads the room and follows the events; answers the function that stops. */
  function open(): () => void {
    openedAtMs = Date.now();
    void (async () => {
      try {
        set({ status: await doors.status() });
        await reload();
        // Discovery runs only from a checkout a room could share: a branch with an upstream.
        if (
          !get().status?.enabled &&
          repositoryProblem((await doors.repository?.().catch(() => null)) ?? null) === null
        )
          set({ status: await doors.start(discoveryName()).catch(() => get().status) });
      } catch (failure) {
        fail(failure);
      }
    })();
    const pending = [
      doors.listen.status((status) => set({ status })),
      doors.listen.peer(putPeer),
      doors.listen.lost((deviceId) => dropPeer(String(deviceId))),
      doors.listen.message((message) => {
        if (message.roomId !== get().status?.room?.id) return;
        takeMessages(mergeMessages(get().messages, [message]), true);
        notifyMention(message);
        if (entryPending && message.senderId === get().status?.room?.hostDeviceId) {
          entryPending = false;
          void announceEntry();
        }
        warnSameName(message);
        const control = readControl(message);
        const running = get().running;
        // A stop from the task's sender or the lead ends the turn; stopping never widens anything.
        if (control?.action === "STOP" && running && control.taskId === running.taskId) {
          const asker = get().messages.find((entry) => entry.id === running.messageId)?.senderId;
          if (message.senderId === asker || message.senderId === get().status?.room?.hostDeviceId)
            doors.agent()?.stop();
        }
      }),
      doors.listen.error((text) => set({ notice: { text: String(text), tone: "warning" } })),
    ];
    const stopPresence = followPresence({
      view: () => ({
        ...get(),
        deviceId: ownId(),
        name: get().status?.deviceName ?? "",
        room: get().status?.room ?? null,
        pushProblem: pushProblem.current(),
      }),
      subscribe: (listener) => {
        const stopState = store.subscribe(listener);
        const stopProblem = pushProblem.subscribe(listener);
        return () => {
          stopState();
          stopProblem();
        };
      },
      git: () => doors.git?.() ?? null,
      send: (body) => doors.send(get().role, "AGENT_CONTROL", body),
      keep: (presence) => set({ presences: { ...get().presences, [presence.deviceId]: presence } }),
      forget: () => set({ presences: {} }),
    });
    return () => {
      stopPresence();
      pending.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => undefined));
    };
  }

  async function run(work: () => Promise<void>) {
    if (get().busy) return;
    set({ busy: true, notice: null, transition: null });
    try {
      await work();
    } catch (failure) {
      set({ transition: null });
      fail(failure);
    } finally {
      set({ busy: false });
    }
  }

  /** Tells the room who this member is, once per room, device and role. */
  async function announceEntry() {
    const state = get();
    const room = state.status?.room;
    const deviceId = ownId();
    if (!room || deviceId === "") return;
    const key = `${room.id}:${deviceId}:${state.role}`;
    if (announced.has(key)) return;
    // Control records (a presence sent while waiting to be admitted) tell no one who joined.
    const spoke = (message: LanCollabMessage) =>
      message.senderId === deviceId && message.senderRole === state.role && message.kind !== "AGENT_CONTROL";
    if (state.messages.some(spoke)) {
      announced.add(key);
      return;
    }
    announced.add(key);
    const lead = state.role === room.leadRole ? " (lead)" : "";
    const who = readRoomNames(doors.storage)[room.id] || state.name.trim() || state.status?.deviceName || "A teammate";
    try {
      const message = await doors.send(
        state.role,
        "SYSTEM",
        `${normaliseMemberName(who)} is here as ${roleLabel(state.role)}${lead}. Tag @${agentName(state.role)} for their agent.`,
      );
      takeMessages(mergeMessages(get().messages, [message]), false);
    } catch (failure) {
      announced.delete(key);
      fail(failure, "warning");
    }
  }

  /** Discovery goes by the member's name when it is a valid one, else by the device's. */
  const discoveryName = () => {
    const name = normaliseMemberName(get().name);
    return memberNameProblem(name) === null ? name : doors.deviceName();
  };

  /** A run keeps the name it started with: one under another name ends before the room is entered. */
  async function renameRun(member: string) {
    const status = get().status;
    if (!status?.enabled || status.room || status.deviceName === member || !doors.stop) return;
    set({ status: await doors.stop() });
  }

  const create = (roomName: string) =>
    run(async () => {
      const repository = (await doors.repository?.().catch(() => null)) ?? null;
      const name = roomName.trim() || (repository?.projectName ? `${repository.projectName} agent room` : "");
      const problem =
        repositoryProblem(repository) ??
        (modelProblem(await loadedAgent()) ? "Choose a model for your agent before creating the room." : null) ??
        roomNameProblem(name) ??
        memberNameProblem(get().name);
      if (problem) {
        set({ notice: { text: problem, tone: "error" } });
        return;
      }
      const member = normaliseMemberName(get().name);
      writeIdentityName(doors.storage, member);
      const steps = ["Checking your repository", "Starting the room on this network", "Letting nearby devices find it"];
      set({ transition: { title: `Creating ${name}`, steps, done: false } });
      await renameRun(member);
      const status = await doors.start(
        member,
        name,
        repository?.projectName ?? null,
        repository?.remoteUrl ?? null,
        repository?.branchName ?? null,
        get().role,
      );
      if (status.room) recordRoomName(doors.storage, status.room.id, member);
      set({
        status,
        refused: [],
        name: member,
        transition: { title: "Your room is live", note: "Nearby Tovrane devices can join it now.", steps, done: true },
      });
      await reload();
      await announceEntry();
    });

  const join = (peer: LanCollabPeer) =>
    run(async () => {
      const roomId = peer.roomId ?? "";
      const roomText = peer.roomName ? peerText(peer.roomName, 40) : "that room";
      const recorded = readRoomNames(doors.storage)[roomId];
      const member = normaliseMemberName(recorded ?? get().name);
      const problem = memberNameProblem(member);
      if (problem) {
        set({ notice: { text: `${problem} Enter it under “Joining as” below.`, tone: "warning" } });
        return;
      }
      const clash =
        recorded === undefined &&
        (get().status?.peers ?? []).some(
          (other) => other.roomId === roomId && roomId !== "" && sameMemberName(other.deviceName, member),
        );
      if (clash) {
        set({
          notice: {
            text: `Someone in ${roomText} already uses “${member}”. Choose another name under “Joining as”.`,
            tone: "warning",
          },
        });
        return;
      }
      const noModel = modelProblem(await loadedAgent());
      if (noModel) {
        set({ notice: { text: noModel, tone: "warning" } });
        return;
      }
      writeIdentityName(doors.storage, recorded === undefined ? member : get().name);
      const host = peerText(peer.deviceName);
      const steps = [`Reaching ${host}`, "Joining the room", "Syncing the conversation"];
      set({
        transition: { title: `Joining ${roomText}`, note: `Hosted by ${host} on this network.`, steps, done: false },
      });
      try {
        await renameRun(member);
        const status = await doors.join(peer, member);
        recordRoomName(doors.storage, status.room?.id ?? roomId, member);
        addTrusted(doors.storage, peer.deviceId);
        set({
          status,
          refused: [],
          trusted: readTrusted(doors.storage),
          transition: { title: `You’re in ${roomText}`, steps, done: true },
        });
        // Messages reach the room once the host admits this device; the first one from the host shows that.
        entryPending = true;
        await reload();
      } catch (failure) {
        // The peer list may have changed (a host that left is dropped).
        set({ status: await doors.status().catch(() => get().status), transition: null });
        throw failure;
      }
    });

  const images = () =>
    doors.images ?? {
      encode: async () => null,
      longestSide: async () => Infinity,
    };

  /** Prepares picked files as attachments of the message being written. */
  async function attach(files: readonly PickedFile[]) {
    const prepared = await prepareAttachments(files, get().attachments.length, images().encode);
    set({ attachments: [...get().attachments, ...prepared.attachments] });
    if (prepared.notice)
      doors.notify?.({ kind: "warning", title: "Room attachment", body: prepared.notice, nativePolicy: "never" });
  }

  /** Sends the box's text; answers whether it went (the box keeps the text otherwise). */
  const send = async (text: string): Promise<boolean> => {
    let sent = false;
    await run(async () => {
      const trimmed = text.trim();
      if (trimmed === "" && get().attachments.length === 0) return;
      if (trimmed.length > 16000) {
        set({ notice: { text: "Room messages must be 16,000 characters or fewer.", tone: "error" } });
        return;
      }
      const state = get();
      const room = state.status?.room;
      const noModel = state.sendAs === "task" && room ? modelProblem(await loadedAgent()) : null;
      if (noModel) {
        set({ notice: { text: noModel, tone: "warning" } });
        return;
      }
      const attachments = await fitAttachments(state.attachments, images().encode);
      let kind = "HUMAN";
      let body = buildHumanBody(trimmed, null, attachments);
      let route: TaskRoute | null = null;
      if (state.sendAs === "task" && room) {
        const picked = targetOf(trimmed, state.target ?? (room.leadRole as Role));
        const nowMs = Date.now();
        const live = new Set(roomMembers(state).map((peer) => peer.deviceId));
        route = routeTask({
          targetRole: picked.role,
          ownRole: state.role,
          running: state.running,
          agentsInTurn: agentsInTurn(state.messages, ownId(), live),
        });
        kind = "AGENT_TASK";
        body = buildTask({
          taskId: newTaskId(nowMs),
          message: trimmed,
          attachments,
          targetRole: picked.role,
          senderRole: state.role,
          senderName: state.status?.deviceName ?? "",
          leadRole: room.leadRole,
          modelId: "",
          modelLabel: "",
          branchName: room.branchName ?? "",
          remoteUrl: room.remoteUrl ?? "",
          routedBy: picked.explicit || state.target ? "mention" : "auto",
          ...(route.kind === "steer" ? { steerOf: route.taskId } : {}),
          createdAtMs: nowMs,
        });
      }
      const message = await doors.send(state.role, kind, body);
      sent = true;
      set({ attachments: [] });
      takeMessages(mergeMessages(get().messages, [message]), false);
      if (route) await afterTaskSent(route, message, trimmed);
    });
    return sent;
  };

  /** Feeds the member's own task into its running turn, when it is one; then says where the task went. */
  async function afterTaskSent(route: TaskRoute, message: LanCollabMessage, text: string) {
    const running = get().running;
    const steered =
      route.kind === "steer" && running?.taskId === route.taskId && (doors.agent()?.steer?.(text) ?? false);
    if (steered) {
      markHandled(message.id);
      steering.add(message.id);
    }
    const notice = sentText(route, steered);
    if (notice) set({ notice: { text: notice, tone: "info" } });
    if (!steered) return;
    const control = await sendControl({
      action: "STEERED",
      messageId: message.id,
      taskId: route.taskId,
      createdAtMs: Date.now(),
    });
    takeMessages(mergeMessages(get().messages, [control]), false);
  }

  function markHandled(id: string) {
    const handled = new Set(get().handled);
    handled.add(id);
    writeLedger(roomKey(), handled, doors.storage);
    set({ handled: [...handled] });
  }

  /** Hands messages back to their cards, to run later. */
  function release(ids: string[]) {
    if (ids.length === 0) return;
    const handled = new Set(get().handled);
    for (const id of ids) handled.delete(id);
    writeLedger(roomKey(), handled, doors.storage);
    set({ handled: [...handled] });
  }

  /** Keeps the agent's last measured context use in the room's record. */
  function recordUsage(usage: RoomAgentUsage | null) {
    if (!usage) return;
    saveContext({ ...readContextRecord(roomKey(), doors.storage), usage: { ...usage, at: Date.now() } });
  }

  const sendControl = (record: Parameters<typeof buildControl>[0]) =>
    doors.send(get().role, "AGENT_CONTROL", buildControl(record));

  /** The tasks that wait for this member's word. */
  const waiting = (): TaskCard[] =>
    waitingTasks(get().messages, get().role, ownId(), new Set(get().handled), Date.now());

  const leadName = () => {
    const room = get().status?.room;
    return room?.hostDeviceName || "Lead";
  };

  /** The local user declined a task: nothing runs, and the room is told. */
  const decline = (card: TaskCard) =>
    run(async () => {
      markHandled(card.resume ? card.resume.controlId : card.message.id);
      const agent = agentName(get().role);
      const who = get().status?.deviceName || "Its owner";
      const message = await doors.send(
        get().role,
        "SYSTEM",
        `${who} declined ${card.resume ? "to run again" : "the task"} for @${agent}. Nothing ran.`,
      );
      takeMessages(mergeMessages(get().messages, [message]), false);
    });

  const sayOnce = createOnceSender(async (text) => {
    const message = await doors.send(get().role, "SYSTEM", text);
    takeMessages(mergeMessages(get().messages, [message]), false);
  });
  let checking = false;

  /** A task's images as the agent takes them. */
  async function agentImages(attached: Attachment[]): Promise<RoomAgentImage[]> {
    const found: RoomAgentImage[] = [];
    for (const attachment of attached) {
      const dataUrl = await agentImage(attachment, images().longestSide, images().encode);
      if (!dataUrl) continue;
      const mimeType = /^data:(image\/[a-z0-9.+-]+)[;,]/i.exec(dataUrl)?.[1]?.toLowerCase() ?? attachment.mimeType;
      found.push({ attachmentId: attachment.id, name: attachment.name, mimeType, size: attachment.size, dataUrl });
    }
    return found;
  }

  /** An attachment of the messages up to and including the task, by its id. */
  async function lookUpAttachment(taskMessageId: string, id: string): Promise<RoomAttachmentContent | null> {
    const messages = get().messages;
    const end = messages.findIndex((message) => message.id === taskMessageId);
    for (const message of end < 0 ? messages : messages.slice(0, end + 1)) {
      const attachment = readMessage(message).attachments.find((entry) => entry.id === id);
      if (!attachment) continue;
      if (attachment.kind === "document")
        return attachment.content === undefined
          ? null
          : { kind: "file", name: attachment.name, text: attachment.content };
      const dataUrl = await agentImage(attachment, images().longestSide, images().encode);
      return dataUrl ? { kind: "image", name: attachment.name, mimeType: attachment.mimeType, dataUrl } : null;
    }
    return null;
  }

  /** The agent's channel when it can take a task now; else says why not (in the room too) and answers null. */
  async function readyChannel(agent: string, taskId: string, owner: string): Promise<RoomAgentChannel | null> {
    if (get().running || checking) {
      set({
        notice: { text: `@${agent} is busy with another message. This one waits until it finishes.`, tone: "info" },
      });
      return null;
    }
    const channel = await loadedAgent();
    if (modelProblem(channel)) {
      set({
        notice: { text: `@${agent} is waiting: choose a model for your agent so it can start.`, tone: "warning" },
      });
      await sayOnce(taskId, `@${agent} is waiting: ${owner} hasn’t chosen a model for it yet.`);
      return null;
    }
    if (!channel || !channel.isReady()) {
      const text = `@${agent} received the task, but the local Pellaro runtime is not connected in this view yet.`;
      set({ notice: { text, tone: "warning" } });
      await sayOnce(taskId, text);
      return null;
    }
    return channel;
  }

  /**
   * Checkout: the checkout must hold the role's repository and branch; the work goes on a task
   * branch. Answers the Git session (null without Git), or false when the task cannot start.
   */
  async function checkoutTask(
    card: TaskCard,
    state: RoomState,
    taskId: string,
  ): Promise<TaskGitSession | null | false> {
    const git = doors.git?.() ?? null;
    if (!git) return null;
    checking = true;
    const ready = await startTaskGit(git, {
      rules: get().rules.updatedAtMs > 0 ? get().rules : null,
      role: state.role,
      owner: state.status?.deviceName || "its owner",
      room: state.status?.room ?? {},
      taskId,
      resume: card.resume?.mode === "continue",
      projectRoot: doors.projectRoot(),
      ...(doors.gitChanged ? { changed: doors.gitChanged } : {}),
      pushProblem,
    }).finally(() => (checking = false));
    if (ready.ready === false) {
      set({ notice: { text: ready.warning, tone: "warning" } });
      if (ready.system) await sayOnce(taskId, ready.system);
      return false;
    }
    return ready.session;
  }

  /** Prompt: the task's text for the agent with the room's rules, repositories and others' files, and its images. */
  async function taskPrompt(job: TaskJob, rules: RoomRules) {
    const { card, state, agent, taskGit } = job;
    const sections = [
      rulesSection(rules.updatedAtMs > 0 ? rules : null, state.role),
      reposSection(
        rules.updatedAtMs > 0 ? rules : null,
        state.role,
        state.status?.room ?? {},
        taskGit ? doors.projectRoot() : null,
      ),
    ].filter((part) => part !== "");
    const othersFiles = othersFilesFor(get().presences, ownId(), agent, Date.now());
    if (othersFiles !== "") sections.push(othersFiles);
    const from = `${peerText(card.message.senderName) || "A teammate"} (${roleLabel(peerText(card.message.senderRole, 24))})`;
    const attached = readMessage(card.message).attachments;
    const text = [
      `Room task for @${agent} from ${from}:`,
      card.task.message,
      attachmentsForAgent(attached),
      ...sections,
    ]
      .filter((part) => part !== "")
      .join("\n\n");
    return { text, images: await agentImages(attached) };
  }

  /**
   * Run: the agent's turn on the task, its writes held to the lane by `guard`. Answers null when
   * the agent was still finishing another turn and nothing ran.
   */
  async function runTurn(
    job: TaskJob,
    prompt: { text: string; images: RoomAgentImage[] },
    guard: ReturnType<typeof createWriteGuard>,
  ): Promise<TaskTurn | null> {
    const { card, state, agent, taskId } = job;
    const record = readContextRecord(roomKey(), doors.storage);
    const turn: TaskTurn = { markdown: "", outcome: {}, activities: [], usage: null };
    try {
      const answer = await job.channel.run(
        {
          taskId,
          text: prompt.text,
          history: roomHistory(agent, get().messages, card.message.id, record, {
            id: ownId(),
            name: state.status?.deviceName ?? "",
          }),
          writePathGuard: (_tool, path) => {
            const refusal = guard.check(path);
            const relative = refusal === null ? normaliseLanePath(path, doors.projectRoot()) : "";
            const running = get().running;
            if (relative !== "" && running && !running.paths.includes(relative))
              set({ running: { ...running, paths: [...running.paths, relative] } });
            return refusal;
          },
          compactionPercent: clampPercent(record.percent),
          images: prompt.images,
          resolveAttachment: (id) => lookUpAttachment(card.message.id, id),
        },
        (step) => {
          if (step.usage) turn.usage = step.usage;
          if (step.type !== "tool-call" || !step.tool) return;
          turn.activities.push({ label: step.tool, detail: step.content.slice(0, 160) });
          const running = get().running;
          if (running) set({ running: { ...running, steps: [...running.steps, step.tool] } });
        },
      );
      turn.markdown = replyText(answer);
    } catch (failure) {
      if (isFinishingAnotherTurn(failure)) return null;
      const textOf = errorText(failure);
      if (agentFailureCode(failure) === AGENT_STOPPED_CODE) {
        turn.markdown = stoppedText(turn.activities.length > 0);
        turn.outcome = { stopped: true };
      } else {
        turn.markdown = failedText(textOf);
        turn.outcome = { failed: true };
      }
    }
    return turn;
  }

  /** Nothing ran: the empty task branch goes, the checkout returns to the room branch and the task waits. */
  async function putBack(job: TaskJob) {
    await job.taskGit?.finish({ unfinished: false, reply: "", asker: "", request: "", agentPaths: [] });
    release([job.card.resume ? job.card.resume.controlId : job.card.message.id]);
    set({ running: null, notice: { text: finishingText(job.agent), tone: "info" } });
    takeMessages(mergeMessages(get().messages, job.sent), false);
  }

  /** Save: the agent's work committed on the task branch and merged as the rules say, noted in its activities. */
  async function saveWork(job: TaskJob, turn: TaskTurn) {
    const { taskGit, card } = job;
    if (!taskGit) return;
    const saved = await taskGit.finish({
      unfinished: Boolean(turn.outcome.failed || turn.outcome.stopped),
      reply: turn.markdown,
      asker: taskAsker(card.task),
      request: card.task.message,
      agentPaths: get().running?.paths ?? [],
    });
    turn.activities.unshift({ label: GIT_LOG_LABEL, detail: taskGit.startLine });
    if (saved.line) turn.activities.push({ label: GIT_LOG_LABEL, detail: saved.line });
    // Committed work is no longer the agent's proposal: its reviews close as kept.
    if (saved.committed.length > 0)
      await job.channel.keepChanges?.(saved.committed).catch((failure) => fail(failure, "warning"));
  }

  /** Reply: the agent's answer posted to the room, and the task's run closed on this device. */
  async function replyToRoom(job: TaskJob, turn: TaskTurn, guard: ReturnType<typeof createWriteGuard>) {
    const { state, agent, taskId } = job;
    const laneRequest = guard.laneRequest();
    const reply = {
      taskId,
      agentName: agent,
      agentRole: state.role,
      markdown: turn.markdown,
      hop: 0,
      chainId: taskId,
      leadRole: state.status?.room?.leadRole ?? "",
      ...(laneRequest ? { laneRequest } : {}),
      modelId: "",
      modelLabel: "",
      activities: turn.activities,
      elapsedMs: Date.now() - job.started,
      createdAtMs: Date.now(),
      ...turn.outcome,
    };
    set({ running: null, ...(turn.outcome.stopped ? { stoppedAtMs: Date.now() } : {}) });
    recordUsage(turn.usage);
    release(steering.finish(job.channel.takeUnreadSteering?.().length ?? 0));
    try {
      job.sent.push(await doors.send(state.role, "AGENT", JSON.stringify(reply)));
      set({
        notice: turn.outcome.stopped
          ? { text: `@${agent} was stopped. Use Continue on its reply to pick it up again.`, tone: "info" }
          : { text: `@${agent} responded in the room.`, tone: turn.outcome.failed ? "warning" : "info" },
      });
    } catch (failure) {
      fail(failure);
    }
    takeMessages(mergeMessages(get().messages, job.sent), false);
  }

  /** Runs a task the local user confirmed on its card, within the room's rules. */
  async function confirm(card: TaskCard) {
    const state = get();
    const agent = agentName(state.role);
    const taskId = card.task.taskId || card.message.id;
    const channel = await readyChannel(agent, taskId, state.status?.deviceName || "its owner");
    if (!channel) return;
    const taskGit = await checkoutTask(card, state, taskId);
    if (taskGit === false) return;
    markHandled(card.resume ? card.resume.controlId : card.message.id);
    const job: TaskJob = { card, state, channel, agent, taskId, taskGit, started: Date.now(), sent: [] };
    set({
      running: { messageId: card.message.id, taskId, agent, steps: [], paths: [] },
      notice: { text: `${taskGit?.notice ? `${taskGit.notice} ` : ""}@${agent} picked up the task.`, tone: "info" },
    });
    try {
      job.sent.push(
        await sendControl({ action: "START", messageId: card.message.id, taskId, createdAtMs: Date.now() }),
      );
    } catch (failure) {
      fail(failure, "warning");
    }
    const rules = get().rules;
    const guard = createWriteGuard({ rules, role: state.role, lead: leadName(), projectRoot: doors.projectRoot() });
    const prompt = await taskPrompt(job, rules);
    const turn = await runTurn(job, prompt, guard);
    if (!turn) {
      await putBack(job);
      return;
    }
    await saveWork(job, turn);
    await replyToRoom(job, turn, guard);
  }

  /** Saves the rules; only the room's lead may. */
  const saveRules = (rules: RoomRules) =>
    run(async () => {
      const room = get().status?.room;
      if (!room || !isLead({ senderId: ownId(), senderRole: get().role }, room)) {
        set({ notice: { text: ONLY_LEAD_TEXT, tone: "error" } });
        return;
      }
      const record = { ...rules, updatedBy: get().status?.deviceName || "Lead", updatedAtMs: Date.now() };
      const message = await sendControl({
        action: "RULES",
        messageId: RULES_MESSAGE_ID,
        rules: record,
        createdAtMs: Date.now(),
      });
      takeMessages(mergeMessages(get().messages, [message]), false);
      set({ notice: { text: "Room rules saved. Agents follow them from their next task.", tone: "info" } });
    });

  function saveContext(record: RoomContextRecord) {
    writeContextRecord(roomKey(), record, doors.storage);
    set({ context: record });
  }

  /** Folds the messages not yet folded into the digest the agent reads instead. */
  function compactNow() {
    const state = get();
    if (state.running) {
      set({ notice: { text: "Wait for the running turn to finish", tone: "info" } });
      return;
    }
    const folded = compact(state.messages, state.context, Date.now());
    if (!folded) {
      set({ notice: { text: "Nothing new to compact yet", tone: "info" } });
      return;
    }
    const count = folded.messageCount - (state.context.compaction?.messageCount ?? 0);
    saveContext({ ...state.context, compaction: folded });
    set({
      notice: {
        text: `Compacted ${count} message(s) for @${agentName(state.role)}. It reads a digest of them from now on.`,
        tone: "info",
      },
    });
  }

  /** The lead's answer to a reply's lane request: a grant and a go-ahead task, or a plain no. */
  const answerLaneRequest = (reply: LanCollabMessage, approve: boolean) =>
    run(async () => {
      const record = readReply(reply);
      const room = get().status?.room;
      if (!record?.laneRequest || !room) return;
      if (!isLead({ senderId: ownId(), senderRole: get().role }, room)) {
        set({ notice: { text: ONLY_LEAD_TEXT, tone: "error" } });
        return;
      }
      const name = get().status?.deviceName || "Lead";
      const agent = record.agentName;
      const sent: LanCollabMessage[] = [];
      if (approve) {
        const nowMs = Date.now();
        const rules = withGrant(get().rules, record.laneRequest.role, record.laneRequest.paths, name, nowMs);
        sent.push(await sendControl({ action: "RULES", messageId: RULES_MESSAGE_ID, rules, createdAtMs: nowMs }));
        sent.push(
          await doors.send(
            get().role,
            "AGENT_TASK",
            buildTask({
              taskId: newTaskId(nowMs),
              message: `@${agent} Approved. Go ahead with the changes to ${record.laneRequest.paths.join(", ")}.`,
              targetRole: record.agentRole,
              senderRole: get().role,
              senderName: name,
              leadRole: room.leadRole,
              modelId: "",
              modelLabel: "",
              branchName: room.branchName ?? "",
              remoteUrl: room.remoteUrl ?? "",
              routedBy: "reply",
              createdAtMs: nowMs,
            }),
          ),
        );
      } else {
        sent.push(
          await doors.send(
            get().role,
            "HUMAN",
            buildHumanBody(`@${agent} Not approved. Please keep to your lane and suggest who should take it.`, {
              messageId: reply.id,
              senderLabel: `@${agent}`,
              excerpt: record.markdown.slice(0, 280),
            }),
          ),
        );
      }
      markHandled(reply.id);
      takeMessages(mergeMessages(get().messages, sent), false);
    });

  /** Asks the owner of a failed or stopped reply to run it again; their device asks its user first. */
  const askResume = (reply: LanCollabMessage, taskId: string, mode: "continue" | "retry") =>
    run(async () => {
      const message = await sendControl({
        action: "RESUME",
        messageId: reply.id,
        taskId,
        mode,
        requestedBy: get().status?.deviceName ?? "",
        createdAtMs: Date.now(),
      });
      takeMessages(mergeMessages(get().messages, [message]), false);
      const agent = peerText(readReply(reply)?.agentName ?? "", 40);
      const sender = peerText(reply.senderName);
      const where = sender ? `${sender}'s device` : "its owner’s device";
      set({
        notice: {
          text: `Asked @${agent} to ${mode === "retry" ? "try again" : "continue"} on ${where}. Its reply updates in place.`,
          tone: "info",
        },
      });
    });

  const leave = () =>
    run(async () => {
      const status = await doors.leave();
      entryPending = false;
      set({
        lobbyTab: "join",
        name: firstName(doors),
        trusted: readTrusted(doors.storage),
        status,
        messages: [],
        members: [],
        refused: [],
        notice: null,
        transition: {
          title: "You left the room",
          note: "Nearby rooms are still listed in the lobby.",
          steps: [],
          done: true,
        },
      });
    });

  const admit = (deviceId: string, yes: boolean) =>
    run(async () => {
      const members = await doors.admit(deviceId, yes);
      set({ members, refused: yes ? get().refused.filter((id) => id !== deviceId) : [...get().refused, deviceId] });
    });

  return {
    getState: get,
    subscribe: store.subscribe,
    open,
    create,
    join,
    send,
    leave,
    admit,
    setRole: (role: Role) => {
      writeIdentityRole(doors.storage, role);
      set({ role });
      // A member who changes role in a room tells the room again, once admitted.
      if (get().status?.room && !entryPending) void announceEntry();
    },
    setName: (name: string) => {
      const cut = [...name].slice(0, 40).join("");
      writeIdentityName(doors.storage, cut);
      set({ name: cut });
    },
    attach,
    removeAttachment: (id: string) =>
      set({ attachments: get().attachments.filter((attachment) => attachment.id !== id) }),
    setLobbyTab: (lobbyTab: RoomState["lobbyTab"]) => set({ lobbyTab }),
    setSendAs: (sendAs: RoomState["sendAs"]) => {
      writeAgentPrefs(doors.storage, {
        ...readAgentPrefs(doors.storage),
        agentMode: sendAs === "task" ? "agent" : "human",
      });
      set({ sendAs });
    },
    setTarget: (target: Role | null) => set({ target }),
    dismissRulesChange: () => set({ rulesChange: null }),
    waiting,
    confirm: (card: TaskCard) => confirm(card),
    decline,
    stopTask: () => doors.agent()?.stop(),
    saveRules,
    askResume,
    answerLaneRequest,
    compactNow,
    setCompactPercent: (percent: number | undefined) => {
      const { percent: _old, ...rest } = get().context;
      const chosen = clampPercent(percent);
      saveContext(chosen === undefined ? rest : { ...rest, percent: chosen });
    },
    waitingToFold: () => unfolded(get().messages, get().context).length,
  };
}

export type RoomModel = ReturnType<typeof createRoomModel>;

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
