// The doors of the Help menu's two dialogs: the window events that open the
// feedback dialog and the About dialog (hosted by the app).

import { useSyncExternalStore } from "react";
import { createStore } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-feedback": void;
    "tovrane-open-about": void;
  }
}

export const OPEN_FEEDBACK_EVENT = "tovrane-open-feedback";
export const OPEN_ABOUT_EVENT = "tovrane-open-about";

export const openFeedback = () => dispatchWindowEvent(OPEN_FEEDBACK_EVENT);
export const openAbout = () => dispatchWindowEvent(OPEN_ABOUT_EVENT);

// While one of these dialogs (or the required-update screen) is open, the
// workspace tour waits.
const openDialogs = createStore(0);

/** Counts a dialog as open; answers the function that uncounts it. */
export function holdTour(): () => void {
  openDialogs.update((count) => count + 1);
  return () => openDialogs.update((count) => count - 1);
}

export function useTourHeld(): boolean {
  return useSyncExternalStore(openDialogs.subscribe, () => openDialogs.getSnapshot() > 0);
}
