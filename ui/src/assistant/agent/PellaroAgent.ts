// The coding agent of one chat session: the turn loop of model calls and tool
// calls, the checks a final answer passes before it is shown, steering
// messages typed during a run, and the memory exchanged with the session
// store. A run is identified by its serial: `execute` and `abort` make older
// loops stale, and every await is followed by a currency check so a stale loop
// ends without recording or emitting anything.
//
// The class is the agent's face; its state lives in `AgentCore` and each
// section of a turn in its own module beside this one.

import type { ResolvedAIConfig } from "../models/catalog";
import { liveLocalProfile } from "../context/contextBudget";
import { compactHistoricalImages } from "../models/historyDigest";
import type { ChatMessage, ToolSchema } from "../models/types";
import { AgentCore, textOf, type PellaroAgentOptions } from "./agentCore";
import { isCredentialAccessAllowed } from "../settings/credentialAccess";
import type { AwaitedApproval } from "./approvals";
import { compactActiveIfDue, compactNow, enforceHardInputCap, stripStoredReasoning } from "./contextBudgeting";
import { buildInitialContext, commandInitialContextIo, INITIAL_CONTEXT_MARKER } from "./initialContext";
import { clearMemory, getPersistableMemory, loadMemory, setMemory } from "./memoryExchange";
import { AgentProtocolError } from "./protocol";
import { steer, takeSteerMessages } from "./steering";
import { ownWakeNotice, proofRequirementFromWakeNotice } from "./terminalTools";
import { bindTerminalTools, createToolRegistry } from "./toolHosts";
import { isImageToolResult, type AgentCallbacks } from "./toolTypes";
import { runLoop } from "./turnLoop";
import {
  continuationFacts,
  continuationMessage,
  hasUntickedLine,
  isContinuation,
  openChecklistBlock,
  openPlanBlock,
  planMarkerIn,
} from "./turnRules";
import { buildUserContent, type AgentBundle } from "./userContent";
import { fitBundleImages } from "./imageForModel";

export {
  AgentRunError,
  type AgentModelClient,
  type AnswerSource,
  type ImplementationRunRecord,
  type PellaroAgentOptions,
  type RunMemoryResult,
  type SemanticIndex,
} from "./agentCore";

export class PellaroAgent {
  private readonly core: AgentCore;

  constructor(callbacks: AgentCallbacks, options: PellaroAgentOptions = {}) {
    this.core = new AgentCore(callbacks, options);
    this.core.installTools(createToolRegistry(this.core));
  }

  /** The proposal the current run stopped for, if any. */
  get awaitingApproval(): AwaitedApproval | null {
    return this.core.awaitedApproval();
  }

  set awaitingApproval(approval: AwaitedApproval | null) {
    this.core.setAwaitedApproval(approval);
  }

  // ------------------------------------------------------------ public operations

  getMemory(): ChatMessage[] {
    return this.core.messages();
  }

  getToolSchemas(): ToolSchema[] {
    return this.core.toolSchemas();
  }

  setProjectPath(path: string | null): void {
    if (this.core.setProjectPath(path)) this.clearMemory();
  }

  setExternalAttachmentResolver(resolver: ((id: string) => Promise<unknown>) | null): void {
    this.core.setAttachmentResolver(resolver);
  }

  setWritePathGuard(guard: ((tool: string, path: string) => string | null | undefined) | null): void {
    this.core.setWritePathGuard(guard);
  }

  setBackgroundTaskOwner(sessionId: string | null): void {
    this.core.setBackgroundTaskOwner(sessionId);
  }

  setCompactionPercentOverride(percent: number | undefined): void {
    this.core.setCompactionPercentOverride(percent);
  }

  refreshPermissions(): void {
    this.core.applyConfig(this.core.resolveConfig());
  }

  reloadConfig(): void {
    this.refreshPermissions();
  }

  abort(options: { notify?: boolean } = {}): void {
    const core = this.core;
    if (options.notify) {
      core.closeInterruptedTurn("Task cancelled by user.");
      core.emitAudit("cancelled");
    }
    core.abort();
  }

  /** Closes an open turn so the next request does not resume it; answers whether it did. */
  closeInterruptedTurn(reason?: string): boolean {
    return this.core.closeInterruptedTurn(reason);
  }

  steer(text: string, bundle?: AgentBundle): void {
    steer(this.core, text, bundle);
  }

  takeSteerMessages(): { text: string; bundle?: AgentBundle }[] {
    return takeSteerMessages(this.core);
  }

  getPersistableMemory(): ChatMessage[] {
    return getPersistableMemory(this.core);
  }

  clearMemory(): void {
    clearMemory(this.core);
  }

  setMemory(messages: ChatMessage[]): void {
    setMemory(this.core, messages);
  }

  loadMemory(messages: ChatMessage[], options: { source?: string } = {}): void {
    loadMemory(this.core, messages, options);
  }

  compactNow(): { compacted: boolean; originalTokens: number; compactedTokens: number } {
    return compactNow(this.core);
  }

  /** Runs one handler directly, without gates or events. */
  async runToolForSimulator(name: string, args: Record<string, unknown>): Promise<string> {
    const denial = this.core.permissionDenial(name);
    if (denial) throw new Error(denial);
    const handler = this.core.tools().get(name);
    if (!handler) throw new Error(`Unknown tool: ${name}`);
    const result = await handler(args);
    if (typeof result === "string") return result;
    if (isImageToolResult(result)) return result.summary;
    return JSON.stringify(result, null, 2);
  }

  // ------------------------------------------------------------ execute

  async execute(text: string, bundle?: AgentBundle, config?: ResolvedAIConfig): Promise<void> {
    const core = this.core;
    const tasks = core.tasks;
    // 1. Serial.
    const serial = core.startRun();

    // 2. Images of this message.
    const runConfig = config ?? core.resolveConfig();
    const images = (bundle?.parts ?? []).filter((part) => part.type === "image");
    if (images.length > 0) {
      core.forgetRunImages();
      for (const image of images) core.rememberImage(image as never);
    }

    // 3. Configuration, profile, client, abort controller.
    core.configureRun(runConfig);
    if (runConfig.provider === "local" && core.options.probeLocalWindow !== false) {
      const live = await liveLocalProfile(runConfig);
      if (!core.isCurrent(serial)) return;
      if (live) core.useLiveProfile(live);
    }

    bindTerminalTools(core, serial);

    // 4. Tool route.
    core.route.choose(runConfig);

    // 5. A new task or a continuation.
    const continuation = isContinuation(text);
    if (!continuation) {
      core.startTask();
      if (!hasUntickedLine(tasks.checklist)) tasks.setChecklist(null);
    }

    // 6-7. Audit and run bookkeeping.
    core.startAudit(runConfig.model);
    if (!continuation) {
      if (images.length === 0) core.forgetRunImages();
      core.startTaskRun({
        userRequest: (bundle?.metadata?.displayMessage ?? text).trim(),
        sessionId: bundle?.metadata?.sessionId ?? "",
        usageContext: bundle?.metadata?.usageContext,
      });
    } else {
      core.noteContinuation(continuationFacts(text));
    }

    // 8. Started.
    core.emitAudit("started");

    // 9. Initial project context, once per memory.
    const hasContext = core
      .messages()
      .some((message) => message.role === "user" && textOf(message).includes(INITIAL_CONTEXT_MARKER));
    const projectPath = core.projectPath();
    if (!hasContext && projectPath) {
      core.status("Analyzing project structure...");
      const context = await buildInitialContext(
        projectPath,
        isCredentialAccessAllowed(),
        core.options.initialContextIo ?? commandInitialContextIo,
      );
      if (!core.isCurrent(serial)) return;
      core.insertInitialContext(context);
    }

    // 10. Background markers.
    this.noteBackgroundMarkers(text);

    // 11. Plans.
    const marker = planMarkerIn(text);
    if (marker) tasks.trackPlan(marker);
    else if (!continuation && tasks.activePlan && core.projectPath()) {
      const stored = await tasks.rereadPlan(core.projectPath() ?? "", tasks.activePlan.id);
      if (!core.isCurrent(serial)) return;
      tasks.setActivePlan(stored);
    }

    // 12. Compose the message.
    let message = text;
    if (continuation) {
      const recent = core.messages().slice(-40).map(textOf);
      message = continuationMessage(text, core.runFacts().userRequest, recent);
    } else {
      const blocks: string[] = [];
      if (!marker && tasks.activePlan && ["approved", "in_progress"].includes(tasks.activePlan.status))
        blocks.push(openPlanBlock(tasks.activePlan));
      if (tasks.checklist && core.checklistsOffered()) blocks.push(openChecklistBlock(tasks.checklist));
      if (blocks.length > 0) message = `${text}\n\n${blocks.join("\n\n")}`;
    }

    // 13. Append the user message and fit the budget.
    const fitted = continuation ? bundle : await fitBundleImages(bundle, runConfig);
    if (!core.isCurrent(serial)) return;
    core.replaceMemory(compactHistoricalImages(core.messages()));
    if (!continuation) stripStoredReasoning(core);
    core.append("user", continuation ? message : buildUserContent(message, fitted, runConfig));
    compactActiveIfDue(core);
    enforceHardInputCap(core);
    core.markRunning();

    try {
      await runLoop(core, serial);
    } catch (failure) {
      // An invalid state move fails the run like the protocol's own failures.
      if (failure instanceof AgentProtocolError && !core.wasReported(failure) && core.isCurrent(serial)) {
        core.closeInterruptedTurn(failure.message);
        core.emitAudit("failed", { reason: failure.auditReason ?? failure.message });
      }
      throw failure;
    }
  }

  /**
   * Step 10 of a run: this program's own wake notice asks for terminal proof (text quoting its
   * markers does not), a hand-off notice records the pending hand-off.
   */
  private noteBackgroundMarkers(text: string): void {
    const core = this.core;
    core.setBackgroundHandoff(null);
    const notice = ownWakeNotice(text);
    if (notice !== null) {
      const tasks = core.callbacks.onGetTerminalState?.()?.backgroundTasks ?? [];
      const requirement = proofRequirementFromWakeNotice(notice, tasks);
      const label = /^Task: (.*)$/m.exec(notice)?.[1]?.trim() ?? "Background task";
      core.setTerminalProof(requirement ?? { terminalId: "", taskLabel: label });
      return;
    }
    if (text.includes("[BACKGROUND COMMAND HANDED OFF]")) {
      const command = /^Command: (.*)$/m.exec(text)?.[1]?.trim();
      if (command) {
        const taskId = /^Background Task ID: (.*)$/m.exec(text)?.[1]?.trim();
        core.setBackgroundHandoff({ command, description: command, ...(taskId ? { taskId } : {}) });
      }
    }
  }
}
