// The chat turn controller of one project window: its sessions, one agent per
// session, each session's run state, queue and pending activity, and what the
// agents' events make of the chat. No React here; `useVibeAgent` reads it.
//
// Rules:
// - A run belongs to the serial it started with; a stop or a newer run of the
//   session raises the serial, and a stale run's end and events change nothing.
// - Thoughts and statuses are held for 80 ms and handled together; any other
//   event, a run's end and a stop handle the held ones first.
// - Failures of a chat session's run never escape: they become a retryable
//   message and a notification; cancellations stay silent.

import { redactCredentials } from "../../../frame/redact";
import { projectCollaborators } from "../../agent/collaborators";
import { PellaroAgent, type PellaroAgentOptions } from "../../agent/PellaroAgent";
import {
  approvalQueue,
  approveApproval as approvePending,
  countCompletedTask,
  getOperatingMode,
  modeSuggestion,
  proposalCallbacks,
  rejectApproval as rejectPending,
  switchToYoloMode,
  type ApprovalActivity,
  type ApprovalRunner,
  type PendingApproval,
} from "../../agent/approvals";
import { rollbackToMessage as rollBack } from "../../agent/fileChanges/rollback";
import {
  bindTerminalCallbacks,
  claimBackgroundWakeup,
  commandStateText,
  needsBackgroundWakeup,
  type TerminalSessionsForAgent,
} from "../../agent/terminalTools";
import type {
  AgentCallbacks,
  AgentEvent,
  BackgroundTaskRecord as LiveTask,
  TerminalCommandResult,
} from "../../agent/toolTypes";
import type { BaseAIService } from "../../aiService";
import {
  getActiveModel,
  getResolvedAIConfig,
  saveActiveModel,
  type CatalogModel,
  type ResolvedAIConfig,
} from "../../catalog";
import { createAIService } from "../../factory";
import type { RevertOutcome } from "../../ledger/rollbackLedger";
import { createImplementationMemory, createProjectMemory, type ImplementationMemory } from "../../memory";
import { CHAT_SWITCHES, readSwitch } from "../../settings/aiSwitches";
import {
  agentMemorySource,
  CANCELLED_TURN_TEXT,
  cancelledTurnMetadata,
  createSessionStore,
  failureMessage,
  newMessageId,
  randomBase36,
  renamed,
  requestErrorMetadata,
  resolveAttachmentReferences,
  titledByFirstMessage,
  titledByModel,
  turnFailureOf,
  wantsModelTitle,
  type ChatSession,
  type RetrySource,
  type SessionMessage,
  type SessionStore,
} from "../../sessions";
import type { ChatMessage } from "../../types";
import {
  continuationAgentText,
  createOutcomeNotifier,
  planContinue,
  planRetry,
  retryAgentText,
  retryNoteEntry,
  type OutcomeNotifier,
  type RetryPlan,
} from "../recovery";
import { COLLABORATION_SESSION_ID, createCollaboratorRunner } from "../collaborator";
import type {
  BackgroundTaskAnswer,
  ChatBundle,
  ChatBundlePart,
  CompactResult,
  ProjectMemoryFlow,
  QueueControls,
  QueuedMessage,
  VibeAgentApi,
} from "../types";
import { followLiveTasks, shownTasks } from "./backgroundRecords";
import {
  activityEntry,
  applyToolResult,
  backgroundTaskIdOf,
  compactionEntry,
  HOUSEKEEPING_TOOLS,
  isCompactionEntry,
  isProjectMemoryStatus,
  isReasoning,
  makesActivity,
  mergeHeldReasoning,
  projectPlanOf,
  reasoningIdOf,
  statusLineFor,
  toolOf,
  typeOf,
  withReasoningChunk,
} from "./events";
import {
  agentBundleOf,
  attachmentsNotSaved,
  holdsFiles,
  isCancelledTurn,
  NO_PROJECT_FOR_ATTACHMENTS,
  storeBundleFiles,
  upsert,
  userMessageMetadata,
  withAssistantMessage,
} from "./sessionMessages";

export const COLLABORATION_SESSION = COLLABORATION_SESSION_ID;
export const BATCH_MS = 80;
export const SAVED_FLOW_MS = 3500;
export const INTERRUPTED_TEXT = "This task was interrupted. Repair and resume when you\u2019re ready.";
export const TOOLS_NOT_READY = "Agent tools are not initialized yet.";
export const TASK_NOT_TRACKED = "This task is no longer tracked.";
export const NO_TERMINAL = "No terminal is connected.";
export const TERMINAL_TYPED_IN = "Someone typed in this terminal, so it was left alone. Stop it from the terminal.";
export const TASK_ALREADY_STOPPED = "This task has already stopped.";

/** The host's handlers by role, bound into every agent's callbacks. */
export interface VibeHost {
  /** The window's terminals for the agent; null while none are attached. */
  terminals(): TerminalSessionsForAgent | null;
  applyFileChange(path: string, content: string, options: { sessionId: string; baseHash?: string }): Promise<void>;
  applyDelete(path: string, options: { sessionId: string }): Promise<void>;
  /** The hash a proposal of `path` carries, read when it is proposed. */
  readBaseHash?(path: string): Promise<string>;
  /** The change ledger's revert of a session's changes since a time. */
  revertSessionSince(sessionId: string, since: number): Promise<RevertOutcome>;
}

export interface VibeControllerOptions {
  projectPath: string | null;
  host: VibeHost;
  store?: SessionStore;
  /** Options every agent is made with (tests give a scripted client). */
  agentOptions?: Partial<PellaroAgentOptions>;
  resolveConfig?: (model: CatalogModel | undefined) => ResolvedAIConfig;
  activeModel?: () => CatalogModel | undefined;
  saveActiveModel?: (entry: CatalogModel) => Promise<void>;
  notifier?: OutcomeNotifier;
  implementationMemory?: (config: ResolvedAIConfig) => ImplementationMemory;
  titlesEnabled?: () => boolean;
  generateTitle?: (config: ResolvedAIConfig, text: string) => Promise<string>;
  batchMs?: number;
  /** Asks the local user whether a LAN peer's task may run on this device; without one nothing runs. */
  confirmCollaborationTask?: (text: string, metadata: Record<string, unknown>) => Promise<boolean>;
  /** Where window events are listened to; none in tests that do not want them. */
  eventTarget?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
}

interface RunState {
  isProcessing: boolean;
  statusMessage: string;
}

interface SessionRuntime {
  agent: PellaroAgent | null;
  /** The new session's agent starts empty instead of loading the session. */
  freshMemory: boolean;
  serial: number;
  /** The serial of the run in flight, or null. */
  liveSerial: number | null;
  run: RunState;
  paused: boolean;
  queue: QueuedMessage[];
  sendingFromQueue: boolean;
  pendingActivity: SessionMessage[];
  steeringIds: string[];
  lastAudit: unknown;
  titlePending: boolean;
}

interface HeldEvent {
  sessionId: string;
  event: AgentEvent;
  serial: number | null;
}

interface RunSpec {
  text: string;
  bundle?: ReturnType<typeof agentBundleOf>;
  status: string;
  source: RetrySource;
  attempt: number;
  failureId?: () => string;
  /** After the run's end while it is still current. */
  ended?: (ok: boolean, config: ResolvedAIConfig) => void;
  config?: ResolvedAIConfig;
}

const nowIso = () => new Date().toISOString();
/** A failure's text as the chat shows it: credentials never reach the screen or the session file. */
const errorText = (error: unknown) => redactCredentials(error instanceof Error ? error.message : String(error));

function defaultConfig(model: CatalogModel | undefined): ResolvedAIConfig {
  return getResolvedAIConfig(model ?? undefined);
}

export function createVibeController(options: VibeControllerOptions) {
  const projectPath = options.projectPath;
  const host = options.host;
  const activeModel = options.activeModel ?? getActiveModel;
  const resolveConfig = options.resolveConfig ?? defaultConfig;
  const notifier = options.notifier ?? createOutcomeNotifier();
  const titlesEnabled = options.titlesEnabled ?? (() => readSwitch(CHAT_SWITCHES.titles));
  const generateTitle =
    options.generateTitle ??
    ((config: ResolvedAIConfig, text: string) => (createAIService(config) as BaseAIService).generateTitle(text));
  const batchMs = options.batchMs ?? BATCH_MS;
  const agents = new Map<string, PellaroAgent>();
  const collaborators = projectCollaborators();
  const runtimes = new Map<string, SessionRuntime>();
  const taskOwners = new Map<string, string>();
  const suppressedWakeups = new Set<string>();
  const listeners = new Set<() => void>();
  let disposed = false;
  let activityLog: SessionMessage[] = [];
  let projectMemoryFlow: ProjectMemoryFlow | null = null;
  let liveTasks: LiveTask[] = [];
  let held: HeldEvent[] = [];
  let heldTimer: ReturnType<typeof setTimeout> | null = null;
  let snapshot: VibeAgentApi | null = null;

  const store =
    options.store ??
    createSessionStore({ project: projectPath ?? "", activeModel, abortAgent: (id) => forgetAgent(id) });

  // ------------------------------------------------------------ publishing

  function changed(): void {
    snapshot = null;
    for (const listener of [...listeners]) listener();
  }

  const stopWatchingStore = store.subscribe(changed);
  const stopWatchingApprovals = approvalQueue.subscribe(() => {
    changed();
    const current = store.getState().currentId;
    if (current) autoSend(current);
  });
  const stopWatchingSuggestion = modeSuggestion.subscribe(changed);

  // ------------------------------------------------------------ sessions and runtimes

  const sessionOf = (id: string): ChatSession | undefined =>
    store.getState().sessions.find((session) => session.id === id);
  const currentId = () => store.getState().currentId;

  function runtime(id: string): SessionRuntime {
    let found = runtimes.get(id);
    if (!found) {
      found = {
        agent: null,
        freshMemory: false,
        serial: 0,
        liveSerial: null,
        run: { isProcessing: false, statusMessage: "Ready" },
        paused: false,
        queue: [],
        sendingFromQueue: false,
        pendingActivity: [],
        steeringIds: [],
        lastAudit: undefined,
        titlePending: false,
      };
      runtimes.set(id, found);
    }
    return found;
  }

  function setRun(id: string, run: RunState): void {
    runtime(id).run = run;
    changed();
  }

  function setStatus(id: string, statusMessage: string): void {
    const rt = runtime(id);
    if (rt.run.statusMessage === statusMessage) return;
    rt.run = { ...rt.run, statusMessage };
    changed();
  }

  const hasPendingApproval = (id: string) => approvalQueue.hasPending(id);
  const isBusy = (id: string) => runtime(id).run.isProcessing || hasPendingApproval(id);

  function modelOf(id: string | null): CatalogModel | undefined {
    return (id ? sessionOf(id)?.model : undefined) ?? activeModel();
  }

  function configFor(model: CatalogModel | undefined): ResolvedAIConfig {
    const config = resolveConfig(model);
    // The cloud client signs its requests itself; its key never travels in the configuration.
    if (model?.category === "cloud")
      return { ...config, provider: "cloud", model: model.model, baseUrl: undefined, apiKey: "" };
    return config;
  }

  // ------------------------------------------------------------ agents

  function terminalCallbacks() {
    const bound = () => bindTerminalCallbacks(host.terminals());
    return {
      onRunCommand: (...args) => bound().onRunCommand(...args),
      onWaitCommand: (...args) => bound().onWaitCommand(...args),
      onKillCommand: (...args) => bound().onKillCommand(...args),
      onSendTerminalInput: (...args) => bound().onSendTerminalInput(...args),
      onCreateTerminal: (...args) => bound().onCreateTerminal(...args),
      onCloseTerminal: (...args) => bound().onCloseTerminal(...args),
      onGetTerminalCwd: () => bound().onGetTerminalCwd(),
      onGetTerminalState: () => bound().onGetTerminalState(),
    } satisfies Omit<
      AgentCallbacks,
      "onEvent" | "onProposeFileChange" | "onProposeCommand" | "onProposeDelete" | "onApplyFileChange" | "onApplyDelete"
    >;
  }

  function makeAgent(
    id: string,
    onEvent: (event: AgentEvent) => void = (event) => onAgentEvent(id, event),
  ): PellaroAgent {
    const callbacks: AgentCallbacks = {
      onEvent,
      ...proposalCallbacks(id, host.readBaseHash ? { readBaseHash: (path) => host.readBaseHash!(path) } : {}),
      ...terminalCallbacks(),
      onApplyFileChange: (path, content) => host.applyFileChange(path, content, { sessionId: id }),
      onApplyDelete: (path) => host.applyDelete(path, { sessionId: id }),
    };
    const agent = new PellaroAgent(callbacks, {
      ...collaborators,
      ...options.agentOptions,
      projectPath,
      resolveConfig: () => configFor(modelOf(id === COLLABORATION_SESSION ? null : id)),
    });
    agent.setBackgroundTaskOwner(id);
    return agent;
  }

  /** The session's agent, made on first use with the session's memory. */
  function agentFor(id: string): PellaroAgent {
    const existing = agents.get(id);
    if (existing) return existing;
    const agent = makeAgent(id);
    agents.set(id, agent);
    const rt = runtime(id);
    rt.agent = agent;
    const session = sessionOf(id);
    if (session && !rt.freshMemory) agent.loadMemory(agentMemorySource(session) as ChatMessage[], { source: "resume" });
    rt.freshMemory = false;
    return agent;
  }

  function forgetAgent(id: string): void {
    agents.get(id)?.abort();
    agents.delete(id);
    const rt = runtimes.get(id);
    if (rt) {
      rt.serial += 1;
      rt.liveSerial = null;
      rt.agent = null;
    }
    runtimes.delete(id);
    approvalQueue.dropSession(id);
  }

  /** A fresh snapshot of the agent's memory for the session. */
  function memorySnapshot(id: string): unknown {
    return agents.get(id)?.getPersistableMemory();
  }

  // ------------------------------------------------------------ appending messages

  function updateActivity(id: string, entry: SessionMessage): void {
    const rt = runtime(id);
    rt.pendingActivity = upsert(rt.pendingActivity, entry);
    if (id === currentId()) activityLog = upsert(activityLog, entry);
    store.update(id, (session) => ({ ...session, messages: upsert(session.messages, entry) }));
  }

  function appendMessage(id: string, message: SessionMessage, options: { finalResponse?: boolean } = {}): void {
    const rt = runtime(id);
    if (message.role === "activity") {
      const session = sessionOf(id);
      if (isCompactionEntry(message) && isCompactionEntry(session?.messages[session.messages.length - 1])) return;
      rt.pendingActivity = rt.pendingActivity.some((entry) => entry.id === message.id)
        ? rt.pendingActivity
        : [...rt.pendingActivity, message];
      if (id === currentId()) activityLog = upsert(activityLog, message);
      store.update(id, (current) =>
        current.messages.some((entry) => entry.id === message.id)
          ? current
          : { ...current, messages: [...current.messages, message] },
      );
      changed();
      return;
    }
    if (message.role === "user") rt.pendingActivity = [];
    const engineMemory = memorySnapshot(id);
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
    changed();
  }

  function removeMessages(id: string, remove: (message: SessionMessage) => boolean): void {
    const rt = runtime(id);
    rt.pendingActivity = rt.pendingActivity.filter((entry) => !remove(entry));
    if (id === currentId()) activityLog = activityLog.filter((entry) => !remove(entry));
    store.update(id, (session) => {
      const messages = session.messages.filter((message) => !remove(message));
      return messages.length === session.messages.length ? session : { ...session, messages };
    });
  }

  function keepMemorySnapshot(id: string): void {
    const engineMemory = memorySnapshot(id);
    if (engineMemory !== undefined) store.update(id, (session) => ({ ...session, engineMemory }));
  }

  // ------------------------------------------------------------ agent events

  function onAgentEvent(id: string, event: AgentEvent): void {
    if (disposed) return;
    const rt = runtime(id);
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
    const rt = runtimes.get(item.sessionId);
    if (!rt || !sessionOf(item.sessionId)) return true;
    if (item.serial === null) return !(item.event.type === "status" && item.event.metadata?.compaction !== undefined);
    return item.serial !== rt.serial;
  }

  function handleEvent(item: HeldEvent): void {
    if (isStale(item)) return;
    const { sessionId: id, event } = item;
    const rt = runtime(id);

    if (isProjectMemoryStatus(event)) {
      const metadata = event.metadata ?? {};
      const flow: ProjectMemoryFlow = {
        phase: metadata.phase as ProjectMemoryFlow["phase"],
        message: event.content,
        ...(metadata.draft !== undefined ? { draft: metadata.draft } : {}),
        ...(Array.isArray(metadata.runIds) ? { runIds: metadata.runIds as string[] } : {}),
        sessionId: typeof metadata.sessionId === "string" && metadata.sessionId ? metadata.sessionId : id,
      };
      setFlow(flow);
      return;
    }

    if (event.type === "tool-result") {
      const taskId = backgroundTaskIdOf(event);
      if (taskId) taskOwners.set(taskId, id);
      if (HOUSEKEEPING_TOOLS.has(toolOf(event))) {
        setStatus(id, "Checked terminal state...");
        return;
      }
      rt.pendingActivity = applyToolResult(rt.pendingActivity, event);
      if (id === currentId()) activityLog = applyToolResult(activityLog, event);
      const engineMemory = memorySnapshot(id);
      store.update(id, (session) => {
        const messages = applyToolResult(session.messages, event);
        return { ...session, messages, ...(engineMemory !== undefined ? { engineMemory } : {}) };
      });
      setStatus(id, "Result received...");
      return;
    }

    if (event.type === "response") {
      if (typeOf(event) === "final-answer") notifier.completed(id, rt.serial);
      appendMessage(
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
      setRun(id, { isProcessing: false, statusMessage: "Ready" });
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
        if (entry) updateActivity(id, withReasoningChunk(entry, event));
        else appendMessage(id, withReasoningChunk({ ...activityEntry(event), content: "" }, event));
      } else appendMessage(id, activityEntry(event));
    }

    if (event.type === "status" && typeOf(event) === "agent-audit") rt.lastAudit = event.metadata?.audit;
    if (event.type === "status" && event.metadata?.compaction !== undefined) {
      const session = sessionOf(id);
      if (session?.messages.some((message) => message.role === "user")) appendMessage(id, compactionEntry(event));
    }
    const line = statusLineFor(event);
    if (line !== null) setStatus(id, line);
  }

  // ------------------------------------------------------------ project memory offer

  let flowTimer: ReturnType<typeof setTimeout> | null = null;

  function setFlow(flow: ProjectMemoryFlow | null): void {
    projectMemoryFlow = flow;
    if (flowTimer) clearTimeout(flowTimer);
    flowTimer = null;
    if (flow?.phase === "saved") {
      flowTimer = setTimeout(() => {
        flowTimer = null;
        if (projectMemoryFlow === flow) setFlow(null);
      }, SAVED_FLOW_MS);
    }
    changed();
  }

  function implementationMemoryFor(config: ResolvedAIConfig): ImplementationMemory {
    if (options.implementationMemory) return options.implementationMemory(config);
    const client = options.agentOptions?.createClient?.(config) ?? createAIService(config);
    return createImplementationMemory({
      memory: createProjectMemory(),
      summarize: async (prompt) => {
        const reply = await client.sendMessageWithTools("", [], null, [{ role: "user", content: prompt }]);
        return { content: reply.content, usage: reply.usage };
      },
    });
  }

  async function approveProjectMemory(): Promise<void> {
    const flow = projectMemoryFlow;
    if (!projectPath || !flow || !(flow.phase === "error" || (flow.runIds?.length ?? 0) > 0)) return;
    const awaiting = flow.phase === "awaiting-consent";
    setFlow({
      ...flow,
      phase: "saving",
      message: awaiting ? "Creating project memory..." : "Saving project memory...",
    });
    const model = sessionOf(flow.sessionId)?.model ?? modelOf(currentId());
    const implementation = implementationMemoryFor(configFor(model));
    try {
      if (flow.phase === "error" || awaiting) {
        let runIds = flow.runIds ?? [];
        // A failed update reported no runs: the summary is retried over the newest queued ones.
        if (runIds.length === 0) runIds = (await implementation.readQueue(projectPath)).slice(-3).map((run) => run.id);
        await implementation.approve(projectPath, runIds);
      } else if (flow.draft && typeof flow.draft === "object") {
        await createProjectMemory().addEntry(projectPath, flow.draft as never);
      }
      setFlow({ phase: "saved", message: "Project memory updated.", sessionId: flow.sessionId });
    } catch (failure) {
      setFlow({ ...flow, phase: "error", message: `Project memory save failed: ${errorText(failure)}` });
    }
  }

  async function rejectProjectMemory(): Promise<void> {
    const flow = projectMemoryFlow;
    if (!flow) return;
    if (projectPath && flow.runIds?.length) {
      const model = sessionOf(flow.sessionId)?.model ?? modelOf(currentId());
      await implementationMemoryFor(configFor(model))
        .dismiss(projectPath, flow.runIds)
        .catch(() => undefined);
    }
    setFlow(null);
  }

  // ------------------------------------------------------------ runs

  /** One run of a session's agent with the run machinery: serial, state, failure, the queue afterwards. */
  async function run(id: string, spec: RunSpec): Promise<boolean> {
    const rt = runtime(id);
    const agent = agentFor(id);
    const config = spec.config ?? configFor(modelOf(id));
    rt.serial += 1;
    const serial = rt.serial;
    rt.liveSerial = serial;
    rt.lastAudit = undefined;
    rt.paused = false;
    rt.steeringIds = [];
    setRun(id, { isProcessing: true, statusMessage: spec.status });
    let ok = true;
    try {
      await agent.execute(spec.text, spec.bundle, config);
    } catch (error) {
      ok = false;
      flushHeld();
      if (rt.serial === serial && runtimes.get(id) === rt) {
        const failure = turnFailureOf(error);
        notifier.failed(id, serial, failure);
        setRun(id, { isProcessing: rt.run.isProcessing, statusMessage: "Error" });
        const text = failureMessage(failure);
        if (text !== null)
          appendMessage(id, {
            id: spec.failureId?.() ?? newMessageId(),
            role: "assistant",
            content: text,
            timestamp: nowIso(),
            metadata: requestErrorMetadata(failure, spec.source, spec.attempt),
          });
      }
    }
    flushHeld();
    const current = rt.serial === serial && runtimes.get(id) === rt && !disposed;
    spec.ended?.(ok && current, config);
    if (!current) return ok;
    rt.liveSerial = null;
    takeBackSteering(id);
    if (!ok) rt.paused = true;
    else void countCompletedTask(getOperatingMode(config), hasPendingApproval(id));
    setRun(id, { isProcessing: false, statusMessage: ok ? "Done" : "Error" });
    checkWakeups();
    autoSend(id);
    return ok;
  }

  // ------------------------------------------------------------ sending

  async function executeVibe(text: string, bundle?: ChatBundle): Promise<void> {
    const id = currentId();
    if (!id || disposed) return;
    const rt = runtime(id);
    // 1.
    rt.paused = false;
    // 2. Attachments.
    let parts: ChatBundlePart[] = [...(bundle?.parts ?? [])];
    const displayText = typeof bundle?.displayMessage === "string" ? bundle.displayMessage : text;
    if (projectPath) {
      const attached = parts
        .map((part) => ("attachmentId" in part ? part.attachmentId : undefined))
        .filter((value): value is string => !!value);
      try {
        const resolved = await resolveAttachmentReferences(projectPath, id, `${text}\n${displayText}`, attached);
        parts = [...parts, ...(resolved as ChatBundlePart[])];
      } catch (failure) {
        console.warn("[useVibeAgent] Could not resolve attachment references:", failure);
      }
    }
    if (holdsFiles(parts)) {
      if (!projectPath) {
        appendMessage(id, {
          id: newMessageId(),
          role: "assistant",
          content: NO_PROJECT_FOR_ATTACHMENTS,
          timestamp: nowIso(),
        });
        return;
      }
      try {
        parts = await storeBundleFiles(projectPath, id, parts);
      } catch (failure) {
        appendMessage(id, {
          id: newMessageId(),
          role: "assistant",
          content: attachmentsNotSaved(errorText(failure)),
          timestamp: nowIso(),
        });
        return;
      }
    }
    // 4-5. Continuation after a stop; the cancelled-turn messages go.
    const hidden = typeof bundle?.hiddenAgentMessage === "string" ? bundle.hiddenAgentMessage : undefined;
    const continuation = continuationAgentText(displayText, sessionOf(id)?.messages ?? [], hidden !== undefined);
    removeMessages(id, isCancelledTurn);
    // 6-7.
    const config = configFor(modelOf(id));
    const agentText = continuation ?? hidden ?? text;
    const continued = continuation !== null || agentText.trim().toLowerCase() === "continue";
    if (!continued) activityLog = [];
    // 8.
    const metadata = userMessageMetadata({ ...bundle, parts });
    const before = sessionOf(id);
    appendMessage(id, {
      id: newMessageId(),
      role: "user",
      content: displayText,
      timestamp: nowIso(),
      ...(Object.keys(metadata).length ? { metadata } : {}),
    });
    const titleAfterTurn = requestTitle(id, before, displayText, continued, config);
    // 9-11.
    await run(id, {
      text: agentText,
      bundle: agentBundleOf(parts, { ...(bundle?.metadata ?? {}), displayMessage: displayText, sessionId: id }),
      status: continued ? "Continuing..." : "Starting...",
      source: "agent-turn",
      attempt: 0,
      config,
      ended: (ok) => titleAfterTurn?.(ok),
    });
  }

  /** Starts the model-written title when due: at once for the cloud, else after a turn that did not fail. */
  function requestTitle(
    id: string,
    session: ChatSession | undefined,
    text: string,
    continued: boolean,
    config: ResolvedAIConfig,
  ): ((ok: boolean) => void) | null {
    const rt = runtime(id);
    if (
      !session ||
      !wantsModelTitle(session, text, { continued, requestPending: rt.titlePending, enabled: titlesEnabled() })
    )
      return null;
    rt.titlePending = true;
    const ask = () => {
      generateTitle(config, text)
        .then((answer) => store.update(id, (current) => titledByModel(current, answer, text)))
        .catch((failure) => console.warn("[useVibeAgent] Could not write a title for the chat:", failure))
        .finally(() => (rt.titlePending = false));
    };
    if (config.provider === "cloud") {
      ask();
      return null;
    }
    return (ok) => {
      if (ok) ask();
      else rt.titlePending = false;
    };
  }

  // ------------------------------------------------------------ stopping

  function stopProcessing(): void {
    const id = currentId();
    if (!id) return;
    stopSession(id);
  }

  function stopSession(id: string): void {
    flushHeld();
    const rt = runtime(id);
    const busy = isBusy(id);
    rt.serial += 1;
    rt.liveSerial = null;
    agents.get(id)?.abort({ notify: true });
    takeBackSteering(id);
    rt.paused = true;
    if (busy) {
      appendMessage(id, {
        id: newMessageId(),
        role: "assistant",
        content: CANCELLED_TURN_TEXT,
        timestamp: nowIso(),
        metadata: cancelledTurnMetadata(),
      });
      // A finished task waiting to wake the stopped session does not restart it.
      for (const task of liveTasks)
        if (ownerOf(task) === id && needsBackgroundWakeup({ ...task, ownerSessionId: id }, id))
          suppressedWakeups.add(task.id);
      store
        .checkpoint(id)
        .catch((failure) => console.warn("[useVibeAgent] Failed to persist cancellation checkpoint:", failure));
    }
    approvalQueue.dropSession(id);
    setRun(id, { isProcessing: false, statusMessage: "Stopped" });
  }

  // ------------------------------------------------------------ the queue

  function takeBackSteering(id: string): void {
    const agent = agents.get(id);
    if (!agent) return;
    const taken = agent.takeSteerMessages();
    if (taken.length === 0) return;
    const rt = runtime(id);
    const ids = new Set(rt.steeringIds.slice(-taken.length));
    rt.steeringIds = rt.steeringIds.slice(0, Math.max(0, rt.steeringIds.length - taken.length));
    removeMessages(id, (message) => ids.has(message.id));
    const now = Date.now();
    const items: QueuedMessage[] = taken.map((message, index) => ({
      id: `queued-${now}-${index}-${randomBase36(5)}`,
      text: message.text,
      displayText: message.text.trim(),
      ...(message.bundle ? { contextBundle: message.bundle as ChatBundle } : {}),
    }));
    rt.queue = [...items, ...rt.queue];
    changed();
  }

  function steerNow(id: string, text: string, bundle: ChatBundle | undefined): void {
    const agent = agents.get(id)!;
    const rt = runtime(id);
    agent.steer(text, bundle?.parts?.length ? agentBundleOf(bundle.parts, bundle.metadata ?? {}) : undefined);
    const entryId = `steer-${Date.now()}-${randomBase36(5)}`;
    rt.steeringIds.push(entryId);
    appendMessage(id, {
      id: entryId,
      role: "activity",
      content: text,
      timestamp: nowIso(),
      metadata: { type: "user-steer", kind: "steer", ...userMessageMetadata({ parts: bundle?.parts }) },
    });
  }

  async function steer(text: string, bundle?: ChatBundle): Promise<boolean> {
    const id = currentId();
    if (!id) return false;
    const rt = runtime(id);
    const parts = bundle?.parts ?? [];
    if (!rt.run.isProcessing || !agents.get(id) || (!text.trim() && parts.length === 0)) return false;
    if (parts.length === 0 && !text.includes("attachment:")) {
      steerNow(id, text, bundle);
      return true;
    }
    let stored = parts;
    if (projectPath) {
      try {
        const attached = parts
          .map((part) => ("attachmentId" in part ? part.attachmentId : undefined))
          .filter((value): value is string => !!value);
        stored = [
          ...stored,
          ...((await resolveAttachmentReferences(projectPath, id, text, attached)) as ChatBundlePart[]),
        ];
        if (holdsFiles(stored)) stored = await storeBundleFiles(projectPath, id, stored);
      } catch (failure) {
        appendMessage(id, {
          id: newMessageId(),
          role: "assistant",
          content: attachmentsNotSaved(errorText(failure)),
          timestamp: nowIso(),
        });
        return true;
      }
    } else if (holdsFiles(stored)) {
      appendMessage(id, {
        id: newMessageId(),
        role: "assistant",
        content: NO_PROJECT_FOR_ATTACHMENTS,
        timestamp: nowIso(),
      });
      return true;
    }
    const storedBundle: ChatBundle = { ...bundle, parts: stored };
    if (runtime(id).run.isProcessing && agents.get(id)) steerNow(id, text, storedBundle);
    else {
      rt.queue = [
        { id: `queued-${Date.now()}-${randomBase36(5)}`, text, displayText: text.trim(), contextBundle: storedBundle },
        ...rt.queue,
      ];
      changed();
      autoSend(id);
    }
    return true;
  }

  function queue(text: string, bundle?: ChatBundle, displayText?: string): void {
    const id = currentId();
    if (!id || (!text.trim() && !(bundle?.parts?.length ?? 0))) return;
    const rt = runtime(id);
    rt.queue = [
      ...rt.queue,
      {
        id: `queued-${Date.now()}-${randomBase36(5)}`,
        text,
        displayText: (displayText ?? text).trim(),
        ...(bundle ? { contextBundle: bundle } : {}),
      },
    ];
    changed();
    autoSend(id);
  }

  function removeQueued(id: string): void {
    const session = currentId();
    if (!session) return;
    const rt = runtime(session);
    rt.queue = rt.queue.filter((item) => item.id !== id);
    changed();
  }

  const sendBundle = (item: QueuedMessage): ChatBundle => ({
    ...item.contextBundle,
    displayMessage:
      typeof item.contextBundle?.displayMessage === "string"
        ? item.contextBundle.displayMessage
        : item.displayText || item.text,
  });

  async function sendNow(itemId: string): Promise<void> {
    const id = currentId();
    if (!id) return;
    const rt = runtime(id);
    const item = rt.queue.find((candidate) => candidate.id === itemId);
    if (!item) return;
    if (rt.run.isProcessing) {
      if (await steer(item.text, item.contextBundle)) removeQueued(itemId);
      return;
    }
    rt.queue = rt.queue.filter((candidate) => candidate.id !== itemId);
    changed();
    await executeVibe(item.text, sendBundle(item));
  }

  function resume(): void {
    const id = currentId();
    if (!id) return;
    runtime(id).paused = false;
    changed();
    autoSend(id);
  }

  /** Sends the first queued message of the current session when it is idle and not paused. */
  function autoSend(id: string): void {
    if (disposed || id !== currentId()) return;
    const rt = runtime(id);
    if (rt.run.isProcessing || rt.paused || rt.sendingFromQueue || hasPendingApproval(id) || rt.queue.length === 0)
      return;
    const [item, ...rest] = rt.queue;
    rt.queue = rest;
    rt.sendingFromQueue = true;
    changed();
    void executeVibe(item!.text, sendBundle(item!)).finally(() => {
      rt.sendingFromQueue = false;
      autoSend(id);
    });
  }

  // ------------------------------------------------------------ retry and continue

  async function retryRun(id: string, plan: RetryPlan, note?: string): Promise<boolean> {
    if (plan.removeMessageId) removeMessages(id, (message) => message.id === plan.removeMessageId);
    if (note?.trim()) appendMessage(id, retryNoteEntry(note));
    return run(id, {
      text: retryAgentText(plan, note),
      status: plan.status,
      source: plan.source,
      attempt: plan.attempt,
      failureId: () => `${newMessageId()}-retry-error`,
    });
  }

  async function retryInterruptedTurn(messageId: string, note?: string): Promise<boolean> {
    const session = store
      .getState()
      .sessions.find((candidate) => candidate.messages.some((message) => message.id === messageId));
    if (!session || isBusy(session.id)) return false;
    const plan = planRetry(session.messages, messageId);
    if (!plan) return false;
    return retryRun(session.id, plan, note);
  }

  async function continueUnfinishedTurn(note?: string): Promise<boolean> {
    const id = currentId();
    const session = id ? sessionOf(id) : undefined;
    if (!id || !session || isBusy(id)) return false;
    const plan = planContinue(session.messages);
    if (!plan) return false;
    return retryRun(id, plan, note);
  }

  // ------------------------------------------------------------ approvals

  function approvalActivity(entry: ApprovalActivity): void {
    if (!sessionOf(entry.sessionId)) return;
    const id = `approval-${entry.approvalId}`;
    const existing = runtime(entry.sessionId).pendingActivity.find((candidate) => candidate.id === id);
    const message: SessionMessage = {
      id,
      role: "activity",
      content: entry.phase === "error" ? redactCredentials(entry.text) : entry.text,
      timestamp: existing?.timestamp ?? nowIso(),
      metadata: {
        ...existing?.metadata,
        type: "approval",
        approvalType: entry.type,
        phase: entry.phase,
        ...(entry.result ? { result: entry.result } : {}),
      },
    };
    if (existing) updateActivity(entry.sessionId, message);
    else appendMessage(entry.sessionId, message);
  }

  const approvalRunner: ApprovalRunner = {
    execute: async (sessionId, message, status) => {
      if (sessionId === COLLABORATION_SESSION) {
        await collaborator.runApprovalContinuation(message);
        return;
      }
      if (!sessionOf(sessionId)) return;
      await run(sessionId, { text: message, status, source: "agent-turn", attempt: 0 });
    },
    runCommand: (command, terminalId, runOptions) =>
      bindTerminalCallbacks(host.terminals()).onRunCommand(command, terminalId, runOptions),
    commandStateText: (command, result, runMode) => commandStateText(command, runMode, result),
    applyFileChange: (path, content, sessionId, baseHash) =>
      host.applyFileChange(path, content, { sessionId, ...(baseHash ? { baseHash } : {}) }),
    applyDelete: (path, sessionId) => host.applyDelete(path, { sessionId }),
    sendTerminalInput: (input, terminalId, appendNewline) =>
      bindTerminalCallbacks(host.terminals()).onSendTerminalInput(input, terminalId, appendNewline),
    setBusy: (sessionId, status) => {
      if (sessionId !== COLLABORATION_SESSION && sessionOf(sessionId))
        setRun(sessionId, { isProcessing: true, statusMessage: status });
    },
    activity: approvalActivity,
    rememberTaskOwner: (taskId, sessionId) => taskOwners.set(taskId, sessionId),
    showFinalAnswer: (sessionId, text) => {
      if (!sessionOf(sessionId)) return;
      appendMessage(sessionId, {
        id: newMessageId(),
        role: "assistant",
        content: redactCredentials(text),
        timestamp: nowIso(),
      });
      setRun(sessionId, { isProcessing: false, statusMessage: "Error" });
    },
  };

  // ------------------------------------------------------------ background tasks

  const ownerOf = (task: LiveTask): string | undefined => task.ownerSessionId ?? taskOwners.get(task.id);

  function syncBackgroundTasks(tasks: LiveTask[]): void {
    liveTasks = tasks;
    const bySession = new Map<string, LiveTask[]>();
    for (const task of tasks) {
      const owner = ownerOf(task);
      if (!owner || !sessionOf(owner)) continue;
      bySession.set(owner, [...(bySession.get(owner) ?? []), task]);
    }
    for (const [id, owned] of bySession) {
      const session = sessionOf(id)!;
      const records = session.backgroundTasks ?? [];
      // Oldest first, so that the newest ends up first.
      const next = followLiveTasks(records, [...owned].reverse());
      if (next !== records) store.update(id, (current) => ({ ...current, backgroundTasks: next }));
    }
    changed();
    checkWakeups();
  }

  function checkWakeups(): void {
    if (disposed) return;
    for (const task of liveTasks) {
      const owner = ownerOf(task);
      if (!owner || suppressedWakeups.has(task.id)) continue;
      if (owner === COLLABORATION_SESSION) {
        if (task.status !== "running") collaborator.onBackgroundTaskFinished({ ...task, ownerSessionId: owner });
        continue;
      }
      if (!sessionOf(owner) || !needsBackgroundWakeup({ ...task, ownerSessionId: owner }, owner) || isBusy(owner))
        continue;
      void wake(owner, task);
    }
  }

  async function wake(id: string, task: LiveTask): Promise<void> {
    const claim = claimBackgroundWakeup(task);
    if (!claim) return;
    appendMessage(id, {
      id: `${Date.now()}-${randomBase36(8)}`,
      role: "activity",
      content: claim.activity,
      timestamp: nowIso(),
      metadata: { type: "background-task-wakeup", backgroundTaskId: task.id, status: task.status },
    });
    await run(id, {
      text: claim.notice,
      status: "Checking background task...",
      source: "background-resume",
      attempt: 0,
    });
  }

  async function resumeFromBackgroundTask(task: LiveTask): Promise<void> {
    const owner = ownerOf(task);
    const id = owner && sessionOf(owner) ? owner : currentId();
    if (!id || isBusy(id)) return;
    await wake(id, task);
  }

  function findTask(id: string): {
    live?: LiveTask;
    record?: NonNullable<ChatSession["backgroundTasks"]>[number];
    session?: string;
  } {
    const live = liveTasks.find((task) => task.id === id);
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
    const terminals = host.terminals();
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
    const terminals = host.terminals();
    if (!terminals) return { ok: false, error: NO_TERMINAL };
    const owner = (live ? ownerOf(live) : undefined) ?? session ?? currentId();
    let result: TerminalCommandResult;
    try {
      result = await terminals.runCommand(task.command, undefined, {
        runMode: "background",
        description: task.description ?? task.command,
        ownerSessionId: owner ?? null,
      });
    } catch (failure) {
      return { ok: false, error: errorText(failure).slice(0, 200) || "Could not start it again." };
    }
    if (result.backgroundTaskId && owner) taskOwners.set(result.backgroundTaskId, owner);
    const failed =
      result.status === "error" ||
      result.status === "failed" ||
      (typeof result.exitCode === "number" && result.exitCode !== 0);
    if (result.backgroundTaskId || !failed) return { ok: true };
    return { ok: false, error: (result.output ?? "").slice(0, 200) || "Could not start it again." };
  }

  // ------------------------------------------------------------ the collaborator

  const collaborator = createCollaboratorRunner({
    createAgent: (ownerId, onEvent) => {
      const agent = makeAgent(ownerId, onEvent);
      agents.set(ownerId, agent);
      return agent;
    },
    hasChatSession: () => store.getState().sessions.length > 0,
    currentSessionId: () => currentId(),
    activeModel: () => activeModel(),
    resolveConfig: (model) => configFor(model),
    notifier,
    countFinishedTask: () =>
      void countCompletedTask(getOperatingMode(configFor(activeModel())), hasPendingApproval(COLLABORATION_SESSION)),
    approvals: approvalQueue,
    confirmTask: (text, metadata) =>
      (options.confirmCollaborationTask ?? (() => Promise.resolve(false)))(text, metadata),
    backgroundTasks: () => liveTasks,
  });

  // ------------------------------------------------------------ session operations

  function createNewSession(): void {
    const session = store.createSession();
    runtime(session.id).freshMemory = true;
    activityLog = [];
    changed();
  }

  function switchSession(id: string): void {
    if (!sessionOf(id)) return;
    store.setCurrent(id);
    activityLog = [];
    if (!agents.has(id)) agentFor(id);
    changed();
    autoSend(id);
  }

  async function clearCurrentSession(): Promise<void> {
    const id = currentId();
    if (!id || isBusy(id)) return;
    agents.get(id)?.clearMemory();
    runtime(id).pendingActivity = [];
    activityLog = [];
    try {
      await store.clearSession(id);
    } catch (failure) {
      console.warn("[useVibeAgent] Failed to delete cleared session image attachments:", failure);
    }
    changed();
  }

  async function compactContextNow(): Promise<CompactResult> {
    const id = currentId();
    if (!id || !sessionOf(id)) return { status: "no-chat" };
    if (isBusy(id)) return { status: "busy" };
    const agent = agentFor(id);
    const result = agent.compactNow();
    flushHeld();
    if (!result.compacted) return { status: "nothing-to-compact" };
    keepMemorySnapshot(id);
    const savedPercent =
      result.originalTokens > 0
        ? Math.max(0, Math.round((1 - result.compactedTokens / result.originalTokens) * 100))
        : 0;
    return { status: "compacted", savedPercent };
  }

  async function deleteSession(id: string): Promise<void> {
    if (id === currentId()) activityLog = [];
    await store.deleteSession(id);
    if (!options.store) return;
    // A store given from outside does not call back; the agent goes here.
    forgetAgent(id);
  }

  function renameSession(id: string, title: string): void {
    store.update(id, (session) => renamed(session, title));
  }

  function togglePinSession(id: string): void {
    store.update(id, (session) => ({ ...session, pinned: !session.pinned }));
  }

  async function setSessionModel(entry: CatalogModel): Promise<void> {
    const id = currentId();
    if (id) store.update(id, (session) => ({ ...session, model: entry, updatedAt: nowIso() }));
    await (options.saveActiveModel ?? saveActiveModel)(entry);
  }

  async function rollbackToMessage(messageId: string): Promise<unknown> {
    if (!projectPath) return null;
    const result = await rollBack(
      {
        project: projectPath,
        sessions: store,
        revertSessionSince: (sessionId, since) => host.revertSessionSince(sessionId, since),
      },
      messageId,
    );
    const id = currentId();
    const session = id ? sessionOf(id) : undefined;
    if (result && session) agents.get(session.id)?.setMemory((session.engineMemory ?? []) as ChatMessage[]);
    return result;
  }

  // ------------------------------------------------------------ simulator

  async function runToolForSimulator(name: string, args: Record<string, unknown>): Promise<string> {
    const id = currentId();
    const agent = id ? agents.get(id) : undefined;
    if (!agent) throw new Error(TOOLS_NOT_READY);
    return agent.runToolForSimulator(name, args);
  }

  function getToolSchemasForSimulator() {
    const id = currentId();
    const agent = id ? agents.get(id) : undefined;
    if (!agent) throw new Error(TOOLS_NOT_READY);
    return agent.getToolSchemas();
  }

  // ------------------------------------------------------------ window events

  const onConfigChanged = () => {
    for (const agent of agents.values()) agent.refreshPermissions();
  };
  const onWorkspaceUnavailable = () => stopProcessing();
  const target =
    options.eventTarget === undefined ? (typeof window === "undefined" ? null : window) : options.eventTarget;
  target?.addEventListener("tovrane-ai-config-changed", onConfigChanged);
  target?.addEventListener("tovrane-workspace-unavailable", onWorkspaceUnavailable);

  // ------------------------------------------------------------ the snapshot

  const queueControls = (id: string | null): QueueControls => {
    const rt = id ? runtime(id) : null;
    return {
      items: rt?.queue ?? [],
      paused: rt?.paused ?? false,
      steer,
      queue,
      remove: removeQueued,
      sendNow,
      resume,
    };
  };

  function buildSnapshot(): VibeAgentApi {
    const state = store.getState();
    const id = state.currentId;
    const session = id ? sessionOf(id) : undefined;
    const rt = id ? runtime(id) : null;
    const pendingApprovals: PendingApproval[] = id ? approvalQueue.forSession(id) : [];
    const processing = rt?.run.isProcessing ?? false;
    return {
      messages: session?.messages ?? [],
      activityLog,
      sessions: state.sessions,
      currentSessionId: id,
      isRestoringSessions: state.loading,
      selectedModel: modelOf(id),
      pendingApprovals,
      isProcessing: processing || pendingApprovals.length > 0,
      statusMessage:
        pendingApprovals.length > 0 && !processing ? "Awaiting approval" : (rt?.run.statusMessage ?? "Ready"),
      executeVibe,
      stopProcessing,
      retryInterruptedTurn,
      continueUnfinishedTurn,
      queueControls: queueControls(id),
      createNewSession,
      switchSession,
      clearCurrentSession,
      compactContextNow,
      deleteSession,
      renameSession,
      togglePinSession,
      setSessionModel,
      rollbackToMessage,
      approveApproval: (approvalId) => approvePending(approvalId, approvalRunner),
      rejectApproval: (approvalId) => rejectPending(approvalId, approvalRunner),
      yoloModeSuggestion: modeSuggestion.getSnapshot() !== null,
      dismissYoloModeSuggestion: () => modeSuggestion.dismiss(),
      switchToYoloMode,
      projectMemoryFlow,
      approveProjectMemory,
      rejectProjectMemory,
      backgroundTasks: liveTasks,
      sessionBackgroundTasks: session ? shownTasks(session.backgroundTasks ?? [], liveTasks) : [],
      stopBackgroundTask,
      rerunBackgroundTask,
      resumeFromBackgroundTask,
      runCollaborationTask: collaborator.runCollaborationTask,
      stopCollaborationTask: collaborator.stopCollaborationTask,
      steerCollaborationTask: collaborator.steerCollaborationTask,
      takeCollaborationSteerNotes: collaborator.takeCollaborationSteerNotes,
      setCollaborationBackgroundWakeup: collaborator.setCollaborationBackgroundWakeup,
      collaborationPendingApprovals: collaborator.collaborationPendingApprovals,
      runToolForSimulator,
      getToolSchemasForSimulator,
    };
  }

  return {
    /** Reads the project's sessions. */
    load: () => store.load(),
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot(): VibeAgentApi {
      snapshot ??= buildSnapshot();
      return snapshot;
    },
    /** The live background tasks of the window's terminals. */
    syncBackgroundTasks,
    store,
    /** Aborts and forgets every agent (the project changed or the window closes). */
    dispose(): void {
      if (disposed) return;
      flushHeld();
      disposed = true;
      collaborator.reset();
      for (const id of [...agents.keys()]) forgetAgent(id);
      if (flowTimer) clearTimeout(flowTimer);
      target?.removeEventListener("tovrane-ai-config-changed", onConfigChanged);
      target?.removeEventListener("tovrane-workspace-unavailable", onWorkspaceUnavailable);
      stopWatchingStore();
      stopWatchingApprovals();
      stopWatchingSuggestion();
      void store.flush().finally(() => {
        if (!options.store) store.dispose();
      });
      listeners.clear();
    },
  };
}

export type VibeController = ReturnType<typeof createVibeController>;
