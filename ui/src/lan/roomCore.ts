// What every step of the room model shares: the store with the room's state,
// the doors, and the small acts the steps all use (taking a new log, keeping
// the ledger of handled messages, one action at a time, a control record).

import type { LanCollabMessage } from "../invoke/generated/contract";
import { errorText } from "../base/errorText";
import { createStore } from "../base/store";
import {
  memberNameProblem,
  readAgentPrefs,
  readIdentityName,
  readIdentityRole,
  readTrusted,
  storedAgentMode,
} from "./roomIdentity";
import { readContextRecord, writeContextRecord, type RoomAgentUsage, type RoomContextRecord } from "./roomContext";
import { defaultRules, ONLY_LEAD_TEXT } from "./roomRules";
import { buildControl, writeLedger } from "./roomTasks";
import { DEFAULT_DEVICE_NAME } from "./shareText";
import { createSteeringLog } from "./roomSteering";
import { roomPushProblem } from "./roomGit";
import { latestPresences } from "./roomPresence";
import { createOnceSender } from "./roomTaskRun";
import { mergeMessages, rulesInForce, type RoomDoors, type RoomNotice, type RoomState } from "./roomState";

/** The identity's name, else the name this device shares by when the user chose one. */
export function firstName(doors: RoomDoors): string {
  const stored = readIdentityName(doors.storage);
  if (stored !== "" || typeof doors.deviceName !== "function") return stored;
  const device = doors.deviceName();
  return device === DEFAULT_DEVICE_NAME || memberNameProblem(device) !== null ? "" : device;
}

/** What the member chose that storage keeps: role, name, trusted hosts, send mode and model. */
export function storedChoices(doors: RoomDoors) {
  return {
    role: readIdentityRole(doors.storage),
    name: firstName(doors),
    trusted: readTrusted(doors.storage),
    // Tasks for agents (the stored preference's default) unless the member chose people.
    sendAs: storedAgentMode(doors.storage) === "human" ? ("message" as const) : ("task" as const),
    model: readAgentPrefs(doors.storage).model ?? null,
  };
}

function initialState(doors: RoomDoors): RoomState {
  return {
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
    // The lobby opens on the cloud tile; the choice is not stored.
    transport: "cloud",
    lobbyTab: "create",
    // Tasks for agents (the stored preference's default) unless the member chose people.
    sendAs: storedAgentMode(doors.storage) === "human" ? "message" : "task",
    model: readAgentPrefs(doors.storage).model ?? null,
    target: null,
    rules: defaultRules(),
    rulesChange: null,
    handled: [],
    running: null,
    stoppedAtMs: 0,
    context: {},
    presences: {},
    attachments: [],
    draft: "",
    replyTo: null,
  };
}

export function createRoomCore(doors: RoomDoors) {
  const store = createStore<RoomState>(initialState(doors));
  const get = store.getSnapshot;
  const set = (change: Partial<RoomState>) => store.set({ ...get(), ...change });
  // The panel is open: the agent it checks before creating, joining or sending a task starts loading now.
  const agentLoaded = doors.loadAgent?.() ?? Promise.resolve();
  const fail = (failure: unknown, tone: RoomNotice["tone"] = "error") =>
    set({ notice: { text: errorText(failure), tone } });
  const roomKey = () => `wlan:${get().status?.room?.id ?? ""}`;
  const ownId = () => get().status?.deviceId ?? "";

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

  /** Messages this device sent join the log it holds. */
  const takeSent = (sent: LanCollabMessage[]) => takeMessages(mergeMessages(get().messages, sent), false);

  /** One action at a time: a second while one runs is ignored; a failure is the notice. */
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

  function writeHandled(handled: Set<string>) {
    writeLedger(roomKey(), handled, doors.storage);
    set({ handled: [...handled] });
  }

  function saveContext(record: RoomContextRecord) {
    writeContextRecord(roomKey(), record, doors.storage);
    set({ context: record });
  }

  return {
    doors,
    store,
    get,
    set,
    fail,
    run,
    roomKey,
    ownId,
    takeMessages,
    takeSent,
    saveContext,
    pushProblem: doors.pushProblem ?? roomPushProblem,
    steering: createSteeringLog(),
    /** What this model remembers between events: entry announcements, warnings given, a check under way. */
    flags: {
      announced: new Set<string>(),
      warnedSameName: new Set<string>(),
      entryPending: false,
      openedAtMs: Date.now(),
      checking: false,
      startingDiscovery: false,
      /**
       * The task message each task id ran as on this device, newest last: a background task's wake-up
       * continues the task that started it.
       */
      ranTasks: new Map<string, { roomId: string; senderId: string; messageId: string }>(),
      /** Wake notices that wait for the running turn to end, oldest first, with the task each wakes. */
      wakeups: [] as { notice: string; taskId: string }[],
      /** A wake-up's run is under way (its checks come before the running state is set). */
      waking: false,
    },
    loadedAgent: async () => {
      await agentLoaded;
      return doors.agent();
    },
    /** The model the room's agent runs on now: the chosen one, else the chat's. */
    agentModel: () => doors.agent()?.model(get().model ?? undefined) ?? null,
    /** Notes a message (by its key, `keyOf`) as handled here. */
    markHandled: (key: string) => writeHandled(new Set(get().handled).add(key)),
    /** Hands messages (by their keys) back to their cards, to run later. */
    release: (keys: string[]) => {
      if (keys.length === 0) return;
      const handled = new Set(get().handled);
      for (const key of keys) handled.delete(key);
      writeHandled(handled);
    },
    /** Keeps the agent's last measured context use in the room's record. */
    recordUsage: (usage: RoomAgentUsage | null) => {
      if (usage) saveContext({ ...readContextRecord(roomKey(), doors.storage), usage: { ...usage, at: Date.now() } });
    },
    sendControl: (record: Parameters<typeof buildControl>[0]) =>
      doors.send(get().role, "AGENT_CONTROL", buildControl(record)),
    leadName: () => get().status?.room?.hostDeviceName || "Lead",
    images: () =>
      doors.images ?? {
        encode: async () => null,
        longestSide: async () => Infinity,
      },
    sayOnce: createOnceSender(async (text) => {
      takeSent([await doors.send(get().role, "SYSTEM", text)]);
    }),
  };
}

export type RoomCore = ReturnType<typeof createRoomCore>;
