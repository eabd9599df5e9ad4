// The layout's half of the Preferences panel: opens it on the window event
// "tovrane-open-ai-settings" and loads its module on first use.

import { lazy, Suspense, useEffect } from "react";
import { OPEN_SETTINGS_EVENT, showPreferences, usePreferences } from "../frame/preferencesStore";
import { onWindowEvent } from "../base/windowEvents";
import { useAccountOpeners } from "./account/preferencesKeys";

const PreferencesPanel = lazy(() =>
  import("./PreferencesPanel").then((module) => ({ default: module.PreferencesPanel })),
);

export function PreferencesHost() {
  useEffect(() => {
    return onWindowEvent(OPEN_SETTINGS_EVENT, (detail) => showPreferences(detail?.section ?? "app"));
  }, []);
  useAccountOpeners();
  const { open } = usePreferences();
  if (!open) return null;
  return (
    <Suspense
      fallback={
        <div className="preferences-loading" role="status">
          Loading
        </div>
      }
    >
      <PreferencesPanel />
    </Suspense>
  );
}
