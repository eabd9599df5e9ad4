// A task confirmed on its card, step by step: the agent is ready, the
// checkout holds the role's branch, the prompt, the agent's turn within the
// lane, the work saved on the task branch and the reply posted to the room.
// Declining one, and the cards that wait for this member's word.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { errorText } from "../base/errorText";
import { agentName, type Attachment, readMessage, roleLabel } from "./roomBodies";
import { agentImage, attachmentsForAgent } from "./roomAttachments";
import {
  AGENT_STOPPED_CODE,
  agentFailureCode,
  modelProblem,
  type RoomAgentChannel,
  type RoomAgentImage,
  type RoomAttachmentContent,
} from "./roomAgent";
import { clampPercent, readContextRecord, roomHistory, type RoomAgentUsage } from "./roomContext";
import {
  createWriteGuard,
  normaliseLanePath,
  reposSection,
  roleTarget,
  rulesSection,
  type RoomRules,
} from "./roomRules";
import { checkoutOf } from "./roomCheckouts";
import { failedText, findAttachment, keyOf, replyText, stoppedText, type TaskCard, waitingTasks } from "./roomTasks";
import { peerText } from "./shareText";
import { finishingText, isFinishingAnotherTurn } from "./roomSteering";
import { othersFilesFor } from "./roomPresence";
import { GIT_LOG_LABEL, startTaskGit, taskAsker, type TaskGitSession } from "./roomTaskRun";
import type { RoomCore } from "./roomCore";
import type { RoomState } from "./roomState";

/** One confirmed task on its way through the steps of `confirmTask`. */
interface TaskJob {
  card: TaskCard;
  /** The room as it stood when the task was confirmed. */
  state: RoomState;
  channel: RoomAgentChannel;
  agent: string;
  taskId: string;
  taskGit: TaskGitSession | null;
  /** Where the role's repository is checked out on this device, when the room lists repositories. */
  checkout: RoleCheckout;
  started: number;
  /** The room messages sent for the task so far. */
  sent: LanCollabMessage[];
  /** The room the task came from; its reply goes nowhere once the member left it. */
  roomId: string;
  /** Set when a finished background task woke the agent: what it reads instead of the task. */
  wakeNotice?: string;
}

/** What the agent's turn on a task gave. */
interface TaskTurn {
  markdown: string;
  outcome: { failed?: boolean; stopped?: boolean };
  activities: { label: string; detail?: string }[];
  usage: RoomAgentUsage | null;
}

/** A task's images as the agent takes them. */
async function agentImages(core: RoomCore, attached: Attachment[]): Promise<RoomAgentImage[]> {
  const found: RoomAgentImage[] = [];
  for (const attachment of attached) {
    const dataUrl = await agentImage(attachment, core.images().longestSide, core.images().encode);
    if (!dataUrl) continue;
    const mimeType = /^data:(image\/[a-z0-9.+-]+)[;,]/i.exec(dataUrl)?.[1]?.toLowerCase() ?? attachment.mimeType;
    found.push({ attachmentId: attachment.id, name: attachment.name, mimeType, size: attachment.size, dataUrl });
  }
  return found;
}

/** An attachment the agent asks for while it works on the task (see `findAttachment`). */
async function lookUpAttachment(
  core: RoomCore,
  taskMessage: LanCollabMessage,
  id: string,
): Promise<RoomAttachmentContent | null> {
  const attachment = findAttachment(core.get().messages, taskMessage, id);
  if (!attachment) return null;
  if (attachment.kind === "document")
    return attachment.content === undefined ? null : { kind: "file", name: attachment.name, text: attachment.content };
  const dataUrl = await agentImage(attachment, core.images().longestSide, core.images().encode);
  return dataUrl ? { kind: "image", name: attachment.name, mimeType: attachment.mimeType, dataUrl } : null;
}

/** The agent's channel when it can take a task now; else says why not (in the room too) and answers null. */
async function readyChannel(
  core: RoomCore,
  agent: string,
  taskId: string,
  owner: string,
): Promise<RoomAgentChannel | null> {
  if (core.get().running || core.flags.checking) {
    core.set({
      notice: { text: `@${agent} is busy with another message. This one waits until it finishes.`, tone: "info" },
    });
    return null;
  }
  const channel = await core.loadedAgent();
  if (modelProblem(channel, core.get().model)) {
    core.set({
      notice: { text: `@${agent} is waiting: choose a model for your agent so it can start.`, tone: "warning" },
    });
    await core.sayOnce(taskId, `@${agent} is waiting: ${owner} hasn’t chosen a model for it yet.`);
    return null;
  }
  if (!channel || !channel.isReady()) {
    const text = `@${agent} received the task, but the local Pellaro runtime is not connected in this view yet.`;
    core.set({ notice: { text, tone: "warning" } });
    await core.sayOnce(taskId, text);
    return null;
  }
  return channel;
}

/** A role's repository on this device: the project's checkout of it; none found (or none listed) is null. */
type RoleCheckout = { folder: string; relative: string } | null;

/** Finds the role's listed repository among the project's checkouts. */
async function roleCheckout(core: RoomCore, state: RoomState): Promise<RoleCheckout> {
  const rules = core.get().rules.updatedAtMs > 0 ? core.get().rules : null;
  const repo = roleTarget(rules, state.role, state.status?.room ?? {})?.repo;
  if (!repo || !core.doors.checkouts) return null;
  const found = checkoutOf(await core.doors.checkouts().catch(() => []), repo.remoteUrl);
  return found ? { folder: found.folder, relative: found.relative } : null;
}

/**
 * Checkout: the checkout must hold the role's repository and branch; the work goes on a task
 * branch. Answers the Git session (null without Git), or false when the task cannot start.
 */
async function checkoutTask(
  core: RoomCore,
  card: TaskCard,
  state: RoomState,
  taskId: string,
  place: RoleCheckout,
): Promise<TaskGitSession | null | false> {
  // Without the role's repository found here, the project folder's is checked, and the task pauses.
  const git = core.doors.git?.(place?.folder) ?? null;
  if (!git) return null;
  const gitChanged = core.doors.gitChanged;
  core.flags.checking = true;
  const ready = await startTaskGit(git, {
    rules: core.get().rules.updatedAtMs > 0 ? core.get().rules : null,
    role: state.role,
    owner: state.status?.deviceName || "its owner",
    room: state.status?.room ?? {},
    taskId,
    resume: card.resume?.mode === "continue",
    projectRoot: core.doors.projectRoot(),
    ...(place?.relative ? { checkoutFolder: place.relative } : {}),
    ...(gitChanged ? { changed: () => gitChanged(place?.folder) } : {}),
    pushProblem: core.pushProblem,
  }).finally(() => (core.flags.checking = false));
  if (ready.ready === false) {
    core.set({ notice: { text: ready.warning, tone: "warning" } });
    if (ready.system) await core.sayOnce(taskId, ready.system);
    return false;
  }
  return ready.session;
}

/** Prompt: the task's text for the agent with the room's rules, repositories and others' files, and its images. */
async function taskPrompt(core: RoomCore, job: TaskJob, rules: RoomRules) {
  const { card, state, agent, taskGit } = job;
  const sections = [
    rulesSection(rules.updatedAtMs > 0 ? rules : null, state.role),
    reposSection(
      rules.updatedAtMs > 0 ? rules : null,
      state.role,
      state.status?.room ?? {},
      taskGit ? (job.checkout?.folder ?? core.doors.projectRoot()) : null,
    ),
  ].filter((part) => part !== "");
  const othersFiles = othersFilesFor(core.get().presences, core.ownId(), agent, Date.now());
  if (othersFiles !== "") sections.push(othersFiles);
  const from = `${peerText(card.message.senderName) || "A teammate"} (${roleLabel(peerText(card.message.senderRole, 24))})`;
  const attached = readMessage(card.message).attachments;
  const text = [`Room task for @${agent} from ${from}:`, card.task.message, attachmentsForAgent(attached), ...sections]
    .filter((part) => part !== "")
    .join("\n\n");
  return { text, images: await agentImages(core, attached) };
}

/**
 * Run: the agent's turn on the task, its writes held to the lane by `guard`. Answers null when
 * the agent was still finishing another turn and nothing ran.
 */
async function runTurn(
  core: RoomCore,
  job: TaskJob,
  prompt: { text: string; images: RoomAgentImage[] },
  guard: ReturnType<typeof createWriteGuard>,
): Promise<TaskTurn | null> {
  const { card, state, agent, taskId } = job;
  const record = readContextRecord(core.roomKey(), core.doors.storage);
  const turn: TaskTurn = { markdown: "", outcome: {}, activities: [], usage: null };
  try {
    const answer = await job.channel.run(
      {
        taskId,
        text: prompt.text,
        history: roomHistory(agent, core.get().messages, card.message, record, {
          id: core.ownId(),
          name: state.status?.deviceName ?? "",
        }),
        writePathGuard: (_tool, path) => {
          const refusal = guard.check(path);
          const relative = refusal === null ? normaliseLanePath(path, core.doors.projectRoot()) : "";
          const running = core.get().running;
          if (relative !== "" && running && !running.paths.includes(relative))
            core.set({ running: { ...running, paths: [...running.paths, relative] } });
          return refusal;
        },
        compactionPercent: clampPercent(record.percent),
        images: prompt.images,
        resolveAttachment: (id) => lookUpAttachment(core, card.message, id),
        ...(core.get().model ? { model: core.get().model ?? undefined } : {}),
        ...(job.wakeNotice ? { wakeNotice: job.wakeNotice } : {}),
      },
      (step) => {
        if (step.usage) turn.usage = step.usage;
        if (step.type !== "tool-call" || !step.tool) return;
        turn.activities.push({ label: step.tool, detail: step.content.slice(0, 160) });
        const running = core.get().running;
        if (running) core.set({ running: { ...running, steps: [...running.steps, step.tool] } });
      },
    );
    turn.markdown = replyText(answer);
  } catch (failure) {
    if (isFinishingAnotherTurn(failure)) return null;
    const textOf = errorText(failure);
    if (agentFailureCode(failure) === AGENT_STOPPED_CODE) {
      turn.markdown = stoppedText(turn.activities.length > 0);
      turn.outcome = { stopped: true };
    } else {
      turn.markdown = failedText(textOf);
      turn.outcome = { failed: true };
    }
  }
  return turn;
}

/** Nothing ran: the empty task branch goes, the checkout returns to the room branch and the task waits. */
async function putBack(core: RoomCore, job: TaskJob) {
  await job.taskGit?.finish({ unfinished: false, reply: "", asker: "", request: "", agentPaths: [] });
  // A wake-up was delivered once; it cannot wait on a card.
  if (job.wakeNotice) {
    console.warn("[room] The agent was busy when a background task woke it; the wake-up was dropped.");
    core.set({ running: null });
  } else {
    core.release([job.card.resume ? job.card.resume.controlId : keyOf(job.card.message)]);
    core.set({ running: null, notice: { text: finishingText(job.agent), tone: "info" } });
  }
  core.takeSent(job.sent);
}

/** Save: the agent's work committed on the task branch and merged as the rules say, noted in its activities. */
async function saveWork(core: RoomCore, job: TaskJob, turn: TaskTurn) {
  const { taskGit, card } = job;
  if (!taskGit) return;
  const saved = await taskGit.finish({
    unfinished: Boolean(turn.outcome.failed || turn.outcome.stopped),
    reply: turn.markdown,
    asker: taskAsker(card.task),
    request: card.task.message,
    agentPaths: core.get().running?.paths ?? [],
  });
  turn.activities.unshift({ label: GIT_LOG_LABEL, detail: taskGit.startLine });
  if (saved.line) turn.activities.push({ label: GIT_LOG_LABEL, detail: saved.line });
  // Committed work is no longer the agent's proposal: its reviews close as kept.
  if (saved.committed.length > 0)
    await job.channel.keepChanges?.(saved.committed).catch((failure) => core.fail(failure, "warning"));
}

/** Reply: the agent's answer posted to the room, and the task's run closed on this device. */
async function replyToRoom(core: RoomCore, job: TaskJob, turn: TaskTurn, guard: ReturnType<typeof createWriteGuard>) {
  const { state, agent, taskId } = job;
  const laneRequest = guard.laneRequest();
  const reply = {
    taskId,
    agentName: agent,
    agentRole: state.role,
    markdown: turn.markdown,
    hop: 0,
    chainId: taskId,
    leadRole: state.status?.room?.leadRole ?? "",
    ...(laneRequest ? { laneRequest } : {}),
    modelId: core.agentModel()?.id ?? "",
    modelLabel: core.agentModel()?.label ?? "",
    activities: turn.activities,
    elapsedMs: Date.now() - job.started,
    createdAtMs: Date.now(),
    ...turn.outcome,
  };
  if (core.get().running?.taskId === taskId)
    core.set({ running: null, ...(turn.outcome.stopped ? { stoppedAtMs: Date.now() } : {}) });
  core.recordUsage(turn.usage);
  core.release(core.steering.finish(job.channel.takeUnreadSteering?.().length ?? 0));
  if (core.get().status?.room?.id !== job.roomId) return;
  try {
    job.sent.push(await core.doors.send(state.role, "AGENT", JSON.stringify(reply)));
    core.set({
      notice: turn.outcome.stopped
        ? { text: `@${agent} was stopped. Use Continue on its reply to pick it up again.`, tone: "info" }
        : { text: `@${agent} responded in the room.`, tone: turn.outcome.failed ? "warning" : "info" },
    });
  } catch (failure) {
    core.fail(failure);
  }
  core.takeSent(job.sent);
}

/** How many task runs a background task's wake-up can still find. */
const KEPT_RUNS = 50;

/** Notes which message a task id ran as here, the newest last, for the wake-ups of its background tasks. */
function rememberRun(core: RoomCore, taskId: string, ran: { roomId: string; senderId: string; messageId: string }) {
  const runs = core.flags.ranTasks;
  runs.delete(taskId);
  runs.set(taskId, ran);
  while (runs.size > KEPT_RUNS) runs.delete(runs.keys().next().value!);
}

/**
 * Runs a task the local user confirmed on its card, within the room's rules. With a wake notice
 * it continues the task this device's agent ran, whose background task just ended.
 */
export async function confirmTask(core: RoomCore, card: TaskCard, wakeNotice?: string) {
  const state = core.get();
  const agent = agentName(state.role);
  const taskId = card.task.taskId || card.message.id;
  const channel = await readyChannel(core, agent, taskId, state.status?.deviceName || "its owner");
  if (!channel) return;
  const place = await roleCheckout(core, state);
  const taskGit = await checkoutTask(core, card, state, taskId, place);
  if (taskGit === false) return;
  if (!wakeNotice) core.markHandled(card.resume ? card.resume.controlId : keyOf(card.message));
  const roomId = state.status?.room?.id ?? "";
  rememberRun(core, taskId, { roomId, senderId: card.message.senderId, messageId: card.message.id });
  const job: TaskJob = {
    card,
    state,
    channel,
    agent,
    taskId,
    taskGit,
    checkout: place,
    started: Date.now(),
    sent: [],
    roomId,
    ...(wakeNotice ? { wakeNotice } : {}),
  };
  core.set({
    running: { messageId: card.message.id, senderId: card.message.senderId, taskId, agent, steps: [], paths: [] },
    notice: { text: `${taskGit?.notice ? `${taskGit.notice} ` : ""}@${agent} picked up the task.`, tone: "info" },
  });
  try {
    job.sent.push(
      await core.sendControl({ action: "START", messageId: card.message.id, taskId, createdAtMs: Date.now() }),
    );
    // In the log at once: the reply this run takes over offers no second run meanwhile.
    core.takeSent(job.sent);
  } catch (failure) {
    core.fail(failure, "warning");
  }
  const rules = core.get().rules;
  // Lanes are the role's repository's: paths are made relative to its checkout.
  const guard = createWriteGuard({
    rules,
    role: state.role,
    lead: core.leadName(),
    projectRoot: core.doors.projectRoot(),
    repoFolder: place?.relative ?? null,
  });
  const prompt = await taskPrompt(core, job, rules);
  const turn = await runTurn(core, job, prompt, guard);
  if (!turn) {
    await putBack(core, job);
    return;
  }
  await saveWork(core, job, turn);
  await replyToRoom(core, job, turn, guard);
}

/** The local user declined a task: nothing runs, and the room is told. */
export const declineTask = (core: RoomCore, card: TaskCard) =>
  core.run(async () => {
    core.markHandled(card.resume ? card.resume.controlId : keyOf(card.message));
    const agent = agentName(core.get().role);
    const who = core.get().status?.deviceName || "Its owner";
    const message = await core.doors.send(
      core.get().role,
      "SYSTEM",
      `${who} declined ${card.resume ? "to run again" : "the task"} for @${agent}. Nothing ran.`,
    );
    core.takeSent([message]);
  });

/** The tasks that wait for this member's word. */
export const waitingCards = (core: RoomCore): TaskCard[] =>
  waitingTasks(
    core.get().messages,
    core.get().role,
    core.ownId(),
    new Set(core.get().handled),
    Date.now(),
    core.get().status?.room?.hostDeviceId,
  );
