// The agent's side of a one-time read outside the project: it asks the
// window, and the dialog mounted in the frame answers with the user's choice.

import { nameOf } from "../../../base/paths";
import { dispatchWindowEvent } from "../../../base/windowEvents";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-external-read-request": ExternalReadRequest;
  }
}

export const EXTERNAL_READ_EVENT = "tovrane-external-read-request";

export interface ExternalReadRequest {
  path: string;
  directory: boolean;
  resolve: (allowed: boolean) => void;
  /** Set by the dialog that takes the request; an unclaimed request is refused at once. */
  claimed?: boolean;
}

/** Asks the user once; false without a window or without a dialog to ask in. */
export function requestExternalRead(path: string, directory: boolean): Promise<boolean> {
  if (typeof window === "undefined") return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    let answered = false;
    const detail: ExternalReadRequest = {
      path,
      directory,
      resolve: (allowed) => {
        if (answered) return;
        answered = true;
        resolve(allowed === true);
      },
    };
    dispatchWindowEvent(EXTERNAL_READ_EVENT, detail);
    if (!detail.claimed) detail.resolve(false);
  });
}

/** The last part of a path, for the dialog's sentence. */
export function lastPathPart(path: string): string {
  return nameOf(path) || path;
}
