// Git presence in a room: each member's device tells the others, as a
// PRESENCE control record, which branch its checkout is on, how it stands
// against the room branch, and what its agent is editing. This module builds
// and cleans those records, keeps the latest per device, and runs the
// heartbeat that sends this device's own.
//
// Rules:
// - A record is sent at once, 2.5 s later, then every 90 s; one equal to the
//   last sent (apart from its time) waits 5 minutes before it goes again.
// - A received record counts only for the device that sent it, and a newer
//   record of a device replaces its older one.
// - Presences older than 6 minutes do not tell agents what others edit.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { agentName } from "./roomBodies";
import {
  isRoleTaskBranch,
  isRoomBranchName,
  standingRow,
  syncState,
  type RoomGitRunner,
  type StandingRow,
  type SyncState,
} from "./roomGit";
import { othersFilesSection, roleTarget, type PresenceWork, type RoomRules } from "./roomRules";
import { readControl } from "./roomTasks";
import { peerText } from "./shareText";

export const PRESENCE_MESSAGE_ID = "git-presence";
export const PRESENCE_SECOND_MS = 2_500;
export const PRESENCE_EVERY_MS = 90_000;
export const PRESENCE_SAME_MS = 5 * 60_000;
export const PRESENCE_FRESH_MS = 6 * 60_000;

export interface PresenceWorking {
  agent: string;
  taskId: string;
  taskBranch?: string;
  paths: string[];
  sinceMs: number;
}

export interface Presence {
  deviceId: string;
  name: string;
  role: string;
  email?: string;
  roomBranch: string;
  repo?: string;
  branch: string | null;
  ahead: number;
  behind: number;
  dirty: number;
  pushProblem?: string;
  working: PresenceWorking | null;
  updatedAtMs: number;
}

// ---------------------------------------------------------------- cleaning

const isText = (value: unknown): value is string => typeof value === "string";
const cut = (value: string, limit: number) => [...value].slice(0, limit).join("");
const textOr = (value: unknown, limit: number, fallback: string) =>
  isText(value) && value.trim() !== "" ? cut(value, limit) : fallback;
const optionalText = (value: unknown, limit: number) =>
  isText(value) && value.trim() !== "" ? cut(value, limit) : undefined;
const count = (value: unknown) => (typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : 0);
const time = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);
const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function cleanEmail(value: unknown): string | undefined {
  if (!isText(value)) return undefined;
  const email = value.trim().toLowerCase();
  return email.length <= 200 && ADDRESS.test(email) ? email : undefined;
}

function cleanWorking(value: unknown): PresenceWorking | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const fields = value as Record<string, unknown>;
  if (!isText(fields.agent) || fields.agent.trim() === "") return null;
  const taskBranch = optionalText(fields.taskBranch, 200);
  return {
    agent: cut(fields.agent, 80),
    taskId: textOr(fields.taskId, 200, ""),
    ...(taskBranch !== undefined ? { taskBranch } : {}),
    paths: (Array.isArray(fields.paths) ? fields.paths : [])
      .filter((path): path is string => isText(path) && path.trim() !== "")
      .slice(0, 40)
      .map((path) => cut(path, 300)),
    sinceMs: time(fields.sinceMs),
  };
}

/** A presence record as every reader cleans it; null without a text device id and room branch. */
export function readPresence(value: unknown): Presence | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const fields = value as Record<string, unknown>;
  if (!isText(fields.deviceId) || fields.deviceId === "" || !isText(fields.roomBranch) || fields.roomBranch === "")
    return null;
  const email = cleanEmail(fields.email);
  const repo = optionalText(fields.repo, 60);
  const pushProblem = optionalText(fields.pushProblem, 160);
  return {
    deviceId: cut(fields.deviceId, 200),
    name: textOr(fields.name, 120, "Teammate"),
    role: textOr(fields.role, 40, ""),
    ...(email !== undefined ? { email } : {}),
    roomBranch: cut(fields.roomBranch, 200),
    ...(repo !== undefined ? { repo } : {}),
    branch: isText(fields.branch) && fields.branch !== "" ? cut(fields.branch, 200) : null,
    ahead: count(fields.ahead),
    behind: count(fields.behind),
    dirty: count(fields.dirty),
    ...(pushProblem !== undefined ? { pushProblem } : {}),
    working: cleanWorking(fields.working),
    updatedAtMs: time(fields.updatedAtMs),
  };
}

/**
 * The presence a message carries. A device speaks only for itself: a record
 * naming another device than its sender is ignored.
 */
export function presenceOf(message: LanCollabMessage): Presence | null {
  const control = readControl(message);
  if (control?.action !== "PRESENCE") return null;
  const presence = readPresence((control as { presence?: unknown }).presence);
  return presence && presence.deviceId === message.senderId ? presence : null;
}

/** The latest presence per device: `known` with the newer records of `messages` taken in. */
export function latestPresences(
  messages: readonly LanCollabMessage[],
  known: Readonly<Record<string, Presence>> = {},
): Record<string, Presence> {
  let latest: Record<string, Presence> | null = null;
  for (const message of messages) {
    if (message.kind !== "AGENT_CONTROL") continue;
    const presence = presenceOf(message);
    if (!presence) continue;
    const held = (latest ?? known)[presence.deviceId];
    if (held && held.updatedAtMs > presence.updatedAtMs) continue;
    latest ??= { ...known };
    latest[presence.deviceId] = presence;
  }
  return latest ?? (known as Record<string, Presence>);
}

/** Equal apart from the time it was made. */
export function samePresence(left: Presence, right: Presence): boolean {
  const { updatedAtMs: _left, ...a } = left;
  const { updatedAtMs: _right, ...b } = right;
  return JSON.stringify(a) === JSON.stringify(b);
}

// ---------------------------------------------------------------- this device's own

export interface OwnPresenceInput {
  deviceId: string;
  name: string;
  role: string;
  email: string | null;
  roomBranch: string;
  repo: string | null;
  sync: SyncState;
  /** The task this device's agent runs, if any. */
  running: { agent: string; taskId: string } | null;
  /** The paths the running task's agent has changed so far. */
  paths: readonly string[];
  /** Why the room's Git steps last failed to push, until a push succeeds. */
  pushProblem?: string | null;
  sinceMs: number;
  nowMs: number;
}

/** This device's presence from its checkout and its running task, cleaned as readers will. */
export function buildPresence(input: OwnPresenceInput): Presence {
  const branch = input.sync.branch;
  const taskBranch =
    input.running && branch !== null && isRoleTaskBranch(branch, input.role) ? { taskBranch: branch } : {};
  const record = {
    deviceId: input.deviceId,
    name: input.name,
    role: input.role,
    ...(input.email ? { email: input.email } : {}),
    roomBranch: input.roomBranch,
    ...(input.repo ? { repo: input.repo } : {}),
    branch,
    ahead: input.sync.ahead,
    behind: input.sync.behind,
    dirty: input.sync.changed,
    ...(input.pushProblem ? { pushProblem: input.pushProblem } : {}),
    working: input.running
      ? {
          agent: input.running.agent,
          taskId: input.running.taskId,
          ...taskBranch,
          paths: [...input.paths],
          sinceMs: input.sinceMs,
        }
      : null,
    updatedAtMs: input.nowMs,
  };
  return readPresence(record) ?? (record as Presence);
}

/** The checkout's standing and the committer's address, as the presence tells them. */
export async function readCheckout(
  git: RoomGitRunner | null,
  roomBranch: string,
): Promise<{ sync: SyncState; email: string | null }> {
  if (!git) return { sync: { branch: null, ahead: 0, behind: 0, changed: 0 }, email: null };
  const sync = await syncState(git, roomBranch);
  const email = await git(["config", "user.email"])
    .then((text) => cleanEmail(text) ?? null)
    .catch(() => null);
  return { sync, email };
}

// ---------------------------------------------------------------- the heartbeat

export interface PresenceBeat {
  /** This device's presence now; null when it cannot be told. */
  build(): Promise<Presence | null>;
  send(presence: Presence): Promise<void>;
  /** Told every presence built, sent or not. */
  built?(presence: Presence): void;
}

export interface PresenceHeartbeat {
  stop(): void;
  /** Sends the presence now even when it did not change: a member who was not reachable before is now. */
  nudge(): void;
}

/**
 * Sends this device's presence at once, 2.5 s later and every 90 s until
 * stopped. A beat that is still reading the checkout makes the next one wait
 * its turn.
 */
export function startPresenceHeartbeat(beat: PresenceBeat): PresenceHeartbeat {
  let stopped = false;
  let busy = false;
  let forced = false;
  let last: { presence: Presence; atMs: number } | null = null;
  async function once(force = false) {
    forced ||= force;
    if (stopped || busy) return;
    busy = true;
    try {
      const presence = await beat.build();
      if (stopped || !presence) return;
      beat.built?.(presence);
      const now = Date.now();
      const repeat = last !== null && samePresence(last.presence, presence) && now - last.atMs < PRESENCE_SAME_MS;
      if (repeat && !forced) return;
      forced = false;
      await beat.send(presence);
      last = { presence, atMs: now };
    } catch {
      // The next beat tries again; a room without this device's presence only shows it as unknown.
    } finally {
      busy = false;
    }
  }
  void once();
  const second = setTimeout(() => void once(), PRESENCE_SECOND_MS);
  const every = setInterval(() => void once(), PRESENCE_EVERY_MS);
  return {
    stop() {
      stopped = true;
      clearTimeout(second);
      clearInterval(every);
    },
    nudge: () => void once(true),
  };
}

/** What the follower reads of the room panel's state. */
export interface PresenceView {
  deviceId: string;
  name: string;
  role: string;
  room: { id: string; remoteUrl?: string | null; branchName?: string | null } | null;
  rules: RoomRules;
  running: { agent: string; taskId: string; paths: readonly string[] } | null;
  members: readonly string[];
  presences: Readonly<Record<string, Presence>>;
  /** Why the room's Git steps last failed to push, until a push succeeds. */
  pushProblem?: string | null;
}

export interface PresenceDoors {
  view(): PresenceView;
  subscribe(listener: () => void): () => void;
  /** The git runner of the window's project, or null without one. */
  git(): RoomGitRunner | null;
  send(body: string): Promise<unknown>;
  /** Keeps this device's own presence as the panel shows it. */
  keep(presence: Presence): void;
  /** The room changed: the presences of the one before go. */
  forget(): void;
}

/** The body of a PRESENCE control record. */
export const presenceBody = (presence: Presence, nowMs: number) =>
  JSON.stringify({ action: "PRESENCE", messageId: PRESENCE_MESSAGE_ID, createdAtMs: nowMs, presence });

/**
 * Runs the heartbeat while a room with a known branch is open, restarting it
 * when the room or its branch changes; a newly admitted member or a device
 * heard from for the first time gets this device's presence at once.
 * Answers the function that stops it all.
 */
export function followPresence(doors: PresenceDoors): () => void {
  let key: string | null = null;
  let roomId: string | null = null;
  let heartbeat: PresenceHeartbeat | null = null;
  let members = new Set<string>();
  // Devices whose presence made since this heartbeat started has arrived:
  // the first one from a device means it can reach this one now.
  let heard = new Set<string>();
  let startedAtMs = 0;
  let since: { taskId: string; atMs: number } | null = null;
  let pushProblem = doors.view().pushProblem ?? null;
  let role = doors.view().role;
  let task = doors.view().running?.taskId ?? null;

  async function build(): Promise<Presence | null> {
    const view = doors.view();
    const target = view.room ? roleTarget(view.rules, view.role, view.room) : null;
    const roomBranch = presenceBranch(target?.roomBranch);
    if (!view.room || !roomBranch || view.deviceId === "") return null;
    const { sync, email } = await readCheckout(doors.git(), roomBranch);
    const running = doors.view().running;
    const nowMs = Date.now();
    if (running && since?.taskId !== running.taskId) since = { taskId: running.taskId, atMs: nowMs };
    return buildPresence({
      deviceId: view.deviceId,
      name: view.name,
      role: view.role,
      email,
      roomBranch,
      repo: target?.repo?.id ?? null,
      sync,
      running: running ? { agent: running.agent, taskId: running.taskId } : null,
      paths: running ? running.paths : [],
      pushProblem: view.pushProblem ?? null,
      sinceMs: since?.atMs ?? nowMs,
      nowMs,
    });
  }

  function follow() {
    if ((doors.view().room?.id ?? null) !== roomId) {
      roomId = doors.view().room?.id ?? null;
      doors.forget();
    }
    const view = doors.view();
    const target = view.room ? roleTarget(view.rules, view.role, view.room) : null;
    const branch = presenceBranch(target?.roomBranch);
    const next = view.room && branch && view.deviceId ? `${view.room.id}\n${branch}` : null;
    if (next !== key) {
      heartbeat?.stop();
      key = next;
      startedAtMs = Date.now();
      heartbeat = next
        ? startPresenceHeartbeat({
            build,
            send: async (presence) => void (await doors.send(presenceBody(presence, Date.now()))),
            built: doors.keep,
          })
        : null;
      members = new Set(view.members);
      heard = new Set();
      return;
    }
    const joined = view.members.some((id) => !members.has(id));
    members = new Set(view.members);
    let fresh = false;
    for (const presence of Object.values(view.presences)) {
      if (presence.deviceId === view.deviceId || presence.updatedAtMs < startedAtMs || heard.has(presence.deviceId))
        continue;
      heard.add(presence.deviceId);
      fresh = true;
    }
    // A change of role, a task starting or ending (its Git steps move the checkout), a push
    // that failed or one that mended the last failure is told at once.
    const problem = view.pushProblem ?? null;
    const running = view.running?.taskId ?? null;
    const toldChanged = problem !== pushProblem || view.role !== role || running !== task;
    pushProblem = problem;
    role = view.role;
    task = running;
    if (joined || fresh || toldChanged) heartbeat?.nudge();
  }

  const unsubscribe = doors.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    heartbeat?.stop();
    heartbeat = null;
  };
}

// ---------------------------------------------------------------- what others see

/** The room branch a presence is told against: a plain branch name, else none. */
export const presenceBranch = (branch: string | null | undefined) =>
  branch && isRoomBranchName(branch) ? branch : null;

/** Other members' agents at work, from their fresh presences, for the agent's prompt. */
export function othersAtWork(
  presences: Readonly<Record<string, Presence>>,
  ownDeviceId: string,
  nowMs: number,
): PresenceWork[] {
  const plainPath = (path: string) => peerText(path, 300);
  return Object.values(presences)
    .filter((presence) => presence.deviceId !== ownDeviceId && presence.working !== null)
    .filter((presence) => nowMs - presence.updatedAtMs < PRESENCE_FRESH_MS)
    .map((presence) => ({
      name: peerText(presence.name, 120),
      role: presence.role,
      agent: peerText(presence.working?.agent || agentName(presence.role), 80),
      paths: (presence.working?.paths ?? []).map(plainPath).filter((path) => path !== ""),
      updatedAtMs: presence.updatedAtMs,
    }));
}

export interface TeamMember {
  deviceId: string;
  name: string;
  role: string | null;
}

export interface TeamRow extends TeamMember {
  you: boolean;
  standing: StandingRow;
}

/**
 * "Team and branches": one row per member, this device first, then the
 * members the room lists and any other device that told its presence.
 */
export function teamRows(
  members: readonly TeamMember[],
  presences: Readonly<Record<string, Presence>>,
  ownDeviceId: string,
  nowMs: number,
): { rows: TeamRow[]; attention: number } {
  const listed = new Map<string, TeamMember>();
  for (const member of members) if (!listed.has(member.deviceId)) listed.set(member.deviceId, member);
  for (const presence of Object.values(presences))
    if (!listed.has(presence.deviceId))
      listed.set(presence.deviceId, { deviceId: presence.deviceId, name: presence.name, role: null });
  const rows = [...listed.values()].map((member) => {
    const presence = presences[member.deviceId] ?? null;
    const you = member.deviceId === ownDeviceId;
    return {
      deviceId: member.deviceId,
      name: you ? member.name : presence?.name || member.name,
      // This device's own presence may predate a change of role; the panel's choice is current.
      role: (you ? member.role : null) || presence?.role || member.role,
      you,
      standing: standingRow(presence, { viewer: you, nowMs }),
    };
  });
  rows.sort((left, right) => Number(right.you) - Number(left.you));
  return { rows, attention: rows.filter((row) => row.standing.attention).length };
}

/** "Files other agents are editing right now:" for this device's agent, from the fresh presences; "" when none. */
export const othersFilesFor = (
  presences: Readonly<Record<string, Presence>>,
  ownDeviceId: string,
  ownAgent: string,
  nowMs: number,
) => othersFilesSection(othersAtWork(presences, ownDeviceId, nowMs), ownAgent, nowMs);
