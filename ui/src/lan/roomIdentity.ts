// The member's identity between openings of the room panel: the role under
// "tovrane_lan_collab_identity", beside the name already stored there. Read
// defensively: anything unreadable gives the default role.

import { isRecord } from "../base/records";
import { DEFAULT_ROLE, ROLES, type Role } from "./roomBodies";

export const IDENTITY_KEY = "tovrane_lan_collab_identity";

function readIdentity(storage: Storage): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(storage.getItem(IDENTITY_KEY) ?? "null");
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
}

/** The role this member last chose, or the default. */
export function readIdentityRole(storage: Storage): Role {
  const role = readIdentity(storage).role;
  return ROLES.find((known) => known === role) ?? DEFAULT_ROLE;
}

/** Keeps the chosen role; the rest of the identity stays as it was. A storage that refuses it changes nothing. */
export function writeIdentityRole(storage: Storage, role: Role): void {
  try {
    storage.setItem(IDENTITY_KEY, JSON.stringify({ displayName: "", ...readIdentity(storage), role }));
  } catch {
    // Kept for this opening only.
  }
}

/** The name this member last chose to be seen by in rooms; empty when none. */
export function readIdentityName(storage: Storage): string {
  const name = readIdentity(storage).displayName;
  return typeof name === "string" ? name : "";
}

export function writeIdentityName(storage: Storage, displayName: string): void {
  try {
    storage.setItem(
      IDENTITY_KEY,
      JSON.stringify({ ...readIdentity(storage), displayName, role: readIdentityRole(storage) }),
    );
  } catch {
    // Kept for this opening only.
  }
}

/** A member's name as the room compares and shows it: NFC, single spaces, trimmed. */
export const normaliseMemberName = (name: string) => name.normalize("NFC").replace(/\s+/g, " ").trim();

export const NAME_REQUIRED_TEXT = "Choose the name teammates will see in this room.";

/** What is wrong with a member's name, or null when the room can use it. */
export function memberNameProblem(name: string): string | null {
  const normal = normaliseMemberName(name);
  if (normal === "") return NAME_REQUIRED_TEXT;
  const length = [...normal].length;
  if (length < 2 || length > 40) return "Use 2 to 40 characters.";
  if (!/^[\p{L}\p{N}][\p{L}\p{N} .'_-]*$/u.test(normal)) return "Use letters, numbers, spaces and . - _ ' only.";
  return null;
}

export const sameMemberName = (left: string, right: string) =>
  normaliseMemberName(left).toLowerCase() === normaliseMemberName(right).toLowerCase();

export const ROOM_NAMES_KEY = "tovrane-lan-room-names";
export const TRUSTED_KEY = "tovrane_trusted_lan_collab_devices";
export const AGENT_PREFS_KEY = "tovrane_lan_agent_room_prefs";
export const ONBOARDING_KEY = "tovrane_role_agents_onboarding_dismissed_v1";

function readJson(storage: Storage, key: string): unknown {
  try {
    return JSON.parse(storage.getItem(key) ?? "null");
  } catch {
    return null;
  }
}

function writeJson(storage: Storage, key: string, value: unknown) {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // Kept for this opening only.
  }
}

/** The name this device first used in each room, by room id. */
export function readRoomNames(storage: Storage): Record<string, string> {
  const value = readJson(storage, ROOM_NAMES_KEY);
  if (!isRecord(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === "string"),
  );
}

/** Records the name for a room the first time only: a room keeps the name first used in it. */
export function recordRoomName(storage: Storage, roomId: string, name: string): void {
  const names = readRoomNames(storage);
  if (roomId === "" || names[roomId] !== undefined) return;
  writeJson(storage, ROOM_NAMES_KEY, { ...names, [roomId]: name });
}

/** Device ids of the hosts this device has joined. */
export function readTrusted(storage: Storage): string[] {
  const value = readJson(storage, TRUSTED_KEY);
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
}

export function addTrusted(storage: Storage, deviceId: string): void {
  const trusted = readTrusted(storage);
  if (!trusted.includes(deviceId)) writeJson(storage, TRUSTED_KEY, [...trusted, deviceId]);
}

export interface AgentPrefs {
  agentMode: "agent" | "human";
  model?: string;
  agentMessages: "auto" | "ask";
}

export function readAgentPrefs(storage: Storage): AgentPrefs {
  const value = readJson(storage, AGENT_PREFS_KEY);
  const fields = isRecord(value) ? value : {};
  return {
    agentMode: fields.agentMode === "human" ? "human" : "agent",
    ...(typeof fields.model === "string" && fields.model !== "" ? { model: fields.model } : {}),
    agentMessages: fields.agentMessages === "ask" ? "ask" : "auto",
  };
}

/** The mode the member chose, or null when it never chose one. */
export function storedAgentMode(storage: Storage): AgentPrefs["agentMode"] | null {
  return isRecord(readJson(storage, AGENT_PREFS_KEY)) ? readAgentPrefs(storage).agentMode : null;
}

export function writeAgentPrefs(storage: Storage, prefs: AgentPrefs): void {
  writeJson(storage, AGENT_PREFS_KEY, prefs);
}

export function onboardingDismissed(storage: Storage): boolean {
  try {
    return storage.getItem(ONBOARDING_KEY) === "true";
  } catch {
    return false;
  }
}

export function dismissOnboarding(storage: Storage): void {
  try {
    storage.setItem(ONBOARDING_KEY, "true");
  } catch {
    // Shown again next time.
  }
}
