// The panel's message line: what an action reported, and for a failure the
// reason and the next step, chosen from git's own words.

import { errorText } from "../base/errorText";
import { classifyPushFailure, stripGitExitPrefix } from "./pushFailure";

export interface PanelMessage {
  type: "info" | "success" | "warning" | "error";
  title: string;
  detail?: string;
  recommendation?: string;
  signIn?: boolean;
}

const HINTS: [(text: string) => boolean, string][] = [
  [
    (text) => text.includes("would be overwritten by checkout"),
    "Commit, stash or discard the local changes to those files, then switch again.",
  ],
  [(text) => text.includes("not fully merged"), "Merge the branch first, or delete it anyway to drop its commits."],
  [
    (text) => text.includes("no upstream branch") || text.includes("has no upstream"),
    "Publish the branch to set its upstream, then try again.",
  ],
  [
    (text) => text.includes("src refspec") && text.includes("does not match any"),
    "Make a first commit on this branch, then push again.",
  ],
  [(text) => text.includes("non-fast-forward"), "Pull the remote's commits first, then push again."],
  [(text) => text.includes("authentication"), "Check the login Git uses for this remote, then try again."],
  [
    (text) => text.includes("nothing to commit") || text.includes("no changes added to commit"),
    "Change or stage a file before committing.",
  ],
  [
    (text) => text.includes("please tell me who you are") || text.includes("unable to auto-detect email address"),
    "Set the name and email Git records for you (git config --global user.name and user.email), then commit again.",
  ],
];

/** The failure text without the back end's "Git exited with code N:" or "Git command failed:" lead. */
export function cleanGitError(failure: unknown): string {
  return stripGitExitPrefix(errorText(failure)).replace(/^Git command failed:\s*/, "");
}

export function errorMessage(title: string, failure: unknown, recommendation?: string): PanelMessage {
  const detail = cleanGitError(failure);
  const classified = classifyPushFailure(detail);
  if (classified.kind === "auth") {
    return classified.canSignIn
      ? {
          type: "error",
          title: `${title}: this computer is not signed in to GitHub`,
          detail,
          recommendation: classified.fix,
          signIn: true,
        }
      : { type: "error", title: `${title}: ${classified.reason}`, detail, recommendation: classified.fix };
  }
  if (classified.kind === "network") return { type: "error", title, detail, recommendation: classified.fix };
  const lower = detail.toLowerCase();
  const chosen = recommendation ?? HINTS.find(([matches]) => matches(lower))?.[1];
  return { type: "error", title, detail, ...(chosen ? { recommendation: chosen } : {}) };
}

/** The sync state in a sentence, after a branch switch. */
export function syncSentence(sync: { upstream: string | null; ahead: number; behind: number }): string {
  if (sync.upstream === null) return "This branch has no upstream branch yet. Publish it to share it.";
  return `Tracking ${sync.upstream}. Ahead ${sync.ahead}, behind ${sync.behind}.`;
}

/** "a, b, c and 4 more" for a list of file names. */
export function namedFiles(paths: readonly string[]): string {
  const shown = paths.slice(0, 3).join(", ");
  return paths.length > 3 ? `${shown} and ${paths.length - 3} more` : shown;
}
