// Mention notifications of a room: a message that tags this member, or this
// member's role agent, raises an app notification unless the room is muted
// or the member turned that kind off.
//
// Tags: in a person's text, an at sign followed by an agent's name (with or
// without its "agent" ending) or by this member's name (the whole name, or
// its first word when that is longer than one letter); a task tags the agent
// it is for; an agent's reply that addresses a person tags that person.
// Messages of this device, and those made more than a minute before the
// panel opened, raise nothing.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { dispatchWindowEvent } from "../base/windowEvents";
import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import type { NotificationPost } from "../frame/notifications";
import { agentName, readMessage } from "./roomBodies";
import { readReply, readTask } from "./roomTasks";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-room-notification-prefs-changed": RoomNotificationPrefs;
  }
}

export const ROOM_NOTIFICATION_PREFS_KEY = "tovrane-room-notification-prefs";
export const MENTION_GRACE_MS = 60_000;
const BODY_LIMIT = 240;

export interface NotifySwitches {
  inApp: boolean;
  email: boolean;
}

export interface RoomNotificationPrefs {
  mentions: NotifySwitches;
  agentTags: NotifySwitches;
  /** Room keys ("wlan:" and the room id) that raise nothing. */
  mutedRooms: string[];
}

export const defaultNotificationPrefs = (): RoomNotificationPrefs => ({
  mentions: { inApp: true, email: true },
  agentTags: { inApp: true, email: true },
  mutedRooms: [],
});

function readSwitches(value: unknown): NotifySwitches {
  const fields = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    inApp: typeof fields.inApp === "boolean" ? fields.inApp : true,
    email: typeof fields.email === "boolean" ? fields.email : true,
  };
}

/** The stored preferences; anything unreadable gives the defaults. */
export function readNotificationPrefs(stored: string | null): RoomNotificationPrefs {
  let value: unknown = null;
  try {
    value = stored === null ? null : JSON.parse(stored);
  } catch {
    value = null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return defaultNotificationPrefs();
  const fields = value as Record<string, unknown>;
  return {
    mentions: readSwitches(fields.mentions),
    agentTags: readSwitches(fields.agentTags),
    mutedRooms: Array.isArray(fields.mutedRooms)
      ? fields.mutedRooms.filter((key): key is string => typeof key === "string")
      : [],
  };
}

export const loadNotificationPrefs = () => readNotificationPrefs(getPersistentSetting(ROOM_NOTIFICATION_PREFS_KEY));

export function saveNotificationPrefs(prefs: RoomNotificationPrefs) {
  void setPersistentSetting(ROOM_NOTIFICATION_PREFS_KEY, JSON.stringify(prefs));
  dispatchWindowEvent("tovrane-room-notification-prefs-changed", prefs);
}

/** The preferences with the room muted or heard again. */
export function withRoomMuted(prefs: RoomNotificationPrefs, roomKey: string, muted: boolean): RoomNotificationPrefs {
  const others = prefs.mutedRooms.filter((key) => key !== roomKey);
  return { ...prefs, mutedRooms: muted ? [...others, roomKey] : others };
}

// ---------------------------------------------------------------- tags

/** A member's name as rooms compare it: NFC, white space collapsed and trimmed. */
export const normaliseName = (name: string) => name.normalize("NFC").replace(/\s+/g, " ").trim();

const comparable = (text: string) => normaliseName(text).toLowerCase();
// Letters, digits, "_" and "-" carry a tag on; anything else ends it.
const TAG_CHARACTER = /[\p{L}\p{N}_-]/u;
const roleKey = (role: string) => role.toLowerCase().replace(/_/g, "");

/** Whether `text` tags the person `name`: the whole name, or its first word when longer than one character. */
export function tagsPerson(text: string, name: string): boolean {
  const whole = comparable(name);
  if (whole === "") return false;
  const first = whole.split(" ")[0] ?? "";
  const candidates = [whole, ...([...first].length > 1 && first !== whole ? [first] : [])];
  for (let at = text.indexOf("@"); at !== -1; at = text.indexOf("@", at + 1)) {
    if (/\s/.test(text[at + 1] ?? " ")) continue;
    const after = comparable(text.slice(at + 1, at + 1 + whole.length * 2 + 16));
    for (const candidate of candidates) {
      if (!after.startsWith(candidate)) continue;
      const next = after.slice(candidate.length)[0];
      if (next === undefined || !TAG_CHARACTER.test(next)) return true;
    }
  }
  return false;
}

/** Whether `text` tags the agent of `role`: "@backend-agent" or "@backend". */
export function tagsAgent(text: string, role: string): boolean {
  for (const match of text.matchAll(/@([\p{L}\p{N}_-]+)/gu)) {
    const tag = (match[1] ?? "")
      .toLowerCase()
      .replace(/-?agent$/, "")
      .replace(/[^a-z0-9]/g, "");
    if (tag !== "" && tag === roleKey(role)) return true;
  }
  return false;
}

export interface MentionReader {
  deviceId: string;
  name: string;
  role: string;
  roomId: string;
}

/** Who in this member's reach a message tags: the member, the member's agent, both or neither. */
export function mentionsOf(message: LanCollabMessage, me: MentionReader): { you: boolean; agent: boolean } {
  const reply = readReply(message);
  if (reply) {
    const addressed = (JSON.parse(message.body) as { addressedTo?: unknown }).addressedTo;
    const to = addressed !== null && typeof addressed === "object" ? (addressed as Record<string, unknown>) : {};
    const you = to.kind === "human" && typeof to.name === "string" && comparable(to.name) === comparable(me.name);
    return { you: you && comparable(me.name) !== "", agent: false };
  }
  const task = readTask(message);
  if (task) return { you: false, agent: task.targetRole === me.role };
  if (message.kind !== "HUMAN") return { you: false, agent: false };
  const text = readMessage(message).text;
  return { you: tagsPerson(text, me.name), agent: tagsAgent(text, me.role) };
}

const displayText = (message: LanCollabMessage) =>
  readReply(message)?.markdown ?? readTask(message)?.message ?? readMessage(message).text;

/**
 * The notification a received message raises for this member, or null: not
 * from this device, not older than a minute before the panel opened, the
 * room not muted, and the switch of that kind of tag on.
 */
export function mentionNotice(
  message: LanCollabMessage,
  me: MentionReader,
  prefs: RoomNotificationPrefs,
  openedAtMs: number,
): NotificationPost | null {
  if (message.senderId === me.deviceId || message.roomId !== me.roomId) return null;
  if (message.createdAtMs < openedAtMs - MENTION_GRACE_MS) return null;
  if (prefs.mutedRooms.includes(`wlan:${me.roomId}`)) return null;
  const tagged = mentionsOf(message, me);
  const you = tagged.you && prefs.mentions.inApp;
  const agent = tagged.agent && prefs.agentTags.inApp;
  if (!you && !agent) return null;
  const reply = readReply(message);
  const who = reply ? `@${reply.agentName}` : message.senderName.trim() || "A teammate";
  const body = [...displayText(message).replace(/\s+/g, " ").trim()].slice(0, BODY_LIMIT).join("");
  return {
    id: `room-mention:wlan:${me.roomId}:${message.id}`,
    kind: "info",
    title: you ? `${who} tagged you` : `${who} tagged @${agentName(me.role)}`,
    body,
    nativePolicy: "unattended",
  };
}
