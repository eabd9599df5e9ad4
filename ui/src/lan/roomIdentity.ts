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
