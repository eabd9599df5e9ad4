// The sign-in dialog's events and opener, apart from the dialog: the frame
// listens for the opener's event before the dialog's module has loaded.

import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-github-sign-in": { reason?: string } | undefined;
    "tovrane-github-signed-in": { login: string };
  }
}

export const OPEN_GITHUB_SIGN_IN_EVENT = "tovrane-open-github-sign-in";
export const GITHUB_SIGNED_IN_EVENT = "tovrane-github-signed-in";

/** Opens this window's sign-in dialog; the reason shows while git has no login. */
export function openGitHubSignIn(reason?: string) {
  dispatchWindowEvent(OPEN_GITHUB_SIGN_IN_EVENT, { reason });
}
