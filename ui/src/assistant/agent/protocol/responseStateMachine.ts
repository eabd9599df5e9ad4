// One run's response state and its protocol repairs. The loop moves the
// state around each model call and tool call; every repair goes through here
// so that its counter, its limit, its texts and the failure that ends a run
// that keeps breaking the protocol stay together.

import type { AgentEvent } from "../toolTypes";
import { isIntentOnlyReply } from "./intentOnly";
import type { MalformedCall, ProtocolMode } from "./protocolTypes";
import { outputLimitFailureText, protocolRepairTexts } from "./repairTexts";

export type { MalformedCall, ProtocolMode } from "./protocolTypes";

export type AgentResponseState =
  "awaiting-model" | "validating" | "executing-tool" | "repairing-protocol" | "finalizing" | "failed";

// A text call that answered "not run" may still end in a final answer, so executing-tool may finalize.
const ALLOWED: Readonly<Record<AgentResponseState, readonly AgentResponseState[]>> = {
  "awaiting-model": ["validating", "failed"],
  validating: ["executing-tool", "repairing-protocol", "finalizing", "awaiting-model", "failed"],
  "executing-tool": ["awaiting-model", "repairing-protocol", "finalizing", "failed"],
  "repairing-protocol": ["awaiting-model", "failed"],
  finalizing: ["awaiting-model", "repairing-protocol", "failed"],
  failed: [],
};

export const MODEL_PROTOCOL_ERROR = "MODEL_PROTOCOL_ERROR";
export const DEFAULT_MAX_PROTOCOL_REPAIRS = 4;
const LOCAL_STOP_LIMIT = 20;
const PREVENTED_LOOP_ABOVE = 20;

/** A run ended by the protocol rules; the loop closes the turn and raises it. */
export class AgentProtocolError extends Error {
  readonly code?: string;
  /** The audit's failure reason. */
  readonly auditReason?: string;
  constructor(message: string, options: { code?: string; auditReason?: string } = {}) {
    super(message);
    this.name = "AgentProtocolError";
    this.code = options.code;
    this.auditReason = options.auditReason;
  }
}

/** Repair limit from the resolved configuration: 0..8, 4 when not given. */
export function clampProtocolRepairs(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_MAX_PROTOCOL_REPAIRS;
  return Math.max(0, Math.min(8, Math.floor(value)));
}

/** Text tool calls run unless the profile is native-strict without the text fallback. */
export function textToolCallsAllowed(protocolMode: ProtocolMode, allowTextToolFallback: boolean): boolean {
  return protocolMode !== "native-strict" || allowTextToolFallback;
}

/**
 * What the loop does for one repair, in this order: emit `commentary` as a
 * "tool-commentary" thought, record `assistantMessage` (absent when the
 * model's text is already recorded) and `userMessage`, emit `status`, add the
 * audit counts, and start the next pass (forcing a tool call when asked).
 */
export interface ProtocolRepair {
  kind: "repair";
  commentary?: string;
  assistantMessage?: string;
  userMessage: string;
  status: AgentEvent;
  auditRepairs: number;
  auditPreventedLoops: number;
  forceToolCall?: boolean;
}

/** The run fails: close the turn (the reason is not stored), audit phase "failed", raise `error`. */
export interface ProtocolFailure {
  kind: "fail";
  closeTurnReason: string;
  error: AgentProtocolError;
}

export type ProtocolOutcome = ProtocolRepair | ProtocolFailure;

export type AnswerSource = "native-tool" | "text-tool" | "text-final-answer" | "plain-text-answer";

function repairStatus(content: string, metadata: Record<string, unknown>): AgentEvent {
  return { type: "status", content, metadata: { type: "agent-protocol-repair", ...metadata } };
}

export class AgentResponseStateMachine {
  readonly repairLimit: number;
  readonly protocolMode: ProtocolMode;
  private current: AgentResponseState = "awaiting-model";
  private malformedRepairs = 0;
  private markupRepairs = 0;
  private outputLimitHits = 0;
  private localStopRepairs = 0;
  private lastLocalStopText: string | undefined;
  private intentOnlyRepairs = 0;
  private toolCallsAtLastIntentRepair = 0;

  constructor(options: { maxProtocolRepairs?: unknown; protocolMode?: ProtocolMode } = {}) {
    this.repairLimit = clampProtocolRepairs(options.maxProtocolRepairs);
    this.protocolMode = options.protocolMode ?? "auto";
  }

  get state(): AgentResponseState {
    return this.current;
  }

  /** Raises an `AgentProtocolError` for a move the table does not allow; the run then fails with it. */
  transition(to: AgentResponseState): void {
    if (to === this.current) return;
    if (!ALLOWED[this.current].includes(to))
      throw new AgentProtocolError(`Invalid agent response-state transition: ${this.current} -> ${to}`);
    this.current = to;
  }

  beginModelCall(): void {
    if (this.current !== "awaiting-model") this.transition("awaiting-model");
  }

  /** Counts of the repairs made so far in this run. */
  get counters() {
    return {
      malformed: this.malformedRepairs,
      markup: this.markupRepairs,
      outputLimit: this.outputLimitHits,
      localStop: this.localStopRepairs,
      intentOnly: this.intentOnlyRepairs,
    };
  }

  /** A malformed text call: repaired until the limit, then the run fails; nothing of it runs. */
  malformedCall(call: MalformedCall, modelText: string): ProtocolOutcome {
    this.transition("repairing-protocol");
    const attempts = ++this.malformedRepairs;
    if (attempts > this.repairLimit) return this.protocolFailure();
    return {
      kind: "repair",
      assistantMessage: `[Malformed ${call.tool} tool call omitted; no tool was executed.]`,
      userMessage: protocolRepairTexts.toolCallFormatError(this.protocolMode, call, modelText),
      status: repairStatus("Resolving action...", {
        reason: "malformed-tool-call-text",
        tool: call.tool,
        detail: call.reason,
        attempts,
      }),
      auditRepairs: 1,
      auditPreventedLoops: attempts > PREVENTED_LOOP_ABOVE ? 1 : 0,
    };
  }

  /**
   * A text call whose input could not be used (it raised before any tool
   * work). It counts toward the same limit as a malformed call, so a model
   * that keeps sending unusable input cannot loop for ever.
   */
  unusableToolInput(input: {
    tool: string;
    form: "text" | "react-header";
    error: string;
    cleanedText: string;
  }): ProtocolOutcome {
    this.transition("repairing-protocol");
    const attempts = ++this.malformedRepairs;
    if (attempts > this.repairLimit) return this.protocolFailure();
    return {
      kind: "repair",
      assistantMessage: input.cleanedText,
      userMessage: protocolRepairTexts.unusableToolInput(input.form, input.tool, input.error),
      status: repairStatus("Resolving action...", {
        reason: "malformed-tool-call-text",
        tool: input.tool,
        detail: "unusable-tool-input",
        attempts,
      }),
      auditRepairs: 1,
      auditPreventedLoops: attempts > PREVENTED_LOOP_ABOVE ? 1 : 0,
    };
  }

  /** Tool syntax found by the final-answer gate: never shown, never run. */
  finalAnswerMarkup(answer: string, tool: string | undefined): ProtocolOutcome {
    this.transition("repairing-protocol");
    const attempts = ++this.markupRepairs;
    if (attempts > this.repairLimit) {
      this.transition("failed");
      return {
        kind: "fail",
        closeTurnReason: "The final answer held tool-call syntax and the turn stopped without executing it.",
        error: new AgentProtocolError(protocolRepairTexts.markupFailure, {
          code: MODEL_PROTOCOL_ERROR,
          auditReason: "model-protocol-error",
        }),
      };
    }
    return {
      kind: "repair",
      assistantMessage: `[Unexecuted final-answer tool syntax]\n${protocolRepairTexts.excerpt(answer)}`,
      userMessage: protocolRepairTexts.finalAnswerProtocolError(tool),
      status: repairStatus("Correcting model tool-call format...", {
        reason: "tool-syntax-in-final-answer",
        tool: tool ?? "unknown",
        attempts,
      }),
      auditRepairs: 0,
      auditPreventedLoops: 0,
    };
  }

  /**
   * Called for every model response. A response cut at the output limit is
   * repaired once; a second in a row ends the run. Any other response resets
   * the count and answers undefined. No tool call of a cut response runs.
   */
  outputLimit(finishReason: string | null | undefined, content: string): ProtocolOutcome | undefined {
    const reason = (finishReason ?? "").toLowerCase();
    if (reason !== "length" && reason !== "max_tokens") {
      this.outputLimitHits = 0;
      return undefined;
    }
    this.transition("repairing-protocol");
    if (++this.outputLimitHits >= 2) {
      this.transition("failed");
      return {
        kind: "fail",
        closeTurnReason: "The model hit its output limit twice and the turn stopped.",
        error: new AgentProtocolError(outputLimitFailureText, { auditReason: "repeated-output-limit" }),
      };
    }
    return {
      kind: "repair",
      assistantMessage:
        content.trim() === "" ? "[The previous tool call was truncated before it could be executed.]" : content,
      userMessage: protocolRepairTexts.outputLimit,
      status: repairStatus("The model response was truncated; requesting one smaller continuation.", {
        reason: "truncated-model-response",
        finishReason: finishReason ?? "",
      }),
      auditRepairs: 0,
      auditPreventedLoops: 0,
    };
  }

  /**
   * A local model that stopped with neither a tool call nor a final answer
   * (`eligible`: local client, finish reason "stop", no native tools) is told
   * to go on, a bounded number of times and never twice for the same text.
   * The text is already recorded. Undefined when no repair is due.
   */
  localStop(answerText: string, eligible: boolean): ProtocolRepair | undefined {
    if (!eligible) return undefined;
    if (this.localStopRepairs >= Math.min(this.repairLimit, LOCAL_STOP_LIMIT)) return undefined;
    const comparable = answerText.replace(/\s+/g, " ").trim().toLowerCase();
    if (comparable === this.lastLocalStopText) return undefined;
    this.transition("repairing-protocol");
    this.lastLocalStopText = comparable;
    this.localStopRepairs++;
    this.malformedRepairs++;
    return {
      kind: "repair",
      userMessage: protocolRepairTexts.localStop,
      status: repairStatus("Local model stopped without a final answer; continuing the task…", {
        reason: "lm-studio-stop-without-final-answer",
      }),
      auditRepairs: 0,
      auditPreventedLoops: 0,
    };
  }

  /**
   * The final-answer gate's first check. `runToolCalls` is the run's count of
   * tool calls so far: the two-repair allowance starts again once a tool has
   * run. Undefined when the answer is not intent-only or the allowance is
   * spent (the answer is then shown as it is).
   */
  intentOnlyReply(answer: string, context: { source: AnswerSource; runToolCalls: number }): ProtocolRepair | undefined {
    const plainTextAnswer = context.source === "plain-text-answer";
    if (!isIntentOnlyReply(answer, { plainTextAnswer, runUsedTools: context.runToolCalls > 0 })) return undefined;
    if (context.runToolCalls > this.toolCallsAtLastIntentRepair) this.intentOnlyRepairs = 0;
    if (this.intentOnlyRepairs >= 2) return undefined;
    this.transition("repairing-protocol");
    this.toolCallsAtLastIntentRepair = context.runToolCalls;
    const attempts = ++this.intentOnlyRepairs;
    return {
      kind: "repair",
      commentary: answer,
      ...(plainTextAnswer ? {} : { assistantMessage: answer }),
      userMessage: protocolRepairTexts.intentOnly,
      status: repairStatus("Continuing the announced step…", {
        reason: "intent-only-reply",
        source: context.source,
        attempts,
      }),
      auditRepairs: 0,
      auditPreventedLoops: 0,
      forceToolCall: true,
    };
  }

  private protocolFailure(): ProtocolFailure {
    this.transition("failed");
    return {
      kind: "fail",
      closeTurnReason:
        "The model response protocol was invalid and the turn stopped before any malformed action was executed.",
      error: new AgentProtocolError(protocolRepairTexts.malformedFailure, {
        code: MODEL_PROTOCOL_ERROR,
        auditReason: "model-protocol-error",
      }),
    };
  }
}
