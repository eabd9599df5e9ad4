// A short "ok, continue" typed after a stop resumes the stopped operation
// instead of starting a new turn from those words alone.

import type { SessionMessage } from "../../sessions/types";
import { CONTINUE_AFTER_CANCELLATION } from "./instructions";

const MAX_CONTINUATION_LENGTH = 240;
const PLAIN_FORM =
  /^(?:(?:yes|okay|ok|sure)(?:\s*,\s*|\s+))?(?:please\s+)?(?:continue|proceed|resume|carry on|keep going|go ahead)\b/i;
const QUESTION_FORM = /^(?:can|could|would) you\s+(?:please\s+)?(?:continue|proceed|resume|carry on|keep going)\b/i;

export function isCancelledTurnMessage(message: SessionMessage | undefined): boolean {
  return message?.metadata?.type === "cancelled-turn" || message?.metadata?.cancelledByUser === true;
}

function lastNonActivity(messages: SessionMessage[]): SessionMessage | undefined {
  for (let index = messages.length - 1; index >= 0; index -= 1)
    if (messages[index]!.role !== "activity") return messages[index];
  return undefined;
}

export function isContinuationText(displayText: string): boolean {
  const text = displayText.replace(/\s+/g, " ").trim();
  return text !== "" && text.length <= MAX_CONTINUATION_LENGTH && (PLAIN_FORM.test(text) || QUESTION_FORM.test(text));
}

/** The agent's text for a message that continues a stopped turn, or null when the message is a new request. */
export function continuationAgentText(
  displayText: string,
  messages: SessionMessage[],
  hasHiddenAgentMessage: boolean,
): string | null {
  if (hasHiddenAgentMessage || !isCancelledTurnMessage(lastNonActivity(messages)) || !isContinuationText(displayText))
    return null;
  return `${CONTINUE_AFTER_CANCELLATION}\nThe user's current continuation instruction is: ${displayText}`;
}
