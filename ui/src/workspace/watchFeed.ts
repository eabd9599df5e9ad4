// The project's watch feed: starts the back end's watcher, merges the change
// batches and the page's own change notices into a bounded queue, and hands
// them on in small slices while the window has focus, so a burst cannot
// freeze the page. It also notices a project folder that disappeared.

import { onFileChanged, onFileChanges, startFileWatcher, stopFileWatcher } from "../invoke";
import type { Unlisten } from "../invoke/events";
import { isInside, pathKey, samePath } from "../base/paths";

export const FEED_QUEUE_LIMIT = 2000;
export const FEED_SLICE = 24;

export interface ChangeLike {
  path?: string | null;
  kind?: string | null;
}

/** Merges one arriving change into the queue (insertion order kept). */
export function mergeIntoQueue(queue: Map<string, string>, path: string, kind: string) {
  const queued = queue.get(path);
  if (queued !== undefined) {
    if (!(queued.includes("create") && kind.includes("modify"))) queue.set(path, kind);
    return;
  }
  if (queue.size < FEED_QUEUE_LIMIT) queue.set(path, kind);
}

/** The changes of a list that lie in the project ("/" holds everything). */
export function changesInProject(changes: readonly ChangeLike[], project: string): { path: string; kind: string }[] {
  const everything = pathKey(project) === "/";
  const kept: { path: string; kind: string }[] = [];
  for (const change of changes) {
    if (!change?.path || !change.kind) continue;
    if (everything || samePath(change.path, project) || isInside(change.path, project))
      kept.push({ path: change.path, kind: change.kind });
  }
  return kept;
}

export interface FeedHandlers {
  onChange(path: string, kind: string): void;
  onVanished(): void;
  exists(path: string): Promise<boolean>;
  checkEveryMs: number;
}

/** Starts the feed for a project; the answer stops it. */
export function startProjectFeed(project: string, handlers: FeedHandlers): () => void {
  let stopped = false;
  const queue = new Map<string, string>();
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  const unlistens: Unlisten[] = [];
  const focused = () => document.hasFocus();

  const flush = () => {
    flushTimer = null;
    if (stopped || !focused()) return;
    let taken = 0;
    for (const [path, kind] of queue) {
      if (taken >= FEED_SLICE) break;
      queue.delete(path);
      taken += 1;
      try {
        handlers.onChange(path, kind);
      } catch (failure) {
        console.error("[ProjectFeed] change handler failed:", failure);
      }
    }
    if (queue.size > 0) flushTimer = setTimeout(flush, 16);
  };
  const scheduleFlush = (delay: number) => {
    if (flushTimer === null && focused()) flushTimer = setTimeout(flush, delay);
  };

  const check = async () => {
    if (stopped) return;
    const present = await handlers.exists(project).catch(() => true);
    if (!present && !stopped) handlers.onVanished();
  };

  const arrive = (changes: readonly ChangeLike[]) => {
    if (stopped) return;
    const kept = changesInProject(changes, project);
    if (kept.length === 0) return;
    if (kept.some((change) => change.kind.includes("remove"))) {
      void handlers.exists(project).then(
        (present) => {
          if (!present && !stopped) handlers.onVanished();
        },
        () => undefined,
      );
    }
    for (const change of kept) mergeIntoQueue(queue, change.path, change.kind);
    scheduleFlush(100);
  };

  const onFocus = () => {
    scheduleFlush(100);
    void check();
  };
  const onVisible = () => {
    if (document.visibilityState === "visible") void check();
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onVisible);
  const interval = setInterval(() => void check(), handlers.checkEveryMs);

  void (async () => {
    try {
      await startFileWatcher(project);
    } catch (failure) {
      console.error("Failed to start file watcher:", failure);
      return;
    }
    if (stopped) {
      await stopFileWatcher().catch(() => undefined);
      return;
    }
    for (const subscribe of [
      () => onFileChanged((notice) => arrive([notice])),
      () => onFileChanges((batch) => arrive(batch.changes)),
    ]) {
      try {
        const unlisten = await subscribe();
        if (stopped) unlisten();
        else unlistens.push(unlisten);
      } catch (failure) {
        console.error("[ProjectFeed] Unable to subscribe to file changes:", failure);
      }
    }
  })();

  return () => {
    stopped = true;
    queue.clear();
    if (flushTimer !== null) clearTimeout(flushTimer);
    clearInterval(interval);
    window.removeEventListener("focus", onFocus);
    document.removeEventListener("visibilitychange", onVisible);
    unlistens.splice(0).forEach((unlisten) => unlisten());
    void stopFileWatcher().catch(() => undefined);
  };
}
