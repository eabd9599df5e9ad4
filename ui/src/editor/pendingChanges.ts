// The window's pending changes: files an agent (or the debug assistant) wrote
// that wait for the user's review in the editor. The owner of the changes
// (the agent's file-change handlers) sets and removes entries and lends the
// editor its accept and reject actions; the editor only shows and asks.

import { useSyncExternalStore } from "react";
import { pathKey } from "../base/paths";
import { createEmitter } from "../base/store";

export interface PendingDiff {
  /** The review base: the text before the first pending edit ("" for a new file). */
  original: string;
  /** The proposed text; for a write it is already on disk. */
  modified: string;
  type: "write";
  /** Review hash of `original`. */
  baseHash?: string;
  originalExists?: boolean;
  sessionId?: string;
  linesAdded?: number;
  linesDeleted?: number;
  lineSummary?: string;
}

/** What the owner of the pending changes does when the user decides. */
export interface ReviewActions {
  accept(path: string, shown: PendingDiff): Promise<void>;
  reject(path: string, shown: PendingDiff): Promise<void>;
  acceptPartial(path: string, text: string, shown: PendingDiff): Promise<void>;
}

type Entries = ReadonlyMap<string, { path: string; diff: PendingDiff }>;

export function createPendingChanges() {
  let entries: Entries = new Map();
  let actions: ReviewActions | null = null;
  const changesEmitter = createEmitter();
  const publish = (next: Map<string, { path: string; diff: PendingDiff }>) => {
    entries = next;
    changesEmitter.emit();
  };
  return {
    get: (path: string): PendingDiff | undefined => entries.get(pathKey(path))?.diff,
    entries: () => entries,
    paths: () => [...entries.values()].map((entry) => entry.path),
    set(path: string, diff: PendingDiff) {
      publish(new Map(entries).set(pathKey(path), { path, diff }));
    },
    remove(path: string) {
      if (!entries.has(pathKey(path))) return;
      const next = new Map(entries);
      next.delete(pathKey(path));
      publish(next);
    },
    clear() {
      if (entries.size > 0) publish(new Map());
    },
    subscribe(listener: () => void) {
      return changesEmitter.subscribe(listener);
    },
    provideActions(next: ReviewActions | null) {
      actions = next;
      changesEmitter.emit();
    },
    actions: () => actions,
    /**
     * Runs `work` with the owner's actions: now, or once the owner lends them. The
     * owner mounts after the first screen, and a review can be decided before then.
     */
    withActions(work: (lent: ReviewActions) => void) {
      if (actions) {
        work(actions);
        return;
      }
      const stop = changesEmitter.subscribe(() => {
        if (!actions) return;
        stop();
        work(actions);
      });
    },
  };
}

export type PendingChanges = ReturnType<typeof createPendingChanges>;

export const pendingChanges = createPendingChanges();

/** The pending change of one file, or undefined. */
export function usePendingChange(path: string | null): PendingDiff | undefined {
  const all = useSyncExternalStore(pendingChanges.subscribe, pendingChanges.entries);
  return path === null ? undefined : all.get(pathKey(path))?.diff;
}
