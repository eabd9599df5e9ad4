// The run summary the chat view shows: counts of model and tool calls, tokens,
// compactions and repairs, sent as an "agent-audit" status at each phase.

import type { ContextUsage } from "../context/contextBudget";

export interface AuditedToolCall {
  tool: string;
  argsKey: string;
  mode: "native" | "text";
  at: number;
  repeated: boolean;
}

export interface RunAudit {
  id: string;
  startedAt: number;
  model: string;
  toolCalls: AuditedToolCall[];
  modelCalls: number;
  promptTokens: number;
  completionTokens: number;
  compactions: number;
  preventedLoops: number;
  protocolRepairs: number;
  explorationRepairs: number;
}

export type AuditPhase = "started" | "completed" | "failed" | "cancelled" | "awaiting-approval";

// A long run keeps only the newest calls; the count stays exact.
const KEPT_CALLS = 400;

export function newRunAudit(model: string, now: number): RunAudit {
  return {
    id: `run-${now}`,
    startedAt: now,
    model,
    toolCalls: [],
    modelCalls: 0,
    promptTokens: 0,
    completionTokens: 0,
    compactions: 0,
    preventedLoops: 0,
    protocolRepairs: 0,
    explorationRepairs: 0,
  };
}

export function recordAuditedCall(audit: RunAudit, call: AuditedToolCall, counted: { total: number }): void {
  audit.toolCalls.push(call);
  counted.total += 1;
  if (audit.toolCalls.length > KEPT_CALLS) audit.toolCalls.splice(0, audit.toolCalls.length - KEPT_CALLS);
}

export function auditPayload(
  audit: RunAudit,
  toolCallCount: number,
  contextUsage: ContextUsage,
  now: number,
  phase: AuditPhase,
  extra: { reason?: string; approval?: unknown } = {},
): Record<string, unknown> {
  return {
    id: audit.id,
    model: audit.model,
    durationMs: Math.max(0, now - audit.startedAt),
    modelCalls: audit.modelCalls,
    toolCalls: toolCallCount,
    promptTokens: audit.promptTokens,
    completionTokens: audit.completionTokens,
    totalTokens: audit.promptTokens + audit.completionTokens,
    contextUsage,
    compactions: audit.compactions,
    preventedLoops: audit.preventedLoops,
    protocolRepairs: audit.protocolRepairs,
    explorationRepairs: audit.explorationRepairs,
    phase,
    ...(extra.reason !== undefined ? { reason: extra.reason } : {}),
    ...(extra.approval !== undefined ? { approval: extra.approval } : {}),
  };
}
