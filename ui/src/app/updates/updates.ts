// The page's one update model over the shell's updater and the cloud
// service, started once per window by its notification layer: it follows the
// updater's status and progress, runs the policy checks on their timers and
// on focus, then checks for an update with an announcement.

import { useSyncExternalStore } from "react";
import {
  appReleaseTarget,
  checkForUpdate,
  downloadAndInstallUpdate,
  listen,
  relaunchProcess,
  runningVersion,
  setNativeCleanExit,
  UPDATE_PROGRESS_EVENT,
  UPDATE_STATUS_EVENT,
  type UpdateProgressPayload,
  type UpdateStatusPayload,
} from "../../invoke";
import { postNotification } from "../../frame/notifications";
import { fetchWithShellFallback, getCloudBaseUrl } from "../../assistant/models/cloudService";
import {
  createUpdateModel,
  POLICY_EVERY_MS,
  POLICY_FOCUS_GAP_MS,
  POLICY_TIMED_GAP_MS,
  type UpdateModel,
  type UpdateState,
} from "./updateModel";

export const updates = createUpdateModel({
  runningVersion,
  releaseTarget: appReleaseTarget,
  cloudBase: getCloudBaseUrl,
  cloudGet: (url) => fetchWithShellFallback(url, { method: "GET", credentials: "omit" }),
  check: checkForUpdate,
  install: downloadAndInstallUpdate,
  relaunch: relaunchProcess,
  markCleanExit: setNativeCleanExit,
  notify: postNotification,
});

/** The policy timers: every 30 minutes, and on focus or a page shown again. Answers the stop. */
export function startPolicyTimers(model: UpdateModel = updates): () => void {
  const timer = setInterval(() => model.timedPolicyCheck(POLICY_TIMED_GAP_MS), POLICY_EVERY_MS);
  const onFocus = () => model.timedPolicyCheck(POLICY_FOCUS_GAP_MS);
  const onVisible = () => {
    if (document.visibilityState === "visible") onFocus();
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
    document.removeEventListener("visibilitychange", onVisible);
  };
}

let started = false;

/** Once per window: follow the updater, start the timers, then check with an announcement. */
export function startUpdates(model: UpdateModel = updates) {
  if (started) return;
  started = true;
  void listen<UpdateProgressPayload>(UPDATE_PROGRESS_EVENT, (event) => model.onProgress(event.payload)).catch(
    () => undefined,
  );
  void listen<UpdateStatusPayload>(UPDATE_STATUS_EVENT, (event) => model.onStatus(event.payload)).catch(
    () => undefined,
  );
  startPolicyTimers(model);
  void model.check(true);
}

export function useUpdateState(model: UpdateModel = updates): UpdateState {
  return useSyncExternalStore(model.subscribe, model.getState);
}
