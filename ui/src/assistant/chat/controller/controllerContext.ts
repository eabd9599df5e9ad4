// What the sections of the chat turn controller share: the window's sessions
// and their runtimes, the agents, the controller's published state, and each
// section's operations, reached through one context so that a section calls
// another without knowing where it lives. `createVibeController` wires them.

import type { PellaroAgent, PellaroAgentOptions } from "../../agent/PellaroAgent";
import type { ApprovalRunner } from "../../agent/approvals";
import type { TerminalSessionsForAgent } from "../../agent/terminalTools";
import type { AgentEvent, BackgroundTaskRecord as LiveTask } from "../../agent/toolTypes";
import type { CatalogModel, ResolvedAIConfig } from "../../models/catalog";
import type { RevertOutcome } from "../../ledger/rollbackLedger";
import type { ImplementationMemory } from "../../memory";
import type { ChatSession, RetrySource, SessionMessage, SessionStore } from "../../sessions";
import type { CollaboratorRunner } from "../collaborator";
import type { OutcomeNotifier, RetryPlan } from "../recovery";
import type {
  BackgroundTaskAnswer,
  ChatBundle,
  CollaborationTask,
  CompactResult,
  ProjectMemoryFlow,
  QueueControls,
  QueuedMessage,
} from "../types";
import type { agentBundleOf } from "./sessionMessages";

/** The host's handlers by role, bound into every agent's callbacks. */
export interface VibeHost {
  /** The window's terminals for the agent; null while none are attached. */
  terminals(): TerminalSessionsForAgent | null;
  /** Shows the window's terminals before the agent runs, waits on, stops, types into, opens or closes one. */
  showTerminals?(): void;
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
  confirmCollaborationTask?: (task: CollaborationTask) => Promise<boolean>;
  /** Where window events are listened to; none in tests that do not want them. */
  eventTarget?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
}

export interface RunState {
  isProcessing: boolean;
  statusMessage: string;
}

export interface SessionRuntime {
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

export interface HeldEvent {
  sessionId: string;
  event: AgentEvent;
  serial: number | null;
}

export interface RunSpec {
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

export const nowIso = () => new Date().toISOString();

/** The controller's own state that the snapshot shows. */
export interface ControllerState {
  disposed: boolean;
  /** The current session's activity since its last user message. */
  activityLog: SessionMessage[];
  projectMemoryFlow: ProjectMemoryFlow | null;
  liveTasks: LiveTask[];
}

/** What every section starts from. */
export interface ControllerBase {
  readonly options: VibeControllerOptions;
  readonly projectPath: string | null;
  readonly host: VibeHost;
  readonly store: SessionStore;
  readonly notifier: OutcomeNotifier;
  readonly activeModel: () => CatalogModel | undefined;
  readonly agents: Map<string, PellaroAgent>;
  readonly runtimes: Map<string, SessionRuntime>;
  /** Background task id → the session whose agent started it. */
  readonly taskOwners: Map<string, string>;
  /** Finished tasks that must not wake their (stopped) session. */
  readonly suppressedWakeups: Set<string>;
  readonly state: ControllerState;
  /** Tells the subscribers that the snapshot changed. */
  changed(): void;
}

export interface SessionsSection {
  sessionOf(id: string): ChatSession | undefined;
  currentId(): string | null;
  runtime(id: string): SessionRuntime;
  setRun(id: string, run: RunState): void;
  setStatus(id: string, statusMessage: string): void;
  hasPendingApproval(id: string): boolean;
  isBusy(id: string): boolean;
  modelOf(id: string | null): CatalogModel | undefined;
  configFor(model: CatalogModel | undefined): ResolvedAIConfig;
}

export interface AgentsSection {
  makeAgent(id: string, onEvent?: (event: AgentEvent) => void): PellaroAgent;
  agentFor(id: string): PellaroAgent;
  forgetAgent(id: string): void;
  memorySnapshot(id: string): unknown;
}

export interface RecordsSection {
  updateActivity(id: string, entry: SessionMessage): void;
  appendMessage(id: string, message: SessionMessage, options?: { finalResponse?: boolean }): void;
  removeMessages(id: string, remove: (message: SessionMessage) => boolean): void;
  keepMemorySnapshot(id: string): void;
  /** A review's decision on a file: the undecided actions that proposed it (of the session, when known) take it. */
  markFileActions(path: string, status: "completed" | "rejected", sessionId?: string): void;
}

export interface EventsSection {
  onAgentEvent(id: string, event: AgentEvent): void;
  flushHeld(): void;
}

export interface ProjectMemorySection {
  setFlow(flow: ProjectMemoryFlow | null): void;
  approveProjectMemory(): Promise<void>;
  rejectProjectMemory(): Promise<void>;
  /** Stops the timer that hides a saved notice. */
  disposeFlow(): void;
}

export interface RunsSection {
  run(id: string, spec: RunSpec): Promise<boolean>;
  executeVibe(text: string, bundle?: ChatBundle, onAccepted?: () => void): Promise<void>;
  stopProcessing(): void;
  retryRun(id: string, plan: RetryPlan, note?: string): Promise<boolean>;
  retryInterruptedTurn(messageId: string, note?: string): Promise<boolean>;
  continueUnfinishedTurn(note?: string): Promise<boolean>;
}

export interface QueueSection {
  takeBackSteering(id: string): void;
  queueControls(id: string | null): QueueControls;
  autoSend(id: string): void;
}

export interface BackgroundSection {
  ownerOf(task: LiveTask): string | undefined;
  syncBackgroundTasks(tasks: LiveTask[]): void;
  checkWakeups(): void;
  resumeFromBackgroundTask(task: LiveTask): Promise<void>;
  stopBackgroundTask(id: string): Promise<BackgroundTaskAnswer>;
  rerunBackgroundTask(id: string): Promise<BackgroundTaskAnswer>;
}

export interface SessionOperationsSection {
  createNewSession(): void;
  switchSession(id: string): void;
  clearCurrentSession(): Promise<void>;
  compactContextNow(): Promise<CompactResult>;
  deleteSession(id: string): Promise<void>;
  renameSession(id: string, title: string): void;
  togglePinSession(id: string): void;
  setSessionModel(entry: CatalogModel): Promise<void>;
  rollbackToMessage(messageId: string): Promise<unknown>;
  runToolForSimulator(name: string, args: Record<string, unknown>): Promise<string>;
  getToolSchemasForSimulator(): ReturnType<PellaroAgent["getToolSchemas"]>;
}

// The controller is built section by section (`createVibeController`); each
// section is handed the context as built so far, and a call into a section
// built after it is named in its type and bound by the controller.

/** The sessions and the memory offer: what the agents start from. */
export type SessionsStage = ControllerBase & SessionsSection & ProjectMemorySection;

/** The agents, their records and their events: what runs start from. */
export type AgentsStage = SessionsStage &
  AgentsSection &
  RecordsSection &
  EventsSection & {
    readonly collaborator: CollaboratorRunner;
  };

/** A run's end sends the next queued message and checks the finished background tasks. */
export type RunsNeeds = AgentsStage &
  Pick<QueueSection, "autoSend" | "takeBackSteering"> &
  Pick<BackgroundSection, "checkWakeups" | "ownerOf">;

/** The runs: what the queue, the background tasks and the approvals act through. */
export type RunsStage = AgentsStage & RunsSection;

export interface ControllerContext
  extends
    ControllerBase,
    SessionsSection,
    AgentsSection,
    RecordsSection,
    EventsSection,
    ProjectMemorySection,
    RunsSection,
    QueueSection,
    BackgroundSection,
    SessionOperationsSection {
  readonly collaborator: CollaboratorRunner;
  readonly approvalRunner: ApprovalRunner;
}
