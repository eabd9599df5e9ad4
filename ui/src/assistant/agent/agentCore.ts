// The state of one agent and the small operations every part of its turn
// uses: run identity and currency, the memory sent to the model, the run's
// configuration and client, per-task counters and the current run's facts.
// The sections of the turn (steering, the final-answer gate, context
// budgeting, memory exchange, tool hosts) are functions over this core.

import { normalisePath, relativeBelow, toSlashes } from "../../base/paths";
import type { BaseAIService } from "../models/aiService";
import { getResolvedAIConfig, type ResolvedAIConfig } from "../models/catalog";
import { compactionThreshold, contextUsage, profileFor, type ContextProfile } from "../context/contextBudget";
import { contentText } from "../models/historyDigest";
import { createAIService } from "../models/factory";
import type { ImplementationMemory, ImplementationRun, ProjectMemory } from "../memory";
import type { PlanStore } from "../plans";
import type { ChatMessage, MessageContent, ToolSchema } from "../models/types";
import {
  getOperatingMode,
  MODE_PROMPT_TEXT,
  permissionDenial,
  stopIfAwaitingApproval,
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
  type DispatchCounters,
  type ModelOffer,
} from "./tools";
import type { AgentCallbacks, AgentEvent, ToolHandlers } from "./toolTypes";
import type { AgentBundle } from "./userContent";
import type { SemanticMatch } from "./workspaceTools";
import { TURN_CLOSED_MARKER } from "./turnRules";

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
export interface TaskCounters extends DispatchCounters {
  taskModelCalls: number;
  stepBudgetNoticeSent: boolean;
  verifyNudgeSent: boolean;
  checklistStatusNudgeSent: boolean;
  checklistUpdatedThisTask: boolean;
  planStatusNudgeSent: boolean;
}

/** `workspaceVersion` counts for the agent's life; everything else starts again with a task. */
export function freshCounters(workspaceVersion = 0): TaskCounters {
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
export interface BudgetState {
  profile: ContextProfile;
  percentOverride: number | undefined;
  compactedThisRun: boolean;
  lastCompactedTokenCount: number;
}

export class AgentCore {
  readonly callbacks: AgentCallbacks;
  readonly options: PellaroAgentOptions;
  readonly now: () => number;

  // Run identity.
  executionSerial = 0;
  activeExecutionSerial = 0;
  isAborted = false;
  abortController: AbortController | null = null;

  projectPath: string | null;
  memory: ChatMessage[] = [];
  persistedSnapshot: ChatMessage[] = [];
  config: ResolvedAIConfig;
  client: AgentModelClient;
  systemPrompt = "";

  readonly budget: BudgetState;

  // Per task.
  counters: TaskCounters = freshCounters();
  readonly tasks: TaskTracker;

  // Current run.
  activeRunUserRequest = "";
  activeRunSessionId = "";
  activeCloudTaskId = "";
  activeRunUsageContext: string | undefined;
  readonly activeRunChangedFiles = new Set<string>();
  readonly activeRunDeletedFiles = new Set<string>();
  readonly activeRunCommands = new Set<string>();
  activeRunMemoryConfig: ResolvedAIConfig;
  readonly attachedRunImages = new Map<string, unknown>();
  activeRequestUsesNativeTools = false;
  textFallbackNoticeEmittedForRun = false;
  useNativeTools = false;
  hybridRoute = false;
  forcedChoiceRefused = false;
  repairIntentLastPass = false;

  awaitingApproval: AwaitedApproval | null = null;
  backgroundHandoff: BackgroundHandoff | null = null;
  terminalProof: TerminalProofRequirement | null = null;
  readonly caches = new AgentToolCaches();
  registry = new ToolRegistry();
  readonly reportedFailures = new WeakSet<Error>();
  steerMessages: SteerEntry[] = [];
  runAudit: RunAudit;
  implementationMemory: ImplementationMemory | null = null;

  externalAttachmentResolver: ((id: string) => Promise<unknown>) | null = null;
  writePathGuard: ((tool: string, path: string) => string | null | undefined) | null = null;
  backgroundTaskOwnerId: string | null = null;

  constructor(callbacks: AgentCallbacks, options: PellaroAgentOptions) {
    this.callbacks = callbacks;
    this.options = options;
    this.now = options.now ?? Date.now;
    this.projectPath = options.projectPath ?? null;
    this.tasks = new TaskTracker(options.plans);
    this.config = this.resolveConfig();
    this.activeRunMemoryConfig = this.config;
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

  resolveConfig(): ResolvedAIConfig {
    return (this.options.resolveConfig ?? (() => getResolvedAIConfig()))();
  }

  makeClient(config: ResolvedAIConfig): AgentModelClient {
    return (this.options.createClient ?? createAIService)(config);
  }

  emit(type: AgentEvent["type"], content: string, metadata?: Record<string, unknown>): void {
    this.callbacks.onEvent(metadata ? { type, content, metadata } : { type, content });
  }

  status(content: string, type?: string, extra: Record<string, unknown> = {}): void {
    this.emit("status", content, type ? { type, ...extra } : Object.keys(extra).length ? extra : undefined);
  }

  isCurrent(serial: number): boolean {
    return serial === this.activeExecutionSerial;
  }

  isLive(serial: number): boolean {
    return this.isCurrent(serial) && !this.isAborted;
  }

  /** A check of the run current now, for a handler that awaits. */
  ticket(): () => boolean {
    const serial = this.activeExecutionSerial;
    return () => this.isLive(serial);
  }

  append(role: "user" | "assistant", content: MessageContent, extra: Partial<ChatMessage> = {}): void {
    this.memory.push({ role, content, ...extra });
  }

  get threshold() {
    return compactionThreshold(
      this.budget.profile,
      String(this.activeRunMemoryConfig.provider),
      this.budget.percentOverride,
    );
  }

  emitAudit(phase: AuditPhase, extra: { reason?: string; approval?: unknown } = {}): void {
    const usage = contextUsage(
      this.memory,
      this.budget.profile,
      this.threshold,
      String(this.activeRunMemoryConfig.provider),
    );
    const audit = auditPayload(this.runAudit, this.runAudit.toolCalls.length, usage, this.now(), phase, extra);
    this.status("Run summary updated", "agent-audit", { audit });
  }

  relative(path: string): string {
    const root = normalisePath(this.projectPath ?? "");
    return (root ? relativeBelow(root, path) : null) ?? toSlashes(path);
  }

  buildPrompt(): string {
    const capabilities = this.activeRunMemoryConfig?.capabilities ?? this.config.capabilities;
    return buildSystemPrompt(MODE_PROMPT_TEXT[getOperatingMode(this.activeRunMemoryConfig ?? this.config)], {
      canWriteFiles: capabilities?.canWriteFiles !== false,
      canDeleteFiles: capabilities?.canDeleteFiles !== false,
      canExecuteCommands: capabilities?.canExecuteCommands !== false,
    });
  }

  setSystemPrompt(): void {
    this.systemPrompt = this.buildPrompt();
    if (this.memory[0]?.role === "system") this.memory[0] = { role: "system", content: this.systemPrompt };
    else this.memory.unshift({ role: "system", content: this.systemPrompt });
  }

  modelOffer(): ModelOffer {
    return { config: this.activeRunMemoryConfig, contextWindowTokens: this.budget.profile.contextWindowTokens };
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

  toolPermitted(tool: string): boolean {
    return permissionDenial(tool, this.activeRunMemoryConfig.capabilities) === null;
  }

  rememberImage(part: { attachmentId: string; name: string } & Record<string, unknown>): void {
    const path = typeof part.path === "string" ? toSlashes(part.path) : null;
    if (path) this.attachedRunImages.set(path, part);
    this.attachedRunImages.set(`attachment:${part.attachmentId}`, part);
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
    if (outcome.forceToolCall) this.repairIntentLastPass = true;
  }

  stopForApproval(): boolean {
    return stopIfAwaitingApproval(this, {
      emitAudit: (phase, extra) => this.emitAudit(phase, extra),
      emitStatus: (content, metadata) => this.emit("status", content, metadata),
    });
  }
}
