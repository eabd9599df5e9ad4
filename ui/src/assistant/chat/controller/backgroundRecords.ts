// The chat's own records of its background tasks: they follow the live task
// list while the program runs and outlive it in the saved session, where a
// task still marked running without a live task ended with the program.

import type { BackgroundTaskRecord as LiveTask } from "../../agent/toolTypes";
import type { BackgroundTaskRecord } from "../../sessions/types";

export const RECORDS_PER_SESSION = 30;

export function recordOf(task: LiveTask): BackgroundTaskRecord {
  return {
    id: task.id,
    command: task.command,
    description: task.description,
    terminalId: task.terminalId,
    terminalName: task.terminalName,
    cwd: task.cwd,
    status: task.status,
    startConfirmed: task.startConfirmed,
    startedAt: task.startedAt,
    finishedAt: task.finishedAt ?? null,
    exitCode: typeof task.exitCode === "number" ? task.exitCode : null,
    lastOutput: task.lastOutput,
  };
}

const changed = (old: BackgroundTaskRecord, next: BackgroundTaskRecord) =>
  old.status !== next.status ||
  old.startConfirmed !== next.startConfirmed ||
  (old.finishedAt ?? null) !== (next.finishedAt ?? null) ||
  (old.exitCode ?? null) !== (next.exitCode ?? null) ||
  (old.lastOutput ?? "").length !== (next.lastOutput ?? "").length;

/** A session's records after the live tasks it owns; the same list when nothing changed. */
export function followLiveTasks(
  records: readonly BackgroundTaskRecord[],
  owned: readonly LiveTask[],
): BackgroundTaskRecord[] {
  let next = records as BackgroundTaskRecord[];
  for (const task of owned) {
    const record = recordOf(task);
    const at = next.findIndex((candidate) => candidate.id === task.id);
    if (at < 0) next = [record, ...next];
    else if (changed(next[at]!, record)) next = next.map((candidate, index) => (index === at ? record : candidate));
  }
  return next.length > RECORDS_PER_SESSION ? next.slice(0, RECORDS_PER_SESSION) : next;
}

export type ShownTask = (BackgroundTaskRecord | LiveTask) & { endedWithApp?: boolean };

/** A session's tasks as shown: the live task where there is one, a running record without one ended with the program. */
export function shownTasks(records: readonly BackgroundTaskRecord[], live: readonly LiveTask[]): ShownTask[] {
  return records.map((record) => {
    const task = live.find((candidate) => candidate.id === record.id);
    if (task) return task;
    return record.status === "running" ? { ...record, status: "killed", endedWithApp: true } : record;
  });
}
