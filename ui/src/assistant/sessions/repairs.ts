// Repairs of assistant messages read back from disk: failures written as raw
// error text become retryable failure messages, interrupted turns become the
// cancelled-turn message, and an answer holding provider tool markup is
// marked retryable. Its text is kept as written (a wrong guess must not cost
// the user an answer); the view shows the notice from the metadata.

import { CANCELLED_TURN_TEXT, cancelledTurnMetadata, failureMessage, requestErrorMetadata } from "./turnFailures";
import type { SessionMessage } from "./types";

export const PROVIDER_TOOL_MARKUP_NOTICE =
  "An earlier model response contained provider-internal tool markup and was not a valid final answer. Retry this turn to continue safely.";

const TOOL_NAMES =
  "read_file|analyze_file|search_code|search_files_regex|list_files|get_workspace_map|write_file|replace_in_file|replace_lines|run_command|final_answer";
const TRAILING_TOOL_CALL = new RegExp(`(?:^|\\]|\\n)\\s*(?:${TOOL_NAMES})\\s*\\{[\\s\\S]*\\}\\s*$`);
const TOOL_CALL_TAG = /<tool_call>\s*[A-Za-z_][\w.-]*/;
const TOOL_CALL_COMPANIONS = /tool_call_id|<arg_key>|tool_call\s+Successfully completed|<\/think>/;
const LONE_MARKUP =
  /<dots_function_call>|<arg\b[^>]*\bname\s*=|<\/invoke>|<\/?(?:tool_use|tool_name|parameters)\b[^>]*>/;
const MALFORMED_NOTE = /^\[Malformed [^\]\n]+ tool call omitted; no tool was executed\.\]$/;
const SYSTEM_ERROR = /^System Error:\s*AIRequestError:/i;
const INTERRUPTED =
  /the previous task was interrupted before completion|task cancelled by user\. the cancelled request/i;

export function holdsToolMarkup(text: string): boolean {
  return (
    /\[TOVRANE_INTERNAL_TURN_CLOSED\]/i.test(text) ||
    TRAILING_TOOL_CALL.test(text) ||
    (TOOL_CALL_TAG.test(text) && TOOL_CALL_COMPANIONS.test(text)) ||
    LONE_MARKUP.test(text) ||
    MALFORMED_NOTE.test(text.trim())
  );
}

/** One assistant message as the chat should show it after a load. */
export function repairLoadedMessage(original: SessionMessage): SessionMessage {
  if (original.role !== "assistant") return original;
  let message = original;
  if (message.metadata?.type === "request-error" && message.metadata.retryableRequestError !== true)
    message = { ...message, metadata: { ...message.metadata, retryableRequestError: true } };
  if (SYSTEM_ERROR.test(message.content)) {
    const failure = { message: message.content, thrown: true };
    message = {
      ...message,
      content: failureMessage(failure) ?? message.content,
      metadata: { ...message.metadata, ...requestErrorMetadata(failure, "background-resume", 0) },
    };
  }
  if (INTERRUPTED.test(message.content))
    return { ...message, content: CANCELLED_TURN_TEXT, metadata: { ...message.metadata, ...cancelledTurnMetadata() } };
  if (holdsToolMarkup(message.content))
    return {
      ...message,
      metadata: {
        ...message.metadata,
        type: "request-error",
        retryableRequestError: true,
        requestErrorCode: "PROVIDER_TOOL_PROTOCOL_ERROR",
        requestErrorDetails: PROVIDER_TOOL_MARKUP_NOTICE,
        suspiciousFinalAnswer: true,
        retrySource: "background-resume",
        retryAttempt: 0,
      },
    };
  return message;
}

export const repairLoadedMessages = (messages: readonly SessionMessage[]) => messages.map(repairLoadedMessage);
