// Messages typed while a session is busy: steered into the running agent, or
// queued and sent one by one when the session is idle and not paused; steering
// the agent did not take comes back to the front of the queue.

import { failureText } from "../../models/failureText";
import { newMessageId, randomBase36, resolveAttachmentReferences } from "../../sessions";
import type { ChatBundle, ChatBundlePart, QueueControls, QueuedMessage } from "../types";
import { nowIso, type QueueSection, type RunsStage } from "./controllerContext";
import {
  agentBundleOf,
  attachmentsNotSaved,
  holdsFiles,
  NO_PROJECT_FOR_ATTACHMENTS,
  storeBundleFiles,
  userMessageMetadata,
} from "./sessionMessages";

export function queueSection(ctx: RunsStage): QueueSection {
  const { projectPath, state } = ctx;

  function takeBackSteering(id: string): void {
    const agent = ctx.agents.get(id);
    if (!agent) return;
    const taken = agent.takeSteerMessages();
    if (taken.length === 0) return;
    const rt = ctx.runtime(id);
    const ids = new Set(rt.steeringIds.slice(-taken.length));
    rt.steeringIds = rt.steeringIds.slice(0, Math.max(0, rt.steeringIds.length - taken.length));
    ctx.removeMessages(id, (message) => ids.has(message.id));
    const now = Date.now();
    const items: QueuedMessage[] = taken.map((message, index) => ({
      id: `queued-${now}-${index}-${randomBase36(5)}`,
      text: message.text,
      displayText: message.text.trim(),
      ...(message.bundle ? { contextBundle: message.bundle as ChatBundle } : {}),
    }));
    rt.queue = [...items, ...rt.queue];
    ctx.changed();
  }

  function steerNow(id: string, text: string, bundle: ChatBundle | undefined): void {
    const agent = ctx.agents.get(id)!;
    const rt = ctx.runtime(id);
    agent.steer(text, bundle?.parts?.length ? agentBundleOf(bundle.parts, bundle.metadata ?? {}) : undefined);
    const entryId = `steer-${Date.now()}-${randomBase36(5)}`;
    rt.steeringIds.push(entryId);
    ctx.appendMessage(id, {
      id: entryId,
      role: "activity",
      content: text,
      timestamp: nowIso(),
      metadata: { type: "user-steer", kind: "steer", ...userMessageMetadata({ parts: bundle?.parts }) },
    });
  }

  async function steer(text: string, bundle?: ChatBundle): Promise<boolean> {
    const id = ctx.currentId();
    if (!id) return false;
    const rt = ctx.runtime(id);
    const parts = bundle?.parts ?? [];
    if (!rt.run.isProcessing || !ctx.agents.get(id) || (!text.trim() && parts.length === 0)) return false;
    if (parts.length === 0 && !text.includes("attachment:")) {
      steerNow(id, text, bundle);
      return true;
    }
    let stored = parts;
    if (projectPath) {
      try {
        const attached = parts
          .map((part) => ("attachmentId" in part ? part.attachmentId : undefined))
          .filter((value): value is string => !!value);
        stored = [
          ...stored,
          ...((await resolveAttachmentReferences(projectPath, id, text, attached)) as ChatBundlePart[]),
        ];
        if (holdsFiles(stored)) stored = await storeBundleFiles(projectPath, id, stored);
      } catch (failure) {
        ctx.appendMessage(id, {
          id: newMessageId(),
          role: "assistant",
          content: attachmentsNotSaved(failureText(failure)),
          timestamp: nowIso(),
        });
        return true;
      }
    } else if (holdsFiles(stored)) {
      ctx.appendMessage(id, {
        id: newMessageId(),
        role: "assistant",
        content: NO_PROJECT_FOR_ATTACHMENTS,
        timestamp: nowIso(),
      });
      return true;
    }
    const storedBundle: ChatBundle = { ...bundle, parts: stored };
    if (ctx.runtime(id).run.isProcessing && ctx.agents.get(id)) steerNow(id, text, storedBundle);
    else {
      rt.queue = [
        { id: `queued-${Date.now()}-${randomBase36(5)}`, text, displayText: text.trim(), contextBundle: storedBundle },
        ...rt.queue,
      ];
      ctx.changed();
      autoSend(id);
    }
    return true;
  }

  function queue(text: string, bundle?: ChatBundle, displayText?: string): void {
    const id = ctx.currentId();
    if (!id || (!text.trim() && !(bundle?.parts?.length ?? 0))) return;
    const rt = ctx.runtime(id);
    rt.queue = [
      ...rt.queue,
      {
        id: `queued-${Date.now()}-${randomBase36(5)}`,
        text,
        displayText: (displayText ?? text).trim(),
        ...(bundle ? { contextBundle: bundle } : {}),
      },
    ];
    ctx.changed();
    autoSend(id);
  }

  function removeQueued(id: string): void {
    const session = ctx.currentId();
    if (!session) return;
    const rt = ctx.runtime(session);
    rt.queue = rt.queue.filter((item) => item.id !== id);
    ctx.changed();
  }

  const sendBundle = (item: QueuedMessage): ChatBundle => ({
    ...item.contextBundle,
    displayMessage:
      typeof item.contextBundle?.displayMessage === "string"
        ? item.contextBundle.displayMessage
        : item.displayText || item.text,
  });

  async function sendNow(itemId: string): Promise<void> {
    const id = ctx.currentId();
    if (!id) return;
    const rt = ctx.runtime(id);
    const item = rt.queue.find((candidate) => candidate.id === itemId);
    if (!item) return;
    if (rt.run.isProcessing) {
      if (await steer(item.text, item.contextBundle)) removeQueued(itemId);
      return;
    }
    rt.queue = rt.queue.filter((candidate) => candidate.id !== itemId);
    ctx.changed();
    await ctx.executeVibe(item.text, sendBundle(item));
  }

  function resume(): void {
    const id = ctx.currentId();
    if (!id) return;
    ctx.runtime(id).paused = false;
    ctx.changed();
    autoSend(id);
  }

  /** Sends the first queued message of the current session when it is idle and not paused. */
  function autoSend(id: string): void {
    if (state.disposed || id !== ctx.currentId()) return;
    const rt = ctx.runtime(id);
    if (rt.run.isProcessing || rt.paused || rt.sendingFromQueue || ctx.hasPendingApproval(id) || rt.queue.length === 0)
      return;
    const [item, ...rest] = rt.queue;
    rt.queue = rest;
    rt.sendingFromQueue = true;
    ctx.changed();
    void ctx.executeVibe(item!.text, sendBundle(item!)).finally(() => {
      rt.sendingFromQueue = false;
      autoSend(id);
    });
  }

  const queueControls = (id: string | null): QueueControls => {
    const rt = id ? ctx.runtime(id) : null;
    return {
      items: rt?.queue ?? [],
      paused: rt?.paused ?? false,
      steer,
      queue,
      remove: removeQueued,
      sendNow,
      resume,
    };
  };

  return { takeBackSteering, queueControls, autoSend };
}
