// Writing to the room: attaching files to the message being written, and
// sending it as a message to the people or as a task for an agent (a task for
// this member's own running agent steers it).

import type { LanCollabMessage } from "../invoke/generated/contract";
import { buildHumanBody, type Attachment, type ReplyReference, type Role } from "./roomBodies";
import { fitAttachments, type PickedFile, prepareAttachments } from "./roomAttachments";
import { modelProblem } from "./roomAgent";
import { buildTask, keyOf, newTaskId, targetOf } from "./roomTasks";
import { agentsInTurn, routeTask, sentText, type TaskRoute } from "./roomSteering";
import type { RoomCore } from "./roomCore";
import { roomMembers, type RoomState } from "./roomState";

/** Prepares picked files as attachments of the message being written. */
export async function attach(core: RoomCore, files: readonly PickedFile[]) {
  const { get, set, doors } = core;
  const prepared = await prepareAttachments(files, get().attachments.length, core.images().encode);
  set({ attachments: [...get().attachments, ...prepared.attachments] });
  if (prepared.notice)
    doors.notify?.({ kind: "warning", title: "Room attachment", body: prepared.notice, nativePolicy: "never" });
}

/** The task record for the box's text, and where it goes among the agents at work. */
function taskFor(
  core: RoomCore,
  state: RoomState,
  room: NonNullable<NonNullable<RoomState["status"]>["room"]>,
  text: string,
  attachments: Attachment[],
): { body: string; route: TaskRoute } {
  // The tag, else the picked target, else the replied task's, else the lead's.
  const replied = state.replyTo?.targetRole ? (state.replyTo.targetRole as Role) : null;
  const picked = targetOf(text, state.target ?? replied ?? (room.leadRole as Role));
  const routedBy = picked.explicit || state.target ? "mention" : replied ? "reply" : "auto";
  const nowMs = Date.now();
  const live = new Set(roomMembers(state).map((peer) => peer.deviceId));
  const route = routeTask({
    targetRole: picked.role,
    ownRole: state.role,
    running: state.running,
    agentsInTurn: agentsInTurn(state.messages, core.ownId(), live),
  });
  const body = buildTask({
    taskId: newTaskId(nowMs),
    message: text,
    ...(state.replyTo ? { replyTo: state.replyTo } : {}),
    attachments,
    targetRole: picked.role,
    senderRole: state.role,
    senderName: state.status?.deviceName ?? "",
    leadRole: room.leadRole,
    modelId: core.agentModel()?.id ?? "",
    modelLabel: core.agentModel()?.label ?? "",
    branchName: room.branchName ?? "",
    remoteUrl: room.remoteUrl ?? "",
    routedBy,
    ...(route.kind === "steer" ? { steerOf: route.taskId } : {}),
    createdAtMs: nowMs,
  });
  return { body, route };
}

/**
 * Sends the box's text; answers whether it went. On success the box, the
 * reply and the attachments are cleared; on failure they stay.
 */
export async function sendText(core: RoomCore, text = core.get().draft): Promise<boolean> {
  const { get, set, doors } = core;
  let sent = false;
  await core.run(async () => {
    const trimmed = text.trim();
    if (trimmed === "" && get().attachments.length === 0) return;
    if (trimmed.length > 16000) {
      set({ notice: { text: "Room messages must be 16,000 characters or fewer.", tone: "error" } });
      return;
    }
    const state = get();
    const room = state.status?.room;
    const noModel = state.sendAs === "task" && room ? modelProblem(await core.loadedAgent(), state.model) : null;
    if (noModel) {
      set({ notice: { text: noModel, tone: "warning" } });
      return;
    }
    const attachments = await fitAttachments(state.attachments, core.images().encode);
    const task = state.sendAs === "task" && room ? taskFor(core, state, room, trimmed, attachments) : null;
    const message = await doors.send(
      state.role,
      task ? "AGENT_TASK" : "HUMAN",
      task ? task.body : buildHumanBody(trimmed, humanReply(state.replyTo), attachments),
    );
    sent = true;
    // Text typed while it went stays in the box.
    set({ attachments: [], replyTo: null, ...(get().draft === text ? { draft: "" } : {}) });
    core.takeSent([message]);
    if (task) await afterTaskSent(core, task.route, message, trimmed);
  });
  return sent;
}

/** A person's message carries the reference alone; where a task goes is a task's business. */
function humanReply(reference: ReplyReference | null): ReplyReference | null {
  if (!reference) return null;
  return { messageId: reference.messageId, senderLabel: reference.senderLabel, excerpt: reference.excerpt };
}

/** Feeds the member's own task into its running turn, when it is one; then says where the task went. */
async function afterTaskSent(core: RoomCore, route: TaskRoute, message: LanCollabMessage, text: string) {
  const { get, set, doors } = core;
  const running = get().running;
  const steered = route.kind === "steer" && running?.taskId === route.taskId && (doors.agent()?.steer?.(text) ?? false);
  if (steered) {
    core.markHandled(keyOf(message));
    core.steering.add(keyOf(message));
  }
  const notice = sentText(route, steered);
  if (notice) set({ notice: { text: notice, tone: "info" } });
  if (!steered) return;
  const control = await core.sendControl({
    action: "STEERED",
    messageId: message.id,
    taskId: route.taskId,
    createdAtMs: Date.now(),
  });
  core.takeSent([control]);
}
