// What an approved or rejected proposal runs through: the session's next run
// (or the collaborator's), the window's terminals and file handlers, and the
// approval's activity entry in the chat.

import { redactCredentials } from "../../../frame/redact";
import type { ApprovalActivity, ApprovalRunner } from "../../agent/approvals";
import { bindTerminalCallbacks, commandStateText } from "../../agent/terminalTools";
import { newMessageId, type SessionMessage } from "../../sessions";
import { COLLABORATION_SESSION_ID } from "../collaborator";
import { nowIso, type RunsStage } from "./controllerContext";

export function createApprovalRunner(ctx: RunsStage): ApprovalRunner {
  const host = ctx.host;

  function approvalActivity(entry: ApprovalActivity): void {
    if (!ctx.sessionOf(entry.sessionId)) return;
    const id = `approval-${entry.approvalId}`;
    const existing = ctx.runtime(entry.sessionId).pendingActivity.find((candidate) => candidate.id === id);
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
    if (existing) ctx.updateActivity(entry.sessionId, message);
    else ctx.appendMessage(entry.sessionId, message);
  }

  return {
    execute: async (sessionId, message, status) => {
      if (sessionId === COLLABORATION_SESSION_ID) {
        await ctx.collaborator.runApprovalContinuation(message);
        return;
      }
      if (!ctx.sessionOf(sessionId)) return;
      await ctx.run(sessionId, { text: message, status, source: "agent-turn", attempt: 0 });
    },
    runCommand: (command, terminalId, runOptions) =>
      bindTerminalCallbacks(host.terminals(), () => host.showTerminals?.()).onRunCommand(
        command,
        terminalId,
        runOptions,
      ),
    commandStateText: (command, result, runMode) => commandStateText(command, runMode, result),
    applyFileChange: (path, content, sessionId, baseHash) =>
      host.applyFileChange(path, content, { sessionId, ...(baseHash ? { baseHash } : {}) }),
    applyDelete: (path, sessionId) => host.applyDelete(path, { sessionId }),
    sendTerminalInput: (input, terminalId, appendNewline) =>
      bindTerminalCallbacks(host.terminals(), () => host.showTerminals?.()).onSendTerminalInput(
        input,
        terminalId,
        appendNewline,
      ),
    setBusy: (sessionId, status) => {
      if (sessionId !== COLLABORATION_SESSION_ID && ctx.sessionOf(sessionId))
        ctx.setRun(sessionId, { isProcessing: true, statusMessage: status });
    },
    activity: approvalActivity,
    rememberTaskOwner: (taskId, sessionId) => ctx.taskOwners.set(taskId, sessionId),
    showFinalAnswer: (sessionId, text) => {
      if (!ctx.sessionOf(sessionId)) return;
      ctx.appendMessage(sessionId, {
        id: newMessageId(),
        role: "assistant",
        content: redactCredentials(text),
        timestamp: nowIso(),
      });
      ctx.setRun(sessionId, { isProcessing: false, statusMessage: "Error" });
    },
  };
}
