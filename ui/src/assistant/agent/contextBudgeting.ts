// Keeping the memory sent to the model within its budget: digest compaction
// when the plan says it is due, a model-written summary for providers that
// write one, the hard input cap, and the usage each call is counted with.

import { setRendererPhase } from "../../frame/health";
import { compactionPlan, type CompactionReason } from "../context/contextBudget";
import {
  compactNow as planManualCompaction,
  digest,
  digestWithWrittenSummary,
  estimateTokens,
  WRITTEN_SUMMARY_REQUEST,
  type DigestResult,
} from "../models/historyDigest";
import { randomBase36 } from "../storage/storeSupport";
import { isAbortError, type ChatMessage, type ModelResponse } from "../models/types";
import { textOf, type AgentCore } from "./agentCore";
import { removeToolTemplates } from "./protocol";
import { formatUsageCost } from "./tools";

export function writtenSummaries(core: AgentCore): boolean {
  return !["local", "mock"].includes(String(core.runConfig().provider));
}

export function planFor(core: AgentCore, reason: CompactionReason) {
  return compactionPlan({
    reason,
    memory: core.messages(),
    profile: core.profile(),
    threshold: core.threshold(),
    compactedThisRun: core.compactedThisRun(),
    lastCompactedTokenCount: core.lastCompactedTokenCount(),
    currentTask: core.runFacts().userRequest || undefined,
  });
}

export function applyCompaction(
  core: AgentCore,
  result: DigestResult,
  reason: CompactionReason | "manual",
  summarizedBy: "digest" | "model",
  emitStatus: boolean,
  originalTokens: number,
): void {
  core.replaceMemory(result.messages.map((message) => withoutReasoning(message)));
  const compactedTokens = estimateTokens(core.messages());
  core.noteCompaction(compactedTokens, reason !== "manual");
  if (!emitStatus) return;
  const threshold = core.threshold();
  const profile = core.profile();
  core.status("Context compacted", "context-compaction", {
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
    defaultHardInputCapTokens: profile.hardInputCapTokens,
    compactionThresholdPercent: threshold.percent,
    resumeMaxTokens: profile.resumeMaxTokens,
  });
}

/** Digest compaction when the plan says it is due. */
export function compactIfDue(core: AgentCore, reason: CompactionReason, emitStatus: boolean): boolean {
  const plan = planFor(core, reason);
  if (!plan) return false;
  const result = digest(core.messages(), plan.options);
  if (!result.compacted) return false;
  applyCompaction(core, result, reason, "digest", emitStatus && plan.hasConversation, plan.tokens);
  return true;
}

/** The budget check after a new message: digest now unless the provider writes its own summary. */
export function compactActiveIfDue(core: AgentCore): void {
  if (!writtenSummaries(core)) compactIfDue(core, "active", true);
}

export function enforceHardInputCap(core: AgentCore): void {
  if (estimateTokens(core.messages()) <= core.threshold().tokens) return;
  compactIfDue(core, "hard-cap", true);
}

export async function compactWithWrittenSummaryIfDue(core: AgentCore, serial: number): Promise<void> {
  const plan = planFor(core, "active");
  if (!plan) return;
  if (!digest(core.messages(), plan.options).compacted) return;
  let summary: string | null = null;
  try {
    setRendererPhase("agent:compaction-summary");
    const native = core.route.usesNativeTools();
    const reply = await core
      .modelClient()
      .sendMessageWithTools(
        "",
        native ? core.toolSchemas() : [],
        null,
        [...core.messages(), { role: "user", content: WRITTEN_SUMMARY_REQUEST }],
        {
          signal: core.abortSignal(),
          toolChoice: native ? "none" : undefined,
          agentTaskId: core.requestContext().agentTaskId,
        },
      );
    if (!(reply.toolCalls?.length ?? 0)) summary = removeToolTemplates(reply.content);
  } catch (failure) {
    if (isAbortError(failure)) return;
    console.warn("[PellaroAgent] Written summary failed; using the digest.");
  }
  if (!core.isLive(serial)) return;
  const chosen = digestWithWrittenSummary(core.messages(), plan.options, summary);
  if (chosen) applyCompaction(core, chosen.result, "active", chosen.summarizedBy, plan.hasConversation, plan.tokens);
}

export function compactNow(core: AgentCore): { compacted: boolean; originalTokens: number; compactedTokens: number } {
  const planned = planManualCompaction(core.messages());
  if (!planned.result)
    return { compacted: false, originalTokens: planned.originalTokens, compactedTokens: planned.compactedTokens };
  applyCompaction(core, planned.result, "manual", "digest", true, planned.originalTokens);
  return { compacted: true, originalTokens: planned.originalTokens, compactedTokens: planned.compactedTokens };
}

/** A resumed session is fitted to the budget without a status; it does not count as this run's compaction. */
export function compactForResume(core: AgentCore): void {
  const plan = planFor(core, "resume");
  if (!plan) return;
  const result = digest(core.messages(), plan.options);
  if (result.compacted) applyCompaction(core, result, "resume", "digest", false, plan.tokens);
  core.forgetRunCompaction();
}

/** Compaction may drop the checklist; the model keeps seeing it. */
export function restoreChecklistAfterCompaction(core: AgentCore): void {
  const checklist = core.tasks.checklist;
  if (!checklist || !core.compactedThisRun()) return;
  const version = `[TASK CHECKLIST v${core.tasks.version}]`;
  if (core.messages().some((message) => textOf(message).includes(version))) return;
  core.append("user", `[CONTINUE] The current task checklist, kept across compaction:\n${checklist}`);
}

export function recordUsage(core: AgentCore, response: ModelResponse, promptEstimate: number): void {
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
  core.addUsage(usage.promptTokens, usage.completionTokens);
  const line = formatUsageCost(usage, core.runConfig().model);
  if (line) core.status(line, "usage", { usage });
}

export function stripStoredReasoning(core: AgentCore): void {
  core.replaceMemory(core.messages().map((message) => withoutReasoning(message)));
}

/** With native tools, earlier text-form steps get the call and result records they lack. */
export function pairTextToolSteps(core: AgentCore): void {
  const memory = [...core.messages()];
  let paired = false;
  for (let index = 0; index + 1 < memory.length; index += 1) {
    const call = memory[index]!;
    const result = memory[index + 1]!;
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
    const id = `call-${core.now()}-${randomBase36(6)}`;
    memory[index] = { ...call, toolCall: { id, name: match[1]!, args } };
    memory[index + 1] = { ...result, toolResult: { id } };
    paired = true;
  }
  if (paired) core.replaceMemory(memory);
}

export function withoutReasoning(message: ChatMessage): ChatMessage {
  if (
    !message.toolCall ||
    (message.toolCall.reasoning === undefined && message.toolCall.reasoningDetails === undefined)
  )
    return message;
  const { reasoning: _reasoning, reasoningDetails: _details, ...call } = message.toolCall;
  return { ...message, toolCall: call };
}
