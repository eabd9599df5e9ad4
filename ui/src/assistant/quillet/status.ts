// The inline suggestions' status, one per page, shown in the status bar.

import { createStore } from "../../base/store";
import { dispatchWindowEvent } from "../../base/windowEvents";

export type QuilletState = "off" | "idle" | "thinking" | "unavailable" | "error";

export interface QuilletStatus {
  state: QuilletState;
  detail: string | null;
  languageId: string;
}

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-quillet-status-changed": QuilletStatus;
  }
}

export const quilletStatus = createStore<QuilletStatus>({ state: "off", detail: null, languageId: "plaintext" });

export function setQuilletStatus(change: Partial<QuilletStatus>) {
  const current = quilletStatus.getSnapshot();
  const next = { ...current, ...change };
  if (next.state === current.state && next.detail === current.detail && next.languageId === current.languageId) return;
  quilletStatus.set(next);
  dispatchWindowEvent("tovrane-quillet-status-changed", next);
}

const LABELS: Record<QuilletState, string> = {
  off: "Off",
  idle: "On",
  thinking: "Thinking",
  unavailable: "Waiting",
  error: "Error",
};

/** "Quillet <label>"; "On" while switched on and off without a reason. */
export function statusLabel(status: QuilletStatus, switchedOn: boolean): string {
  if (switchedOn && status.state === "off" && !status.detail) return "Quillet On";
  return `Quillet ${LABELS[status.state]}`;
}
