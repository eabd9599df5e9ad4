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
import { agentName, buildHumanBody, roleLabel, type Role } from "./roomBodies";
import { readIdentityRole, writeIdentityRole } from "./roomIdentity";
import { roomAgent, type RoomAgentChannel } from "./roomAgent";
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
import { ownName } from "./shareText";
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
  busy: boolean;
  notice: RoomNotice | null;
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
  /** The latest Git presence of each device in the room, this one's included. */
  presences: Record<string, Presence>;
}

export interface RoomDoors {
  status: typeof lanCollabStatus;
  start: typeof lanCollabStart;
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
  projectRoot: () => string;
  /** Git in the project's checkout for the task branch steps; null or absent without one. */
  git?: () => RoomGitRunner | null;
  /** Told after room Git steps that may have rewritten files of the project's checkout. */
  gitChanged?: () => void;
  /** Where the room's Git steps keep their latest push failure; the room's own by default. */
  pushProblem?: PushProblem;
  storage: Storage;
  notify?: (notice: NotificationPost) => void;
}

export interface RoomRepository {
  projectName: string | null;
  remoteUrl: string | null;
  branchName: string | null;
}

/** The window's project as a room shares it; null without a project. */
async function projectRepository(): Promise<RoomRepository | null> {
  const folder = getWindowProject().path;
  if (!folder) return null;
  const git = projectGitRunner(folder);
  const read = (args: string[]) =>
    git(args)
      .then((text) => text.trim() || null)
      .catch(() => null);
  const branchName = await read(["rev-parse", "--abbrev-ref", "HEAD"]);
  return {
    projectName:
      folder
        .replace(/[\\/]+$/, "")
        .split(/[\\/]/)
        .pop() || null,
    remoteUrl: await read(["remote", "get-url", "origin"]),
    branchName: branchName === "HEAD" ? null : branchName,
  };
}

export const shellRoomDoors = (): RoomDoors => ({
  status: lanCollabStatus,
  start: lanCollabStart,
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

/** One message per id, in time order. */
export function mergeMessages(known: LanCollabMessage[], added: LanCollabMessage[]): LanCollabMessage[] {
  const byId = new Map(known.map((message) => [message.id, message]));
  for (const message of added) byId.set(message.id, message);
  return [...byId.values()].sort((left, right) => left.createdAtMs - right.createdAtMs);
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

export function createRoomModel(doors: RoomDoors) {
  const store = createStore<RoomState>({
    status: null,
    messages: [],
    members: [],
    refused: [],
    role: readIdentityRole(doors.storage),
    busy: false,
    notice: null,
    sendAs: "message",
    target: null,
    rules: defaultRules(),
    rulesChange: null,
    handled: [],
    running: null,
    context: {},
    presences: {},
  });
  const get = store.getSnapshot;
  const set = (change: Partial<RoomState>) => store.set({ ...get(), ...change });
  const pushProblem = doors.pushProblem ?? roomPushProblem;
  const fail = (failure: unknown, tone: RoomNotice["tone"] = "error") =>
    set({ notice: { text: errorText(failure), tone } });

  const roomKey = () => `wlan:${get().status?.room?.id ?? ""}`;
  const ownId = () => get().status?.deviceId ?? "";
  const steering = createSteeringLog();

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
        let status = await doors.status();
        if (!status.enabled) status = await doors.start(doors.deviceName());
        set({ status });
        await reload();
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
    set({ busy: true, notice: null });
    try {
      await work();
    } catch (failure) {
      fail(failure);
    } finally {
      set({ busy: false });
    }
  }

  const create = (name: string) =>
    run(async () => {
      const problem = roomNameProblem(name);
      if (problem) {
        set({ notice: { text: problem, tone: "error" } });
        return;
      }
      const repository = (await doors.repository?.().catch(() => null)) ?? null;
      const status = await doors.start(
        doors.deviceName(),
        name.trim(),
        repository?.projectName ?? null,
        repository?.remoteUrl ?? null,
        repository?.branchName ?? null,
        get().role,
      );
      set({ status, refused: [] });
      await reload();
    });

  const join = (peer: LanCollabPeer) =>
    run(async () => {
      try {
        const status = await doors.join(peer, doors.deviceName());
        set({ status, refused: [] });
        await reload();
      } catch (failure) {
        // The peer list may have changed (a host that left is dropped).
        set({ status: await doors.status().catch(() => get().status) });
        throw failure;
      }
    });

  const send = (text: string) =>
    run(async () => {
      const trimmed = text.trim();
      if (trimmed === "") return;
      if (trimmed.length > 16000) {
        set({ notice: { text: "Room messages must be 16,000 characters or fewer.", tone: "error" } });
        return;
      }
      const state = get();
      const room = state.status?.room;
      let kind = "HUMAN";
      let body = buildHumanBody(trimmed);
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
      takeMessages(mergeMessages(get().messages, [message]), false);
      if (route) await afterTaskSent(route, message, trimmed);
    });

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

  /** Runs a task the local user confirmed on its card, within the room's rules. */
  async function confirm(card: TaskCard) {
    const state = get();
    const channel = doors.agent();
    const agent = agentName(state.role);
    if (state.running || checking) {
      set({
        notice: { text: `@${agent} is busy with another message. This one waits until it finishes.`, tone: "info" },
      });
      return;
    }
    if (!channel || !channel.isReady()) {
      set({
        notice: { text: "Open a project with the AI chat ready before running room tasks here.", tone: "warning" },
      });
      return;
    }
    const taskId = card.task.taskId || card.message.id;
    // The checkout must hold the role's repository and branch; the work goes on a task branch.
    const git = doors.git?.() ?? null;
    let taskGit: TaskGitSession | null = null;
    if (git) {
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
        return;
      }
      taskGit = ready.session;
    }
    markHandled(card.resume ? card.resume.controlId : card.message.id);
    const started = Date.now();
    set({
      running: { messageId: card.message.id, taskId, agent, steps: [], paths: [] },
      notice: { text: `${taskGit?.notice ? `${taskGit.notice} ` : ""}@${agent} picked up the task.`, tone: "info" },
    });
    const sent: LanCollabMessage[] = [];
    try {
      sent.push(await sendControl({ action: "START", messageId: card.message.id, taskId, createdAtMs: Date.now() }));
    } catch (failure) {
      fail(failure, "warning");
    }
    const rules = get().rules;
    const guard = createWriteGuard({ rules, role: state.role, lead: leadName(), projectRoot: doors.projectRoot() });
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
    const from = `${card.message.senderName || "A teammate"} (${roleLabel(card.message.senderRole)})`;
    const text = [`Room task for @${agent} from ${from}:`, card.task.message, ...sections].join("\n\n");
    const record = readContextRecord(roomKey(), doors.storage);
    const activities: { label: string; detail?: string }[] = [];
    let usage: RoomAgentUsage | null = null;
    let markdown = "";
    let outcome: { failed?: boolean; stopped?: boolean } = {};
    try {
      const answer = await channel.run(
        {
          taskId,
          text,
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
        },
        (step) => {
          if (step.usage) usage = step.usage;
          if (step.type !== "tool-call" || !step.tool) return;
          activities.push({ label: step.tool, detail: step.content.slice(0, 160) });
          const running = get().running;
          if (running) set({ running: { ...running, steps: [...running.steps, step.tool] } });
        },
      );
      markdown = replyText(answer);
    } catch (failure) {
      if (isFinishingAnotherTurn(failure)) {
        // Nothing ran: the empty task branch goes and the checkout returns to the room branch.
        await taskGit?.finish({ unfinished: false, reply: "", asker: "", request: "", agentPaths: [] });
        release([card.resume ? card.resume.controlId : card.message.id]);
        set({ running: null, notice: { text: finishingText(agent), tone: "info" } });
        takeMessages(mergeMessages(get().messages, sent), false);
        return;
      }
      const textOf = errorText(failure);
      if (textOf === "Collaborator task stopped.") {
        markdown = stoppedText(activities.length > 0);
        outcome = { stopped: true };
      } else {
        markdown = failedText(textOf);
        outcome = { failed: true };
      }
    }
    if (taskGit) {
      const saved = await taskGit.finish({
        unfinished: Boolean(outcome.failed || outcome.stopped),
        reply: markdown,
        asker: taskAsker(card.task),
        request: card.task.message,
        agentPaths: get().running?.paths ?? [],
      });
      activities.unshift({ label: GIT_LOG_LABEL, detail: taskGit.startLine });
      if (saved.line) activities.push({ label: GIT_LOG_LABEL, detail: saved.line });
      // Committed work is no longer the agent's proposal: its reviews close as kept.
      if (saved.committed.length > 0)
        await channel.keepChanges?.(saved.committed).catch((failure) => fail(failure, "warning"));
    }
    const laneRequest = guard.laneRequest();
    const reply = {
      taskId,
      agentName: agent,
      agentRole: state.role,
      markdown,
      hop: 0,
      chainId: taskId,
      leadRole: state.status?.room?.leadRole ?? "",
      ...(laneRequest ? { laneRequest } : {}),
      modelId: "",
      modelLabel: "",
      activities,
      elapsedMs: Date.now() - started,
      createdAtMs: Date.now(),
      ...outcome,
    };
    set({ running: null });
    recordUsage(usage);
    release(steering.finish(channel.takeUnreadSteering?.().length ?? 0));
    try {
      sent.push(await doors.send(state.role, "AGENT", JSON.stringify(reply)));
      set({
        notice: outcome.stopped
          ? { text: `@${agent} was stopped. Use Continue on its reply to pick it up again.`, tone: "info" }
          : { text: `@${agent} responded in the room.`, tone: outcome.failed ? "warning" : "info" },
      });
    } catch (failure) {
      fail(failure);
    }
    takeMessages(mergeMessages(get().messages, sent), false);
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
    });

  const leave = () =>
    run(async () => {
      const status = await doors.leave();
      set({
        status,
        messages: [],
        members: [],
        refused: [],
        notice: { text: "Nearby rooms are still listed in the lobby.", tone: "info" },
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
    },
    setSendAs: (sendAs: RoomState["sendAs"]) => set({ sendAs }),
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
