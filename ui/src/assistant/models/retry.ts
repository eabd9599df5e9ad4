// The retrying request every direct-provider and cloud call shares: a time
// limit per attempt, retries on busy and throttled answers with a fixed
// back-off, and cancellation told from the caller's signal.

import { fetchWithShellFallback } from "./cloudService";
import { AIRequestError, abortError, type RetryReason } from "./types";

export const BACKOFF_MS = [750, 1500, 3000, 6000, 10000] as const;
export const CANCELLED_MESSAGE = "The request was cancelled.";

export interface RetryOptions {
  retries?: number;
  timeoutMs?: number;
  signal?: AbortSignal;
  onRetry?: (attempt: number, maxRetries: number, reason: RetryReason) => void;
  /** Requests to the system's cloud service fall back to the shell's HTTP service. */
  cloud?: boolean;
}

export function isRetryableStatus(status: number): boolean {
  return status === 408 || status === 425 || status === 429 || status >= 500;
}

export function retryReasonFor(status: number): RetryReason {
  if (status === 408) return { reason: "timeout", status };
  if (status === 429) return { reason: "rate-limit", status };
  return { reason: "provider-busy", status };
}

function waitOrAbort(milliseconds: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(CANCELLED_MESSAGE));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(CANCELLED_MESSAGE));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, milliseconds);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export async function fetchWithRetry(url: string, init: RequestInit, options: RetryOptions = {}): Promise<Response> {
  const retries = Math.max(0, Math.min(5, Math.floor(options.retries ?? 5)));
  const timeoutMs = options.timeoutMs ?? 120000;
  const send = options.cloud ? fetchWithShellFallback : (target: string, given: RequestInit) => fetch(target, given);
  let remembered: unknown = null;
  for (let attempt = 0; attempt <= retries; attempt += 1) {
    if (options.signal?.aborted) throw abortError(CANCELLED_MESSAGE);
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    const onAbort = () => controller.abort();
    options.signal?.addEventListener("abort", onAbort, { once: true });
    let reason: RetryReason;
    try {
      const response = await send(url, { ...init, signal: controller.signal });
      if (!isRetryableStatus(response.status) || attempt === retries) return response;
      await response.body?.cancel().catch(() => undefined);
      remembered = new AIRequestError(`Request failed with status ${response.status}.`, response.status);
      reason = retryReasonFor(response.status);
    } catch (failure) {
      if (options.signal?.aborted) throw abortError(CANCELLED_MESSAGE);
      if (timedOut) {
        remembered = new AIRequestError("The model request timed out.", 408, "REQUEST_TIMEOUT");
        reason = { reason: "timeout", status: 408 };
      } else {
        remembered = failure;
        reason = { reason: "network" };
      }
      if (attempt === retries) throw remembered;
    } finally {
      clearTimeout(timer);
      options.signal?.removeEventListener("abort", onAbort);
    }
    options.onRetry?.(attempt + 1, retries, reason);
    await waitOrAbort(BACKOFF_MS[attempt]!, options.signal);
  }
  throw remembered ?? new Error("Network request failed.");
}

/** The provider's own error text from a failed answer, or the fallback. */
export async function providerErrorText(response: Response, fallback: string): Promise<string> {
  let body: unknown = null;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = null;
  }
  const object = body !== null && typeof body === "object" ? (body as Record<string, unknown>) : {};
  const error = object.error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  if (typeof error === "string" && error) return error;
  if (typeof object.message === "string" && object.message) return object.message;
  return fallback;
}
