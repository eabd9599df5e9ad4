// Whether the agent may touch credential files (keys, .env files and the
// like). Off unless the user turned it on; every workspace call passes it on.

import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    /** Whether agents may read credential files. */
    "tovrane-agent-credential-settings-changed": boolean;
  }
}

export const CREDENTIAL_ACCESS_KEY = "tovrane-agent-credential-file-access";
export const CREDENTIAL_ACCESS_EVENT = "tovrane-agent-credential-settings-changed";

export function isCredentialAccessAllowed(): boolean {
  return getPersistentSetting(CREDENTIAL_ACCESS_KEY) === "true";
}

export async function setCredentialAccessAllowed(allowed: boolean): Promise<void> {
  try {
    await setPersistentSetting(CREDENTIAL_ACCESS_KEY, allowed ? "true" : "false");
  } finally {
    // The page's map holds the new value even when the file write failed.
    dispatchWindowEvent(CREDENTIAL_ACCESS_EVENT, allowed);
  }
}
