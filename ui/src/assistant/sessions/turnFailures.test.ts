import { describe, expect, it } from "vitest";
import { AIRequestError, abortError } from "../models/types";
import {
  cancelledTurnMetadata,
  failureMessage,
  isRetryableFailure,
  requestErrorDetails,
  requestErrorMetadata,
  turnFailureOf,
  type TurnFailure,
} from "./turnFailures";

const RATE = "The model provider is rate limited right now. Wait a moment, then try again.";
const BUSY = "The model provider is temporarily busy. Try again in a moment or switch models.";
const TEMPORARY =
  "A temporary issue interrupted the connection to the model provider. Check your connection, then retry.";
const FIRST_EVENT =
  "The provider accepted the request but did not begin responding before Tovrane\u2019s waiting limit. Its queue may be saturated; retry or switch models.";
const UPSTREAM_TIMEOUT = "The model provider timed out before it began responding. Retry the request or switch models.";
const STREAM = "The model response stopped arriving before it completed. Please try again.";
const DUPLICATE = "This request was already accepted, so it was not submitted a second time.";
const NETWORK =
  "We could not reach the AI service after several retries. Check your internet connection, then try again.";
const SERVER = "A temporary server issue interrupted this task. Please try again in a moment.";
const RETRYABLE = "The model request ended unexpectedly. Retry to continue this task from its last verified state.";
const OTHER =
  "An unexpected agent error interrupted this task. Review the activity above, then retry from the last verified state.";

describe("failure message", () => {
  it.each<[string, unknown, boolean, string | null]>([
    // Only an abort is silent; a provider saying "cancelled" is a failure like any other.
    ["abort error", abortError(), true, null],
    [
      "error named AbortError",
      Object.assign(new Error("The user aborted a request."), { name: "AbortError" }),
      true,
      null,
    ],
    ["provider says cancelled", new AIRequestError("The request was cancelled."), true, RETRYABLE],
    ["event payload says stopped by user", { message: "Task stopped by user" }, false, OTHER],
    [
      "zdr privacy",
      { message: "x", code: "PRIVACY_ZDR_NO_PROVIDER" },
      false,
      "No Zero Data Retention provider is currently available for this model. Review your Cloud Data Preferences to continue.",
    ],
    [
      "data-collection privacy",
      { message: "x", code: "PRIVACY_DATA_COLLECTION_NO_PROVIDER" },
      false,
      "No provider currently matches your data-collection policy for this model. Review your Cloud Data Preferences to continue.",
    ],
    [
      "no compatible endpoint",
      { message: "rate limit", code: "UPSTREAM_NO_COMPATIBLE_ENDPOINT" },
      false,
      "No provider endpoint currently supports this model request configuration. Retry or switch models.",
    ],
    [
      "protocol error",
      { message: "x", code: "MODEL_PROTOCOL_ERROR" },
      false,
      "The model repeatedly returned an invalid tool-call format. Retry this turn or change the model\u2019s protocol profile.",
    ],
    ["rate limit words", new Error("Rate limit exceeded"), true, RATE],
    ["429 as a word", new Error("HTTP 429"), true, RATE],
    ["429 inside a number", { message: "error 4290 in module" }, false, OTHER],
    ["busy", new Error("The provider is temporarily busy"), true, BUSY],
    ["425", new Error("status 425"), true, BUSY],
    ["temporary issue then provider", new Error("A temporary issue reaching the provider"), true, TEMPORARY],
    ["first event timeout code", new AIRequestError("late", 408, "CLOUD_FIRST_EVENT_TIMEOUT"), true, FIRST_EVENT],
    ["upstream timeout code", { message: "late", code: "UPSTREAM_TIMEOUT" }, false, UPSTREAM_TIMEOUT],
    [
      "idle stream",
      new AIRequestError("The cloud model stream stopped sending data.", 408, "CLOUD_STREAM_IDLE_TIMEOUT"),
      true,
      STREAM,
    ],
    ["duplicate", { message: "duplicate_model_request" }, false, DUPLICATE],
    ["fetch", new TypeError("Failed to fetch"), true, NETWORK],
    ["408 status only", new AIRequestError("Request Timeout", 408), true, NETWORK],
    ["503 failed-status text", new AIRequestError("Request failed with status 503.", 503), true, SERVER],
    ["502 status without words", { message: "weird", status: 502 }, false, SERVER],
    ["thrown and unknown", new Error("weird"), true, RETRYABLE],
    ["event payload and unknown", { message: "weird" }, false, OTHER],
    ["connection in the message", { message: "the connection dropped" }, false, RETRYABLE],
    ["auth code is not retryable", new AIRequestError("weird", undefined, "AUTH_REQUIRED"), true, OTHER],
    ["403 is not retryable", new AIRequestError("weird", 403), true, OTHER],
    ["no message", {}, false, OTHER],
  ])("%s", (_, raw, thrown, expected) => {
    expect(failureMessage(turnFailureOf(raw, thrown))).toBe(expected);
  });

  it("tells retryable failures from others only after the rows", () => {
    const cases: [TurnFailure, boolean][] = [
      [{ message: "x", status: 500, thrown: false }, true],
      [{ message: "x", code: "PROVIDER_BUSY", thrown: false }, true],
      [{ message: "please sign in", status: 503, thrown: true }, false],
      [{ message: "x", code: "INVALID_REQUEST", status: 429, thrown: true }, false],
      [{ message: "x", thrown: false }, false],
    ];
    for (const [failure, retryable] of cases) expect(isRetryableFailure(failure)).toBe(retryable);
  });
});

describe("request-error metadata", () => {
  it("redacts addresses and credentials in the kept details", () => {
    const details = requestErrorDetails(
      "POST https://api.example.test/v1/chat?key=abc failed, api_key=supersecret123; Authorization: Bearer eyJabcde.fghij.klm token-abcdefgh1",
    );
    expect(details).toBe("POST [redacted endpoint] failed, [redacted credential]; [redacted credential]");
    expect(requestErrorDetails("x-api-key: hunter22\nsk-12345678 and ghp_abcdefghijklmnopqrstuvwx")).toBe(
      "x-[redacted credential]\n[redacted credential] and [redacted credential]",
    );
    expect(requestErrorDetails(undefined)).toBe("Unknown agent failure");
    expect(requestErrorDetails("e".repeat(5000))).toHaveLength(4000);
  });

  it("names privacy conflicts and carries source and attempt", () => {
    expect(
      requestErrorMetadata({ message: "no", code: "PRIVACY_ZDR_NO_PROVIDER", thrown: false }, "agent-turn", 1),
    ).toEqual({
      type: "request-error",
      retryableRequestError: true,
      requestErrorDetails: "no",
      requestErrorCode: "PRIVACY_ZDR_NO_PROVIDER",
      privacyPolicyConflict: "zdr",
      retrySource: "agent-turn",
      retryAttempt: 1,
      retryMode: "manual-safe-resume",
    });
    const other = requestErrorMetadata(
      { message: "no", code: "PRIVACY_DATA_COLLECTION_NO_PROVIDER", thrown: true },
      "background-resume",
      0,
    );
    expect(other).toMatchObject({
      privacyPolicyConflict: "data-collection",
      retrySource: "background-resume",
      retryAttempt: 0,
    });
    expect(cancelledTurnMetadata()).toMatchObject({
      type: "cancelled-turn",
      retryableRequestError: true,
      retryMode: "cancelled-turn",
    });
  });
});
