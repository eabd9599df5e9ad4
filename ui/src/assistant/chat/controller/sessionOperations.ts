// What the chat list and the composer do to sessions: create, switch, clear,
// compact, delete, rename, pin, choose a model, roll back; and the tool
// simulator's direct calls into the current session's agent.

import { rollbackToMessage as rollBack } from "../../agent/fileChanges/rollback";
import { forgetSessionRuns } from "../../memory/implementationMemory";
import { saveActiveModel, type CatalogModel } from "../../models/catalog";
import { renamed } from "../../sessions";
import type { ChatMessage } from "../../models/types";
import type { CompactResult } from "../types";
import {
  nowIso,
  type BackgroundSection,
  type QueueSection,
  type RunsStage,
  type SessionOperationsSection,
} from "./controllerContext";

export const TOOLS_NOT_READY = "Agent tools are not initialized yet.";

export function sessionOperationsSection(ctx: RunsStage & QueueSection & BackgroundSection): SessionOperationsSection {
  const { store, state, options, projectPath } = ctx;

  function createNewSession(): void {
    const session = store.createSession();
    ctx.runtime(session.id).freshMemory = true;
    state.activityLog = [];
    ctx.changed();
  }

  function switchSession(id: string): void {
    if (!ctx.sessionOf(id)) return;
    store.setCurrent(id);
    state.activityLog = [];
    if (!ctx.agents.has(id)) ctx.agentFor(id);
    ctx.changed();
    ctx.autoSend(id);
  }

  // A queued count or an offer for runs a rollback or a clear took away would speak of undone work.
  function dropMemoryNotice(sessionId: string): void {
    const flow = state.projectMemoryFlow;
    if (flow?.sessionId === sessionId && flow.phase !== "saving" && flow.phase !== "saved")
      state.projectMemoryFlow = null;
  }

  async function clearCurrentSession(): Promise<void> {
    const id = ctx.currentId();
    if (!id || ctx.isBusy(id)) return;
    ctx.agents.get(id)?.clearMemory();
    ctx.runtime(id).pendingActivity = [];
    state.activityLog = [];
    try {
      await store.clearSession(id);
    } catch (failure) {
      console.warn("[useVibeAgent] Failed to delete cleared session image attachments:", failure);
    }
    // The agent's memory of the chat includes its runs still waiting to be summarised into project memory.
    if (projectPath) {
      await forgetSessionRuns(projectPath, id).catch((failure: unknown) => {
        console.warn("[useVibeAgent] Failed to drop the cleared chat's queued project memory:", failure);
      });
    }
    dropMemoryNotice(id);
    ctx.changed();
  }

  async function compactContextNow(): Promise<CompactResult> {
    const id = ctx.currentId();
    if (!id || !ctx.sessionOf(id)) return { status: "no-chat" };
    if (ctx.isBusy(id)) return { status: "busy" };
    const agent = ctx.agentFor(id);
    const result = agent.compactNow();
    ctx.flushHeld();
    if (!result.compacted) return { status: "nothing-to-compact" };
    ctx.keepMemorySnapshot(id);
    const savedPercent =
      result.originalTokens > 0
        ? Math.max(0, Math.round((1 - result.compactedTokens / result.originalTokens) * 100))
        : 0;
    return { status: "compacted", savedPercent };
  }

  async function deleteSession(id: string): Promise<void> {
    if (id === ctx.currentId()) state.activityLog = [];
    await store.deleteSession(id);
    if (!options.store) return;
    // A store given from outside does not call back; the agent goes here.
    ctx.forgetAgent(id);
  }

  function renameSession(id: string, title: string): void {
    store.update(id, (session) => renamed(session, title));
  }

  function togglePinSession(id: string): void {
    store.update(id, (session) => ({ ...session, pinned: !session.pinned }));
  }

  async function setSessionModel(entry: CatalogModel): Promise<void> {
    const id = ctx.currentId();
    if (id) store.update(id, (session) => ({ ...session, model: entry, updatedAt: nowIso() }));
    await (options.saveActiveModel ?? saveActiveModel)(entry);
  }

  async function rollbackToMessage(messageId: string): Promise<unknown> {
    if (!projectPath) return null;
    const result = await rollBack(
      {
        project: projectPath,
        sessions: store,
        revertSessionSince: (sessionId, since) => ctx.host.revertSessionSince(sessionId, since),
        forgetRuns: (sessionId, since) => forgetSessionRuns(projectPath, sessionId, since),
      },
      messageId,
    );
    const id = ctx.currentId();
    const session = id ? ctx.sessionOf(id) : undefined;
    if (result && session) {
      ctx.agents.get(session.id)?.setMemory((session.engineMemory ?? []) as ChatMessage[]);
      // The cut turns' activity rows go with them.
      const kept = new Set(session.messages.map((message) => message.id));
      const rt = ctx.runtime(session.id);
      rt.pendingActivity = rt.pendingActivity.filter((entry) => kept.has(entry.id));
      state.activityLog = state.activityLog.filter((entry) => kept.has(entry.id));
      dropMemoryNotice(session.id);
      ctx.changed();
    }
    return result;
  }

  // ------------------------------------------------------------ simulator

  async function runToolForSimulator(name: string, args: Record<string, unknown>): Promise<string> {
    const id = ctx.currentId();
    const agent = id ? ctx.agents.get(id) : undefined;
    if (!agent) throw new Error(TOOLS_NOT_READY);
    return agent.runToolForSimulator(name, args);
  }

  function getToolSchemasForSimulator() {
    const id = ctx.currentId();
    const agent = id ? ctx.agents.get(id) : undefined;
    if (!agent) throw new Error(TOOLS_NOT_READY);
    return agent.getToolSchemas();
  }

  return {
    createNewSession,
    switchSession,
    clearCurrentSession,
    compactContextNow,
    deleteSession,
    renameSession,
    togglePinSession,
    setSessionModel,
    rollbackToMessage,
    runToolForSimulator,
    getToolSchemasForSimulator,
  };
}
