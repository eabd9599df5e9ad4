// What the agents' events make of the chat. Thoughts and statuses are held
// for a moment and handled together; any other event handles the held ones
// first. Events of a stopped or replaced run change nothing.

import type { AgentEvent } from "../../agent/toolTypes";
import { isSampleReply } from "../../models/sampleModel";
import { newMessageId } from "../../sessions";
import type { ProjectMemoryFlow } from "../types";
import {
  nowIso,
  type AgentsSection,
  type EventsSection,
  type HeldEvent,
  type RecordsSection,
  type SessionsStage,
} from "./controllerContext";
import {
  activityEntry,
  applyToolResult,
  backgroundTaskIdOf,
  compactionEntry,
  HOUSEKEEPING_TOOLS,
  isProjectMemoryStatus,
  isReasoning,
  makesActivity,
  mergeHeldReasoning,
  reasoningIdOf,
  statusLineFor,
  toolOf,
  typeOf,
  withReasoningChunk,
} from "./events";

export function eventsSection(ctx: SessionsStage & AgentsSection & RecordsSection, batchMs: number): EventsSection {
  const { store, state } = ctx;
  let held: HeldEvent[] = [];
  let heldTimer: ReturnType<typeof setTimeout> | null = null;

  function onAgentEvent(id: string, event: AgentEvent): void {
    if (state.disposed) return;
    const rt = ctx.runtime(id);
    const item: HeldEvent = { sessionId: id, event, serial: rt.liveSerial };
    if ((event.type === "thought" || event.type === "status") && !isProjectMemoryStatus(event)) {
      held.push(item);
      heldTimer ??= setTimeout(flushHeld, batchMs);
      return;
    }
    flushHeld();
    handleEvent(item);
  }

  function flushHeld(): void {
    if (heldTimer) clearTimeout(heldTimer);
    heldTimer = null;
    if (held.length === 0) return;
    const items = mergeHeldReasoning(held);
    held = [];
    for (const item of items) handleEvent(item);
  }

  /** Events of a stopped or replaced run are dropped; outside a run only memory and compaction news count. */
  function isStale(item: HeldEvent): boolean {
    if (isProjectMemoryStatus(item.event)) return false;
    const rt = ctx.runtimes.get(item.sessionId);
    if (!rt || !ctx.sessionOf(item.sessionId)) return true;
    if (item.serial === null) return !(item.event.type === "status" && item.event.metadata?.compaction !== undefined);
    return item.serial !== rt.serial;
  }

  function handleEvent(item: HeldEvent): void {
    if (isStale(item)) return;
    const { sessionId: id, event } = item;
    const rt = ctx.runtime(id);

    if (isProjectMemoryStatus(event)) {
      const metadata = event.metadata ?? {};
      const flow: ProjectMemoryFlow = {
        phase: metadata.phase as ProjectMemoryFlow["phase"],
        message: event.content,
        ...(metadata.draft !== undefined ? { draft: metadata.draft } : {}),
        ...(Array.isArray(metadata.runIds) ? { runIds: metadata.runIds as string[] } : {}),
        sessionId: typeof metadata.sessionId === "string" && metadata.sessionId ? metadata.sessionId : id,
      };
      ctx.setFlow(flow);
      return;
    }

    if (event.type === "tool-result") {
      const taskId = backgroundTaskIdOf(event);
      if (taskId) ctx.taskOwners.set(taskId, id);
      if (HOUSEKEEPING_TOOLS.has(toolOf(event))) {
        ctx.setStatus(id, "Checked terminal state...");
        return;
      }
      rt.pendingActivity = applyToolResult(rt.pendingActivity, event);
      if (id === ctx.currentId()) state.activityLog = applyToolResult(state.activityLog, event);
      const engineMemory = ctx.memorySnapshot(id);
      store.update(id, (session) => {
        const messages = applyToolResult(session.messages, event);
        return { ...session, messages, ...(engineMemory !== undefined ? { engineMemory } : {}) };
      });
      ctx.setStatus(id, "Result received...");
      return;
    }

    if (event.type === "response") {
      if (typeOf(event) === "final-answer") ctx.notifier.completed(id, rt.serial, isSampleReply(event.content));
      ctx.appendMessage(
        id,
        {
          id: newMessageId(),
          role: "assistant",
          content: event.content,
          timestamp: nowIso(),
          metadata: { audit: rt.lastAudit, response: event.metadata ?? {} },
        },
        { finalResponse: typeOf(event) === "final-answer" },
      );
      ctx.setRun(id, { isProcessing: false, statusMessage: "Ready" });
      return;
    }

    if (makesActivity(event)) {
      if (isReasoning(event)) {
        const reasoningId = reasoningIdOf(event.metadata);
        const entry = rt.pendingActivity.find(
          (candidate) =>
            candidate.metadata?.reasoningActivityId === reasoningId &&
            candidate.metadata?.type === "provider-reasoning",
        );
        if (entry) ctx.updateActivity(id, withReasoningChunk(entry, event));
        else ctx.appendMessage(id, withReasoningChunk({ ...activityEntry(event), content: "" }, event));
      } else ctx.appendMessage(id, activityEntry(event));
    }

    if (event.type === "status" && typeOf(event) === "agent-audit") rt.lastAudit = event.metadata?.audit;
    if (event.type === "status" && event.metadata?.compaction !== undefined) {
      const session = ctx.sessionOf(id);
      if (session?.messages.some((message) => message.role === "user")) ctx.appendMessage(id, compactionEntry(event));
    }
    const line = statusLineFor(event);
    if (line !== null) ctx.setStatus(id, line);
  }

  return { onAgentEvent, flushHeld };
}
