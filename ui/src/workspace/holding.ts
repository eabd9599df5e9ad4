// The explorer's holding area and its undo history. Nothing is deleted
// outright: a delete parks the item under the holding folder, every explorer
// action is a list of path-to-path moves, and undo and redo replay them
// backwards or forwards, rolling an action back when one of its moves fails.

import { nameOf, parentOf, toSlashes } from "../base/paths";
import { errorText } from "../base/errorText";
import { relativeTime, type RelativeTimeStyle } from "../base/relativeTime";
import { createEmitter } from "../base/store";

export const HOLDING_FOLDER_NAME = "explorer-holding";
export const ACTIVITY_LIMIT = 50;
export const HOLDING_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;

export type ActionKind = "create" | "rename" | "delete" | "move" | "copy";

export interface Step {
  from: string;
  to: string;
  isDir: boolean;
  /**
   * A file put in place of one that stays there: what `to` holds is copied
   * here first, then `from` is renamed over `to`, so the file exists with one
   * text or the other at every moment.
   */
  kept?: string;
}

/** The step that undoes `step`. */
export const reversedStep = (step: Step): Step =>
  step.kept !== undefined
    ? { from: step.kept, to: step.to, isDir: false, kept: step.from }
    : { from: step.to, to: step.from, isDir: step.isDir };

export interface ReplaceDeps {
  createDirectory(path: string): Promise<unknown>;
  copyItem(source: string, target: string): Promise<unknown>;
  /** One rename over the target. */
  replaceFile(source: string, target: string): Promise<unknown>;
}

/** Plays a step with a kept copy: the copy, then one rename over the file. */
export async function replaceKeepingCopy(deps: ReplaceDeps, step: Step & { kept: string }): Promise<void> {
  await deps.createDirectory(parentOf(step.kept));
  await deps.copyItem(step.to, step.kept);
  await deps.replaceFile(step.from, step.to);
}

export interface Activity {
  id: string;
  kind: ActionKind;
  summary: string;
  at: number;
  steps: Step[];
  undone: boolean;
}

export function holdingFolderOf(appData: string): string {
  return `${appData.replace(/[\\/]+$/, "")}/${HOLDING_FOLDER_NAME}`;
}

export function newOperationId(now = Date.now(), random = Math.random()): string {
  return `${now}-${random.toString(36).slice(2, 8)}`;
}

export function isInHolding(path: string, holding: string): boolean {
  return toSlashes(path).startsWith(`${toSlashes(holding)}/`);
}

export function holdingPath(holding: string, operationId: string, stepIndex: number, itemPath: string): string {
  const name = nameOf(itemPath);
  return `${holding}/${operationId}/${stepIndex}-${name}`;
}

/** The purge's decision for one entry of the holding folder. */
export function isExpiredHoldingEntry(name: string, now: number): boolean {
  const dash = name.indexOf("-");
  if (dash <= 0) return false;
  const head = name.slice(0, dash);
  // Only a whole number of milliseconds names an operation folder.
  if (!/^\d+$/.test(head)) return false;
  return Number(head) < now - HOLDING_MAX_AGE_MS;
}

export interface HoldingDeps extends ReplaceDeps {
  holdingFolder(): Promise<string>;
  moveItem(source: string, target: string): Promise<unknown>;
  createDirectory(path: string): Promise<unknown>;
  onFileDelete(path: string, isDir: boolean): void;
  onItemRename(oldPath: string, newPath: string, isDir: boolean): void;
}

export interface UndoOutcome {
  processed: Activity[];
  failure: string | null;
  /** Moves done that relocated a real item (neither end in the holding area). */
  relocations: Step[];
}

/** The activity list of one explorer with its holding-aware moves. */
export function createActivityLog(deps: HoldingDeps) {
  let list: Activity[] = [];
  let busy = false;
  const changes = createEmitter();
  const changed = () => changes.emit();

  async function holdingMove(source: string, target: string, isDir: boolean) {
    const holding = await deps.holdingFolder();
    const intoHolding = isInHolding(target, holding);
    if (intoHolding) await deps.createDirectory(parentOf(target));
    await deps.moveItem(source, target);
    if (intoHolding) deps.onFileDelete(source, isDir);
    else if (!isInHolding(source, holding)) deps.onItemRename(source, target, isDir);
  }

  function play(step: Step): Promise<void> {
    const { kept } = step;
    return kept !== undefined
      ? replaceKeepingCopy(deps, { ...step, kept })
      : holdingMove(step.from, step.to, step.isDir);
  }

  function record(id: string, kind: ActionKind, summary: string, steps: Step[]) {
    if (steps.length === 0) return;
    list = [...list.filter((entry) => !entry.undone), { id, kind, summary, at: Date.now(), steps, undone: false }];
    if (list.length > ACTIVITY_LIMIT) list = list.slice(list.length - ACTIVITY_LIMIT);
    changed();
  }

  async function run(mode: "undo" | "redo", actionId: string): Promise<UndoOutcome | null> {
    if (busy) return null;
    const at = list.findIndex((entry) => entry.id === actionId);
    if (at < 0) return null;
    const chosen =
      mode === "undo"
        ? list
            .slice(at)
            .filter((entry) => !entry.undone)
            .reverse()
        : list.slice(0, at + 1).filter((entry) => entry.undone);
    if (chosen.length === 0) return null;
    busy = true;
    changed();
    const processed: Activity[] = [];
    const moves: Step[] = [];
    let failure: string | null = null;
    const holding = await deps.holdingFolder().catch(() => "");
    try {
      for (const action of chosen) {
        const steps = mode === "undo" ? [...action.steps].reverse().map(reversedStep) : action.steps;
        const done: Step[] = [];
        try {
          for (const step of steps) {
            await play(step);
            done.push(step);
          }
        } catch (error) {
          for (const step of done.reverse()) await play(reversedStep(step)).catch(() => undefined);
          failure = `${action.summary}: ${errorText(error)}`;
          break;
        }
        list = list.map((entry) => (entry.id === action.id ? { ...entry, undone: mode === "undo" } : entry));
        processed.push(action);
        moves.push(...done);
      }
    } finally {
      busy = false;
      changed();
    }
    const relocations = moves.filter((move) => !isInHolding(move.from, holding) && !isInHolding(move.to, holding));
    return { processed, failure, relocations };
  }

  return {
    getList: () => list,
    isBusy: () => busy,
    /** Marks a transfer as running; false when something else runs. */
    claim(): boolean {
      if (busy) return false;
      busy = true;
      changed();
      return true;
    },
    release() {
      busy = false;
      changed();
    },
    subscribe(listener: () => void) {
      return changes.subscribe(listener);
    },
    clear() {
      list = [];
      changed();
    },
    holdingMove,
    record,
    undoTo: (actionId: string) => run("undo", actionId),
    redoTo: (actionId: string) => run("redo", actionId),
    undoNewest() {
      const newest = [...list].reverse().find((entry) => !entry.undone);
      return newest ? run("undo", newest.id) : Promise.resolve(null);
    },
    redoOldest() {
      const oldest = list.find((entry) => entry.undone);
      return oldest ? run("redo", oldest.id) : Promise.resolve(null);
    },
  };
}

export type ActivityLog = ReturnType<typeof createActivityLog>;

/** Deletes holding entries older than 7 days; every failure is ignored. */
export async function purgeHolding(
  holding: string,
  io: {
    exists(path: string): Promise<boolean>;
    list(path: string): Promise<{ name: string; path: string }[]>;
    remove(path: string): Promise<unknown>;
  },
  now = Date.now(),
) {
  try {
    if (!(await io.exists(holding))) return;
    for (const entry of await io.list(holding)) {
      if (isExpiredHoldingEntry(entry.name, now)) await io.remove(entry.path).catch(() => undefined);
    }
  } catch {
    // The purge is best effort.
  }
}

/** "just now", "5m ago", "3h ago", "2d ago". */
const ACTIVITY_TIME: RelativeTimeStyle = {
  justNow: "just now",
  justNowUnder: 45,
  counting: "nearest",
  minutes: (minutes) => `${minutes}m ago`,
  hours: (hours) => `${hours}h ago`,
  days: (days) => `${days}d ago`,
};

export const activityAge = (at: number, now = Date.now()) => relativeTime(at, now, ACTIVITY_TIME);
