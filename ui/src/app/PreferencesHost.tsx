// The layout's half of the Preferences panel: opens it on the window event
// "tovrane-open-ai-settings" and loads its module on first use.

import { lazy, Suspense, useEffect } from "react";
import { OPEN_SETTINGS_EVENT, type SectionId, showPreferences, usePreferences } from "../frame/preferencesStore";

const PreferencesPanel = lazy(() =>
  import("./PreferencesPanel").then((module) => ({ default: module.PreferencesPanel })),
);

export function PreferencesHost() {
  useEffect(() => {
    const onOpen = (event: Event) => {
      const section = ((event as CustomEvent).detail as { section?: SectionId } | undefined)?.section;
      showPreferences(section ?? "app");
    };
    window.addEventListener(OPEN_SETTINGS_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_SETTINGS_EVENT, onOpen);
  }, []);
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
