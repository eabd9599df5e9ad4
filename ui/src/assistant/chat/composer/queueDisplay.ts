// The words and pictures of the message queue and of captions under chat
// entries that were typed while the agent worked.

import type { SessionMessage } from "../../sessions/types";
import { isRealUserMessage } from "../recovery";
import type { ChatBundlePart, QueuedMessage } from "../types";

export function queueHeading(paused: boolean, busy: boolean, count: number): string {
  const head = paused ? "Queue paused" : busy ? "Up next" : "Sending next";
  return count >= 2 ? `${head} · ${count}` : head;
}

export interface QueueItemSummary {
  /** Up to three thumbnails. */
  thumbnails: string[];
  /** Images beyond the thumbnails shown. */
  moreImages: number;
  documents: number;
  text: string;
}

export function summarizeQueued(item: QueuedMessage): QueueItemSummary {
  const parts: ChatBundlePart[] = item.contextBundle?.parts ?? [];
  const images = parts.filter((part) => part.type === "image");
  return {
    thumbnails: images.slice(0, 3).map((image) => image.previewDataUrl ?? image.dataUrl),
    moreImages: Math.max(0, images.length - 3),
    documents: parts.filter((part) => part.type === "document").length,
    text: item.displayText,
  };
}

export const STEERED_CAPTION = "Sent while working";
export const RETRY_NOTE_CAPTION = "Note for this attempt";

/** The caption under a steering entry or a retry note, or null for any other message. */
export function captionOf(message: Pick<SessionMessage, "role" | "metadata">): string | null {
  if (message.metadata?.type !== "user-steer") return null;
  if (message.metadata.kind === "retry-note") return RETRY_NOTE_CAPTION;
  return STEERED_CAPTION;
}

/**
 * The message an interrupted-turn bar stands under: the newest message that
 * is not activity, when it is a retryable failure or stop, or when it is the
 * user's request and the turn stopped before any answer (the window went
 * away mid-turn), so `continueUnfinishedTurn` has a turn to carry on. Null
 * otherwise.
 */
export function interruptedTurnOf(messages: readonly SessionMessage[]): SessionMessage | null {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index]!;
    if (message.role === "activity") continue;
    if (message.role === "assistant") return message.metadata?.retryableRequestError === true ? message : null;
    // The unfinished turn `continueUnfinishedTurn` finds: the newest real request with no answer after it.
    if (isRealUserMessage(message)) return message;
  }
  return null;
}
