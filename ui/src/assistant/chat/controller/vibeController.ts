// The chat turn controller of one project window: its sessions, one agent per
// session, each session's run state, queue and pending activity, and what the
// agents' events make of the chat. No React here; `useVibeAgent` reads it.
// This is its facade: the sections live beside it and meet in one context.
//
// Rules:
// - A run belongs to the serial it started with; a stop or a newer run of the
//   session raises the serial, and a stale run's end and events change nothing.
// - Thoughts and statuses are held for 80 ms and handled together; any other
//   event, a run's end and a stop handle the held ones first.
// - Failures of a chat session's run never escape: they become a retryable
//   message and a notification; cancellations stay silent.

import { createEmitter } from "../../../base/store";
import { onWindowEvent } from "../../../base/windowEvents";
import {
  approvalQueue,
  approveApproval as approvePending,
  countCompletedTask,
  getOperatingMode,
  modeSuggestion,
  rejectApproval as rejectPending,
  switchToYoloMode,
  type PendingApproval,
} from "../../agent/approvals";
import type { BaseAIService } from "../../models/aiService";
import { getActiveModel, getResolvedAIConfig, type CatalogModel, type ResolvedAIConfig } from "../../models/catalog";
import { createAIService } from "../../models/factory";
import { isSampleModel } from "../../models/sampleModel";
import { CHAT_SWITCHES, readSwitch } from "../../settings/aiSwitches";
import { createSessionStore } from "../../sessions";
import { createOutcomeNotifier } from "../recovery";
import { COLLABORATION_SESSION_ID, createCollaboratorRunner, type CollaboratorRunner } from "../collaborator";
import type { VibeAgentApi } from "../types";
import { createApprovalRunner } from "./approvalRunner";
import { shownTasks } from "./backgroundRecords";
import { recordsSection } from "./chatRecords";
import type {
  AgentsSection,
  AgentsStage,
  ControllerBase,
  ControllerContext,
  RunsStage,
  SessionsStage,
  VibeControllerOptions,
} from "./controllerContext";
import { eventsSection } from "./eventFlow";
import { backgroundSection } from "./liveTasks";
import { queueSection } from "./messageQueue";
import { projectMemorySection } from "./projectMemoryOffer";
import { runsSection } from "./runs";
import { agentsSection } from "./sessionAgents";
import { sessionOperationsSection } from "./sessionOperations";
import { sessionsSection } from "./sessionRuntimes";

export type { VibeControllerOptions, VibeHost } from "./controllerContext";
export { TASK_ALREADY_STOPPED, TASK_NOT_TRACKED, NO_TERMINAL, TERMINAL_TYPED_IN } from "./liveTasks";
export { SAVED_FLOW_MS } from "./projectMemoryOffer";
export { TOOLS_NOT_READY } from "./sessionOperations";

export const COLLABORATION_SESSION = COLLABORATION_SESSION_ID;
export const BATCH_MS = 80;
export const INTERRUPTED_TEXT = "This task was interrupted. Repair and resume when you\u2019re ready.";

function defaultConfig(model: CatalogModel | undefined): ResolvedAIConfig {
  return getResolvedAIConfig(model ?? undefined);
}

/** The room's collaborator, whose agents live beside the sessions' own. */
function collaboratorOf(parts: SessionsStage & AgentsSection): CollaboratorRunner {
  return createCollaboratorRunner({
    createAgent: (ownerId, onEvent) => {
      const agent = parts.makeAgent(ownerId, onEvent);
      parts.agents.set(ownerId, agent);
      return agent;
    },
    hasChatSession: () => parts.store.getState().sessions.length > 0,
    currentSessionId: () => parts.currentId(),
    activeModel: () => parts.activeModel(),
    resolveConfig: (model) => parts.configFor(model),
    notifier: parts.notifier,
    countFinishedTask: () => {
      const config = parts.configFor(parts.activeModel());
      void countCompletedTask(
        getOperatingMode(config),
        parts.hasPendingApproval(COLLABORATION_SESSION),
        isSampleModel(config),
      );
    },
    approvals: approvalQueue,
    confirmTask: (task) => (parts.options.confirmCollaborationTask ?? (() => Promise.resolve(false)))(task),
    backgroundTasks: () => parts.state.liveTasks,
  });
}

export function createVibeController(options: VibeControllerOptions) {
  const projectPath = options.projectPath;
  const activeModel = options.activeModel ?? getActiveModel;
  const changes = createEmitter();
  let snapshot: VibeAgentApi | null = null;

  // The sections are built in order, each on what is built before it. A call
  // into a later section (an agent's events, a run's end) goes through `ctx`,
  // which holds every section once the last is built.
  const store =
    options.store ??
    createSessionStore({ project: projectPath ?? "", activeModel, abortAgent: (id) => ctx.forgetAgent(id) });
  const base: ControllerBase = {
    options,
    projectPath,
    host: options.host,
    store,
    notifier: options.notifier ?? createOutcomeNotifier(),
    activeModel,
    agents: new Map(),
    runtimes: new Map(),
    taskOwners: new Map(),
    suppressedWakeups: new Set(),
    state: { disposed: false, activityLog: [], projectMemoryFlow: null, liveTasks: [] },
    changed,
  };
  const withSessions = Object.assign(base, sessionsSection(base, options.resolveConfig ?? defaultConfig));
  const sessionsStage: SessionsStage = Object.assign(withSessions, projectMemorySection(withSessions));
  const withAgents = Object.assign(
    sessionsStage,
    agentsSection({ ...sessionsStage, onAgentEvent: (id, event) => ctx.onAgentEvent(id, event) }),
  );
  const withRecords = Object.assign(withAgents, recordsSection(withAgents));
  const withEvents = Object.assign(withRecords, eventsSection(withRecords, options.batchMs ?? BATCH_MS));
  const agentsStage: AgentsStage = Object.assign(withEvents, { collaborator: collaboratorOf(withEvents) });
  const runsStage: RunsStage = Object.assign(
    agentsStage,
    runsSection(
      {
        ...agentsStage,
        autoSend: (id) => ctx.autoSend(id),
        takeBackSteering: (id) => ctx.takeBackSteering(id),
        checkWakeups: () => ctx.checkWakeups(),
        ownerOf: (task) => ctx.ownerOf(task),
      },
      {
        titlesEnabled: options.titlesEnabled ?? (() => readSwitch(CHAT_SWITCHES.titles)),
        generateTitle:
          options.generateTitle ??
          ((config: ResolvedAIConfig, text: string) => (createAIService(config) as BaseAIService).generateTitle(text)),
      },
    ),
  );
  const withQueue = Object.assign(runsStage, queueSection(runsStage));
  const withBackground = Object.assign(withQueue, backgroundSection(withQueue));
  const ctx: ControllerContext = Object.assign(withBackground, sessionOperationsSection(withBackground), {
    approvalRunner: createApprovalRunner(withBackground),
  });
  const { state, collaborator } = ctx;

  // ------------------------------------------------------------ publishing

  function changed(): void {
    snapshot = null;
    changes.emit();
  }

  const stopWatchingStore = store.subscribe(changed);
  const stopWatchingApprovals = approvalQueue.subscribe(() => {
    changed();
    const current = store.getState().currentId;
    if (current) ctx.autoSend(current);
  });
  const stopWatchingSuggestion = modeSuggestion.subscribe(changed);

  // ------------------------------------------------------------ window events

  const onConfigChanged = () => {
    for (const agent of ctx.agents.values()) agent.refreshPermissions();
  };
  const onWorkspaceUnavailable = () => ctx.stopProcessing();
  const target =
    options.eventTarget === undefined ? (typeof window === "undefined" ? null : window) : options.eventTarget;
  const stopHearing = target
    ? [
        onWindowEvent("tovrane-ai-config-changed", onConfigChanged, target),
        // A chat without a model of its own shows the active one: the composer follows a new choice at once.
        onWindowEvent("tovrane-model-changed", changed, target),
        onWindowEvent("tovrane-workspace-unavailable", onWorkspaceUnavailable, target),
        // A review's decision marks the chat's actions that proposed the change.
        onWindowEvent(
          "tovrane-chat-file-actions-decided",
          ({ path, status, sessionId }) => ctx.markFileActions(path, status, sessionId),
          target,
        ),
      ]
    : [];

  // ------------------------------------------------------------ the snapshot

  function buildSnapshot(): VibeAgentApi {
    const storeState = store.getState();
    const id = storeState.currentId;
    const session = id ? ctx.sessionOf(id) : undefined;
    const rt = id ? ctx.runtime(id) : null;
    const pendingApprovals: PendingApproval[] = id ? approvalQueue.forSession(id) : [];
    const processing = rt?.run.isProcessing ?? false;
    return {
      messages: session?.messages ?? [],
      activityLog: state.activityLog,
      sessions: storeState.sessions,
      currentSessionId: id,
      isRestoringSessions: storeState.loading,
      selectedModel: ctx.modelOf(id),
      pendingApprovals,
      isProcessing: processing || pendingApprovals.length > 0,
      statusMessage:
        pendingApprovals.length > 0 && !processing ? "Awaiting approval" : (rt?.run.statusMessage ?? "Ready"),
      executeVibe: ctx.executeVibe,
      stopProcessing: ctx.stopProcessing,
      retryInterruptedTurn: ctx.retryInterruptedTurn,
      continueUnfinishedTurn: ctx.continueUnfinishedTurn,
      queueControls: ctx.queueControls(id),
      createNewSession: ctx.createNewSession,
      switchSession: ctx.switchSession,
      clearCurrentSession: ctx.clearCurrentSession,
      compactContextNow: ctx.compactContextNow,
      deleteSession: ctx.deleteSession,
      renameSession: ctx.renameSession,
      togglePinSession: ctx.togglePinSession,
      setSessionModel: ctx.setSessionModel,
      rollbackToMessage: ctx.rollbackToMessage,
      approveApproval: (approvalId) => approvePending(approvalId, ctx.approvalRunner),
      rejectApproval: (approvalId) => rejectPending(approvalId, ctx.approvalRunner),
      yoloModeSuggestion: modeSuggestion.getSnapshot() !== null,
      dismissYoloModeSuggestion: () => modeSuggestion.dismiss(),
      switchToYoloMode,
      projectMemoryFlow: state.projectMemoryFlow,
      approveProjectMemory: ctx.approveProjectMemory,
      rejectProjectMemory: ctx.rejectProjectMemory,
      backgroundTasks: state.liveTasks,
      sessionBackgroundTasks: session ? shownTasks(session.backgroundTasks ?? [], state.liveTasks) : [],
      stopBackgroundTask: ctx.stopBackgroundTask,
      rerunBackgroundTask: ctx.rerunBackgroundTask,
      resumeFromBackgroundTask: ctx.resumeFromBackgroundTask,
      runCollaborationTask: collaborator.runCollaborationTask,
      stopCollaborationTask: collaborator.stopCollaborationTask,
      steerCollaborationTask: collaborator.steerCollaborationTask,
      takeCollaborationSteerNotes: collaborator.takeCollaborationSteerNotes,
      setCollaborationBackgroundWakeup: collaborator.setCollaborationBackgroundWakeup,
      collaborationPendingApprovals: collaborator.collaborationPendingApprovals,
      runToolForSimulator: ctx.runToolForSimulator,
      getToolSchemasForSimulator: ctx.getToolSchemasForSimulator,
    };
  }

  return {
    /** Reads the project's sessions and restores the current one's memory into its agent. */
    load: async () => {
      await store.load();
      const id = ctx.currentId();
      if (id && !state.disposed && !ctx.agents.has(id)) ctx.agentFor(id);
    },
    subscribe(listener: () => void): () => void {
      return changes.subscribe(listener);
    },
    getSnapshot(): VibeAgentApi {
      snapshot ??= buildSnapshot();
      return snapshot;
    },
    /** The live background tasks of the window's terminals. */
    syncBackgroundTasks: ctx.syncBackgroundTasks,
    store,
    /** Aborts and forgets every agent (the project changed or the window closes). */
    dispose(): void {
      if (state.disposed) return;
      ctx.flushHeld();
      state.disposed = true;
      collaborator.reset();
      for (const id of [...ctx.agents.keys()]) ctx.forgetAgent(id);
      ctx.disposeFlow();
      for (const stop of stopHearing) stop();
      stopWatchingStore();
      stopWatchingApprovals();
      stopWatchingSuggestion();
      void store.flush().finally(() => {
        if (!options.store) store.dispose();
      });
      changes.clear();
    },
  };
}

export type VibeController = ReturnType<typeof createVibeController>;
