// Why a push failed, in words a user can act on, and whether signing in to
// the hosting service would help.

import { errorText } from "../base/errorText";
import { stripGitExitPrefix } from "../base/gitArguments";

export type PushFailureKind = "auth" | "rejected" | "network" | "other";

export interface PushFailure {
  kind: PushFailureKind;
  reason: string;
  fix: string;
  canSignIn?: boolean;
}

export { stripGitExitPrefix };

const AUTH = [
  /could not read (username|password)/i,
  /terminal prompts disabled/i,
  /authentication failed/i,
  /permission denied \(publickey\)/i,
  /invalid username or (password|token)/i,
  /the requested url returned error:? 40[13]/i,
  /permission to \S+ denied to /i,
  /support for password authentication was removed/i,
];
const REJECTED = [/non-fast-forward/i, /fetch first/i, /\[rejected\]/i];
const NETWORK = [/could not resolve host/i, /unable to access/i, /network is unreachable/i, /timed out/i];

export const SIGN_IN_FIX =
  "Use Sign in to GitHub to save a login for Git on this computer, then push again. In Terminal, `gh auth login` followed by `gh auth setup-git` does the same.";

export function classifyPushFailure(error: unknown): PushFailure {
  const text = stripGitExitPrefix(errorText(error ?? ""));
  if (AUTH.some((pattern) => pattern.test(text))) {
    if (/publickey/i.test(text)) {
      return {
        kind: "auth",
        reason: "GitHub did not accept this computer's SSH key",
        fix: "This remote uses SSH and GitHub did not accept this computer's key. Add the key to GitHub (Settings, SSH keys), or switch the remote to its https:// address and use Sign in to GitHub.",
      };
    }
    return {
      kind: "auth",
      reason: "this computer is not signed in to GitHub for Git",
      fix: SIGN_IN_FIX,
      canSignIn: true,
    };
  }
  if (REJECTED.some((pattern) => pattern.test(text)))
    return { kind: "rejected", reason: "the remote has newer commits", fix: "Pull first, then push again." };
  if (NETWORK.some((pattern) => pattern.test(text)))
    return {
      kind: "network",
      reason: "GitHub could not be reached",
      fix: "Check the internet connection, then push again.",
    };
  const line = text
    .split("\n")
    .map((entry) => entry.trim().replace(/^(fatal|error):\s*/i, ""))
    .find((entry) => entry !== "");
  return { kind: "other", reason: line ? line.slice(0, 200) : "git push failed", fix: "" };
}
