// The coding agent of one chat session: the turn loop of model calls and tool
// calls, the checks a final answer passes before it is shown, steering
// messages typed during a run, and the memory exchanged with the session
// store. A run is identified by its serial: `execute` and `abort` make older
// loops stale, and every await is followed by a currency check so a stale loop
// ends without recording or emitting anything.

import type { BaseAIService } from "../models/aiService";
import { getResolvedAIConfig, type ResolvedAIConfig } from "../models/catalog";
import {
  COMPACTED_MARKER,
  CURRENT_TASK_MARKER,
  digest,
  compactHistoricalImages,
  compactNow as planManualCompaction,
  compactionPlan,
  compactionThreshold,
  contentText,
  type ContextProfile,
  contextUsage,
  digestWithWrittenSummary,
  estimateTokens,
  liveLocalProfile,
  profileFor,
  WRITTEN_SUMMARY_REQUEST,
  type CompactionReason,
  type DigestResult,
} from "../context/contextBudget";
import { createAIService } from "../models/factory";
import { LMStudioAIService } from "../models/localClient";
import { randomBase36 } from "../storage/storeSupport";
import {
  isAbortError,
  type ChatMessage,
  type MessageContent,
  type ModelResponse,
  type ModelToolCall,
  type ToolSchema,
} from "../models/types";
import {
  createImplementationMemory,
  createProjectMemory,
  type ImplementationMemory,
  type ImplementationRun,
} from "../memory";
import { createPlanStore } from "../plans";
import { ProjectIndexer } from "../semantic/projectIndexer";
import { readDocumentText, readImageDataUrl, type AttachmentPart } from "../sessions/attachments";
import {
  getOperatingMode,
  isCredentialAccessAllowed,
  requestExternalRead,
  markAwaitingApproval,
  MODE_PROMPT_TEXT,
  permissionDenial,
  proposeTerminalInput,
  reconcilePermissionMemory,
  stopIfAwaitingApproval,
  type AwaitedApproval,
} from "./approvals";
import { normalizeImageForModel } from "./imageForModel";
import { checklistText } from "./workspaceTools/checklist";
import {
  buildInitialContext,
  commandInitialContextIo,
  INITIAL_CONTEXT_MARKER,
  type InitialContextIo,
} from "./initialContext";
import {
  AgentProtocolError,
  AgentResponseStateMachine,
  checkFinalAnswerProtocol,
  KnownToolNames,
  readTextMessage,
  removeToolTemplates,
  sanitizeAssistantMessage,
  type ProtocolOutcome,
} from "./protocol";
import { auditPayload, newRunAudit, type AuditPhase, type RunAudit } from "./runAudit";
import { buildSystemPrompt } from "./systemPrompt";
import {
  backgroundGate,
  cleanBackgroundIds,
  checkFinalAnswerBackground,
  createTerminalTools,
  deliverFinishedBackgroundTasks,
  noteToolRan,
  proofRequirementFromWakeNotice,
  type BackgroundHandoff,
  type LoopMessage,
  type TerminalProofRequirement,
  type TerminalToolHost,
} from "./terminalTools";
import type { BackgroundHost } from "./terminalTools/background";
import {
  AgentToolCaches,
  availableToolSchemas,
  cacheToolOutput,
  checklistsOffered,
  cutMiddle,
  executeToolCall,
  formatUsageCost,
  isToolFailure,
  renderToolCall,
  snapshotKey,
  toolFailureObservation,
  ToolRegistry,
  type CallInfo,
  type DispatchCounters,
  type DispatchHost,
  type ModelOffer,
  type SearchCache,
} from "./tools";
import { isImageToolResult, type AgentCallbacks, type AgentEvent, type ToolHandlers } from "./toolTypes";
import { buildUserContent, type AgentBundle } from "./userContent";
import { createWebTools, isRunEndedError, type WebToolHost } from "./webTools";
import {
  createWorkspaceTools,
  type Checklist,
  type ChecklistStep,
  type RequestImage,
  type ResolvedAttachment,
  type WorkspaceToolHost,
} from "./workspaceTools";
import {
  admitsOpenWork,
  admitsUnverified,
  autoToolChoiceHelp,
  CHECKLIST_REQUIRED,
  checklistStatusMessage,
  continuationFacts,
  continuationMessage,
  formatElapsed,
  hasUntickedLine,
  isContinuation,
  latestChecklist,
  MAX_TASK_MODEL_CALLS,
  MAX_TASK_TOOL_CALLS,
  openChecklistBlock,
  openPlanBlock,
  planMarkerIn,
  planStatusMessage,
  ReasoningChunker,
  retryReasonText,
  saysToolChoiceRejected,
  saysToolsUnsupported,
  STEER_TAIL,
  STEER_TAIL_AT_ANSWER,
  steeringContent,
  STEP_BUDGET_CALLS,
  stepBudgetMessage,
  stepCapAnswer,
  TURN_CLOSED_MARKER,
  verifyBeforeFinishing,
  type PlanRef,
} from "./turnRules";

export type AnswerSource = "native-tool" | "text-tool" | "text-final-answer" | "plain-text-answer";

/** The model client as the loop uses it (the shipped clients, or a scripted one in tests). */
export type AgentModelClient = Pick<BaseAIService, "sendMessageWithTools">;

/** What one run of the implementation memory answers (shown as a project-memory status). */
export interface RunMemoryResult {
  phase: string;
  message: string;
  runIds?: string[];
  draft?: unknown;
}

export type ImplementationRunRecord = ImplementationRun;

export interface PellaroAgentOptions {
  projectPath?: string | null;
  /** The configuration of a run when `execute` is given none. */
  resolveConfig?: () => ResolvedAIConfig;
  createClient?: (config: ResolvedAIConfig) => AgentModelClient;
  now?: () => number;
  initialContextIo?: InitialContextIo;
  /** Hands a finished run that changed files to project memory. */
  recordRun?: (
    projectPath: string,
    run: ImplementationRunRecord,
    saveMemory: boolean | undefined,
  ) => Promise<RunMemoryResult>;
  /** Per-task hard caps (tests and benchmarks change them). */
  limits?: { toolCalls?: number; modelCalls?: number };
  /** Handlers that replace the groups' own (tests and simulators). */
  toolHandlers?: ToolHandlers;
  /** Asks the local server for its loaded window (tests turn it off). */
  probeLocalWindow?: boolean;
}

interface SteerEntry {
  text: string;
  bundle?: AgentBundle;
  content?: MessageContent;
}

interface GateAnswer {
  content: string;
  source: AnswerSource;
  saveMemory?: boolean;
  /** A plain-text answer is already recorded by the text reader. */
  recorded?: boolean;
}

/** Per-task counters: reset by a new user task, kept across approval continuations. */
interface TaskCounters extends DispatchCounters {
  taskModelCalls: number;
  stepBudgetNoticeSent: boolean;
  verifyNudgeSent: boolean;
  checklistStatusNudgeSent: boolean;
  checklistUpdatedThisTask: boolean;
  planStatusNudgeSent: boolean;
}

/** `workspaceVersion` counts for the agent's life; everything else starts again with a task. */
function freshCounters(workspaceVersion = 0): TaskCounters {
  return {
    toolRepeatCounts: new Map(),
    workspaceVersion,
    taskToolCalls: 0,
    taskWorkActions: 0,
    taskModelCalls: 0,
    stepBudgetNoticeSent: false,
    changedSinceCheck: false,
    verifyNudgeSent: false,
    checklistNudgeSent: false,
    checklistStatusNudgeSent: false,
    checklistUpdatedThisTask: false,
    planUpdatedThisTask: false,
    planStatusNudgeSent: false,
  };
}

/** A failure of a run that the chat view reports. */
export class AgentRunError extends Error {
  constructor(
    message: string,
    readonly code?: string,
  ) {
    super(message);
    this.name = "AgentRunError";
  }
}

// Endpoints ("<provider>:<model>") that refused native tools or a forced tool choice, for the program's life.
const endpointsWithoutNativeTools = new Set<string>();
const endpointsWithoutForcedChoice = new Set<string>();

const textOf = (message: ChatMessage | undefined) => (message ? contentText(message.content) : "");

export class PellaroAgent {
  private readonly callbacks: AgentCallbacks;
  private readonly options: PellaroAgentOptions;
  private readonly now: () => number;

  // Run identity.
  private executionSerial = 0;
  private activeExecutionSerial = 0;
  private isAborted = false;
  private abortController: AbortController | null = null;

  private projectPath: string | null;
  private memory: ChatMessage[] = [];
  private persistedSnapshot: ChatMessage[] = [];
  private config: ResolvedAIConfig;
  private client: AgentModelClient;
  private systemPrompt = "";

  // Context budget.
  private contextProfile: ContextProfile;
  private compactionPercentOverride: number | undefined;
  private activeRunCompacted = false;
  private lastCompactedTokenCount = 0;

  // Per task.
  private counters: TaskCounters = freshCounters();
  private taskChecklist: string | null = null;
  private checklistSteps: ChecklistStep[] = [];
  private taskChecklistVersion = 0;
  private activePlan: PlanRef | null = null;

  // Current run.
  private activeRunUserRequest = "";
  private activeRunSessionId = "";
  private activeCloudTaskId = "";
  private activeRunUsageContext: string | undefined;
  private activeRunChangedFiles = new Set<string>();
  private activeRunDeletedFiles = new Set<string>();
  private activeRunCommands = new Set<string>();
  private activeRunMemoryConfig: ResolvedAIConfig;
  private attachedRunImages = new Map<string, unknown>();
  private activeRequestUsesNativeTools = false;
  private textFallbackNoticeEmittedForRun = false;
  private useNativeTools = false;
  private hybridRoute = false;
  private forcedChoiceRefused = false;
  private repairIntentLastPass = false;

  awaitingApproval: AwaitedApproval | null = null;
  private backgroundHandoff: BackgroundHandoff | null = null;
  private terminalProof: TerminalProofRequirement | null = null;
  private readonly caches = new AgentToolCaches();
  private readonly registry: ToolRegistry;
  private readonly plans = createPlanStore();
  private readonly reportedFailures = new WeakSet<Error>();
  private steerMessages: SteerEntry[] = [];
  private runAudit: RunAudit;

  private externalAttachmentResolver: ((id: string) => Promise<unknown>) | null = null;
  private writePathGuard: ((tool: string, path: string) => string | null | undefined) | null = null;
  private backgroundTaskOwnerId: string | null = null;

  constructor(callbacks: AgentCallbacks, options: PellaroAgentOptions = {}) {
    this.callbacks = callbacks;
    this.options = options;
    this.now = options.now ?? Date.now;
    this.projectPath = options.projectPath ?? null;
    this.config = this.resolveConfig();
    this.activeRunMemoryConfig = this.config;
    this.contextProfile = profileFor(this.config);
    this.client = this.makeClient(this.config);
    this.runAudit = newRunAudit(this.config.model, this.now());
    this.systemPrompt = this.buildPrompt();
    this.memory = [{ role: "system", content: this.systemPrompt }];
    this.registry = ToolRegistry.fromGroups(
      createWorkspaceTools(this.workspaceHost()),
      createWebTools(this.webHost()),
      createTerminalTools(this.terminalHost(0)),
      options.toolHandlers ?? {},
    );
  }

  /** Terminal handlers of this run: their host knows the run's serial. */
  private bindTerminalTools(serial: number): void {
    const handlers = { ...createTerminalTools(this.terminalHost(serial)), ...this.options.toolHandlers };
    for (const [name, handler] of Object.entries(handlers))
      if (this.registry.has(name)) this.registry.register(name, handler);
  }

  // ------------------------------------------------------------ small helpers

  private resolveConfig(): ResolvedAIConfig {
    return (this.options.resolveConfig ?? (() => getResolvedAIConfig()))();
  }

  private makeClient(config: ResolvedAIConfig): AgentModelClient {
    return (this.options.createClient ?? createAIService)(config);
  }

  private emit(type: AgentEvent["type"], content: string, metadata?: Record<string, unknown>): void {
    this.callbacks.onEvent(metadata ? { type, content, metadata } : { type, content });
  }

  private status(content: string, type?: string, extra: Record<string, unknown> = {}): void {
    this.emit("status", content, type ? { type, ...extra } : Object.keys(extra).length ? extra : undefined);
  }

  private isCurrent(serial: number): boolean {
    return serial === this.activeExecutionSerial;
  }

  private isLive(serial: number): boolean {
    return this.isCurrent(serial) && !this.isAborted;
  }

  private append(role: "user" | "assistant", content: MessageContent, extra: Partial<ChatMessage> = {}): void {
    this.memory.push({ role, content, ...extra });
  }

  private get threshold() {
    return compactionThreshold(
      this.contextProfile,
      String(this.activeRunMemoryConfig.provider),
      this.compactionPercentOverride,
    );
  }

  private emitAudit(phase: AuditPhase, extra: { reason?: string; approval?: unknown } = {}): void {
    const usage = contextUsage(
      this.memory,
      this.contextProfile,
      this.threshold,
      String(this.activeRunMemoryConfig.provider),
    );
    const audit = auditPayload(this.runAudit, this.runAudit.toolCalls.length, usage, this.now(), phase, extra);
    this.status("Run summary updated", "agent-audit", { audit });
  }

  private relative(path: string): string {
    const slashed = path.replace(/\\/g, "/");
    const root = (this.projectPath ?? "").replace(/\\/g, "/").replace(/\/+$/, "");
    return root && slashed.startsWith(`${root}/`) ? slashed.slice(root.length + 1) : slashed;
  }

  private buildPrompt(): string {
    const capabilities = this.activeRunMemoryConfig?.capabilities ?? this.config.capabilities;
    return buildSystemPrompt(MODE_PROMPT_TEXT[getOperatingMode(this.activeRunMemoryConfig ?? this.config)], {
      canWriteFiles: capabilities?.canWriteFiles !== false,
      canDeleteFiles: capabilities?.canDeleteFiles !== false,
      canExecuteCommands: capabilities?.canExecuteCommands !== false,
    });
  }

  private setSystemPrompt(): void {
    this.systemPrompt = this.buildPrompt();
    if (this.memory[0]?.role === "system") this.memory[0] = { role: "system", content: this.systemPrompt };
    else this.memory.unshift({ role: "system", content: this.systemPrompt });
  }

  // ------------------------------------------------------------ public operations

  getMemory(): ChatMessage[] {
    return this.memory;
  }

  getToolSchemas(): ToolSchema[] {
    return this.toolSchemas();
  }

  setProjectPath(path: string | null): void {
    if (path === this.projectPath) return;
    this.projectPath = path;
    this.clearCaches();
    this.clearMemory();
  }

  setExternalAttachmentResolver(resolver: ((id: string) => Promise<unknown>) | null): void {
    this.externalAttachmentResolver = resolver;
  }

  setWritePathGuard(guard: ((tool: string, path: string) => string | null | undefined) | null): void {
    this.writePathGuard = guard;
  }

  setBackgroundTaskOwner(sessionId: string | null): void {
    this.backgroundTaskOwnerId = sessionId;
  }

  setCompactionPercentOverride(percent: number | undefined): void {
    this.compactionPercentOverride =
      percent === undefined || !Number.isFinite(percent) ? undefined : Math.min(80, Math.max(20, Math.round(percent)));
  }

  refreshPermissions(): void {
    this.config = this.resolveConfig();
    this.activeRunMemoryConfig = this.config;
    this.contextProfile = profileFor(this.config);
    this.client = this.makeClient(this.config);
    this.setSystemPrompt();
    this.memory = reconcilePermissionMemory(this.memory, this.config.capabilities);
  }

  reloadConfig(): void {
    this.refreshPermissions();
  }

  abort(options: { notify?: boolean } = {}): void {
    if (options.notify) {
      this.closeInterruptedTurn("Task cancelled by user.");
      this.emitAudit("cancelled");
    }
    this.isAborted = true;
    this.activeExecutionSerial += 1;
    this.abortController?.abort();
  }

  /** Closes an open turn so the next request does not resume it; answers whether it did. */
  closeInterruptedTurn(_reason?: string): boolean {
    if (this.memory[this.memory.length - 1]?.role !== "user") return false;
    this.append("assistant", TURN_CLOSED_MARKER);
    return true;
  }

  steer(text: string, bundle?: AgentBundle): void {
    if (!text.trim() && !(bundle?.parts?.length ?? 0)) return;
    const entry: SteerEntry = { text, bundle };
    for (const part of bundle?.parts ?? []) if (part.type === "image") this.rememberImage(part);
    this.steerMessages.push(entry);
    // The content is prepared off the loop's path; delivery takes entries that are ready.
    void Promise.resolve().then(() => {
      entry.content = buildUserContent(steeringContent(text), bundle, this.activeRunMemoryConfig);
    });
  }

  takeSteerMessages(): { text: string; bundle?: AgentBundle }[] {
    const taken = this.steerMessages.map(({ text, bundle }) => ({ text, bundle }));
    this.steerMessages = [];
    return taken;
  }

  private rememberImage(part: { attachmentId: string; name: string } & Record<string, unknown>): void {
    const path = typeof part.path === "string" ? part.path.replace(/\\/g, "/") : null;
    if (path) this.attachedRunImages.set(path, part);
    this.attachedRunImages.set(`attachment:${part.attachmentId}`, part);
  }

  // ------------------------------------------------------------ execute

  async execute(text: string, bundle?: AgentBundle, config?: ResolvedAIConfig): Promise<void> {
    // 1. Serial.
    this.executionSerial += 1;
    const serial = this.executionSerial;
    this.activeExecutionSerial = serial;

    // 2. Images of this message.
    const runConfig = config ?? this.resolveConfig();
    const images = (bundle?.parts ?? []).filter((part) => part.type === "image");
    if (images.length > 0) {
      this.attachedRunImages.clear();
      for (const image of images) this.rememberImage(image as never);
    }

    // 3. Configuration, profile, client, abort controller.
    this.activeRunMemoryConfig = runConfig;
    this.config = runConfig;
    this.memory = reconcilePermissionMemory(this.memory, runConfig.capabilities);
    this.setSystemPrompt();
    this.contextProfile = profileFor(runConfig);
    this.client = this.makeClient(runConfig);
    this.abortController?.abort();
    this.abortController = new AbortController();
    this.textFallbackNoticeEmittedForRun = false;
    this.activeRunCompacted = false;
    this.lastCompactedTokenCount = 0;
    this.forcedChoiceRefused = false;
    this.repairIntentLastPass = false;
    // A proposal marked by a run that never got to stop for it belongs to no run now.
    this.awaitingApproval = null;
    if (runConfig.provider === "local" && this.options.probeLocalWindow !== false) {
      const live = await liveLocalProfile(runConfig);
      if (!this.isCurrent(serial)) return;
      if (live) this.contextProfile = live;
    }

    this.bindTerminalTools(serial);

    // 4. Tool route.
    const endpoint = `${runConfig.provider}:${runConfig.model}`;
    this.hybridRoute = runConfig.toolMode === "hybrid";
    this.useNativeTools =
      runConfig.toolMode === "native" || (this.hybridRoute && !endpointsWithoutNativeTools.has(endpoint));

    // 5. A new task or a continuation.
    const continuation = isContinuation(text);
    if (!continuation) {
      this.counters = freshCounters(this.counters.workspaceVersion);
      if (!hasUntickedLine(this.taskChecklist)) this.setChecklist(null);
    }

    // 6-7. Audit and run bookkeeping.
    this.runAudit = newRunAudit(runConfig.model, this.now());
    if (!continuation) {
      if (images.length === 0) this.attachedRunImages.clear();
      this.activeCloudTaskId = `task-${this.now()}-${randomBase36(8)}`;
      this.activeRunUserRequest = (bundle?.metadata?.displayMessage ?? text).trim();
      this.activeRunSessionId = bundle?.metadata?.sessionId ?? "";
      this.activeRunUsageContext = bundle?.metadata?.usageContext;
      this.activeRunChangedFiles.clear();
      this.activeRunDeletedFiles.clear();
      this.activeRunCommands.clear();
    } else {
      const facts = continuationFacts(text);
      if (facts.changedPath) {
        this.activeRunChangedFiles.add(facts.changedPath);
        if (!facts.deletedPath) this.counters.changedSinceCheck = true;
      }
      if (facts.deletedPath) this.activeRunDeletedFiles.add(facts.deletedPath);
      if (facts.command) this.activeRunCommands.add(facts.command);
    }

    // 8. Started.
    this.emitAudit("started");

    // 9. Initial project context, once per memory.
    const hasContext = this.memory.some(
      (message) => message.role === "user" && textOf(message).includes(INITIAL_CONTEXT_MARKER),
    );
    if (!hasContext && this.projectPath) {
      this.status("Analyzing project structure...");
      const context = await buildInitialContext(
        this.projectPath,
        isCredentialAccessAllowed(),
        this.options.initialContextIo ?? commandInitialContextIo,
      );
      if (!this.isCurrent(serial)) return;
      this.memory.splice(1, 0, { role: "user", content: context });
    }

    // 10. Background markers.
    this.noteBackgroundMarkers(text);

    // 11. Plans.
    const marker = planMarkerIn(text);
    if (marker) this.trackPlan(marker);
    else if (!continuation && this.activePlan && this.projectPath) {
      const stored = await this.rereadPlan(this.activePlan.id);
      if (!this.isCurrent(serial)) return;
      this.activePlan = stored;
    }

    // 12. Compose the message.
    let message = text;
    if (continuation) {
      const recent = this.memory.slice(-40).map(textOf);
      message = continuationMessage(text, this.activeRunUserRequest, recent);
    } else {
      const blocks: string[] = [];
      if (!marker && this.activePlan && ["approved", "in_progress"].includes(this.activePlan.status))
        blocks.push(openPlanBlock(this.activePlan));
      if (this.taskChecklist && this.checklistsOffered()) blocks.push(openChecklistBlock(this.taskChecklist));
      if (blocks.length > 0) message = `${text}\n\n${blocks.join("\n\n")}`;
    }

    // 13. Append the user message and fit the budget.
    this.memory = compactHistoricalImages(this.memory);
    if (!continuation) this.stripStoredReasoning();
    this.append("user", continuation ? message : buildUserContent(message, bundle, runConfig));
    if (!this.writtenSummaries()) this.compactIfDue("active", true);
    this.enforceHardInputCap();
    this.isAborted = false;

    try {
      await this.runLoop(serial);
    } catch (failure) {
      // An invalid state move fails the run like the protocol's own failures.
      if (failure instanceof AgentProtocolError && !this.reportedFailures.has(failure) && this.isCurrent(serial)) {
        this.closeInterruptedTurn(failure.message);
        this.emitAudit("failed", { reason: failure.auditReason ?? failure.message });
      }
      throw failure;
    }
  }

  // ------------------------------------------------------------ the loop

  private async runLoop(serial: number): Promise<void> {
    const machine = new AgentResponseStateMachine({
      maxProtocolRepairs: this.activeRunMemoryConfig.maxProtocolRepairs,
      protocolMode: this.activeRunMemoryConfig.protocolMode ?? "auto",
    });
    const limits = {
      toolCalls: this.options.limits?.toolCalls ?? MAX_TASK_TOOL_CALLS,
      modelCalls: this.options.limits?.modelCalls ?? MAX_TASK_MODEL_CALLS,
    };
    for (;;) {
      // A task has a hard cap on tool and model calls; the step budget asked it to wrap up first.
      if (this.counters.taskToolCalls >= limits.toolCalls || this.counters.taskModelCalls >= limits.modelCalls) {
        this.finishAtCap();
        return;
      }

      // 1. Checklist requirement.
      if (
        !this.taskChecklist &&
        !this.counters.checklistNudgeSent &&
        this.checklistsOffered() &&
        !this.planCoversWork() &&
        (this.activeRunChangedFiles.size >= 2 || this.counters.taskWorkActions >= 4)
      ) {
        this.counters.checklistNudgeSent = true;
        this.append("user", CHECKLIST_REQUIRED);
        this.status("Asking the agent to list its steps...", "agent-checklist-required");
      }

      // 2. Step budget.
      if (this.counters.taskToolCalls >= STEP_BUDGET_CALLS && !this.counters.stepBudgetNoticeSent) {
        this.counters.stepBudgetNoticeSent = true;
        this.append("user", stepBudgetMessage(this.counters.taskToolCalls));
      }

      // 3. Awaiting the model.
      machine.transition("awaiting-model");
      if (!this.isLive(serial)) return;

      // 4. Steering, then finished background tasks.
      this.deliverSteering(false);
      this.appendLoopMessages(deliverFinishedBackgroundTasks(this.backgroundHost()).messages);

      // 5. Tool route of this request.
      this.activeRequestUsesNativeTools = this.useNativeTools;
      if (this.useNativeTools) this.pairTextToolSteps();

      // 6. Budget before the call.
      if (this.writtenSummaries()) await this.compactWithWrittenSummaryIfDue(serial);
      if (!this.isLive(serial)) return;
      this.enforceHardInputCap();
      this.restoreChecklistAfterCompaction();

      // 7. Forced tool choice after an intent-only reply.
      const endpoint = `${this.activeRunMemoryConfig.provider}:${this.activeRunMemoryConfig.model}`;
      const forceTool =
        this.useNativeTools &&
        this.repairIntentLastPass &&
        !this.forcedChoiceRefused &&
        !endpointsWithoutForcedChoice.has(endpoint);
      this.repairIntentLastPass = false;

      // 8. The model call.
      let response: ModelResponse;
      const reasoning = new ReasoningChunker((piece, first) =>
        this.emit("thought", piece, {
          type: "provider-reasoning",
          reasoningActivityId: `provider-reasoning:${this.runAudit.id}`,
          reasoningChunkFormat: "exact",
          reasoningSegmentStart: first,
          reasoningStartedAt: this.now(),
        }),
      );
      this.counters.taskModelCalls += 1;
      this.runAudit.modelCalls += 1;
      const promptTokens = estimateTokens(this.memory);
      try {
        response = await this.client.sendMessageWithTools(
          "",
          this.useNativeTools ? this.toolSchemas() : [],
          null,
          this.memory,
          {
            signal: this.abortController?.signal,
            agentTaskId: this.activeCloudTaskId,
            chatSessionId: this.activeRunSessionId || undefined,
            usageContext: this.activeRunUsageContext,
            toolChoice: forceTool ? "required" : this.useNativeTools ? "auto" : undefined,
            onStreamStart: () =>
              this.isLive(serial) && this.status("Connected — waiting for the model…", "stream-connected"),
            onStreamActivity: () => this.isLive(serial) && this.status("Model is responding…", "stream-active"),
            onStreamStatus: (stream) => {
              if (!this.isLive(serial) || !/queue/i.test(stream.phase)) return;
              const elapsedMs = stream.elapsedMs ?? 0;
              const busy = elapsedMs >= 45000 ? " — the provider is busy, still waiting" : "";
              this.status(
                `Queued at the model provider · ${formatElapsed(elapsedMs)}${busy}`,
                "stream-provider-queue",
                { elapsedMs },
              );
            },
            onRetry: (attempt, maxRetries, reason) => {
              if (!this.isLive(serial)) return;
              const why = retryReasonText(reason.reason);
              this.status(`${why} — retrying (${attempt}/${maxRetries})…`, "network-retry", {
                attempt,
                maxRetries,
                reason: why,
                status: reason.status,
              });
            },
            onReasoningDelta: (delta) => this.isLive(serial) && reasoning.push(delta),
          },
        );
        if (this.isLive(serial)) reasoning.flush();
      } catch (failure) {
        // 9. Failed call.
        if (isAbortError(failure) || !this.isLive(serial)) return;
        const error = failure instanceof Error ? failure.message : String(failure);
        if (forceTool && saysToolChoiceRejected(error)) {
          this.forcedChoiceRefused = true;
          endpointsWithoutForcedChoice.add(endpoint);
          continue;
        }
        if (this.hybridRoute && this.useNativeTools && saysToolsUnsupported(error)) {
          this.useNativeTools = false;
          endpointsWithoutNativeTools.add(endpoint);
          this.status(
            "This model endpoint does not accept native tool calls. Continuing with text tool calls.",
            "tool-fallback",
            {
              preferred: "native",
              fallback: "text-protocol",
              model: this.activeRunMemoryConfig.model,
            },
          );
          continue;
        }
        this.closeInterruptedTurn(
          "The previous model request failed before the task completed. Do not resume it unless the user asks.",
        );
        machine.transition("failed");
        this.emitAudit("failed", { reason: error });
        if (this.useNativeTools && /enable-auto-tool-choice|tool-call-parser|auto(?:matic)? tool choice/i.test(error))
          throw new AgentRunError(autoToolChoiceHelp(), "NATIVE_TOOL_CHOICE_UNSUPPORTED");
        throw failure;
      }

      // 10. Validate and count usage.
      if (!this.isLive(serial)) return;
      this.memory = compactHistoricalImages(this.memory);
      machine.transition("validating");
      this.recordUsage(response, promptTokens);

      // 11. Output limit.
      const limited = machine.outputLimit(response.finishReason, response.content);
      if (limited) {
        this.applyProtocolOutcome(limited);
        continue;
      }

      // 12. Native tool calls.
      const calls = response.toolCalls ?? [];
      if (calls.length > 0) {
        const finals = calls.filter((call) => FINAL_ANSWER_NAMES.has(call.name.toLowerCase()));
        if (finals.length === calls.length) {
          machine.transition("finalizing");
          const args = asArgs(finals[0]!.args);
          const content = firstString(args, ["content", "answer", "message", "text"]) ?? response.content;
          const outcome = await this.finalAnswerGate(serial, machine, {
            content,
            source: "native-tool",
            saveMemory: typeof args.saveMemory === "boolean" ? args.saveMemory : undefined,
          });
          if (outcome === "done") return;
          continue;
        }
        const outcome = await this.runNativeCalls(serial, machine, response, calls, reasoning.streamedAny);
        if (outcome === "stop") return;
        if (outcome === "ran") continue;
      }

      // 13. The message read as text.
      const outcome = await this.readAsText(serial, machine, response, reasoning.streamedAny);
      if (outcome === "stop") return;
    }
  }

  /** Runs the native calls of one response in order; "ran" when at least one call was answered. */
  private async runNativeCalls(
    serial: number,
    machine: AgentResponseStateMachine,
    response: ModelResponse,
    calls: ModelToolCall[],
    reasoningStreamed: boolean,
  ): Promise<"stop" | "ran" | "none"> {
    if (response.content.trim()) this.emit("thought", response.content, { type: "tool-commentary" });
    if (response.reasoning && !reasoningStreamed)
      this.emit("thought", response.reasoning, { type: "provider-reasoning" });
    const runnable = calls.filter((call) => !FINAL_ANSWER_NAMES.has(call.name.toLowerCase()));
    const batch = runnable.length > 1 ? `batch-${this.now()}-${randomBase36(6)}` : undefined;
    let ran = false;
    for (const [index, call] of runnable.entries()) {
      machine.transition("executing-tool");
      const answered = await this.callTool(call.name, call.args, index === 0 ? response.content : "", "native", {
        callId: call.id,
        signature: call.signature,
        batch,
        reasoning: index === 0 ? response.reasoning : undefined,
        reasoningDetails: index === 0 ? response.reasoningDetails : undefined,
      });
      if (!this.isLive(serial)) return "stop";
      if (!answered) break;
      ran = true;
      if (this.stopForApproval()) return "stop";
    }
    return ran ? "ran" : "none";
  }

  /** One tool call through the dispatch; a failing handler becomes an observation and counts as answered. */
  private async callTool(
    name: string,
    args: unknown,
    preamble: string,
    mode: "native" | "text",
    info: CallInfo = {},
  ): Promise<boolean> {
    try {
      return await this.dispatch(name, args, preamble, mode, info);
    } catch (failure) {
      if (!isToolFailure(failure)) throw failure;
      const error = failure instanceof Error ? failure.message : String(failure);
      this.recordToolFailure(name, args, preamble, mode, info, error);
      return true;
    }
  }

  private recordToolFailure(
    name: string,
    args: unknown,
    preamble: string,
    mode: "native" | "text",
    info: CallInfo,
    error: string,
  ): void {
    const rendered = renderToolCall(name, args);
    const native = mode === "native" || this.activeRequestUsesNativeTools;
    const id = info.callId ?? `call-${this.now()}-${randomBase36(6)}`;
    this.append(
      "assistant",
      native ? rendered : preamble || rendered,
      native ? { toolCall: { id, name, args, ...(preamble ? { preamble } : {}) } } : {},
    );
    this.append(
      "user",
      `Tool execution failed: ${error}\nFix what the error points at and retry the same tool. Switch approach only if the error says this tool cannot do it.`,
      native ? { toolResult: { id } } : {},
    );
  }

  private stopForApproval(): boolean {
    return stopIfAwaitingApproval(this, {
      emitAudit: (phase, extra) => this.emitAudit(phase, extra),
      emitStatus: (content, metadata) => this.emit("status", content, metadata),
    });
  }

  /** The task reached its hard cap: end it with a clear answer instead of another request. */
  private finishAtCap(): void {
    const answer = stepCapAnswer(this.counters.taskToolCalls, this.counters.taskModelCalls);
    this.append("assistant", `Final Answer: ${answer}`);
    this.emitAudit("completed", { reason: "step-cap" });
    this.emit("response", answer, { type: "final-answer", source: "plain-text-answer", stoppedAtCap: true });
  }

  private implementationMemory: ImplementationMemory | null = null;

  /** Finished runs go to the project's implementation memory, summarised by this agent's model. */
  private defaultRunRecorder(): NonNullable<PellaroAgentOptions["recordRun"]> {
    this.implementationMemory ??= createImplementationMemory({
      memory: createProjectMemory(),
      summarize: async (prompt) => {
        const reply = await this.client.sendMessageWithTools("", [], null, [{ role: "user", content: prompt }]);
        return { content: reply.content, usage: reply.usage };
      },
    });
    const implementation = this.implementationMemory;
    return (projectPath, run, saveMemory) => implementation.recordRun(projectPath, run, saveMemory === true);
  }

  /** One repair (or failure) the protocol rules decided on. */
  private applyProtocolOutcome(outcome: ProtocolOutcome): void {
    if (outcome.kind === "fail") {
      this.reportedFailures.add(outcome.error);
      this.closeInterruptedTurn(outcome.closeTurnReason);
      this.emitAudit("failed", { reason: outcome.error.auditReason ?? outcome.error.message });
      throw outcome.error;
    }
    if (outcome.commentary) this.emit("thought", outcome.commentary, { type: "tool-commentary" });
    if (outcome.assistantMessage !== undefined) this.append("assistant", outcome.assistantMessage);
    this.append("user", outcome.userMessage);
    this.callbacks.onEvent(outcome.status);
    this.runAudit.protocolRepairs += outcome.auditRepairs;
    this.runAudit.preventedLoops += outcome.auditPreventedLoops;
    if (outcome.forceToolCall) this.repairIntentLastPass = true;
  }

  /** A message without a runnable native call, read as text: one tool call, a final answer, or a repair. */
  private async readAsText(
    serial: number,
    machine: AgentResponseStateMachine,
    response: ModelResponse,
    reasoningStreamed: boolean,
  ): Promise<"stop" | "continue"> {
    if (response.reasoning && !reasoningStreamed)
      this.emit("thought", response.reasoning, { type: "provider-reasoning" });
    const config = this.activeRunMemoryConfig;
    const reading = readTextMessage(response.content, {
      tools: this.knownToolNames(),
      protocolMode: config.protocolMode ?? "auto",
      allowTextToolFallback: config.allowTextToolFallback === true,
    });
    for (const attempt of reading.attempts) {
      if (attempt.kind === "final") {
        machine.transition("finalizing");
        const saveMemory = typeof attempt.saveMemory === "boolean" ? attempt.saveMemory : undefined;
        return this.gateOutcome(
          await this.finalAnswerGate(serial, machine, { content: attempt.answer, source: attempt.source, saveMemory }),
        );
      }
      if (attempt.kind === "malformed") {
        this.applyProtocolOutcome(machine.malformedCall(attempt.call, reading.text));
        return "continue";
      }
      if (attempt.kind === "unusable-input") {
        this.applyProtocolOutcome(machine.unusableToolInput({ ...attempt, cleanedText: reading.cleanedText }));
        return "continue";
      }
      machine.transition("executing-tool");
      if (attempt.commentary) this.emit("thought", attempt.commentary, { type: "tool-commentary" });
      if (this.activeRequestUsesNativeTools && !this.textFallbackNoticeEmittedForRun) {
        this.textFallbackNoticeEmittedForRun = true;
        this.status(
          "The model endpoint returned text instead of a native tool call; using validated text fallback for this step.",
          "tool-fallback",
          {
            preferred: "native",
            fallback: attempt.fallback,
          },
        );
      }
      let answered: boolean;
      try {
        answered = await this.dispatch(attempt.name, attempt.args, attempt.preamble, "text", {});
      } catch (failure) {
        if (!this.isLive(serial) || isRunEndedError(failure)) return "stop";
        const error = failure instanceof Error ? failure.message : String(failure);
        if (isToolFailure(failure) && !failure.unusableInput) {
          this.append("assistant", reading.cleanedText || renderToolCall(attempt.name, attempt.args));
          this.append("user", toolFailureObservation(failure));
        } else {
          const form = attempt.form === "react-header" ? "react-header" : "text";
          this.applyProtocolOutcome(
            machine.unusableToolInput({ tool: attempt.name, form, error, cleanedText: reading.cleanedText }),
          );
        }
        return "continue";
      }
      if (!this.isLive(serial)) return "stop";
      if (answered) return this.stopForApproval() ? "stop" : "continue";
    }

    const fallback = reading.fallback;
    if (fallback.kind === "malformed") {
      this.applyProtocolOutcome(machine.malformedCall(fallback.call, reading.text));
      return "continue";
    }
    if (fallback.kind === "final-answer") {
      machine.transition("finalizing");
      return this.gateOutcome(
        await this.finalAnswerGate(serial, machine, { content: fallback.answer, source: fallback.source }),
      );
    }
    this.append("assistant", fallback.record);
    if (!fallback.structured) {
      const eligible =
        this.client instanceof LMStudioAIService &&
        (response.finishReason ?? "").toLowerCase() === "stop" &&
        !this.useNativeTools;
      const localStop = machine.localStop(fallback.answer, eligible);
      if (localStop) {
        this.applyProtocolOutcome(localStop);
        return "continue";
      }
    }
    machine.transition("finalizing");
    const saveMemory = typeof fallback.saveMemory === "boolean" ? fallback.saveMemory : undefined;
    return this.gateOutcome(
      await this.finalAnswerGate(serial, machine, {
        content: fallback.answer,
        source: "plain-text-answer",
        saveMemory,
        recorded: true,
      }),
    );
  }

  private gateOutcome(outcome: "done" | "continue"): "stop" | "continue" {
    return outcome === "done" ? "stop" : "continue";
  }

  /** Records the answer as the assistant's message (a plain-text answer is already the last message). */
  private recordAnswer(text: string, answer: GateAnswer): void {
    const last = this.memory[this.memory.length - 1];
    if (answer.recorded && last?.role === "assistant") {
      this.memory[this.memory.length - 1] = { role: "assistant", content: text };
      answer.recorded = false;
    } else this.append("assistant", text);
  }

  // ------------------------------------------------------------ steering

  /** Appends every ready steering message; answers how many were delivered. */
  private deliverSteering(atFinalAnswer: boolean, answer?: GateAnswer): number {
    const ready: SteerEntry[] = [];
    while (this.steerMessages[0]?.content !== undefined) ready.push(this.steerMessages.shift()!);
    if (ready.length === 0) return 0;
    if (atFinalAnswer && answer !== undefined) this.recordAnswer(`Final Answer: ${answer.content}`, answer);
    ready.forEach((entry, index) => {
      let content = entry.content!;
      if (index === ready.length - 1) {
        const tail = `\n\n${STEER_TAIL}${atFinalAnswer ? STEER_TAIL_AT_ANSWER : ""}`;
        content =
          typeof content === "string"
            ? content + tail
            : [
                ...content.map((part, at) =>
                  at === 0 && part.type === "text" ? { ...part, text: part.text + tail } : part,
                ),
              ];
      }
      this.append("user", content);
    });
    this.status("Reading your new message...", "user-steer-delivered", { count: ready.length });
    return ready.length;
  }

  // ------------------------------------------------------------ the final-answer gate

  private async finalAnswerGate(
    serial: number,
    machine: AgentResponseStateMachine,
    answer: GateAnswer,
  ): Promise<"done" | "continue"> {
    const content = answer.content;

    // 1-2. An answer that only announces a step, or that carries tool syntax.
    const protocol = checkFinalAnswerProtocol(machine, content, {
      source: answer.source,
      runToolCalls: this.runAudit.toolCalls.length,
      tools: this.knownToolNames(),
    });
    if (protocol) {
      this.applyProtocolOutcome(protocol);
      return "continue";
    }

    // 3. Verify before finishing.
    if (
      this.counters.changedSinceCheck &&
      !this.counters.verifyNudgeSent &&
      (this.toolPermitted("run_command") || this.toolPermitted("read_file")) &&
      !admitsUnverified(content)
    ) {
      machine.transition("repairing-protocol");
      this.counters.verifyNudgeSent = true;
      this.recordAnswer(cutMiddle(content, 2000), answer);
      this.append("user", verifyBeforeFinishing());
      this.status("Checking the changes before finishing...", "agent-verify-before-finish");
      return "continue";
    }

    // 4. Checklist status.
    if (
      hasUntickedLine(this.taskChecklist) &&
      this.counters.checklistUpdatedThisTask &&
      !this.counters.checklistStatusNudgeSent &&
      !admitsOpenWork(content)
    ) {
      machine.transition("repairing-protocol");
      this.counters.checklistStatusNudgeSent = true;
      this.recordAnswer(cutMiddle(content, 2000), answer);
      this.append("user", checklistStatusMessage(this.taskChecklist!));
      this.status("Ticking off finished steps...", "agent-checklist-status");
      return "continue";
    }

    // 5. Plan status.
    if (
      this.activePlan?.status === "in_progress" &&
      !this.counters.planUpdatedThisTask &&
      !this.counters.planStatusNudgeSent &&
      this.activeRunChangedFiles.size > 0
    ) {
      machine.transition("repairing-protocol");
      this.counters.planStatusNudgeSent = true;
      this.recordAnswer(cutMiddle(content, 2000), answer);
      this.append("user", planStatusMessage(this.activePlan));
      return "continue";
    }

    // 6.1 Steering typed while the model answered: the answer is not shown yet.
    if (this.deliverSteering(true, answer) > 0) {
      machine.transition("awaiting-model");
      return "continue";
    }
    const finished = deliverFinishedBackgroundTasks(this.backgroundHost(), content);
    if (finished.delivered) {
      this.appendLoopMessages(finished.messages, answer);
      machine.transition("awaiting-model");
      return "continue";
    }
    // 6.2 Background proof and unverified hand-off claims.
    const heldBack = checkFinalAnswerBackground(this.backgroundHost(), content, answer.source);
    if (heldBack) {
      this.appendLoopMessages(heldBack, answer);
      machine.transition("repairing-protocol");
      return "continue";
    }

    // 6.3-6.4 Clean, record, show.
    const shown = cleanBackgroundIds(content.replace(/^\*\*(?=\s)/, ""));
    this.backgroundHandoff = null;
    this.recordAnswer(`Final Answer: ${shown}`, answer);
    this.emitAudit("completed");
    this.emit("response", shown, { type: "final-answer", source: answer.source });
    this.recordRunForProjectMemory(shown, answer.saveMemory);
    void serial;
    return "done";
  }

  private recordRunForProjectMemory(finalAnswer: string, saveMemory: boolean | undefined): void {
    const projectPath = this.projectPath;
    const record = this.options.recordRun ?? this.defaultRunRecorder();
    if (!projectPath || !record || this.activeRunChangedFiles.size === 0 || !this.activeRunUserRequest) return;
    const run: ImplementationRunRecord = {
      id: `run-memory-${this.now()}-${randomBase36(6)}`,
      userRequest: this.activeRunUserRequest,
      finalAnswer,
      relatedFiles: [...this.activeRunChangedFiles].map((path) => this.relative(path)),
      deletedFiles: [...this.activeRunDeletedFiles].map((path) => this.relative(path)),
      relatedCommands: [...this.activeRunCommands],
      sessionId: this.activeRunSessionId,
      completedAt: new Date(this.now()).toISOString(),
    };
    const report = (phase: string, message: string, extra: Record<string, unknown> = {}) =>
      this.status(message, "project-memory-status", { phase, projectPath, sessionId: run.sessionId, ...extra });
    report("updating", "Updating project memory...");
    record(projectPath, run, saveMemory).then(
      (result) =>
        report(result.phase, result.message || "Project memory updated.", {
          ...(result.draft !== undefined ? { draft: result.draft } : {}),
          ...(result.runIds ? { runIds: result.runIds } : {}),
        }),
      (failure) =>
        report(
          "error",
          `Project memory update failed: ${failure instanceof Error ? failure.message : String(failure)}`,
        ),
    );
  }

  // ------------------------------------------------------------ context budget

  private writtenSummaries(): boolean {
    return !["local", "mock"].includes(String(this.activeRunMemoryConfig.provider));
  }

  private planFor(reason: CompactionReason) {
    return compactionPlan({
      reason,
      memory: this.memory,
      profile: this.contextProfile,
      threshold: this.threshold,
      compactedThisRun: this.activeRunCompacted,
      lastCompactedTokenCount: this.lastCompactedTokenCount,
      currentTask: this.activeRunUserRequest || undefined,
    });
  }

  private applyCompaction(
    result: DigestResult,
    reason: CompactionReason | "manual",
    summarizedBy: "digest" | "model",
    emitStatus: boolean,
    originalTokens: number,
  ): void {
    this.memory = result.messages.map((message) => withoutReasoning(message));
    const compactedTokens = estimateTokens(this.memory);
    this.lastCompactedTokenCount = compactedTokens;
    if (reason !== "manual") {
      this.activeRunCompacted = true;
      this.runAudit.compactions += 1;
    }
    if (!emitStatus) return;
    const threshold = this.threshold;
    this.status("Context compacted", "context-compaction", {
      compaction: true,
      reason,
      summarizedBy,
      originalChars: result.originalChars,
      compactedChars: result.compactedChars,
      retentionWarning: result.retentionWarning,
      originalTokens,
      compactedTokens,
      softCompactTriggerTokens: threshold.tokens,
      hardInputCapTokens: threshold.tokens,
      defaultHardInputCapTokens: this.contextProfile.hardInputCapTokens,
      compactionThresholdPercent: threshold.percent,
      resumeMaxTokens: this.contextProfile.resumeMaxTokens,
    });
  }

  /** Digest compaction when the plan says it is due. */
  private compactIfDue(reason: CompactionReason, emitStatus: boolean): boolean {
    const plan = this.planFor(reason);
    if (!plan) return false;
    const result = digest(this.memory, plan.options);
    if (!result.compacted) return false;
    this.applyCompaction(result, reason, "digest", emitStatus && plan.hasConversation, plan.tokens);
    return true;
  }

  private enforceHardInputCap(): void {
    if (estimateTokens(this.memory) <= this.threshold.tokens) return;
    this.compactIfDue("hard-cap", true);
  }

  private async compactWithWrittenSummaryIfDue(serial: number): Promise<void> {
    const plan = this.planFor("active");
    if (!plan) return;
    if (!digest(this.memory, plan.options).compacted) return;
    let summary: string | null = null;
    try {
      const reply = await this.client.sendMessageWithTools(
        "",
        this.useNativeTools ? this.toolSchemas() : [],
        null,
        [...this.memory, { role: "user", content: WRITTEN_SUMMARY_REQUEST }],
        {
          signal: this.abortController?.signal,
          toolChoice: this.useNativeTools ? "none" : undefined,
          agentTaskId: this.activeCloudTaskId,
        },
      );
      if (!(reply.toolCalls?.length ?? 0)) summary = removeToolTemplates(reply.content);
    } catch (failure) {
      if (isAbortError(failure)) return;
      console.warn("[PellaroAgent] Written summary failed; using the digest.");
    }
    if (!this.isLive(serial)) return;
    const chosen = digestWithWrittenSummary(this.memory, plan.options, summary);
    if (chosen) this.applyCompaction(chosen.result, "active", chosen.summarizedBy, plan.hasConversation, plan.tokens);
  }

  compactNow(): { compacted: boolean; originalTokens: number; compactedTokens: number } {
    const planned = planManualCompaction(this.memory);
    if (!planned.result)
      return { compacted: false, originalTokens: planned.originalTokens, compactedTokens: planned.compactedTokens };
    this.applyCompaction(planned.result, "manual", "digest", true, planned.originalTokens);
    return { compacted: true, originalTokens: planned.originalTokens, compactedTokens: planned.compactedTokens };
  }

  /** Compaction may drop the checklist; the model keeps seeing it. */
  private restoreChecklistAfterCompaction(): void {
    if (!this.taskChecklist || !this.activeRunCompacted) return;
    const version = `[TASK CHECKLIST v${this.taskChecklistVersion}]`;
    if (this.memory.some((message) => textOf(message).includes(version))) return;
    this.append("user", `[CONTINUE] The current task checklist, kept across compaction:\n${this.taskChecklist}`);
  }

  private recordUsage(response: ModelResponse, promptEstimate: number): void {
    let usage = response.usage;
    if (!usage || !(usage.totalTokens > 0)) {
      const callText = (response.toolCalls ?? []).map((call) => call.name + JSON.stringify(call.args ?? {})).join("");
      const completion = Math.max(1, Math.ceil((response.content.length + callText.length) / 4));
      usage = {
        promptTokens: promptEstimate,
        completionTokens: completion,
        totalTokens: promptEstimate + completion,
        source: "estimated",
      };
    }
    this.runAudit.promptTokens += usage.promptTokens;
    this.runAudit.completionTokens += usage.completionTokens;
    const line = formatUsageCost(usage, this.activeRunMemoryConfig.model);
    if (line) this.status(line, "usage", { usage });
  }

  private stripStoredReasoning(): void {
    this.memory = this.memory.map((message) => withoutReasoning(message));
  }

  /** With native tools, earlier text-form steps get the call and result records they lack. */
  private pairTextToolSteps(): void {
    for (let index = 0; index + 1 < this.memory.length; index += 1) {
      const call = this.memory[index]!;
      const result = this.memory[index + 1]!;
      if (call.role !== "assistant" || call.toolCall || result.role !== "user" || result.toolResult) continue;
      const text = textOf(call);
      const match = /^Action:\s*([A-Za-z0-9_:-]+)\s*\nAction Input:\s*(\{[\s\S]*\})\s*$/.exec(text.trim());
      if (!match || !textOf(result).startsWith("Observation:")) continue;
      let args: unknown;
      try {
        args = JSON.parse(match[2]!);
      } catch {
        continue;
      }
      const id = `call-${this.now()}-${randomBase36(6)}`;
      this.memory[index] = { ...call, toolCall: { id, name: match[1]!, args } };
      this.memory[index + 1] = { ...result, toolResult: { id } };
    }
  }

  // ------------------------------------------------------------ memory exchange

  setMemory(messages: ChatMessage[]): void {
    this.restoreMemory(messages, false);
  }

  loadMemory(messages: ChatMessage[], options: { source?: string } = {}): void {
    this.restoreMemory(messages, true);
    if (options.source !== "resume" || messages.length === 0) return;
    this.closeInterruptedTurn("resume");
    const plan = this.planFor("resume");
    if (plan) {
      const result = digest(this.memory, plan.options);
      if (result.compacted) this.applyCompaction(result, "resume", "digest", false, plan.tokens);
      this.activeRunCompacted = false;
    }
  }

  private restoreMemory(messages: ChatMessage[], engineMemory: boolean): void {
    if (messages.length === 0) {
      this.clearMemory();
      return;
    }
    const kept: ChatMessage[] = [];
    for (const message of messages) {
      const text = contentText(message.content ?? "");
      if (message.role === "system") {
        if (engineMemory && (text.startsWith(COMPACTED_MARKER) || text.startsWith(CURRENT_TASK_MARKER)))
          kept.push({ role: "system", content: text });
        continue;
      }
      if (message.role !== "user" && message.role !== "assistant") continue;
      const restored: ChatMessage = {
        role: message.role,
        content: message.role === "assistant" ? sanitizeAssistantMessage(text) : withAttachmentList(text, message),
      };
      if (message.toolCall) {
        const { reasoning: _reasoning, reasoningDetails: _details, ...call } = message.toolCall;
        restored.toolCall = call;
      }
      if (message.toolResult) restored.toolResult = message.toolResult;
      kept.push(restored);
    }
    this.memory = [{ role: "system", content: this.systemPrompt }, ...kept];
    this.persistedSnapshot = [];
    this.recoverTaskTracking();
  }

  /** The latest checklist and plan marker in memory; a plan newer than the checklist replaces it when it runs. */
  private recoverTaskTracking(): void {
    const texts = this.memory.map(textOf);
    const checklist = latestChecklist(texts);
    let checklistAt = -1;
    let planAt = -1;
    let plan: PlanRef | null = null;
    texts.forEach((text, index) => {
      if (text.includes("[TASK CHECKLIST v")) checklistAt = index;
      const marker = planMarkerIn(text);
      if (marker) {
        plan = marker;
        planAt = index;
      }
    });
    this.setChecklist(checklist ? { steps: checklistStepsOf(checklist.text), version: checklist.version } : null);
    this.taskChecklistVersion = checklist?.version ?? 0;
    if (plan && planAt > checklistAt) this.trackPlan(plan);
    else this.activePlan = plan;
  }

  getPersistableMemory(): ChatMessage[] {
    const current = compactHistoricalImages(this.memory);
    // Reuse the unchanged leading messages of the previous snapshot so repeated saves cost only the tail.
    const previous = this.persistedSnapshot;
    const result = current.map((message, index) =>
      previous[index] && sameMessage(previous[index]!, message) ? previous[index]! : message,
    );
    this.persistedSnapshot = result;
    return result;
  }

  clearMemory(): void {
    this.memory = [{ role: "system", content: this.systemPrompt }];
    this.persistedSnapshot = [];
    this.setChecklist(null);
    this.taskChecklistVersion = 0;
    this.activePlan = null;
    this.attachedRunImages.clear();
    this.activeRunCompacted = false;
    this.lastCompactedTokenCount = 0;
    this.clearCaches();
  }

  // ------------------------------------------------------------ hosts of the tool groups

  private dispatch(
    name: string,
    args: unknown,
    preamble: string,
    mode: "native" | "text",
    info: CallInfo,
  ): Promise<boolean> {
    return executeToolCall(this.dispatchHost(this.activeExecutionSerial), name, args, preamble, mode, info);
  }

  private dispatchHost(serial: number): DispatchHost {
    return {
      registry: this.registry,
      caches: this.caches,
      counters: this.counters,
      audit: this.runAudit,
      runChanges: {
        changedFiles: this.activeRunChangedFiles,
        deletedFiles: this.activeRunDeletedFiles,
        commands: this.activeRunCommands,
      },
      memory: () => this.memory,
      emit: (event) => this.callbacks.onEvent(event),
      isCurrent: () => this.isLive(serial),
      capabilities: () => this.activeRunMemoryConfig.capabilities,
      projectPath: () => this.projectPath,
      usesNativeTools: () => this.activeRequestUsesNativeTools,
      checklistsOffered: () => this.checklistsOffered(),
      checklist: () => this.taskChecklist,
      clearChecklist: () => this.setChecklist(null),
      activePlan: () => this.activePlan,
      setActivePlan: (plan) => {
        this.activePlan = { id: plan.id, title: plan.title, status: plan.status };
      },
      backgroundGate: (tool) => {
        let status: { content: string; metadata: Record<string, unknown> } = { content: "", metadata: {} };
        const refusal = backgroundGate(
          {
            ...this.backgroundHost(),
            emit: (event) => (status = { content: event.content, metadata: event.metadata ?? {} }),
          },
          tool,
        );
        return refusal ? { observation: refusal.observation, countsAsRepair: refusal.repair, status } : null;
      },
      noteTerminalInspection: (tool) => noteToolRan(this.backgroundHost(), tool),
      writePathGuard: this.writePathGuard,
      compactIfDue: () => {
        if (!this.writtenSummaries()) this.compactIfDue("active", true);
      },
    };
  }

  private ticket(): () => boolean {
    const serial = this.activeExecutionSerial;
    return () => this.isLive(serial);
  }

  private backgroundHost(): BackgroundHost {
    return {
      callbacks: this.callbacks,
      getProjectPath: () => this.projectPath,
      getBackgroundTaskOwnerId: () => this.backgroundTaskOwnerId ?? (this.activeRunSessionId || null),
      getBackgroundHandoff: () => this.backgroundHandoff,
      setBackgroundHandoff: (handoff) => {
        this.backgroundHandoff = handoff;
      },
      getTerminalProofRequirement: () => this.terminalProof,
      setTerminalProofRequirement: (requirement) => {
        this.terminalProof = requirement;
      },
      emit: (event) => this.callbacks.onEvent(event),
    };
  }

  /** The terminal tools are bound per run, so a handler of a stale run knows it is stale. */
  private terminalHost(serial: number): TerminalToolHost {
    return {
      ...this.backgroundHost(),
      onProposeTerminalInput:
        this.callbacks.onProposeTerminalInput ??
        ((input, terminalId, appendNewline) => {
          proposeTerminalInput(this.activeRunSessionId, input, terminalId, appendNewline);
        }),
      getOperatingMode: () => getOperatingMode(this.activeRunMemoryConfig),
      markAwaitingApproval: (type, label) => markAwaitingApproval(this, type, label),
      isRunCurrent: () => this.isLive(serial),
    };
  }

  private workspaceHost(): WorkspaceToolHost {
    const caches = this.caches;
    const searchMemory = (cache: SearchCache<unknown>) => ({
      get: (key: string) => cache.get(key) as { cacheId: string; summary: string } | undefined,
      remember: (key: string, search: { cacheId: string; summary: string }) => cache.set(key, search),
    });
    return {
      projectPath: () => this.projectPath,
      credentialAccessAllowed: () => isCredentialAccessAllowed(),
      operatingMode: () => getOperatingMode(this.activeRunMemoryConfig),
      markAwaitingApproval: (type, label) => markAwaitingApproval(this, type, label),
      callbacks: this.callbacks,
      emit: (event) => this.callbacks.onEvent(event),
      runTicket: () => this.ticket(),
      fileContext: {
        get: (path) => caches.fileContext.get(path),
        set: (entry) => caches.fileContext.remember(entry.path, entry.content),
      },
      toolResults: {
        cache: (tool, label, content, metadata) => cacheToolOutput(caches, tool, label, content, metadata),
        get: (id) => caches.toolResults.get(id),
        lastCommandOutputId: () => caches.lastCommandOutputId,
      },
      searches: {
        code: searchMemory(caches.searchCode as SearchCache<unknown>),
        files: searchMemory(caches.searchPattern as SearchCache<unknown>),
        directories: searchMemory(caches.directoryPattern as SearchCache<unknown>),
      },
      checklist: () => ({ steps: this.checklistSteps, version: this.taskChecklistVersion }),
      setChecklist: (checklist) => {
        this.setChecklist(checklist);
        this.counters.checklistUpdatedThisTask = true;
      },
      recordFileAction: (tool, path, snapshot) => caches.fileActionSnapshots.set(snapshotKey(tool, path), snapshot),
      attachments: {
        requestImages: () => this.requestImages(),
        resolve: async (id) =>
          this.externalAttachmentResolver
            ? ((await this.externalAttachmentResolver(id)) as ResolvedAttachment | null)
            : null,
        sessionId: () => this.activeRunSessionId || null,
        readStoredText: (sessionId, id) => readDocumentText(this.projectPath ?? "", sessionId, id),
        readStoredImage: async (sessionId, id) => ({
          name: id,
          dataUrl: await readImageDataUrl(this.projectPath ?? "", sessionId, id),
        }),
      },
      supportsImages: () => this.activeRunMemoryConfig.supportsImages === true,
      normalizeImage: (dataUrl, mimeType) =>
        normalizeImageForModel(dataUrl, mimeType, String(this.activeRunMemoryConfig.provider)),
      semanticSearch: (query, limit) => ProjectIndexer.getInstance().searchSemantic(query, limit),
      requestExternalRead: (path, directory) => requestExternalRead(path, directory),
    };
  }

  private webHost(): WebToolHost {
    return {
      getProjectPath: () => this.projectPath,
      runCheck: () => this.ticket(),
      onEvent: (event) => this.callbacks.onEvent(event),
    };
  }

  private requestImages(): RequestImage[] {
    const seen = new Set<unknown>();
    const images: RequestImage[] = [];
    for (const [key, value] of this.attachedRunImages) {
      if (seen.has(value)) continue;
      seen.add(value);
      const part = value as AttachmentPart & { path?: string };
      if (part.type !== "image") continue;
      images.push({
        attachmentId: part.attachmentId,
        path: key.startsWith("attachment:") ? part.path?.replace(/\\/g, "/") : key,
        name: part.name,
        mimeType: part.mimeType,
        dataUrl: part.dataUrl,
      });
    }
    return images;
  }

  private setChecklist(checklist: Checklist | null): void {
    this.checklistSteps = checklist?.steps ?? [];
    this.taskChecklistVersion = checklist?.version ?? this.taskChecklistVersion;
    this.taskChecklist = checklist && checklist.steps.length > 0 ? checklistText(checklist) : null;
  }

  private toolSchemas(): ToolSchema[] {
    return availableToolSchemas(this.modelOffer());
  }

  private checklistsOffered(): boolean {
    return checklistsOffered(this.modelOffer());
  }

  private modelOffer(): ModelOffer {
    return { config: this.activeRunMemoryConfig, contextWindowTokens: this.contextProfile.contextWindowTokens };
  }

  private knownToolNames(): KnownToolNames {
    return new KnownToolNames(this.registry.getAllToolNames());
  }

  private clearCaches(): void {
    this.caches.clear();
  }

  private async rereadPlan(id: string): Promise<PlanRef | null> {
    try {
      const plan = await this.plans.resolvePlan(this.projectPath ?? "", id);
      return plan ? { id: plan.id, title: plan.title, status: plan.status } : null;
    } catch {
      return this.activePlan;
    }
  }

  /** Step 10 of a run: a wake notice asks for terminal proof, a hand-off notice records the pending hand-off. */
  private noteBackgroundMarkers(text: string): void {
    this.backgroundHandoff = null;
    if (/\[BACKGROUND TASK [^\]\n]*\]/.test(text) && /\nTask: /.test(text)) {
      const tasks = this.callbacks.onGetTerminalState?.()?.backgroundTasks ?? [];
      const requirement = proofRequirementFromWakeNotice(text, tasks);
      const label = /^Task: (.*)$/m.exec(text)?.[1]?.trim() ?? "Background task";
      this.terminalProof = requirement ?? { terminalId: "", taskLabel: label };
      return;
    }
    if (text.includes("[BACKGROUND COMMAND HANDED OFF]")) {
      const command = /^Command: (.*)$/m.exec(text)?.[1]?.trim();
      if (command) {
        const taskId = /^Background Task ID: (.*)$/m.exec(text)?.[1]?.trim();
        this.backgroundHandoff = { command, description: command, ...(taskId ? { taskId } : {}) };
      }
    }
  }

  /** Messages the background checks add; a held plain-text answer replaces its recorded copy. */
  private appendLoopMessages(messages: LoopMessage[], answer?: GateAnswer): void {
    for (const message of messages) {
      if (answer && message.role === "assistant") this.recordAnswer(message.content, answer);
      else this.append(message.role, message.content);
    }
  }

  /** Runs one handler directly, without gates or events. */
  async runToolForSimulator(name: string, args: Record<string, unknown>): Promise<string> {
    const denial = permissionDenial(name, this.activeRunMemoryConfig.capabilities);
    if (denial) throw new Error(denial);
    const handler = this.registry.get(name);
    if (!handler) throw new Error(`Unknown tool: ${name}`);
    const result = await handler(args);
    if (typeof result === "string") return result;
    if (isImageToolResult(result)) return result.summary;
    return JSON.stringify(result, null, 2);
  }

  // ------------------------------------------------------------ task tracking

  private trackPlan(plan: PlanRef): void {
    this.activePlan = plan;
    if (plan.status === "approved" || plan.status === "in_progress") this.setChecklist(null);
  }

  private planCoversWork(): boolean {
    return !!this.activePlan && ["draft", "needs_review", "approved", "in_progress"].includes(this.activePlan.status);
  }

  private toolPermitted(tool: string): boolean {
    return permissionDenial(tool, this.activeRunMemoryConfig.capabilities) === null;
  }
}

// ------------------------------------------------------------ module helpers

/** The steps of a stored "[TASK CHECKLIST v<n>]" block. */
function checklistStepsOf(text: string): ChecklistStep[] {
  return text
    .split("\n")
    .map((line) => /^\s*- \[([ xX])\] (.*)$/.exec(line))
    .filter((match): match is RegExpExecArray => match !== null)
    .map((match) => ({ text: match[2]!, done: match[1] !== " " }));
}

function withoutReasoning(message: ChatMessage): ChatMessage {
  if (
    !message.toolCall ||
    (message.toolCall.reasoning === undefined && message.toolCall.reasoningDetails === undefined)
  )
    return message;
  const { reasoning: _reasoning, reasoningDetails: _details, ...call } = message.toolCall;
  return { ...message, toolCall: call };
}

function sameMessage(a: ChatMessage, b: ChatMessage): boolean {
  if (a === b) return true;
  if (a.role !== b.role || contentText(a.content) !== contentText(b.content)) return false;
  return (
    JSON.stringify(a.toolCall ?? null) === JSON.stringify(b.toolCall ?? null) && a.toolResult?.id === b.toolResult?.id
  );
}

interface StoredAttachment {
  id?: string;
  attachmentId?: string;
  name?: string;
  type?: string;
  mimeType?: string;
}

/** Attachments of a stored user message that its text does not mention yet. */
function withAttachmentList(text: string, message: ChatMessage): string {
  const stored = (message as ChatMessage & { attachments?: StoredAttachment[] }).attachments ?? [];
  const lines = stored
    .map((entry) => ({
      id: entry.attachmentId ?? entry.id,
      name: entry.name ?? "attachment",
      type: entry.mimeType ?? entry.type ?? "file",
    }))
    .filter((entry) => entry.id && !text.includes(`attachment:${entry.id}`))
    .map((entry) => `- ${entry.name} (${entry.type}): attachment:${entry.id}`);
  if (lines.length === 0) return text;
  return `${text}\n\n[Persistent attachments available in this chat]\n${lines.join("\n")}\nUse read_images for images and read_file for text, source and PDF references.`;
}

function asArgs(value: unknown): Record<string, unknown> {
  if (typeof value === "string") {
    try {
      const parsed = JSON.parse(value) as unknown;
      return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
    } catch {
      return {};
    }
  }
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function firstString(args: Record<string, unknown>, keys: string[]): string | undefined {
  for (const key of keys) if (typeof args[key] === "string") return args[key] as string;
  return undefined;
}

const FINAL_ANSWER_NAMES = new Set(["final_answer", "respond_to_user"]);
