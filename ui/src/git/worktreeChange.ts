// After a git run that may have rewritten files, editors and the explorer are
// told to reload them; bursts of runs in one folder give one announcement.

import { dispatchWindowEvent, onWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    /** A git command changed the files of the working tree at `cwd`. */
    "tovrane-git-worktree-changed": { cwd: string };
  }
}

export const WORKTREE_CHANGED_EVENT = "tovrane-git-worktree-changed";
export const WORKTREE_ANNOUNCE_DELAY_MS = 250;

const CHANGING = new Set([
  "pull",
  "merge",
  "switch",
  "checkout",
  "restore",
  "reset",
  "rebase",
  "cherry-pick",
  "revert",
  "stash",
  "rm",
  "mv",
  "clean",
  "am",
  "apply",
]);

/** The subcommand and what follows it, skipping git's leading options ("-c" and "-C" with their values). */
export function gitSubcommand(args: readonly string[]): { name: string; rest: readonly string[] } | null {
  let index = 0;
  while (index < args.length && args[index]!.startsWith("-"))
    index += args[index] === "-c" || args[index] === "-C" ? 2 : 1;
  const name = args[index];
  return name === undefined ? null : { name, rest: args.slice(index + 1) };
}

export function changesWorktree(args: readonly string[]): boolean {
  const sub = gitSubcommand(args);
  if (!sub || !CHANGING.has(sub.name)) return false;
  return !(sub.name === "stash" && (sub.rest[0] === "list" || sub.rest[0] === "show"));
}

const pending = new Map<string, ReturnType<typeof setTimeout>>();

/** Announces the change for `cwd` 250 ms after the run; a newer one in that time replaces it. */
export function announceWorktreeChange(args: readonly string[], cwd: string) {
  if (!changesWorktree(args)) return;
  const earlier = pending.get(cwd);
  if (earlier !== undefined) clearTimeout(earlier);
  pending.set(
    cwd,
    setTimeout(() => {
      pending.delete(cwd);
      dispatchWindowEvent(WORKTREE_CHANGED_EVENT, { cwd });
    }, WORKTREE_ANNOUNCE_DELAY_MS),
  );
}

/** Resolves once every announcement still waiting for its delay has gone out. */
export function worktreeChangesAnnounced(): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (pending.size > 0) return;
      stop();
      resolve();
    };
    const stop = onWindowEvent(WORKTREE_CHANGED_EVENT, check);
    check();
  });
}
