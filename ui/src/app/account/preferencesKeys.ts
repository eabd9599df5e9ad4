// How account and local-model requests open the Preferences panel: the layout
// stores a one-shot key and opens the panel; the panel consumes the keys each
// time it becomes visible and switches to the section they name.

import { useEffect } from "react";
import { AUTH_REQUIRED_EVENT } from "../../frame/actions";
import { requestNewLocalModel, selectSection, showPreferences } from "../../frame/preferencesStore";
import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "../../frame/settings";
import { dispatchWindowEvent, onWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-account-settings": void;
    "tovrane-local-model-settings-required": void;
  }
}

export const OPEN_ACCOUNT_KEY = "tovrane-open-account-settings";
export const OPEN_LOCAL_MODEL_KEY = "tovrane-open-local-model-settings";

/** The layout's half: stores the key, opens the panel (and, for the account, asks again next turn). */
export function useAccountOpeners() {
  useEffect(() => {
    const stops = [
      onWindowEvent(AUTH_REQUIRED_EVENT, () => {
        void setPersistentSetting(OPEN_ACCOUNT_KEY, "true").catch(() => undefined);
        showPreferences("profile");
        setTimeout(() => dispatchWindowEvent("tovrane-open-account-settings"), 0);
      }),
      onWindowEvent("tovrane-local-model-settings-required", () => {
        void setPersistentSetting(OPEN_LOCAL_MODEL_KEY, "true").catch(() => undefined);
        showPreferences(consumeOneShotKeys() ?? "app");
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
}

/**
 * Removes the one-shot keys that are set; answers the section they select, if
 * any. The local model's key also has that section start a new model's form.
 */
export function consumeOneShotKeys(): "profile" | "local" | null {
  let section: "profile" | "local" | null = null;
  if (getPersistentSetting(OPEN_LOCAL_MODEL_KEY) === "true") {
    void Promise.resolve(removePersistentSetting(OPEN_LOCAL_MODEL_KEY)).catch(() => undefined);
    section = "local";
  }
  if (getPersistentSetting(OPEN_ACCOUNT_KEY) === "true") {
    void Promise.resolve(removePersistentSetting(OPEN_ACCOUNT_KEY)).catch(() => undefined);
    section = "profile";
  }
  if (section === "local") requestNewLocalModel();
  return section;
}

/** The panel's half: on becoming visible and on the account events, the section they ask for. */
export function useOneShotSections() {
  useEffect(() => {
    const section = consumeOneShotKeys();
    if (section) selectSection(section);
    const toProfile = () => {
      consumeOneShotKeys();
      selectSection("profile");
    };
    const stops = [
      onWindowEvent(AUTH_REQUIRED_EVENT, toProfile),
      onWindowEvent("tovrane-open-account-settings", toProfile),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
}
