// The memory exchanged with the session store: what a session restores (its
// messages, or the engine's own memory with its compaction records), and the
// snapshot it saves, which reuses unchanged messages of the previous one.

import { COMPACTED_MARKER, compactHistoricalImages, contentText, CURRENT_TASK_MARKER } from "../models/historyDigest";
import type { ChatMessage } from "../models/types";
import { textOf, type AgentCore } from "./agentCore";
import { compactForResume } from "./contextBudgeting";
import { sanitizeAssistantMessage } from "./protocol";

export function setMemory(core: AgentCore, messages: ChatMessage[]): void {
  restoreMemory(core, messages, false);
}

export function loadMemory(core: AgentCore, messages: ChatMessage[], options: { source?: string } = {}): void {
  restoreMemory(core, messages, true);
  if (options.source !== "resume" || messages.length === 0) return;
  core.closeInterruptedTurn("resume");
  compactForResume(core);
}

function restoreMemory(core: AgentCore, messages: ChatMessage[], engineMemory: boolean): void {
  if (messages.length === 0) {
    clearMemory(core);
    return;
  }
  const kept: ChatMessage[] = [];
  for (const message of messages) {
    const text = contentText(message.content ?? "");
    if (message.role === "system") {
      if (engineMemory && (text.startsWith(COMPACTED_MARKER) || text.startsWith(CURRENT_TASK_MARKER)))
        kept.push({ role: "system", content: text });
      continue;
    }
    if (message.role !== "user" && message.role !== "assistant") continue;
    const restored: ChatMessage = {
      role: message.role,
      content: message.role === "assistant" ? sanitizeAssistantMessage(text) : withAttachmentList(text, message),
    };
    if (message.toolCall) {
      const { reasoning: _reasoning, reasoningDetails: _details, ...call } = message.toolCall;
      restored.toolCall = call;
    }
    if (message.toolResult) restored.toolResult = message.toolResult;
    kept.push(restored);
  }
  core.resetMemory(kept);
  core.tasks.recover(core.messages().map(textOf));
}

export function getPersistableMemory(core: AgentCore): ChatMessage[] {
  const current = compactHistoricalImages(core.messages());
  // Reuse the unchanged leading messages of the previous snapshot so repeated saves cost only the tail.
  return core.saveSnapshot((previous) =>
    current.map((message, index) =>
      previous[index] && sameMessage(previous[index]!, message) ? previous[index]! : message,
    ),
  );
}

export function clearMemory(core: AgentCore): void {
  core.resetMemory();
  core.tasks.clear();
  core.forgetRunImages();
  core.resetCompaction();
  core.caches.clear();
}

function sameMessage(a: ChatMessage, b: ChatMessage): boolean {
  if (a === b) return true;
  if (a.role !== b.role || contentText(a.content) !== contentText(b.content)) return false;
  return (
    JSON.stringify(a.toolCall ?? null) === JSON.stringify(b.toolCall ?? null) && a.toolResult?.id === b.toolResult?.id
  );
}

interface StoredAttachment {
  id?: string;
  attachmentId?: string;
  name?: string;
  type?: string;
  mimeType?: string;
}

/** Attachments of a stored user message that its text does not mention yet. */
function withAttachmentList(text: string, message: ChatMessage): string {
  const stored = (message as ChatMessage & { attachments?: StoredAttachment[] }).attachments ?? [];
  const lines = stored
    .map((entry) => ({
      id: entry.attachmentId ?? entry.id,
      name: entry.name ?? "attachment",
      type: entry.mimeType ?? entry.type ?? "file",
    }))
    .filter((entry) => entry.id && !text.includes(`attachment:${entry.id}`))
    .map((entry) => `- ${entry.name} (${entry.type}): attachment:${entry.id}`);
  if (lines.length === 0) return text;
  return `${text}\n\n[Persistent attachments available in this chat]\n${lines.join("\n")}\nUse read_images for images and read_file for text, source and PDF references.`;
}
