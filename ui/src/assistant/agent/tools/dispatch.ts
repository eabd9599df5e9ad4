// One tool call from the model's request to the observation in memory: the
// gates a call passes before its handler runs, the bookkeeping after it, and
// the record of the exchange. Everything it needs of the agent comes through
// `DispatchHost`.

import { toolsWithTrait } from "../../tools/declarations";
import type { Capabilities } from "../../models/catalog";
import type { ChatMessage, ContentPart, ReasoningDetails, ToolCallRecord } from "../../models/types";
import { permissionDenial } from "../approvals/modes";
import {
  type AgentEvent,
  isImageToolResult,
  isPlanListMarker,
  isPlanToolResult,
  type PlanListMarker,
  type PlanMarker,
  type ToolArgs,
  type ToolImage,
  type ToolResult,
} from "../toolTypes";
import { type AgentToolCaches, cacheToolOutput } from "./caches";
import {
  EXPLORATION_TOOLS,
  GUARDED_TOOLS,
  isCatalogueTool,
  TERMINAL_INSPECTION_TOOLS,
  WORK_TOOLS,
  WRITE_TOOLS,
} from "../../tools/catalogue";
import {
  buildLeanObservation,
  displayArgs,
  isContentPlaceholder,
  renderToolCall,
  shortenOlderCallArguments,
  textCallArgs,
  toolResultDisplay,
} from "./observation";
import { parseToolArguments } from "../protocol";
import { isNonToolName, resolveToolName, unknownToolObservation } from "../../tools/toolNames";
import type { ToolRegistry } from "./registry";
import { errorText, jsonOrString } from "../../../base/errorText";
import { isRecord } from "../../../base/records";

export type CallMode = "native" | "text";

/** What the provider said about a native call. */
export interface CallInfo {
  callId?: string;
  signature?: string;
  batch?: string;
  /** The model's text beside the call (first call of a batch only). */
  reasoning?: string;
  reasoningDetails?: ReasoningDetails;
}

/** Per-task counters; a new user task resets them, a continuation keeps them. */
export interface DispatchCounters {
  toolRepeatCounts: Map<string, number>;
  /** Non-exploration calls so far; exploration signatures carry it so an edit makes a re-read new. */
  workspaceVersion: number;
  taskToolCalls: number;
  taskWorkActions: number;
  changedSinceCheck: boolean;
  planUpdatedThisTask: boolean;
  checklistNudgeSent: boolean;
}

export function createDispatchCounters(): DispatchCounters {
  return {
    toolRepeatCounts: new Map(),
    workspaceVersion: 0,
    taskToolCalls: 0,
    taskWorkActions: 0,
    changedSinceCheck: false,
    planUpdatedThisTask: false,
    checklistNudgeSent: false,
  };
}

export interface AuditToolCall {
  tool: string;
  argsKey: string;
  mode: CallMode;
  at: number;
  repeated: boolean;
}

/** The run audit's fields the dispatch adds to. */
export interface DispatchAudit {
  toolCalls: AuditToolCall[];
  preventedLoops: number;
  protocolRepairs: number;
  explorationRepairs: number;
}

/** What this run changed, for project memory. */
export interface RunChanges {
  changedFiles: Set<string>;
  deletedFiles: Set<string>;
  commands: Set<string>;
}

/** A background gate's refusal of a call (terminal proof, hand-off). */
export interface BackgroundGateRefusal {
  observation: string;
  countsAsRepair: boolean;
  status: { content: string; metadata: Record<string, unknown> };
}

export type WritePathGuard = (
  tool: string,
  path: string,
) => string | null | undefined | Promise<string | null | undefined>;

/** What `executeToolCall` needs of the agent. */
export interface DispatchHost {
  readonly registry: ToolRegistry;
  readonly caches: AgentToolCaches;
  readonly counters: DispatchCounters;
  readonly audit: DispatchAudit;
  readonly runChanges: RunChanges;
  /** The live memory; the dispatch appends to it and rewrites older call arguments in place. */
  memory(): ChatMessage[];
  emit(event: AgentEvent): void;
  /** False once the run was aborted or superseded: nothing more may be recorded or emitted. */
  isCurrent(): boolean;
  capabilities(): Partial<Capabilities> | null | undefined;
  projectPath(): string | null;
  /** The current model request used native tools. */
  usesNativeTools(): boolean;
  checklistsOffered(): boolean;
  /** The task checklist text, or null without one. */
  checklist(): string | null;
  clearChecklist(): void;
  activePlan(): Pick<PlanMarker, "id" | "title" | "status"> | null;
  setActivePlan(plan: PlanMarker): void;
  /** The background gates before a handler runs (hand-off refresh, proof, hand-off complete). */
  backgroundGate(tool: string): BackgroundGateRefusal | null;
  /** A terminal inspection ran: a pending proof requirement is met. */
  noteTerminalInspection(tool: string): void;
  /** Set by a collaboration room: a refusal text for a write, else nothing. */
  writePathGuard?: WritePathGuard | null;
  compactIfDue(): void | Promise<void>;
}

/** A handler failure; the loop records `toolFailureObservation` for it. */
export class ToolExecutionError extends Error {
  readonly toolFailure = true;
  constructor(
    readonly tool: string,
    readonly args: unknown,
    readonly cause: unknown,
    readonly call: RecordedCall,
    /** The arguments could not be read at all (counts toward the malformed-protocol limit). */
    readonly unusableInput = false,
  ) {
    super(errorText(cause, { other: jsonOrString }));
    this.name = "ToolExecutionError";
  }
}

export function isToolFailure(error: unknown): error is ToolExecutionError {
  return error instanceof ToolExecutionError;
}

export function toolFailureObservation(error: unknown): string {
  return (
    `Tool execution failed: ${errorText(isToolFailure(error) ? error.cause : error, { other: jsonOrString })}\n` +
    "Fix what the error points at and retry the same tool. Switch approach only if the error says this tool cannot do it."
  );
}

// ---------------------------------------------------------------- arguments

const PATH_ALIASES = ["filePath", "file_path", "filepath", "targetFile"];
const TOOL_ARG_ALIASES: Readonly<Record<string, ReadonlyArray<[string, readonly string[]]>>> = {
  replace_in_file: [
    [
      "target",
      ["oldText", "old_text", "oldString", "old_string", "old_str", "targetText", "target_text", "search", "find"],
    ],
    [
      "replacement",
      ["newText", "new_text", "newString", "new_string", "new_str", "replacementText", "replacement_text", "replace"],
    ],
  ],
  replace_lines: [
    ["startLine", ["start_line", "lineStart", "line_start"]],
    ["endLine", ["end_line", "lineEnd", "line_end", "startLine"]],
    ["replacement", ["newText", "new_text", "content", "text"]],
    ["expectedHash", ["expected_hash", "fileHash", "file_hash", "hash"]],
  ],
  write_file: [["content", ["fileContent", "file_content", "code", "text"]]],
  write_to_file: [["content", ["fileContent", "file_content", "code", "text"]]],
  read_images: [["sources", ["images", "paths", "urls", "path"]]],
};

function fillFrom(args: ToolArgs, key: string, aliases: readonly string[]): void {
  if (args[key] !== undefined) return;
  for (const alias of aliases) {
    if (args[alias] !== undefined) {
      args[key] = args[alias];
      return;
    }
  }
}

/** The arguments with their usual other spellings filled in; a string is parsed first (and may raise). */
export function normaliseToolArguments(tool: string, raw: unknown): unknown {
  const value = typeof raw === "string" ? parseToolArguments(raw) : raw;
  if (typeof value !== "object" || value === null || Array.isArray(value)) return value;
  const args: ToolArgs = { ...(value as ToolArgs) };
  fillFrom(args, "path", PATH_ALIASES);
  for (const [key, aliases] of TOOL_ARG_ALIASES[tool] ?? []) fillFrom(args, key, aliases);
  if (tool === "read_images" && typeof args.sources === "string") args.sources = [args.sources];
  return args;
}

// ---------------------------------------------------------------- signatures

function signatureValue(value: unknown): unknown {
  if (typeof value === "string") {
    return value.length > 512 ? `${value.length}:${value.slice(0, 128)}:${value.slice(-128)}` : value;
  }
  if (Array.isArray(value)) return value.map(signatureValue);
  if (typeof value === "object" && value !== null) {
    const sorted: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) sorted[key] = signatureValue((value as Record<string, unknown>)[key]);
    return sorted;
  }
  return value;
}

/** The call's identity for repeat counting: tool, sorted arguments, long strings abbreviated. */
export function callSignature(tool: string, args: unknown, workspaceVersion: number): string {
  const base = `${tool}:${JSON.stringify(signatureValue(args ?? {}))}`;
  return EXPLORATION_TOOLS.has(tool) ? `v${workspaceVersion}:${base}` : base;
}

// ---------------------------------------------------------------- recording

/** One call as it is recorded in memory. */
export interface RecordedCall {
  tool: string;
  args: unknown;
  preamble: string;
  mode: CallMode;
  info: CallInfo;
  /** Recorded with a `toolCall` record (native call, or a request that used native tools). */
  native: boolean;
}

const REASONING_LIMIT = 24_000;

function textPreamble(preamble: string, rendered: string): string {
  const index = preamble.search(/final answer:/i);
  const kept = (index >= 0 ? preamble.slice(0, index) : preamble).trim();
  return kept || rendered;
}

function callMessage(call: RecordedCall): ChatMessage {
  const rendered = renderToolCall(call.tool, call.args);
  if (!call.native) {
    const message: ChatMessage = { role: "assistant", content: textPreamble(call.preamble, rendered) };
    textCallArgs.set(message, { tool: call.tool, args: call.args });
    return message;
  }
  const record: ToolCallRecord = {
    id: call.info.callId ?? `call-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`,
    name: call.tool,
    args: call.args,
  };
  if (call.preamble) record.preamble = call.preamble;
  if (call.info.signature) record.signature = call.info.signature;
  if (call.info.batch) record.batch = call.info.batch;
  if (call.info.reasoning) record.reasoning = call.info.reasoning.slice(-REASONING_LIMIT);
  if (call.info.reasoningDetails) record.reasoningDetails = call.info.reasoningDetails;
  return { role: "assistant", content: rendered, toolCall: record };
}

const IMAGE_FOLLOW = "\nThe requested images follow. Inspect them visually before continuing.";

/** Appends the call and its observation to memory. `observation` begins with "Observation: " or is bare text. */
export function recordToolExchange(
  host: DispatchHost,
  call: RecordedCall,
  observation: string,
  images?: readonly ToolImage[],
): void {
  const assistant = callMessage(call);
  const text = observation.startsWith("Observation:") ? observation : `Observation: ${observation}`;
  const user: ChatMessage = images?.length
    ? {
        role: "user",
        content: [
          { type: "text", text: text + IMAGE_FOLLOW },
          ...images.map(
            (image) => ({ type: "image_url", image_url: { url: image.url, detail: "auto" } }) as ContentPart,
          ),
        ],
      }
    : { role: "user", content: text };
  if (assistant.toolCall) user.toolResult = { id: assistant.toolCall.id };
  host.memory().push(assistant, user);
}

/** Records a handler failure the dispatch raised, as the loop does for every thrown call. */
export function recordToolFailure(host: DispatchHost, error: unknown): void {
  if (!isToolFailure(error)) return;
  recordToolExchange(host, error.call, toolFailureObservation(error));
}

// ---------------------------------------------------------------- texts

const CHECKLIST_FIRST =
  "Observation: [CHECKLIST FIRST] This call was not run.\n" +
  "If this task takes four or more steps, call update_todo first with every step, then repeat this call. " +
  "If it is a small change, repeat the same call unchanged and it will run.";

const watchdogText = (tool: string, count: number) =>
  `Loop watchdog: ${tool} was requested with the same arguments ${count} times. Do not call it again unchanged. ` +
  "Refine the query/path, use a cached result, make the code change if enough evidence exists, or provide Final Answer if blocked.";

const placeholderRefusal = (key: string) =>
  `Observation: [WRITE REFUSED] "${key}" holds a note about earlier content, not real content, so nothing was written. ` +
  "Send the complete text you want instead.";

const checkpointText = (tool: string, reason: ExplorationReason) =>
  [
    "[AGENT EXPLORATION CHECKPOINT]",
    reason === "repeated-identical-exploration-call"
      ? `The requested ${tool} call was not executed: it repeats an identical exploration call, so exploration became repetitive.`
      : `The requested ${tool} call was not executed: exploration in this run became too broad.`,
    "Continue with exactly one of: a surgical edit, one targeted read with a small line range, or a final answer.",
    "Do not re-read the same range or repeat the same search.",
  ].join("\n");

const PERMISSION_SUFFIX = " Do not call this tool again unless the user changes the permission.";

type ExplorationReason = "repeated-identical-exploration-call" | "exploration-checkpoint";

const EXPLORATION_CHECKPOINT_EVERY = 18;
const WATCHDOG_LIMIT = 6;
const WATCHDOG_EXEMPT = toolsWithTrait("polls");
const CLEARS_CHANGED = toolsWithTrait("verifies");
const COVERING_PLAN = new Set(["draft", "needs_review", "approved", "in_progress"]);
const TRIVIAL_COMMANDS = new Set(["pwd", "ls", "ll", "cd", "clear"]);

// A write that did not reach the disk: a proposal, one that was not queued, or the disabled diff tool.
const NOT_WRITTEN = [
  /successfully proposed/i,
  /awaiting user approval/i,
  /was not queued/i,
  /^apply_diff is temporarily disabled/,
];
const FAILED_WRITE = /^\[FILE CHANGE (FAILED|REFUSED)\]/;

function newToolCallId(): string {
  return `tool-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

// ---------------------------------------------------------------- the dispatch

/**
 * Runs one tool call through every gate. Answers true when the call was
 * answered (ran, or refused with an observation), false when it was not run
 * at all; raises a `ToolExecutionError` when the handler failed.
 */
export async function executeToolCall(
  host: DispatchHost,
  requestedName: string,
  rawArgs: unknown,
  preamble: string,
  mode: CallMode,
  info: CallInfo = {},
): Promise<boolean> {
  if (isNonToolName(requestedName)) return false;
  const registered = host.registry.getAllToolNames();
  const tool = resolveToolName(requestedName, new Set(registered)) ?? requestedName;
  const native = mode === "native" || host.usesNativeTools();

  const handler = host.registry.get(tool);
  if (!handler) {
    // A tool of the catalogue this session has no handler for is answered in either mode, so the model stops asking.
    if (isCatalogueTool(tool) && tool !== "final_answer") {
      const call: RecordedCall = { tool, args: rawArgs ?? {}, preamble, mode, info, native };
      recordToolExchange(
        host,
        call,
        `Observation: [UNKNOWN TOOL] The tool "${tool}" is not available in this session, so nothing ran. Available tools: ${registered.join(", ")}.`,
      );
      return true;
    }
    if (mode === "text") return false;
    recordToolExchange(
      host,
      { tool: requestedName, args: rawArgs ?? {}, preamble, mode, info, native },
      unknownToolObservation(requestedName, registered),
    );
    return true;
  }

  let args: unknown;
  try {
    args = normaliseToolArguments(tool, rawArgs);
  } catch (error) {
    throw new ToolExecutionError(tool, rawArgs, error, { tool, args: {}, preamble, mode, info, native }, true);
  }
  const argsObject: ToolArgs = isRecord(args) ? (args as ToolArgs) : {};
  const call: RecordedCall = { tool, args, preamble, mode, info, native };
  const counters = host.counters;
  const audit = host.audit;

  const shownArgs = displayArgs(tool, args);
  const toolCallId = newToolCallId();
  const emitCall = () =>
    host.emit({ type: "tool-call", content: `Calling ${tool}`, metadata: { tool, args: shownArgs, mode, toolCallId } });
  const status = (content: string, metadata: Record<string, unknown>) =>
    host.emit({ type: "status", content, metadata });

  // Permission.
  const denial = permissionDenial(tool, host.capabilities());
  if (denial) {
    emitCall();
    host.emit({
      type: "tool-result",
      content: `[PERMISSION DENIED]\n${denial}`,
      metadata: { toolCallId, tool, args: shownArgs, result: denial, permissionDenied: true },
    });
    recordToolExchange(host, call, `Observation: [PERMISSION DENIED]\n${denial}${PERMISSION_SUFFIX}`);
    return true;
  }

  // Background gates.
  const gate = host.backgroundGate(tool);
  if (gate) {
    if (gate.countsAsRepair) audit.protocolRepairs += 1;
    recordToolExchange(host, call, gate.observation);
    status(gate.status.content, gate.status.metadata);
    return true;
  }

  // A write whose content is a placeholder from an earlier display.
  if (WRITE_TOOLS.has(tool)) {
    const key = Object.keys(argsObject).find((name) => isContentPlaceholder(argsObject[name]));
    if (key !== undefined) {
      audit.protocolRepairs += 1;
      recordToolExchange(host, call, placeholderRefusal(key));
      return true;
    }
  }

  // Checklist first.
  if (WORK_TOOLS.has(tool) && !host.checklist() && !counters.checklistNudgeSent && host.checklistsOffered()) {
    const plan = host.activePlan();
    if (!plan || !COVERING_PLAN.has(plan.status)) {
      counters.checklistNudgeSent = true;
      recordToolExchange(host, call, CHECKLIST_FIRST);
      status("Asking the agent to list its steps...", { type: "agent-checklist-required" });
      return true;
    }
  }

  // Count the call.
  const exploration = EXPLORATION_TOOLS.has(tool);
  const signature = callSignature(tool, args, counters.workspaceVersion);
  const count = (counters.toolRepeatCounts.get(signature) ?? 0) + 1;
  counters.toolRepeatCounts.set(signature, count);
  counters.taskToolCalls += 1;
  if (WORK_TOOLS.has(tool)) counters.taskWorkActions += 1;
  if (CLEARS_CHANGED.has(tool)) counters.changedSinceCheck = false;
  if (tool === "update_project_plan") counters.planUpdatedThisTask = true;
  audit.toolCalls.push({ tool, argsKey: signature, mode, at: Date.now(), repeated: count > 1 });
  if (count > WATCHDOG_LIMIT) audit.preventedLoops += 1;

  const checkpoint = (reason: ExplorationReason) => {
    audit.explorationRepairs += 1;
    recordToolExchange(host, call, checkpointText(tool, reason));
    status("Redirecting repetitive exploration...", {
      type: "agent-exploration-repair",
      reason,
      tool,
      repairs: audit.explorationRepairs,
    });
    return true;
  };

  if (exploration && count >= 2) {
    audit.preventedLoops += 1;
    return checkpoint("repeated-identical-exploration-call");
  }
  if (!exploration && !WATCHDOG_EXEMPT.has(tool) && count > WATCHDOG_LIMIT) {
    const text = watchdogText(tool, count);
    recordToolExchange(host, call, text);
    status(text, { type: "loop-watchdog", tool, count });
    return true;
  }
  if (exploration) {
    const explorations = audit.toolCalls.filter((entry) => EXPLORATION_TOOLS.has(entry.tool)).length;
    if (explorations > 0 && explorations % EXPLORATION_CHECKPOINT_EVERY === 0)
      return checkpoint("exploration-checkpoint");
  }

  emitCall();
  if (!exploration && tool !== "update_todo") counters.workspaceVersion += 1;

  // Run.
  let result: ToolResult;
  let roomRefusal = false;
  const guardPath = typeof argsObject.path === "string" ? argsObject.path : "";
  try {
    const refusal = host.writePathGuard && GUARDED_TOOLS.has(tool) ? await host.writePathGuard(tool, guardPath) : null;
    if (!host.isCurrent()) return true;
    if (refusal) {
      result = `[ROOM LANE RULE] ${refusal}`;
      roomRefusal = true;
    } else {
      result = await handler(argsObject === args ? argsObject : (args as ToolArgs));
    }
  } catch (error) {
    if (!host.isCurrent()) return true;
    host.emit({
      type: "tool-result",
      content: `Tool failed: ${errorText(error, { other: jsonOrString })}`,
      metadata: { toolCallId, tool, args: shownArgs, error: true },
    });
    throw new ToolExecutionError(tool, args, error, call);
  }
  if (!host.isCurrent()) return true;

  // The observation text.
  let observation: string;
  let projectPlan: PlanMarker | PlanListMarker | undefined;
  let images: ToolImage[] | undefined;
  let imageSummary: string | undefined;
  if (isPlanToolResult(result)) {
    projectPlan = result.projectPlan;
    // A plan list names no single plan to track.
    if (!isPlanListMarker(projectPlan)) {
      host.setActivePlan(projectPlan);
      if (projectPlan.status === "approved" || projectPlan.status === "in_progress") host.clearChecklist();
    }
    observation = result.observation;
  } else if (isImageToolResult(result)) {
    observation = result.summary;
    imageSummary = result.summary;
    images = result.images;
  } else if (typeof result === "string") {
    observation = result;
  } else {
    observation = JSON.stringify(result) ?? String(result);
  }

  // Terminal inspections and command output.
  if (TERMINAL_INSPECTION_TOOLS.has(tool)) host.noteTerminalInspection(tool);
  let commandOutputId: string | null = null;
  if ((tool === "run_command" || tool === "wait_command") && observation.trim()) {
    const label = typeof argsObject.command === "string" && argsObject.command ? argsObject.command : tool;
    commandOutputId = cacheToolOutput(host.caches, tool, label, observation, { ...argsObject });
    host.caches.lastCommandOutputId = commandOutputId;
  }

  const lean = buildLeanObservation({
    tool,
    args: argsObject,
    observation,
    caches: host.caches,
    cachedId: commandOutputId,
  });

  const display = toolResultDisplay({
    tool,
    args: argsObject,
    observation,
    imageSummary,
    checklist: tool === "update_todo" ? host.checklist() : undefined,
  });

  // File action snapshot and run bookkeeping.
  const metadata: Record<string, unknown> = {
    toolCallId,
    tool,
    args: shownArgs,
    result: observation,
    detail: display.detail,
  };
  if (projectPlan) metadata.projectPlan = projectPlan;
  if (images) metadata.imagePreviews = images.map((image) => ({ source: image.source, url: image.url }));
  const path = guardPath.trim();
  if ((WRITE_TOOLS.has(tool) || tool === "delete_file") && path) {
    const snapshot = host.caches.takeFileActionSnapshot(tool, path);
    if (snapshot) {
      Object.assign(metadata, snapshot);
      metadata.diffStats = {
        linesAdded: snapshot.linesAdded,
        linesDeleted: snapshot.linesDeleted,
        originalHash: snapshot.originalHash,
        modifiedHash: snapshot.modifiedHash,
      };
    }
  }
  if (host.projectPath() && !roomRefusal) {
    const changes = host.runChanges;
    const written = !NOT_WRITTEN.some((pattern) => pattern.test(observation)) && !FAILED_WRITE.test(observation.trim());
    if (WRITE_TOOLS.has(tool) && path && written) {
      changes.changedFiles.add(path);
      counters.changedSinceCheck = true;
    }
    // A proposed deletion is recorded when its approval comes back, not before.
    if (tool === "delete_file" && path && written) {
      changes.changedFiles.add(path);
      changes.deletedFiles.add(path);
    }
    const command = typeof argsObject.command === "string" ? argsObject.command.trim() : "";
    if (tool === "run_command" && command && !TRIVIAL_COMMANDS.has(command.toLowerCase()))
      changes.commands.add(command);
  }

  host.emit({ type: "tool-result", content: display.text, metadata });
  recordToolExchange(host, call, lean, images);
  shortenOlderCallArguments(host.memory());
  await host.compactIfDue();
  return true;
}
