// The state of one agent and the small operations every part of its turn
// uses: run identity and currency, the memory sent to the model, the run's
// configuration and client, per-task counters and the current run's facts.
// The sections of the turn (steering, the final-answer gate, context
// budgeting, memory exchange, tool hosts) are functions over this core; the
// state is private and each change to it is one of the named operations here.

import { normalisePath, relativeBelow, toSlashes } from "../../base/paths";
import type { BaseAIService } from "../models/aiService";
import { findCatalogModel, getResolvedAIConfig, type ResolvedAIConfig } from "../models/catalog";
import { compactionThreshold, contextUsage, profileFor, type ContextProfile } from "../context/contextBudget";
import { contentText } from "../models/historyDigest";
import { createAIService } from "../models/factory";
import type { ImplementationMemory, ImplementationRun, ProjectMemory } from "../memory";
import type { PlanStore } from "../plans";
import type { ChatMessage, MessageContent, ToolSchema } from "../models/types";
import {
  getOperatingMode,
  markAwaitingApproval,
  MODE_PROMPT_TEXT,
  permissionDenial,
  reconcilePermissionMemory,
  stopIfAwaitingApproval,
  type ApprovalKind,
  type ApprovalWaitState,
  type AwaitedApproval,
} from "./approvals";
import type { InitialContextIo } from "./initialContext";
import type { ProtocolOutcome } from "./protocol";
import { KnownToolNames } from "../tools/toolNames";
import { auditPayload, newRunAudit, type AuditPhase, type RunAudit } from "./runAudit";
import { buildSystemPrompt } from "./systemPrompt";
import { TaskTracker } from "./taskTracking";
import type { BackgroundHandoff, LoopMessage, TerminalProofRequirement } from "./terminalTools";
import {
  AgentToolCaches,
  availableToolSchemas,
  checklistsOffered,
  ToolRegistry,
  type DispatchAudit,
  type DispatchCounters,
  type ModelOffer,
  type RunChanges,
  type WritePathGuard,
} from "./tools";
import type { AgentCallbacks, AgentEvent, ToolHandlers } from "./toolTypes";
import type { AgentBundle } from "./userContent";
import type { SemanticMatch } from "./workspaceTools";
import { TURN_CLOSED_MARKER } from "./turnRules";
import { ToolRoute } from "./toolRoute";
import { randomBase36 } from "../storage/storeSupport";

export type AnswerSource = "native-tool" | "text-tool" | "text-final-answer" | "plain-text-answer";

/**
 * The model client as the loop uses it (the shipped clients, or a scripted one in tests).
 * `stopsNeedFinalAnswer`: a plain-text stop of this client's models is repaired once
 * into a final answer instead of being taken as one (the local server's models).
 */
export type AgentModelClient = Pick<BaseAIService, "sendMessageWithTools" | "stopsNeedFinalAnswer">;

/** What one run of the implementation memory answers (shown as a project-memory status). */
export interface RunMemoryResult {
  phase: string;
  message: string;
  runIds?: string[];
  draft?: unknown;
}

export type ImplementationRunRecord = ImplementationRun;

/** The project index as the agent's code search uses it. */
export interface SemanticIndex {
  searchSemantic(query: string, limit: number): Promise<SemanticMatch[]>;
}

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
  /** The project's plans: an active plan is read again at each new task (kept as it was without one). */
  plans?: PlanStore;
  /** The project's memory: finished runs are recorded there unless `recordRun` replaces it. */
  projectMemory?: ProjectMemory;
  /** The project index for semantic code search (no semantic matches without one). */
  semanticIndex?: SemanticIndex;
}

export interface SteerEntry {
  text: string;
  bundle?: AgentBundle;
  content?: MessageContent;
}

export interface GateAnswer {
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

export const textOf = (message: ChatMessage | undefined) => (message ? contentText(message.content) : "");

/** What the context budget keeps between calls. */
interface BudgetState {
  profile: ContextProfile;
  percentOverride: number | undefined;
  compactedThisRun: boolean;
  lastCompactedTokenCount: number;
}

/** The reminders a task sends the model at most once. */
export type TaskNudge = "step-budget" | "verify" | "checklist" | "checklist-status" | "plan-status";

const NUDGE_FLAGS = {
  "step-budget": "stepBudgetNoticeSent",
  verify: "verifyNudgeSent",
  checklist: "checklistNudgeSent",
  "checklist-status": "checklistStatusNudgeSent",
  "plan-status": "planStatusNudgeSent",
} as const satisfies Record<TaskNudge, keyof TaskCounters>;

/** What the current run was asked and what it did, as project memory records it. */
export interface RunFacts {
  readonly userRequest: string;
  readonly sessionId: string;
  readonly changedFiles: ReadonlySet<string>;
  readonly deletedFiles: ReadonlySet<string>;
  readonly commands: ReadonlySet<string>;
}

/** What the chat view hands a session's agent after it is made. */
interface SessionHooks {
  attachmentResolver: ((id: string) => Promise<unknown>) | null;
  writePathGuard: WritePathGuard | null;
  backgroundTaskOwnerId: string | null;
}

export class AgentCore {
  /** The chat view's callbacks, as given. */
  readonly callbacks: AgentCallbacks;
  readonly options: Readonly<PellaroAgentOptions>;
  readonly tasks: TaskTracker;
  readonly caches = new AgentToolCaches();
  readonly route = new ToolRoute();
  private readonly clock: () => number;

  // Run identity: a new run or an abort makes older loops stale.
  private executionSerial = 0;
  private activeExecutionSerial = 0;
  private aborted = false;
  private abortController: AbortController | null = null;

  private project: string | null;
  private memory: ChatMessage[] = [];
  private persistedSnapshot: ChatMessage[] = [];
  private config: ResolvedAIConfig;
  private client: AgentModelClient;
  private systemPrompt = "";
  private readonly budget: BudgetState;
  private counters: TaskCounters = freshCounters();

  // Current run.
  private run = { userRequest: "", sessionId: "", cloudTaskId: "", usageContext: undefined as string | undefined };
  private readonly changes: RunChanges = { changedFiles: new Set(), deletedFiles: new Set(), commands: new Set() };
  private readonly attachedRunImages = new Map<string, unknown>();
  private runAudit: RunAudit;

  private readonly approvalWait: ApprovalWaitState = { awaitingApproval: null };
  private handoff: BackgroundHandoff | null = null;
  private proof: TerminalProofRequirement | null = null;
  private registry = new ToolRegistry();
  private readonly reportedFailures = new WeakSet<Error>();
  private steerQueue: SteerEntry[] = [];
  private implementation: ImplementationMemory | null = null;
  private readonly hooks: SessionHooks = {
    attachmentResolver: null,
    writePathGuard: null,
    backgroundTaskOwnerId: null,
  };

  constructor(callbacks: AgentCallbacks, options: PellaroAgentOptions) {
    this.callbacks = callbacks;
    this.options = options;
    this.clock = options.now ?? Date.now;
    this.project = options.projectPath ?? null;
    this.tasks = new TaskTracker(options.plans);
    this.config = this.resolveConfig();
    this.budget = {
      profile: profileFor(this.config),
      percentOverride: undefined,
      compactedThisRun: false,
      lastCompactedTokenCount: 0,
    };
    this.client = this.makeClient(this.config);
    this.runAudit = newRunAudit(this.config.model, this.now());
    this.systemPrompt = this.buildPrompt();
    this.memory = [{ role: "system", content: this.systemPrompt }];
  }

  now(): number {
    return this.clock();
  }

  resolveConfig(): ResolvedAIConfig {
    return (this.options.resolveConfig ?? (() => getResolvedAIConfig()))();
  }

  private makeClient(config: ResolvedAIConfig): AgentModelClient {
    return (this.options.createClient ?? createAIService)(config);
  }

  // ------------------------------------------------------------ run identity

  /** A new run: its serial becomes the current one. */
  startRun(): number {
    this.executionSerial += 1;
    this.activeExecutionSerial = this.executionSerial;
    return this.executionSerial;
  }

  /** The current run stops: its loop goes stale and its requests are cancelled. */
  abort(): void {
    this.aborted = true;
    this.activeExecutionSerial += 1;
    this.abortController?.abort();
  }

  /** The run's loop starts: an earlier abort no longer holds. */
  markRunning(): void {
    this.aborted = false;
  }

  currentSerial(): number {
    return this.activeExecutionSerial;
  }

  isCurrent(serial: number): boolean {
    return serial === this.activeExecutionSerial;
  }

  isLive(serial: number): boolean {
    return this.isCurrent(serial) && !this.aborted;
  }

  /** A check of the run current now, for a handler that awaits. */
  ticket(): () => boolean {
    const serial = this.activeExecutionSerial;
    return () => this.isLive(serial);
  }

  abortSignal(): AbortSignal | undefined {
    return this.abortController?.signal;
  }

  // ------------------------------------------------------------ configuration

  runConfig(): ResolvedAIConfig {
    return this.config;
  }

  modelClient(): AgentModelClient {
    return this.client;
  }

  /** A configuration for the runs to come: its client, context profile, prompt and permissions. */
  applyConfig(config: ResolvedAIConfig): void {
    this.config = config;
    this.memory = reconcilePermissionMemory(this.memory, config.capabilities);
    this.setSystemPrompt();
    this.budget.profile = profileFor(config);
    this.client = this.makeClient(config);
  }

  /**
   * A new run's configuration: requests of the previous run are cancelled, the
   * run's compaction and tool route start again, and a proposal marked by a run
   * that never got to stop for it belongs to no run now.
   */
  configureRun(config: ResolvedAIConfig): void {
    this.applyConfig(config);
    this.abortController?.abort();
    this.abortController = new AbortController();
    this.route.startRun();
    this.resetCompaction();
    this.approvalWait.awaitingApproval = null;
  }

  projectPath(): string | null {
    return this.project;
  }

  /** A different project: the tools' caches belong to the old one. Answers whether it changed. */
  setProjectPath(path: string | null): boolean {
    if (path === this.project) return false;
    this.project = path;
    this.caches.clear();
    return true;
  }

  setAttachmentResolver(resolver: ((id: string) => Promise<unknown>) | null): void {
    this.hooks.attachmentResolver = resolver;
  }

  attachmentResolver(): ((id: string) => Promise<unknown>) | null {
    return this.hooks.attachmentResolver;
  }

  setWritePathGuard(guard: WritePathGuard | null): void {
    this.hooks.writePathGuard = guard;
  }

  writePathGuard(): WritePathGuard | null {
    return this.hooks.writePathGuard;
  }

  setBackgroundTaskOwner(sessionId: string | null): void {
    this.hooks.backgroundTaskOwnerId = sessionId;
  }

  /** The session that owns background tasks: the one set, else the run's session. */
  backgroundTaskOwner(): string | null {
    return this.hooks.backgroundTaskOwnerId ?? (this.run.sessionId || null);
  }

  // ------------------------------------------------------------ tools

  installTools(registry: ToolRegistry): void {
    this.registry = registry;
  }

  tools(): ToolRegistry {
    return this.registry;
  }

  modelOffer(): ModelOffer {
    // A cloud model's catalogue entry says whether it is free (and so gets the compact tool set).
    const entry =
      this.config.provider === "cloud" ? findCatalogModel({ category: "cloud", model: this.config.model }) : undefined;
    return { config: this.config, contextWindowTokens: this.budget.profile.contextWindowTokens, entry: entry ?? null };
  }

  toolSchemas(): ToolSchema[] {
    return availableToolSchemas(this.modelOffer());
  }

  checklistsOffered(): boolean {
    return checklistsOffered(this.modelOffer());
  }

  knownToolNames(): KnownToolNames {
    return new KnownToolNames(this.registry.getAllToolNames());
  }

  /** Why the run's permissions refuse the tool, or null. */
  permissionDenial(tool: string): string | null {
    return permissionDenial(tool, this.config.capabilities);
  }

  toolPermitted(tool: string): boolean {
    return this.permissionDenial(tool) === null;
  }

  // ------------------------------------------------------------ memory

  /** The live memory sent to the model (the dispatch appends to it). */
  messages(): ChatMessage[] {
    return this.memory;
  }

  replaceMemory(messages: ChatMessage[]): void {
    this.memory = messages;
  }

  /** The restored conversation behind the current system prompt; the next save starts afresh. */
  resetMemory(kept: ChatMessage[] = []): void {
    this.memory = [{ role: "system", content: this.systemPrompt }, ...kept];
    this.persistedSnapshot = [];
  }

  /** The project context goes right after the system prompt. */
  insertInitialContext(context: string): void {
    this.memory.splice(1, 0, { role: "user", content: context });
  }

  /** The snapshot a save hands out, built from the previous one. */
  saveSnapshot(build: (previous: readonly ChatMessage[]) => ChatMessage[]): ChatMessage[] {
    this.persistedSnapshot = build(this.persistedSnapshot);
    return this.persistedSnapshot;
  }

  append(role: "user" | "assistant", content: MessageContent, extra: Partial<ChatMessage> = {}): void {
    this.memory.push({ role, content, ...extra });
  }

  private buildPrompt(): string {
    const capabilities = this.config.capabilities;
    return buildSystemPrompt(MODE_PROMPT_TEXT[getOperatingMode(this.config)], {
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

  /** Closes an open turn so the next request does not resume it; answers whether it did. */
  closeInterruptedTurn(_reason?: string): boolean {
    if (this.memory[this.memory.length - 1]?.role !== "user") return false;
    this.append("assistant", TURN_CLOSED_MARKER);
    return true;
  }

  /** Records the answer as the assistant's message (a plain-text answer is already the last message). */
  recordAnswer(text: string, answer: GateAnswer): void {
    const last = this.memory[this.memory.length - 1];
    if (answer.recorded && last?.role === "assistant") {
      this.memory[this.memory.length - 1] = { role: "assistant", content: text };
      answer.recorded = false;
    } else this.append("assistant", text);
  }

  /** Messages the background checks add; a held plain-text answer replaces its recorded copy. */
  appendLoopMessages(messages: LoopMessage[], answer?: GateAnswer): void {
    for (const message of messages) {
      if (answer && message.role === "assistant") this.recordAnswer(message.content, answer);
      else this.append(message.role, message.content);
    }
  }

  // ------------------------------------------------------------ context budget

  profile(): ContextProfile {
    return this.budget.profile;
  }

  /** The loaded window the local server reported replaces the configured profile. */
  useLiveProfile(profile: ContextProfile): void {
    this.budget.profile = profile;
  }

  /** The user's compaction threshold, between 20 and 80 percent; undefined for the profile's own. */
  setCompactionPercentOverride(percent: number | undefined): void {
    this.budget.percentOverride =
      percent === undefined || !Number.isFinite(percent) ? undefined : Math.min(80, Math.max(20, Math.round(percent)));
  }

  threshold() {
    return compactionThreshold(this.budget.profile, String(this.config.provider), this.budget.percentOverride);
  }

  compactedThisRun(): boolean {
    return this.budget.compactedThisRun;
  }

  lastCompactedTokenCount(): number {
    return this.budget.lastCompactedTokenCount;
  }

  /** A compaction left `tokens` in memory; a manual one does not count as the run's. */
  noteCompaction(tokens: number, countsForRun: boolean): void {
    this.budget.lastCompactedTokenCount = tokens;
    if (!countsForRun) return;
    this.budget.compactedThisRun = true;
    this.runAudit.compactions += 1;
  }

  /** No compaction so far: a new run or a cleared memory. */
  resetCompaction(): void {
    this.budget.compactedThisRun = false;
    this.budget.lastCompactedTokenCount = 0;
  }

  /** A resumed session's fitting is not this run's compaction. */
  forgetRunCompaction(): void {
    this.budget.compactedThisRun = false;
  }

  // ------------------------------------------------------------ per task

  /** A new user task: its counters start again, the workspace version goes on. */
  startTask(): void {
    this.counters = freshCounters(this.counters.workspaceVersion);
  }

  /** The counters the dispatch keeps while it runs the task's tools. */
  dispatchCounters(): DispatchCounters {
    return this.counters;
  }

  taskCalls(): { toolCalls: number; modelCalls: number; workActions: number } {
    const counters = this.counters;
    return {
      toolCalls: counters.taskToolCalls,
      modelCalls: counters.taskModelCalls,
      workActions: counters.taskWorkActions,
    };
  }

  /** True the first time the task sends this reminder. */
  nudgeOnce(nudge: TaskNudge): boolean {
    const flag = NUDGE_FLAGS[nudge];
    if (this.counters[flag]) return false;
    this.counters[flag] = true;
    return true;
  }

  /** Files changed since the last check of them. */
  changedSinceCheck(): boolean {
    return this.counters.changedSinceCheck;
  }

  noteChecklistUpdated(): void {
    this.counters.checklistUpdatedThisTask = true;
  }

  checklistUpdatedThisTask(): boolean {
    return this.counters.checklistUpdatedThisTask;
  }

  planUpdatedThisTask(): boolean {
    return this.counters.planUpdatedThisTask;
  }

  countModelCall(): void {
    this.counters.taskModelCalls += 1;
    this.runAudit.modelCalls += 1;
  }

  // ------------------------------------------------------------ current run

  /** A new user task's run: its request, session and usage context; no changes yet. */
  startTaskRun(request: { userRequest: string; sessionId: string; usageContext: string | undefined }): void {
    this.run = { ...request, cloudTaskId: `task-${this.now()}-${randomBase36(8)}` };
    this.changes.changedFiles.clear();
    this.changes.deletedFiles.clear();
    this.changes.commands.clear();
  }

  /** What a continuation notice says the approved step did. */
  noteContinuation(facts: { changedPath?: string; deletedPath?: string; command?: string }): void {
    if (facts.changedPath) {
      this.changes.changedFiles.add(facts.changedPath);
      if (!facts.deletedPath) this.counters.changedSinceCheck = true;
    }
    if (facts.deletedPath) this.changes.deletedFiles.add(facts.deletedPath);
    if (facts.command) this.changes.commands.add(facts.command);
  }

  runFacts(): RunFacts {
    return { userRequest: this.run.userRequest, sessionId: this.run.sessionId, ...this.changes };
  }

  /** The changes the dispatch records as the run's tools make them. */
  runChanges(): RunChanges {
    return this.changes;
  }

  /** What every model request of the run carries. */
  requestContext(): { agentTaskId: string; chatSessionId: string | undefined; usageContext: string | undefined } {
    return {
      agentTaskId: this.run.cloudTaskId,
      chatSessionId: this.run.sessionId || undefined,
      usageContext: this.run.usageContext,
    };
  }

  rememberImage(part: { attachmentId: string; name: string } & Record<string, unknown>): void {
    const path = typeof part.path === "string" ? toSlashes(part.path) : null;
    if (path) this.attachedRunImages.set(path, part);
    this.attachedRunImages.set(`attachment:${part.attachmentId}`, part);
  }

  forgetRunImages(): void {
    this.attachedRunImages.clear();
  }

  /** The run's images by project path and by "attachment:<id>" (one image may be under both). */
  runImages(): ReadonlyMap<string, unknown> {
    return this.attachedRunImages;
  }

  relative(path: string): string {
    const root = normalisePath(this.project ?? "");
    return (root ? relativeBelow(root, path) : null) ?? toSlashes(path);
  }

  // ------------------------------------------------------------ audit and events

  emit(type: AgentEvent["type"], content: string, metadata?: Record<string, unknown>): void {
    this.callbacks.onEvent(metadata ? { type, content, metadata } : { type, content });
  }

  status(content: string, type?: string, extra: Record<string, unknown> = {}): void {
    this.emit("status", content, type ? { type, ...extra } : Object.keys(extra).length ? extra : undefined);
  }

  startAudit(model: string): void {
    this.runAudit = newRunAudit(model, this.now());
  }

  auditId(): string {
    return this.runAudit.id;
  }

  /** The audit's fields the dispatch adds to. */
  dispatchAudit(): DispatchAudit {
    return this.runAudit;
  }

  runToolCallCount(): number {
    return this.runAudit.toolCalls.length;
  }

  addUsage(promptTokens: number, completionTokens: number): void {
    this.runAudit.promptTokens += promptTokens;
    this.runAudit.completionTokens += completionTokens;
  }

  emitAudit(phase: AuditPhase, extra: { reason?: string; approval?: unknown } = {}): void {
    const usage = contextUsage(this.memory, this.budget.profile, this.threshold(), String(this.config.provider));
    const audit = auditPayload(this.runAudit, this.runAudit.toolCalls.length, usage, this.now(), phase, extra);
    this.status("Run summary updated", "agent-audit", { audit });
  }

  /** One repair (or failure) the protocol rules decided on. */
  applyProtocolOutcome(outcome: ProtocolOutcome): void {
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
    if (outcome.forceToolCall) this.route.forceToolNext();
  }

  /** A failure the protocol rules already reported (closed turn, audit). */
  wasReported(failure: Error): boolean {
    return this.reportedFailures.has(failure);
  }

  // ------------------------------------------------------------ approvals and background work

  awaitedApproval(): AwaitedApproval | null {
    return this.approvalWait.awaitingApproval;
  }

  setAwaitedApproval(approval: AwaitedApproval | null): void {
    this.approvalWait.awaitingApproval = approval;
  }

  markAwaitingApproval(type: ApprovalKind, label: string): void {
    markAwaitingApproval(this.approvalWait, type, label);
  }

  stopForApproval(): boolean {
    return stopIfAwaitingApproval(this.approvalWait, {
      emitAudit: (phase, extra) => this.emitAudit(phase, extra),
      emitStatus: (content, metadata) => this.emit("status", content, metadata),
    });
  }

  backgroundHandoff(): BackgroundHandoff | null {
    return this.handoff;
  }

  setBackgroundHandoff(handoff: BackgroundHandoff | null): void {
    this.handoff = handoff;
  }

  terminalProof(): TerminalProofRequirement | null {
    return this.proof;
  }

  setTerminalProof(requirement: TerminalProofRequirement | null): void {
    this.proof = requirement;
  }

  // ------------------------------------------------------------ steering and project memory

  queueSteer(entry: SteerEntry): void {
    this.steerQueue.push(entry);
  }

  /** Every queued steering message, ready or not; the queue is empty after. */
  takeSteers(): SteerEntry[] {
    const taken = this.steerQueue;
    this.steerQueue = [];
    return taken;
  }

  /** The leading steering messages whose content is prepared, in order. */
  takeReadySteers(): SteerEntry[] {
    const ready: SteerEntry[] = [];
    while (this.steerQueue[0]?.content !== undefined) ready.push(this.steerQueue.shift()!);
    return ready;
  }

  /** The project's implementation memory, made on first use. */
  implementationMemory(create: () => ImplementationMemory): ImplementationMemory {
    this.implementation ??= create();
    return this.implementation;
  }
}
