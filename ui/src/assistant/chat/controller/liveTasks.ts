// The window's live background tasks as the chat sees them: each session's
// records follow its tasks, a finished task wakes its idle session once, and
// the user can stop a task or run its command again.

import { failureText } from "../../models/failureText";
import { claimBackgroundWakeup, needsBackgroundWakeup } from "../../agent/terminalTools";
import type { BackgroundTaskRecord as LiveTask, TerminalCommandResult } from "../../agent/toolTypes";
import { randomBase36, type ChatSession } from "../../sessions";
import { COLLABORATION_SESSION_ID } from "../collaborator";
import type { BackgroundTaskAnswer } from "../types";
import { followLiveTasks } from "./backgroundRecords";
import { nowIso, type BackgroundSection, type RunsStage } from "./controllerContext";

export const TASK_NOT_TRACKED = "This task is no longer tracked.";
export const NO_TERMINAL = "No terminal is connected.";
export const TERMINAL_TYPED_IN = "Someone typed in this terminal, so it was left alone. Stop it from the terminal.";
export const TASK_ALREADY_STOPPED = "This task has already stopped.";

export function backgroundSection(ctx: RunsStage): BackgroundSection {
  const { store, state, taskOwners, suppressedWakeups } = ctx;

  const ownerOf = (task: LiveTask): string | undefined => task.ownerSessionId ?? taskOwners.get(task.id);

  function syncBackgroundTasks(tasks: LiveTask[]): void {
    state.liveTasks = tasks;
    const bySession = new Map<string, LiveTask[]>();
    for (const task of tasks) {
      const owner = ownerOf(task);
      if (!owner || !ctx.sessionOf(owner)) continue;
      bySession.set(owner, [...(bySession.get(owner) ?? []), task]);
    }
    for (const [id, owned] of bySession) {
      const session = ctx.sessionOf(id)!;
      const records = session.backgroundTasks ?? [];
      // Oldest first, so that the newest ends up first.
      const next = followLiveTasks(records, [...owned].reverse());
      if (next !== records) store.update(id, (current) => ({ ...current, backgroundTasks: next }));
    }
    ctx.changed();
    checkWakeups();
  }

  function checkWakeups(): void {
    if (state.disposed) return;
    for (const task of state.liveTasks) {
      const owner = ownerOf(task);
      if (!owner || suppressedWakeups.has(task.id)) continue;
      if (owner === COLLABORATION_SESSION_ID) {
        if (task.status !== "running") ctx.collaborator.onBackgroundTaskFinished({ ...task, ownerSessionId: owner });
        continue;
      }
      if (
        !ctx.sessionOf(owner) ||
        !needsBackgroundWakeup({ ...task, ownerSessionId: owner }, owner) ||
        ctx.isBusy(owner)
      )
        continue;
      void wake(owner, task);
    }
  }

  async function wake(id: string, task: LiveTask): Promise<void> {
    const claim = claimBackgroundWakeup(task);
    if (!claim) return;
    ctx.appendMessage(id, {
      id: `${Date.now()}-${randomBase36(8)}`,
      role: "activity",
      content: claim.activity,
      timestamp: nowIso(),
      metadata: { type: "background-task-wakeup", backgroundTaskId: task.id, status: task.status },
    });
    await ctx.run(id, {
      text: claim.notice,
      status: "Checking background task...",
      source: "background-resume",
      attempt: 0,
    });
  }

  async function resumeFromBackgroundTask(task: LiveTask): Promise<void> {
    const owner = ownerOf(task);
    const id = owner && ctx.sessionOf(owner) ? owner : ctx.currentId();
    if (!id || ctx.isBusy(id)) return;
    await wake(id, task);
  }

  function findTask(id: string): {
    live?: LiveTask;
    record?: NonNullable<ChatSession["backgroundTasks"]>[number];
    session?: string;
  } {
    const live = state.liveTasks.find((task) => task.id === id);
    for (const session of store.getState().sessions) {
      const record = session.backgroundTasks?.find((candidate) => candidate.id === id);
      if (record) return { live, record, session: session.id };
    }
    return { live };
  }

  async function stopBackgroundTask(id: string): Promise<BackgroundTaskAnswer> {
    const { live, record } = findTask(id);
    if (!live && !record) return { ok: false, error: TASK_NOT_TRACKED };
    if (!live || live.status !== "running") return { ok: true };
    const terminals = ctx.host.terminals();
    if (!terminals) return { ok: false, error: NO_TERMINAL };
    suppressedWakeups.add(id);
    const result = await terminals.killCommand(live.terminalId);
    if (result.reason === "interrupt-sent") return { ok: true };
    suppressedWakeups.delete(id);
    return { ok: false, error: result.reason === "terminal-busy" ? TERMINAL_TYPED_IN : TASK_ALREADY_STOPPED };
  }

  async function rerunBackgroundTask(id: string): Promise<BackgroundTaskAnswer> {
    const { live, record, session } = findTask(id);
    const task = live ?? record;
    if (!task?.command) return { ok: false, error: TASK_NOT_TRACKED };
    const terminals = ctx.host.terminals();
    if (!terminals) return { ok: false, error: NO_TERMINAL };
    const owner = (live ? ownerOf(live) : undefined) ?? session ?? ctx.currentId();
    let result: TerminalCommandResult;
    try {
      result = await terminals.runCommand(task.command, undefined, {
        runMode: "background",
        description: task.description ?? task.command,
        ownerSessionId: owner ?? null,
      });
    } catch (failure) {
      return { ok: false, error: failureText(failure).slice(0, 200) || "Could not start it again." };
    }
    if (result.backgroundTaskId && owner) taskOwners.set(result.backgroundTaskId, owner);
    const failed =
      result.status === "error" ||
      result.status === "failed" ||
      (typeof result.exitCode === "number" && result.exitCode !== 0);
    if (result.backgroundTaskId || !failed) return { ok: true };
    return { ok: false, error: (result.output ?? "").slice(0, 200) || "Could not start it again." };
  }

  return {
    ownerOf,
    syncBackgroundTasks,
    checkWakeups,
    resumeFromBackgroundTask,
    stopBackgroundTask,
    rerunBackgroundTask,
  };
}
