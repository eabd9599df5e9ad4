// The turn loop: model call after model call until an answer passes the gate,
// the task reaches its cap, a proposal waits for approval or the run goes
// stale. Native tool calls run in order; a message without one is read as text.

import { errorText } from "../../base/errorText";
import { setRendererPhase } from "../../frame/health";
import { asRecord } from "../../base/records";
import { compactHistoricalImages, estimateTokens } from "../models/historyDigest";
import { randomBase36 } from "../storage/storeSupport";
import { isAbortError, type ModelResponse, type ModelToolCall } from "../models/types";
import { AgentRunError, type AgentCore } from "./agentCore";
import {
  compactWithWrittenSummaryIfDue,
  enforceHardInputCap,
  pairTextToolSteps,
  recordUsage,
  restoreChecklistAfterCompaction,
  writtenSummaries,
} from "./contextBudgeting";
import { finalAnswerGate, finishAtCap } from "./finalAnswerGate";
import { AgentResponseStateMachine, finalAnswerContent, nativeCallPreamble, readTextMessage } from "./protocol";
import { FINAL_ANSWER_TOOL_NAMES } from "../tools/toolNames";
import { deliverSteering } from "./steering";
import { deliverFinishedBackgroundTasks } from "./terminalTools";
import { backgroundHost, dispatch } from "./toolHosts";
import { isToolFailure, renderToolCall, toolFailureObservation, type CallInfo } from "./tools";
import {
  autoToolChoiceHelp,
  CHECKLIST_REQUIRED,
  formatElapsed,
  MAX_TASK_MODEL_CALLS,
  MAX_TASK_TOOL_CALLS,
  ReasoningChunker,
  retryReasonText,
  saysToolChoiceRejected,
  saysToolsUnsupported,
  STEP_BUDGET_CALLS,
  stepBudgetMessage,
} from "./turnRules";
import { isRunEndedError } from "./webTools";
import { endpointOf } from "./toolRoute";
import type { ToolArguments } from "../tools/arguments";
import { perfMonitor } from "../../frame/perfMonitor";

const FINAL_ANSWER_NAMES: ReadonlySet<string> = new Set(FINAL_ANSWER_TOOL_NAMES);

export async function runLoop(core: AgentCore, serial: number): Promise<void> {
  const config = core.runConfig();
  const route = core.route;
  const machine = new AgentResponseStateMachine({
    maxProtocolRepairs: config.maxProtocolRepairs,
    protocolMode: config.protocolMode ?? "auto",
  });
  const limits = {
    toolCalls: core.options.limits?.toolCalls ?? MAX_TASK_TOOL_CALLS,
    modelCalls: core.options.limits?.modelCalls ?? MAX_TASK_MODEL_CALLS,
  };
  for (;;) {
    // A task has a hard cap on tool and model calls; the step budget asked it to wrap up first.
    const calls = core.taskCalls();
    if (calls.toolCalls >= limits.toolCalls || calls.modelCalls >= limits.modelCalls) {
      finishAtCap(core);
      return;
    }

    // 1. Checklist requirement.
    if (
      !core.tasks.checklist &&
      core.checklistsOffered() &&
      !core.tasks.planCoversWork() &&
      (core.runFacts().changedFiles.size >= 2 || calls.workActions >= 4) &&
      core.nudgeOnce("checklist")
    ) {
      core.append("user", CHECKLIST_REQUIRED);
      core.status("Asking the agent to list its steps...", "agent-checklist-required");
    }

    // 2. Step budget.
    if (calls.toolCalls >= STEP_BUDGET_CALLS && core.nudgeOnce("step-budget")) {
      core.append("user", stepBudgetMessage(calls.toolCalls));
    }

    // 3. Awaiting the model.
    machine.transition("awaiting-model");
    if (!core.isLive(serial)) return;

    // 4. Steering, then finished background tasks.
    deliverSteering(core, false);
    core.appendLoopMessages(deliverFinishedBackgroundTasks(backgroundHost(core)).messages);

    // 5. Tool route of this request.
    route.startRequest();
    if (route.usesNativeTools()) pairTextToolSteps(core);

    // 6. Budget before the call.
    if (writtenSummaries(core)) await compactWithWrittenSummaryIfDue(core, serial);
    if (!core.isLive(serial)) return;
    enforceHardInputCap(core);
    restoreChecklistAfterCompaction(core);

    // 7. Forced tool choice after an intent-only reply.
    const endpoint = endpointOf(core.runConfig());
    const forceTool = route.takeForcedChoice(endpoint);

    // 8. The model call.
    let response: ModelResponse;
    const reasoning = new ReasoningChunker((piece, first) =>
      core.emit("thought", piece, {
        type: "provider-reasoning",
        reasoningActivityId: `provider-reasoning:${core.auditId()}`,
        reasoningChunkFormat: "exact",
        reasoningSegmentStart: first,
        reasoningStartedAt: core.now(),
      }),
    );
    core.countModelCall();
    const promptTokens = estimateTokens(core.messages());
    try {
      setRendererPhase("agent:awaiting-model");
      response = await requestModel(core, serial, forceTool, reasoning);
      if (core.isLive(serial)) reasoning.flush();
    } catch (failure) {
      // 9. Failed call.
      if (isAbortError(failure) || !core.isLive(serial)) return;
      const error = errorText(failure);
      if (forceTool && saysToolChoiceRejected(error)) {
        route.refuseForcedChoice(endpoint);
        continue;
      }
      if (saysToolsUnsupported(error) && route.fallBackToText(endpoint)) {
        core.status(
          "This model endpoint does not accept native tool calls. Continuing with text tool calls.",
          "tool-fallback",
          {
            preferred: "native",
            fallback: "text-protocol",
            model: core.runConfig().model,
          },
        );
        continue;
      }
      core.closeInterruptedTurn(
        "The previous model request failed before the task completed. Do not resume it unless the user asks.",
      );
      machine.transition("failed");
      core.emitAudit("failed", { reason: error });
      if (route.usesNativeTools() && /enable-auto-tool-choice|tool-call-parser|auto(?:matic)? tool choice/i.test(error))
        throw new AgentRunError(autoToolChoiceHelp(), "NATIVE_TOOL_CHOICE_UNSUPPORTED");
      throw failure;
    }

    // 10. Validate and count usage.
    if (!core.isLive(serial)) return;
    core.replaceMemory(compactHistoricalImages(core.messages()));
    machine.transition("validating");
    setRendererPhase("agent:validating-response");
    const validation = perfMonitor.mark("agent.response.validation");
    recordUsage(core, response, promptTokens);

    // 11. Output limit.
    const limited = machine.outputLimit(response.finishReason, response.content);
    validation.end({ toolCalls: response.toolCalls?.length ?? 0 });
    if (limited) {
      core.applyProtocolOutcome(limited);
      continue;
    }

    // 12. Native tool calls.
    const toolCalls = response.toolCalls ?? [];
    if (toolCalls.length > 0) {
      const finals = toolCalls.filter((call) => FINAL_ANSWER_NAMES.has(call.name.toLowerCase()));
      if (finals.length === toolCalls.length) {
        finalizing(machine);
        const args: ToolArguments<"final_answer"> = asArgs(finals[0]!.args);
        const content = finalAnswerContent(args) ?? response.content;
        const outcome = await finalAnswerGate(core, machine, {
          content,
          source: "native-tool",
          saveMemory: typeof args.saveMemory === "boolean" ? args.saveMemory : undefined,
        });
        if (outcome === "done") return;
        continue;
      }
      setRendererPhase("agent:dispatching-response");
      const outcome = await runNativeCalls(core, serial, machine, response, toolCalls, reasoning.streamedAny);
      if (outcome === "stop") return;
      if (outcome === "ran") continue;
    }

    // 13. The message read as text.
    const outcome = await readAsText(core, serial, machine, response, reasoning.streamedAny);
    if (outcome === "stop") return;
  }
}

/** The run is about to give its answer; the page's health reports carry the phase. */
function finalizing(machine: AgentResponseStateMachine) {
  machine.transition("finalizing");
  setRendererPhase("agent:finalizing");
}

/** One model call of the loop, its stream and retry news shown while the run is live. */
function requestModel(
  core: AgentCore,
  serial: number,
  forceTool: boolean,
  reasoning: ReasoningChunker,
): Promise<ModelResponse> {
  const native = core.route.usesNativeTools();
  return core.modelClient().sendMessageWithTools("", native ? core.toolSchemas() : [], null, core.messages(), {
    signal: core.abortSignal(),
    ...core.requestContext(),
    toolChoice: forceTool ? "required" : native ? "auto" : undefined,
    onStreamStart: () => core.isLive(serial) && core.status("Connected — waiting for the model…", "stream-connected"),
    onStreamActivity: () => core.isLive(serial) && core.status("Model is responding…", "stream-active"),
    onStreamStatus: (stream) => {
      if (!core.isLive(serial) || !/queue/i.test(stream.phase)) return;
      const elapsedMs = stream.elapsedMs ?? 0;
      const busy = elapsedMs >= 45000 ? " — the provider is busy, still waiting" : "";
      core.status(`Queued at the model provider · ${formatElapsed(elapsedMs)}${busy}`, "stream-provider-queue", {
        elapsedMs,
      });
    },
    onRetry: (attempt, maxRetries, reason) => {
      if (!core.isLive(serial)) return;
      const why = retryReasonText(reason.reason);
      core.status(`${why} — retrying (${attempt}/${maxRetries})…`, "network-retry", {
        attempt,
        maxRetries,
        reason: why,
        status: reason.status,
      });
    },
    onReasoningDelta: (delta) => core.isLive(serial) && reasoning.push(delta),
  });
}

/** Runs the native calls of one response in order; "ran" when at least one call was answered. */
async function runNativeCalls(
  core: AgentCore,
  serial: number,
  machine: AgentResponseStateMachine,
  response: ModelResponse,
  calls: ModelToolCall[],
  reasoningStreamed: boolean,
): Promise<"stop" | "ran" | "none"> {
  if (response.content.trim()) core.emit("thought", response.content, { type: "tool-commentary" });
  if (response.reasoning && !reasoningStreamed)
    core.emit("thought", response.reasoning, { type: "provider-reasoning" });
  const runnable = calls.filter((call) => !FINAL_ANSWER_NAMES.has(call.name.toLowerCase()));
  const batch = runnable.length > 1 ? `batch-${core.now()}-${randomBase36(6)}` : undefined;
  let ran = false;
  // Only plain prose is kept beside the call, cut short: markup or a text-protocol attempt is not.
  const preamble = nativeCallPreamble(response.content, core.knownToolNames()) ?? "";
  for (const [index, call] of runnable.entries()) {
    machine.transition("executing-tool");
    const answered = await callTool(core, call.name, call.args, index === 0 ? preamble : "", "native", {
      callId: call.id,
      signature: call.signature,
      batch,
      reasoning: index === 0 ? response.reasoning : undefined,
      reasoningDetails: index === 0 ? response.reasoningDetails : undefined,
    });
    if (!core.isLive(serial)) return "stop";
    if (!answered) break;
    ran = true;
    if (core.stopForApproval()) return "stop";
  }
  return ran ? "ran" : "none";
}

/** One tool call through the dispatch; a failing handler becomes an observation and counts as answered. */
async function callTool(
  core: AgentCore,
  name: string,
  args: unknown,
  preamble: string,
  mode: "native" | "text",
  info: CallInfo = {},
): Promise<boolean> {
  try {
    return await dispatch(core, name, args, preamble, mode, info);
  } catch (failure) {
    if (!isToolFailure(failure)) throw failure;
    const error = errorText(failure);
    recordToolFailure(core, name, args, preamble, mode, info, error);
    return true;
  }
}

function recordToolFailure(
  core: AgentCore,
  name: string,
  args: unknown,
  preamble: string,
  mode: "native" | "text",
  info: CallInfo,
  error: string,
): void {
  const rendered = renderToolCall(name, args);
  const native = mode === "native" || core.route.requestUsesNativeTools();
  const id = info.callId ?? `call-${core.now()}-${randomBase36(6)}`;
  core.append(
    "assistant",
    native ? rendered : preamble || rendered,
    native ? { toolCall: { id, name, args, ...(preamble ? { preamble } : {}) } } : {},
  );
  core.append(
    "user",
    `Tool execution failed: ${error}\nFix what the error points at and retry the same tool. Switch approach only if the error says this tool cannot do it.`,
    native ? { toolResult: { id } } : {},
  );
}

/** A message without a runnable native call, read as text: one tool call, a final answer, or a repair. */
async function readAsText(
  core: AgentCore,
  serial: number,
  machine: AgentResponseStateMachine,
  response: ModelResponse,
  reasoningStreamed: boolean,
): Promise<"stop" | "continue"> {
  setRendererPhase("agent:parsing-text-protocol");
  if (response.reasoning && !reasoningStreamed)
    core.emit("thought", response.reasoning, { type: "provider-reasoning" });
  const config = core.runConfig();
  const reading = readTextMessage(response.content, {
    tools: core.knownToolNames(),
    protocolMode: config.protocolMode ?? "auto",
    allowTextToolFallback: config.allowTextToolFallback === true,
  });
  for (const attempt of reading.attempts) {
    if (attempt.kind === "final") {
      finalizing(machine);
      const saveMemory = typeof attempt.saveMemory === "boolean" ? attempt.saveMemory : undefined;
      return gateOutcome(
        await finalAnswerGate(core, machine, { content: attempt.answer, source: attempt.source, saveMemory }),
      );
    }
    if (attempt.kind === "malformed") {
      core.applyProtocolOutcome(machine.malformedCall(attempt.call, reading.text));
      return "continue";
    }
    if (attempt.kind === "unusable-input") {
      core.applyProtocolOutcome(machine.unusableToolInput({ ...attempt, cleanedText: reading.cleanedText }));
      return "continue";
    }
    machine.transition("executing-tool");
    if (attempt.commentary) core.emit("thought", attempt.commentary, { type: "tool-commentary" });
    if (core.route.firstTextFallback()) {
      core.status(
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
      answered = await dispatch(core, attempt.name, attempt.args, attempt.preamble, "text", {});
    } catch (failure) {
      if (!core.isLive(serial) || isRunEndedError(failure)) return "stop";
      const error = errorText(failure);
      if (isToolFailure(failure) && !failure.unusableInput) {
        core.append("assistant", reading.cleanedText || renderToolCall(attempt.name, attempt.args));
        core.append("user", toolFailureObservation(failure));
      } else {
        const form = attempt.form === "react-header" ? "react-header" : "text";
        core.applyProtocolOutcome(
          machine.unusableToolInput({ tool: attempt.name, form, error, cleanedText: reading.cleanedText }),
        );
      }
      return "continue";
    }
    if (!core.isLive(serial)) return "stop";
    if (answered) return core.stopForApproval() ? "stop" : "continue";
  }

  const fallback = reading.fallback;
  if (fallback.kind === "malformed") {
    core.applyProtocolOutcome(machine.malformedCall(fallback.call, reading.text));
    return "continue";
  }
  if (fallback.kind === "final-answer") {
    finalizing(machine);
    return gateOutcome(await finalAnswerGate(core, machine, { content: fallback.answer, source: fallback.source }));
  }
  core.append("assistant", fallback.record);
  if (!fallback.structured) {
    const eligible =
      core.modelClient().stopsNeedFinalAnswer === true &&
      (response.finishReason ?? "").toLowerCase() === "stop" &&
      !core.route.usesNativeTools();
    const localStop = machine.localStop(fallback.answer, eligible);
    if (localStop) {
      core.applyProtocolOutcome(localStop);
      return "continue";
    }
  }
  finalizing(machine);
  const saveMemory = typeof fallback.saveMemory === "boolean" ? fallback.saveMemory : undefined;
  return gateOutcome(
    await finalAnswerGate(core, machine, {
      content: fallback.answer,
      source: "plain-text-answer",
      saveMemory,
      recorded: true,
    }),
  );
}

function gateOutcome(outcome: "done" | "continue"): "stop" | "continue" {
  return outcome === "done" ? "stop" : "continue";
}

function asArgs(value: unknown): Record<string, unknown> {
  if (typeof value === "string") {
    try {
      const parsed = JSON.parse(value) as unknown;
      return asRecord(parsed);
    } catch {
      return {};
    }
  }
  return asRecord(value);
}
