// Messages and activity entries written into a session: the store's copy, the
// run's pending activity and, for the current session, the activity log; a
// user or assistant message also saves the agent's memory with the session.

import { titledByFirstMessage, type ChatSession, type SessionMessage } from "../../sessions";
import { nowIso, type AgentsSection, type RecordsSection, type SessionsStage } from "./controllerContext";
import { isCompactionEntry, projectPlanOf, withFileActionStatus } from "./events";
import { upsert, withAssistantMessage } from "./sessionMessages";

export function recordsSection(ctx: SessionsStage & AgentsSection): RecordsSection {
  const { store, state } = ctx;

  function updateActivity(id: string, entry: SessionMessage): void {
    const rt = ctx.runtime(id);
    rt.pendingActivity = upsert(rt.pendingActivity, entry);
    if (id === ctx.currentId()) state.activityLog = upsert(state.activityLog, entry);
    store.update(id, (session) => ({ ...session, messages: upsert(session.messages, entry) }));
  }

  function appendMessage(id: string, message: SessionMessage, options: { finalResponse?: boolean } = {}): void {
    const rt = ctx.runtime(id);
    if (message.role === "activity") {
      const session = ctx.sessionOf(id);
      if (isCompactionEntry(message) && isCompactionEntry(session?.messages[session.messages.length - 1])) return;
      rt.pendingActivity = rt.pendingActivity.some((entry) => entry.id === message.id)
        ? rt.pendingActivity
        : [...rt.pendingActivity, message];
      if (id === ctx.currentId()) state.activityLog = upsert(state.activityLog, message);
      store.update(id, (current) =>
        current.messages.some((entry) => entry.id === message.id)
          ? current
          : { ...current, messages: [...current.messages, message] },
      );
      ctx.changed();
      return;
    }
    if (message.role === "user") rt.pendingActivity = [];
    const engineMemory = ctx.memorySnapshot(id);
    store.update(id, (session) => {
      let messages: SessionMessage[];
      let added = message;
      if (message.role === "assistant") {
        if (options.finalResponse) {
          const plan = projectPlanOf([...session.messages, ...rt.pendingActivity]);
          if (plan) added = { ...message, metadata: { ...message.metadata, projectPlan: plan } };
        }
        messages = withAssistantMessage(session.messages, rt.pendingActivity, added);
      } else messages = [...session.messages, added];
      let next: ChatSession = { ...session, messages, updatedAt: nowIso() };
      if (engineMemory !== undefined) next.engineMemory = engineMemory;
      if (message.role === "user") next = titledByFirstMessage(next, message.content);
      return next;
    });
    if (message.role === "assistant") rt.pendingActivity = [];
    ctx.changed();
  }

  function removeMessages(id: string, remove: (message: SessionMessage) => boolean): void {
    const rt = ctx.runtime(id);
    rt.pendingActivity = rt.pendingActivity.filter((entry) => !remove(entry));
    if (id === ctx.currentId()) state.activityLog = state.activityLog.filter((entry) => !remove(entry));
    store.update(id, (session) => {
      const messages = session.messages.filter((message) => !remove(message));
      return messages.length === session.messages.length ? session : { ...session, messages };
    });
  }

  function keepMemorySnapshot(id: string): void {
    const engineMemory = ctx.memorySnapshot(id);
    if (engineMemory !== undefined) store.update(id, (session) => ({ ...session, engineMemory }));
  }

  function markFileActions(path: string, status: "completed" | "rejected", sessionId?: string): void {
    const project = ctx.projectPath;
    if (!project) return;
    const mark = (entries: SessionMessage[]) => withFileActionStatus(entries, project, path, status);
    const ids = sessionId ? [sessionId] : store.getState().sessions.map((session) => session.id);
    for (const id of ids) {
      const rt = ctx.runtimes.get(id);
      if (rt) rt.pendingActivity = mark(rt.pendingActivity);
      if (id === ctx.currentId()) state.activityLog = mark(state.activityLog);
      store.update(id, (session) => {
        const messages = mark(session.messages);
        return messages === session.messages ? session : { ...session, messages };
      });
    }
    ctx.changed();
  }

  return { updateActivity, appendMessage, removeMessages, keepMemorySnapshot, markFileActions };
}
