// The words a failed or cancelled turn leaves in the chat, and the metadata
// that makes such a message retryable. The store's load repairs and the chat
// controller both take them from here.

import { redactCredentials } from "../../frame/redact";
import { isAbortError } from "../models/types";

export type RetrySource = "agent-turn" | "background-resume";

/** A failure as it reaches the chat: a thrown error, or an agent error event's {message, code}. */
export interface TurnFailure {
  message?: string;
  code?: string;
  status?: number;
  /** True for a thrown error, false for an error event's plain payload. */
  thrown: boolean;
  /** Set only from an abort signal or an abort error's type; a provider's words never make a cancellation. */
  aborted?: boolean;
}

export const UNKNOWN_FAILURE = "Unknown agent failure";

export const CANCELLED_TURN_TEXT = "You cancelled this operation. Continue when you\u2019re ready.";

export function cancelledTurnMetadata(): Record<string, unknown> {
  return {
    type: "cancelled-turn",
    cancelledByUser: true,
    retryableRequestError: true,
    retrySource: "agent-turn",
    retryAttempt: 0,
    retryMode: "cancelled-turn",
  };
}

/** Reads a thrown value or an error event's payload. */
export function turnFailureOf(failure: unknown, thrown = true): TurnFailure {
  if (isAbortError(failure)) return { message: "aborted", thrown, aborted: true };
  if (failure !== null && typeof failure === "object") {
    const record = failure as { message?: unknown; code?: unknown; status?: unknown };
    return {
      message: typeof record.message === "string" ? record.message : undefined,
      code: typeof record.code === "string" ? record.code : undefined,
      status: typeof record.status === "number" ? record.status : undefined,
      thrown: thrown || failure instanceof Error,
    };
  }
  return { message: typeof failure === "string" ? failure : undefined, thrown };
}

const hasNumber = (text: string, pattern: string) =>
  new RegExp(`(?<![0-9A-Za-z])(?:${pattern})(?![0-9A-Za-z])`).test(text);

const NOT_RETRYABLE_CODE = /AUTH|PERMISSION|FORBIDDEN|INVALID|UNSUPPORTED|DUPLICATE/;
const RETRYABLE_CODE = /TIMEOUT|NETWORK|CONNECTION|STREAM|UPSTREAM|PROVIDER_BUSY|PROVIDER_UNAVAILABLE|RATE_LIMIT/;

export function isRetryableFailure(failure: TurnFailure): boolean {
  const message = (failure.message ?? "").toLowerCase();
  const code = (failure.code ?? "").toUpperCase();
  const status = failure.status;
  if (NOT_RETRYABLE_CODE.test(code)) return false;
  if (/sign in|authentication|permission|forbidden/.test(message) || status === 401 || status === 403) return false;
  if (status !== undefined && (status === 408 || status === 425 || status === 429 || status >= 500)) return true;
  if (RETRYABLE_CODE.test(code) || message.includes("connection")) return true;
  return failure.thrown;
}

const ROWS: ReadonlyArray<[(message: string, code: string) => boolean, string]> = [
  [
    (_, code) => code === "PRIVACY_ZDR_NO_PROVIDER",
    "No Zero Data Retention provider is currently available for this model. Review your Cloud Data Preferences to continue.",
  ],
  [
    (_, code) => code === "PRIVACY_DATA_COLLECTION_NO_PROVIDER",
    "No provider currently matches your data-collection policy for this model. Review your Cloud Data Preferences to continue.",
  ],
  [
    (_, code) => code === "UPSTREAM_NO_COMPATIBLE_ENDPOINT",
    "No provider endpoint currently supports this model request configuration. Retry or switch models.",
  ],
  [
    (_, code) => code === "MODEL_PROTOCOL_ERROR",
    "The model repeatedly returned an invalid tool-call format. Retry this turn or change the model\u2019s protocol profile.",
  ],
  [
    (message) => message.includes("rate limit") || hasNumber(message, "429"),
    "The model provider is rate limited right now. Wait a moment, then try again.",
  ],
  [
    (message) =>
      /provider is busy|provider is temporarily busy|temporarily busy|temporarily unavailable/.test(message) ||
      hasNumber(message, "425"),
    "The model provider is temporarily busy. Try again in a moment or switch models.",
  ],
  [
    (message) => /temporary issue[\s\S]*provider/.test(message) || message.includes("airequesterror"),
    "A temporary issue interrupted the connection to the model provider. Check your connection, then retry.",
  ],
  [
    (message, code) => code === "CLOUD_FIRST_EVENT_TIMEOUT" || message.includes("first model event"),
    "The provider accepted the request but did not begin responding before Tovrane\u2019s waiting limit. Its queue may be saturated; retry or switch models.",
  ],
  [
    (message, code) =>
      code === "UPSTREAM_TIMEOUT" || message.includes("provider did not begin responding before the upstream timeout"),
    "The model provider timed out before it began responding. Retry the request or switch models.",
  ],
  [
    (message) => message.includes("stream stopped") || message.includes("idle stream"),
    "The model response stopped arriving before it completed. Please try again.",
  ],
  [
    (message) => message.includes("already accepted") || message.includes("duplicate_model_request"),
    "This request was already accepted, so it was not submitted a second time.",
  ],
  [
    (message) => /network|fetch|timed out|timeout|offline|internet/.test(message) || hasNumber(message, "408"),
    "We could not reach the AI service after several retries. Check your internet connection, then try again.",
  ],
  [
    (message) => hasNumber(message, "5[0-9][0-9]") || /upstream|server error|server failed/.test(message),
    "A temporary server issue interrupted this task. Please try again in a moment.",
  ],
];

/** The words shown for a failed turn, or null for a cancellation (nothing is shown). */
export function failureMessage(failure: TurnFailure): string | null {
  // Only a real abort is silent: a provider message that merely says "cancelled" is a failure the user must see.
  if (failure.aborted) return null;
  // The status joins the message so a bare status code is matched like one in the text.
  const message =
    `${failure.message ?? UNKNOWN_FAILURE}${failure.status !== undefined ? ` ${failure.status}` : ""}`.toLowerCase();
  const code = failure.code ?? "";
  for (const [test, text] of ROWS) if (test(message, code)) return text;
  if (isRetryableFailure(failure))
    return "The model request ended unexpectedly. Retry to continue this task from its last verified state.";
  return "An unexpected agent error interrupted this task. Review the activity above, then retry from the last verified state.";
}

/**
 * The failure text kept with the message: cut to 4000 characters, addresses and credentials taken out.
 * Addresses go first so a bracketed replacement never cuts one short; the general credential
 * shapes (bearer tokens, JWTs, provider keys) come from the one redaction helper.
 */
export function requestErrorDetails(message: string | undefined): string {
  const withoutAddresses = (message ?? UNKNOWN_FAILURE)
    .slice(0, 4000)
    .replace(/https?:\/\/[^\s)\]}>,;]+/gi, "[redacted endpoint]");
  return redactCredentials(withoutAddresses)
    .replace(/(?<![A-Za-z0-9])(?:sk|key|token)-[A-Za-z0-9._-]{8,}/g, "[redacted credential]")
    .replace(/\b(?:authorization|api[_-]?key|access[_-]?token)\s*[:=][^\r\n,;]*/gi, "[redacted credential]");
}

export function requestErrorMetadata(
  failure: TurnFailure,
  source: RetrySource,
  attempt: number,
): Record<string, unknown> {
  const metadata: Record<string, unknown> = {
    type: "request-error",
    retryableRequestError: true,
    requestErrorDetails: requestErrorDetails(failure.message),
  };
  if (failure.code) metadata.requestErrorCode = failure.code;
  if (failure.code === "PRIVACY_ZDR_NO_PROVIDER") metadata.privacyPolicyConflict = "zdr";
  if (failure.code === "PRIVACY_DATA_COLLECTION_NO_PROVIDER") metadata.privacyPolicyConflict = "data-collection";
  metadata.retrySource = source;
  metadata.retryAttempt = attempt;
  metadata.retryMode = "manual-safe-resume";
  return metadata;
}
