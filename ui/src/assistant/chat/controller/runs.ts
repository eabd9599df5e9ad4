// A session's runs: sending a message (attachments, continuation, title),
// the run machinery (serial, state, failure, the queue afterwards), stopping,
// and retrying or continuing an interrupted turn.

import { failureText } from "../../models/failureText";
import { approvalQueue, countCompletedTask, getOperatingMode } from "../../agent/approvals";
import { needsBackgroundWakeup } from "../../agent/terminalTools";
import { isSampleModel } from "../../models/sampleModel";
import type { ResolvedAIConfig } from "../../models/catalog";
import {
  CANCELLED_TURN_TEXT,
  cancelledTurnMetadata,
  failureMessage,
  newMessageId,
  requestErrorMetadata,
  resolveAttachmentReferences,
  titledByModel,
  turnFailureOf,
  wantsModelTitle,
  type ChatSession,
} from "../../sessions";
import {
  continuationAgentText,
  planContinue,
  planRetry,
  retryAgentText,
  retryNoteEntry,
  type RetryPlan,
} from "../recovery";
import type { ChatBundle, ChatBundlePart } from "../types";
import { nowIso, type RunSpec, type RunsNeeds, type RunsSection } from "./controllerContext";
import {
  agentBundleOf,
  attachmentsNotSaved,
  holdsFiles,
  isCancelledTurn,
  NO_PROJECT_FOR_ATTACHMENTS,
  storeBundleFiles,
  userMessageMetadata,
} from "./sessionMessages";

export interface TitleOptions {
  titlesEnabled: () => boolean;
  generateTitle: (config: ResolvedAIConfig, text: string) => Promise<string>;
}

export function runsSection(ctx: RunsNeeds, titles: TitleOptions): RunsSection {
  const { store, state, projectPath } = ctx;

  /** One run of a session's agent with the run machinery: serial, state, failure, the queue afterwards. */
  async function run(id: string, spec: RunSpec): Promise<boolean> {
    const rt = ctx.runtime(id);
    const agent = ctx.agentFor(id);
    const config = spec.config ?? ctx.configFor(ctx.modelOf(id));
    rt.serial += 1;
    const serial = rt.serial;
    rt.liveSerial = serial;
    rt.lastAudit = undefined;
    rt.paused = false;
    rt.steeringIds = [];
    ctx.setRun(id, { isProcessing: true, statusMessage: spec.status });
    let ok = true;
    try {
      await agent.execute(spec.text, spec.bundle, config);
    } catch (error) {
      ok = false;
      ctx.flushHeld();
      if (rt.serial === serial && ctx.runtimes.get(id) === rt) {
        const failure = turnFailureOf(error);
        ctx.notifier.failed(id, serial, failure);
        ctx.setRun(id, { isProcessing: rt.run.isProcessing, statusMessage: "Error" });
        const text = failureMessage(failure);
        if (text !== null)
          ctx.appendMessage(id, {
            id: spec.failureId?.() ?? newMessageId(),
            role: "assistant",
            content: text,
            timestamp: nowIso(),
            metadata: requestErrorMetadata(failure, spec.source, spec.attempt),
          });
      }
    }
    ctx.flushHeld();
    const current = rt.serial === serial && ctx.runtimes.get(id) === rt && !state.disposed;
    spec.ended?.(ok && current, config);
    if (!current) return ok;
    rt.liveSerial = null;
    ctx.takeBackSteering(id);
    if (!ok) rt.paused = true;
    else void countCompletedTask(getOperatingMode(config), ctx.hasPendingApproval(id), isSampleModel(config));
    ctx.setRun(id, { isProcessing: false, statusMessage: ok ? "Done" : "Error" });
    ctx.checkWakeups();
    ctx.autoSend(id);
    return ok;
  }

  // ------------------------------------------------------------ sending

  async function executeVibe(text: string, bundle?: ChatBundle, onAccepted?: () => void): Promise<void> {
    const id = ctx.currentId();
    if (!id || state.disposed) return;
    const rt = ctx.runtime(id);
    // The agent holds the session's memory as stored before this message joins the session.
    ctx.agentFor(id);
    rt.paused = false; // 1.
    // 2. Attachments.
    let parts: ChatBundlePart[] = [...(bundle?.parts ?? [])];
    const displayText = typeof bundle?.displayMessage === "string" ? bundle.displayMessage : text;
    if (projectPath) {
      const attached = parts
        .map((part) => ("attachmentId" in part ? part.attachmentId : undefined))
        .filter((value): value is string => !!value);
      try {
        const resolved = await resolveAttachmentReferences(projectPath, id, `${text}\n${displayText}`, attached);
        parts = [...parts, ...(resolved as ChatBundlePart[])];
      } catch (failure) {
        console.warn("[useVibeAgent] Could not resolve attachment references:", failure);
      }
    }
    if (holdsFiles(parts)) {
      if (!projectPath) {
        ctx.appendMessage(id, {
          id: newMessageId(),
          role: "assistant",
          content: NO_PROJECT_FOR_ATTACHMENTS,
          timestamp: nowIso(),
        });
        return;
      }
      try {
        parts = await storeBundleFiles(projectPath, id, parts);
      } catch (failure) {
        ctx.appendMessage(id, {
          id: newMessageId(),
          role: "assistant",
          content: attachmentsNotSaved(failureText(failure)),
          timestamp: nowIso(),
        });
        return;
      }
    }
    // 4-5. Continuation after a stop; the cancelled-turn messages go.
    const hidden = typeof bundle?.hiddenAgentMessage === "string" ? bundle.hiddenAgentMessage : undefined;
    const continuation = continuationAgentText(displayText, ctx.sessionOf(id)?.messages ?? [], hidden !== undefined);
    ctx.removeMessages(id, isCancelledTurn);
    // 6-7.
    const config = ctx.configFor(ctx.modelOf(id));
    const agentText = continuation ?? hidden ?? text;
    const continued = continuation !== null || agentText.trim().toLowerCase() === "continue";
    if (!continued) state.activityLog = [];
    // 8.
    const metadata = userMessageMetadata({ ...bundle, parts });
    const before = ctx.sessionOf(id);
    ctx.appendMessage(id, {
      id: newMessageId(),
      role: "user",
      content: displayText,
      timestamp: nowIso(),
      ...(Object.keys(metadata).length ? { metadata } : {}),
    });
    onAccepted?.();
    const titleAfterTurn = requestTitle(id, before, displayText, continued, config);
    // 9-11.
    await run(id, {
      text: agentText,
      bundle: agentBundleOf(parts, { ...(bundle?.metadata ?? {}), displayMessage: displayText, sessionId: id }),
      status: continued ? "Continuing..." : "Starting...",
      source: "agent-turn",
      attempt: 0,
      config,
      ended: (ok) => titleAfterTurn?.(ok),
    });
  }

  /** Starts the model-written title when due: at once for the cloud, else after a turn that did not fail. */
  function requestTitle(
    id: string,
    session: ChatSession | undefined,
    text: string,
    continued: boolean,
    config: ResolvedAIConfig,
  ): ((ok: boolean) => void) | null {
    const rt = ctx.runtime(id);
    if (
      !session ||
      !wantsModelTitle(session, text, { continued, requestPending: rt.titlePending, enabled: titles.titlesEnabled() })
    )
      return null;
    rt.titlePending = true;
    const ask = () => {
      titles
        .generateTitle(config, text)
        .then((answer) => store.update(id, (current) => titledByModel(current, answer, text)))
        .catch((failure) => console.warn("[useVibeAgent] Could not write a title for the chat:", failure))
        .finally(() => (rt.titlePending = false));
    };
    if (config.provider === "cloud") {
      ask();
      return null;
    }
    return (ok) => {
      if (ok) ask();
      else rt.titlePending = false;
    };
  }

  // ------------------------------------------------------------ stopping

  function stopProcessing(): void {
    const id = ctx.currentId();
    if (!id) return;
    stopSession(id);
  }

  function stopSession(id: string): void {
    ctx.flushHeld();
    const rt = ctx.runtime(id);
    const busy = ctx.isBusy(id);
    rt.serial += 1;
    rt.liveSerial = null;
    ctx.agents.get(id)?.abort({ notify: true });
    ctx.takeBackSteering(id);
    rt.paused = true;
    if (busy) {
      ctx.appendMessage(id, {
        id: newMessageId(),
        role: "assistant",
        content: CANCELLED_TURN_TEXT,
        timestamp: nowIso(),
        metadata: cancelledTurnMetadata(),
      });
      // A finished task waiting to wake the stopped session does not restart it.
      for (const task of state.liveTasks)
        if (ctx.ownerOf(task) === id && needsBackgroundWakeup({ ...task, ownerSessionId: id }, id))
          ctx.suppressedWakeups.add(task.id);
      store
        .checkpoint(id)
        .catch((failure) => console.warn("[useVibeAgent] Failed to persist cancellation checkpoint:", failure));
    }
    approvalQueue.dropSession(id);
    ctx.setRun(id, { isProcessing: false, statusMessage: "Stopped" });
  }

  // ------------------------------------------------------------ retry and continue

  async function retryRun(id: string, plan: RetryPlan, note?: string): Promise<boolean> {
    if (plan.removeMessageId) ctx.removeMessages(id, (message) => message.id === plan.removeMessageId);
    if (note?.trim()) ctx.appendMessage(id, retryNoteEntry(note));
    return run(id, {
      text: retryAgentText(plan, note),
      status: plan.status,
      source: plan.source,
      attempt: plan.attempt,
      failureId: () => `${newMessageId()}-retry-error`,
    });
  }

  async function retryInterruptedTurn(messageId: string, note?: string): Promise<boolean> {
    const session = store
      .getState()
      .sessions.find((candidate) => candidate.messages.some((message) => message.id === messageId));
    if (!session || ctx.isBusy(session.id)) return false;
    const plan = planRetry(session.messages, messageId);
    if (!plan) return false;
    return retryRun(session.id, plan, note);
  }

  async function continueUnfinishedTurn(note?: string): Promise<boolean> {
    const id = ctx.currentId();
    const session = id ? ctx.sessionOf(id) : undefined;
    if (!id || !session || ctx.isBusy(id)) return false;
    const plan = planContinue(session.messages);
    if (!plan) return false;
    return retryRun(id, plan, note);
  }

  return { run, executeVibe, stopProcessing, retryRun, retryInterruptedTurn, continueUnfinishedTurn };
}
