// The two onboarding aids' doors: the window events that open the guide (at
// a chapter) and start the workspace tour, and whether a tour host is mounted
// (a workspace layout is shown), which enables "Start the tour".

import { useSyncExternalStore } from "react";
import { createStore } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-guide": { chapterId?: string } | undefined;
    "tovrane-start-workspace-tour": void;
  }
}

export const OPEN_GUIDE_EVENT = "tovrane-open-guide";
export const START_TOUR_EVENT = "tovrane-start-workspace-tour";

export function openGuide(chapterId?: string) {
  dispatchWindowEvent(OPEN_GUIDE_EVENT, chapterId === undefined ? undefined : { chapterId });
}

export function startWorkspaceTour() {
  dispatchWindowEvent(START_TOUR_EVENT);
}

const tourHosts = createStore(0);

/** Called by a tour host while mounted; answers the function that unregisters it. */
export function registerTourHost(): () => void {
  tourHosts.update((count) => count + 1);
  return () => tourHosts.update((count) => count - 1);
}

export const isTourAvailable = () => tourHosts.getSnapshot() > 0;

export function useTourAvailable(): boolean {
  return useSyncExternalStore(tourHosts.subscribe, isTourAvailable);
}
