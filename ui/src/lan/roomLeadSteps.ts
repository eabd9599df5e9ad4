// What the lead and the members say about the room's work beyond a task:
// the rules, the lead's answer to a lane request, asking a stopped or failed
// reply to run again, and folding the log into the agent's digest.

import type { LanCollabMessage } from "../invoke/generated/contract";
import { agentName, buildHumanBody, EXCERPT_LIMIT } from "./roomBodies";
import { compact } from "./roomContext";
import { isLead, ONLY_LEAD_TEXT, RULES_MESSAGE_ID, type RoomRules, withGrant } from "./roomRules";
import { buildTask, keyOf, newTaskId, readReply, replyReferenceTo } from "./roomTasks";
import { peerText } from "./shareText";
import type { RoomCore } from "./roomCore";

/** Saves the rules; only the room's lead may. */
export const saveRules = (core: RoomCore, rules: RoomRules) =>
  core.run(async () => {
    const room = core.get().status?.room;
    if (!room || !isLead({ senderId: core.ownId(), senderRole: core.get().role }, room)) {
      core.set({ notice: { text: ONLY_LEAD_TEXT, tone: "error" } });
      return;
    }
    const record = { ...rules, updatedBy: core.get().status?.deviceName || "Lead", updatedAtMs: Date.now() };
    const message = await core.sendControl({
      action: "RULES",
      messageId: RULES_MESSAGE_ID,
      rules: record,
      createdAtMs: Date.now(),
    });
    core.takeSent([message]);
    core.set({ notice: { text: "Room rules saved. Agents follow them from their next task.", tone: "info" } });
  });

/** Folds the messages not yet folded into the digest the agent reads instead. */
export function compactNow(core: RoomCore) {
  const state = core.get();
  if (state.running) {
    core.set({ notice: { text: "Wait for the running turn to finish", tone: "info" } });
    return;
  }
  const folded = compact(state.messages, state.context, Date.now());
  if (!folded) {
    core.set({ notice: { text: "Nothing new to compact yet", tone: "info" } });
    return;
  }
  const count = folded.messageCount - (state.context.compaction?.messageCount ?? 0);
  core.saveContext({ ...state.context, compaction: folded });
  core.set({
    notice: {
      text: `Compacted ${count} message(s) for @${agentName(state.role)}. It reads a digest of them from now on.`,
      tone: "info",
    },
  });
}

/** The lead's answer to a reply's lane request: a grant and a go-ahead task, or a plain no. */
export const answerLaneRequest = (core: RoomCore, reply: LanCollabMessage, approve: boolean) =>
  core.run(async () => {
    const record = readReply(reply);
    const room = core.get().status?.room;
    if (!record?.laneRequest || !room) return;
    if (!isLead({ senderId: core.ownId(), senderRole: core.get().role }, room)) {
      core.set({ notice: { text: ONLY_LEAD_TEXT, tone: "error" } });
      return;
    }
    const name = core.get().status?.deviceName || "Lead";
    const agent = record.agentName;
    const sent: LanCollabMessage[] = [];
    if (approve) {
      const nowMs = Date.now();
      const rules = withGrant(core.get().rules, record.laneRequest.role, record.laneRequest.paths, name, nowMs);
      sent.push(await core.sendControl({ action: "RULES", messageId: RULES_MESSAGE_ID, rules, createdAtMs: nowMs }));
      sent.push(
        await core.doors.send(
          core.get().role,
          "AGENT_TASK",
          buildTask({
            taskId: newTaskId(nowMs),
            message: `@${agent} Approved. Go ahead with the changes to ${record.laneRequest.paths.join(", ")}.`,
            replyTo: replyReferenceTo(reply),
            targetRole: record.agentRole,
            senderRole: core.get().role,
            senderName: name,
            leadRole: room.leadRole,
            modelId: core.agentModel()?.id ?? "",
            modelLabel: core.agentModel()?.label ?? "",
            branchName: room.branchName ?? "",
            remoteUrl: room.remoteUrl ?? "",
            routedBy: "reply",
            createdAtMs: nowMs,
          }),
        ),
      );
    } else {
      sent.push(
        await core.doors.send(
          core.get().role,
          "HUMAN",
          buildHumanBody(`@${agent} Not approved. Please keep to your lane and suggest who should take it.`, {
            messageId: reply.id,
            senderLabel: `@${agent}`,
            excerpt: record.markdown.slice(0, EXCERPT_LIMIT),
          }),
        ),
      );
    }
    core.markHandled(keyOf(reply));
    core.takeSent(sent);
  });

/** Asks the owner of a failed or stopped reply to run it again; their device asks its user first. */
export const askResume = (core: RoomCore, reply: LanCollabMessage, taskId: string, mode: "continue" | "retry") =>
  core.run(async () => {
    const message = await core.sendControl({
      action: "RESUME",
      messageId: reply.id,
      taskId,
      mode,
      requestedBy: core.get().status?.deviceName ?? "",
      createdAtMs: Date.now(),
    });
    // One ask per reply: its buttons go, and its reply updates in place once the owner runs it.
    core.markHandled(keyOf(reply));
    core.takeSent([message]);
    const agent = peerText(readReply(reply)?.agentName ?? "", 40);
    const sender = peerText(reply.senderName);
    const where = sender ? `${sender}'s device` : "its owner’s device";
    core.set({
      notice: {
        text: `Asked @${agent} to ${mode === "retry" ? "try again" : "continue"} on ${where}. Its reply updates in place.`,
        tone: "info",
      },
    });
  });
