// The Git steps around a room task's run on this device: before the run, the
// checkout must hold the role's repository and stand on the role's branch (or
// one of its task branches); the work then happens on a task branch of its
// own, which is committed, merged into the working branch and pushed (as the
// room's rules say) once the turn ends. One task, or one Git action of the
// room panel, holds the checkout at a time.

import { errorText } from "../base/errorText";
import { joinSegments } from "../base/paths";
import { agentName, roleLabel } from "./roomBodies";
import {
  agentCommitMessage,
  currentBranch,
  isRoleTaskBranch,
  prepareTaskBranch,
  roomPushProblem,
  saveResultText,
  saveTaskWork,
  switchToBranch,
  taskStartLine,
  type PushProblem,
  type RoomGitRunner,
  type TaskCheckout,
} from "./roomGit";
import { roleTarget, sameRepository, type RoleTarget, type RoomRules } from "./roomRules";

/** The work-log label of the Git lines a reply carries. */
export const GIT_LOG_LABEL = "git";

// ---------------------------------------------------------------- one holder of the checkout

/** One holder at a time: a task from its first Git step to its last, or one action of the room's Git view. */
export function createCheckoutLock() {
  let tail: Promise<void> = Promise.resolve();
  let holders = 0;
  return {
    held: () => holders > 0,
    /** Waits for the checkout, then answers the function that hands it on. */
    async hold(): Promise<() => void> {
      holders += 1;
      let release: () => void = () => undefined;
      const previous = tail;
      tail = new Promise<void>((resolve) => {
        release = () => {
          holders -= 1;
          resolve();
        };
      });
      await previous;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        release();
      };
    },
  };
}

export const checkoutLock = createCheckoutLock();

// ---------------------------------------------------------------- before the run

export interface BeforeRunFacts {
  target: RoleTarget | null;
  /** The open workspace's "origin" address; null when it has none or is no repository. */
  workspaceRemote: string | null;
  /** The checkout's current branch; null when it cannot be read. */
  current: string | null;
  role: string;
  /** The member's name, or "its owner". */
  owner: string;
}

export type BeforeRunPlan =
  | { kind: "run"; target: RoleTarget | null }
  | { kind: "switch"; target: RoleTarget; branch: string; from?: string }
  | { kind: "paused"; warning: string; system: string };

/** What stands between a confirmed task and its run, from what the checkout shows. */
export function planBeforeRun(facts: BeforeRunFacts): BeforeRunPlan {
  const { target, role, owner } = facts;
  // A room that names no branch has no Git workflow to follow.
  if (!target) return { kind: "run", target: null };
  const agent = agentName(role);
  if (target.repo && !(facts.workspaceRemote && sameRepository(target.repo.remoteUrl, facts.workspaceRemote))) {
    const repository = target.repo.name;
    return {
      kind: "paused",
      warning: `@${agent} paused: open ${repository}, or a folder that contains it, before this agent can work.`,
      system: `@${agent} is waiting: ${owner}'s device does not have ${repository} open.`,
    };
  }
  const current = facts.current;
  if (current !== null && (current === target.workBranch || isRoleTaskBranch(current, role)))
    return { kind: "run", target };
  return {
    kind: "switch",
    target,
    branch: target.workBranch,
    ...(target.roleBranch ? { from: target.roomBranch } : {}),
  };
}

export type BeforeRun =
  { ready: true; target: RoleTarget | null; notice?: string } | { ready: false; warning: string; system?: string };

/** Reads the checkout and carries out the plan: a switch to the role's branch, or the pause and its texts. */
export async function checkBeforeRun(
  git: RoomGitRunner,
  input: {
    rules: RoomRules | null;
    role: string;
    owner: string;
    room: { remoteUrl?: string | null; branchName?: string | null };
  },
): Promise<BeforeRun> {
  const target = roleTarget(input.rules, input.role, input.room);
  const read = async (args: string[]) => (await git(args)).trim() || null;
  const workspaceRemote = target?.repo ? await read(["remote", "get-url", "origin"]).catch(() => null) : null;
  const current = target ? await currentBranch(git).catch(() => null) : null;
  const plan = planBeforeRun({ target, workspaceRemote, current, role: input.role, owner: input.owner });
  if (plan.kind === "run") return { ready: true, target: plan.target };
  if (plan.kind === "paused") return { ready: false, warning: plan.warning, system: plan.system };
  const agent = agentName(input.role);
  try {
    const outcome = await switchToBranch(git, plan.branch, plan.from ? { from: plan.from } : {});
    const made = outcome.created && plan.from ? ` (new, from ${plan.from})` : "";
    return {
      ready: true,
      target: plan.target,
      notice: `Switched this checkout to ${plan.branch}${made} for @${agent}.`,
    };
  } catch (failure) {
    return {
      ready: false,
      warning: `@${agent} paused: ${errorText(failure)}`,
      system: `@${agent} is waiting: ${input.owner}'s checkout is on ${current ?? "another branch"}, not ${plan.branch}.`,
    };
  }
}

// ---------------------------------------------------------------- around the run

export interface TaskGitSetup {
  rules: RoomRules | null;
  role: string;
  owner: string;
  room: { remoteUrl?: string | null; branchName?: string | null };
  taskId: string;
  /** Carry on from the task branch an earlier run of this task left. */
  resume: boolean;
  /** The project folder, to make the agent's paths relative to the checkout. */
  projectRoot: string;
  /** The checkout's folder relative to the project folder when it lies below it (one of the project's checkouts). */
  checkoutFolder?: string;
  /** Told when the steps may have rewritten files of the checkout (a switch, a merge). */
  changed?: () => void;
  /** Where a push's failure is kept for the presence; the room's own by default. */
  pushProblem?: PushProblem;
}

export interface TaskGitEnd {
  /** A stopped or failed turn: its work is kept on the task branch, not merged. */
  unfinished: boolean;
  reply: string;
  /** Who asked: "@" and the agent that handed the task over, else the sender's name, else the role label. */
  asker: string;
  request: string;
  /** The paths the agent was allowed to change, relative to the project folder. */
  agentPaths: readonly string[];
}

export interface TaskGitSaved {
  /** The work log's result line; "" when the work was saved already. */
  line: string;
  /** The agent's files (in the project folder) whose changes the room's branch now holds committed. */
  committed: string[];
}

export interface TaskGitSession {
  /** The work log's first line ("Started task branch …"). */
  startLine: string;
  /** A notice for the member (a switch of the checkout), when any. */
  notice?: string;
  /** Commits, merges and pushes the turn's work. */
  finish(end: TaskGitEnd): Promise<TaskGitSaved>;
  /** Hands the checkout on without saving (the run never started). */
  release(): void;
}

export type TaskGitStart =
  { ready: true; session: TaskGitSession | null } | { ready: false; warning: string; system?: string };

/**
 * Holds the checkout for one task: the before-run checks, then the task
 * branch. `session` is null when the room has no branch to work on; the
 * caller then runs the agent without Git steps.
 */
export async function startTaskGit(
  git: RoomGitRunner,
  setup: TaskGitSetup,
  lock = checkoutLock,
): Promise<TaskGitStart> {
  const release = await lock.hold();
  let checkout: TaskCheckout;
  let target: RoleTarget;
  let notice: string | undefined;
  try {
    const checked = await checkBeforeRun(git, setup);
    if (checked.ready === false) {
      release();
      return checked;
    }
    if (!checked.target) {
      release();
      return { ready: true, session: null };
    }
    target = checked.target;
    notice = checked.notice;
    checkout = await prepareTaskBranch(git, {
      roomBranch: target.workBranch,
      role: setup.role,
      taskId: setup.taskId,
      ...(target.roleBranch ? { createFrom: target.roomBranch } : {}),
      resume: setup.resume,
    });
  } catch (failure) {
    release();
    setup.changed?.();
    return { ready: false, warning: `@${agentName(setup.role)} paused: ${errorText(failure)}` };
  }
  setup.changed?.();
  const several = (setup.rules?.repos?.length ?? 0) > 1;
  let done = false;
  return {
    ready: true,
    session: {
      startLine: taskStartLine(checkout, several ? target.repo?.name : undefined),
      ...(notice ? { notice } : {}),
      async finish(end) {
        if (done) return { line: "", committed: [] };
        done = true;
        // The agent's paths are the project folder's; git names them from the checkout.
        const prefix = setup.checkoutFolder ? `${setup.checkoutFolder}/` : "";
        const inCheckout = (path: string) =>
          prefix === "" ? path : path.startsWith(prefix) ? path.slice(prefix.length) : null;
        try {
          const outcome = await saveTaskWork(git, checkout, {
            agentPaths: end.agentPaths.flatMap((path) => inCheckout(path) ?? []),
            message: (nameStatus) =>
              agentCommitMessage({
                nameStatus,
                unfinished: end.unfinished,
                agent: agentName(setup.role),
                asker: end.asker,
                request: end.request,
                reply: end.reply,
                taskId: setup.taskId,
              }),
            push: setup.rules?.agentGit !== "local",
            merge: !end.unfinished,
          });
          if (outcome.kind !== "no-changes") (setup.pushProblem ?? roomPushProblem).note(outcome);
          const line = saveResultText(outcome, checkout.taskBranch, checkout.roomBranch);
          // Work kept on the task branch (or not merged) is not on disk as committed, so only a merge counts.
          if (outcome.kind !== "merged") return { line, committed: [] };
          // Git names paths from the repository's top, which may lie above the project folder.
          const inCommit = (path: string) =>
            outcome.paths.some((entry) => entry === path || entry.endsWith(`/${path}`));
          const committed = end.agentPaths
            .filter((path) => {
              const own = inCheckout(path);
              return own !== null && inCommit(own);
            })
            .map((path) => joinSegments(setup.projectRoot, path));
          return { line, committed };
        } catch (failure) {
          return { line: `Could not save the work of ${checkout.taskBranch}: ${errorText(failure)}`, committed: [] };
        } finally {
          release();
          setup.changed?.();
        }
      },
      release: () => {
        done = true;
        release();
      },
    },
  };
}

/** Who asked for a task, as its commit names them. */
export function taskAsker(task: { routedBy?: string; senderRole: string; senderName: string }): string {
  if (task.routedBy === "agent") return `@${agentName(task.senderRole)}`;
  return task.senderName.trim() || roleLabel(task.senderRole);
}

/**
 * Sends each waiting text at most once per task: a paused task is tried
 * again by its card, and the room hears about it only the first time.
 */
export function createOnceSender(send: (text: string) => Promise<unknown>) {
  const sent = new Set<string>();
  return async (taskId: string, text: string) => {
    const key = `${taskId}\n${text}`;
    if (sent.has(key)) return;
    sent.add(key);
    await send(text).catch(() => sent.delete(key));
  };
}
