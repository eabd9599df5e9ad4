// The request steps every model client shares: a JSON POST through the shell's
// single-request service or the page's fetch (retrying or once), the ok check
// with the client's own failure, and streamed answers read as server-sent
// events. Bodies, headers, addresses and error texts stay with each client.

import { failureText } from "./failureText";
import { fetchWithRetry, providerErrorText, type RetryOptions } from "./retry";
import { AIRequestError } from "./types";
import { asRecord } from "../../base/records";
import { readSseLines, sseField } from "../../base/sse";

/** A shell request's answer; the body already parsed when it is JSON. */
export interface PostResult {
  ok: boolean;
  status: number;
  data: unknown;
  statusText: string;
}

/** Single requests through the shell's HTTP service (no page origin rules); injectable for tests. */
export type SinglePost = (
  url: string,
  headers: Record<string, string>,
  body: unknown,
  timeoutMs?: number,
) => Promise<PostResult>;

/** Turns a failed answer into the client's error; never returns. */
export type ResponseFailure = (response: Response) => Promise<never> | never;

export interface PostOptions {
  /** The retry policy; false sends once with the page's fetch (no time limit of its own). */
  retry?: RetryOptions | false;
  failure: ResponseFailure;
}

export interface PostJsonOptions extends PostOptions {
  /** Sends through the shell instead (no retries); `failure` there reads the shell's answer. */
  shell?: { post: SinglePost; timeoutMs?: number; failure: (result: PostResult) => Error };
}

/** A shell answer's data as a record, or the client's failure. */
export function shellData(result: PostResult, failure: (result: PostResult) => Error): Record<string, unknown> {
  if (!result.ok) throw failure(result);
  return asRecord(result.data);
}

/** The usual failure of a direct provider: its own error text, else the fallback. */
export function providerFailure(fallback: (response: Response) => string): ResponseFailure {
  return async (response) => {
    const text = await providerErrorText(response, fallback(response));
    throw new AIRequestError(failureText(text), response.status, "BYOK_PROVIDER_ERROR");
  };
}

/** A JSON POST whose answer passed the ok check. */
export async function postChecked(
  url: string,
  headers: Record<string, string>,
  body: unknown,
  options: PostOptions,
): Promise<Response> {
  const init: RequestInit = { method: "POST", headers, body: JSON.stringify(body) };
  const response = options.retry === false ? await fetch(url, init) : await fetchWithRetry(url, init, options.retry);
  if (!response.ok) await options.failure(response);
  return response;
}

/** A JSON POST and its parsed answer. */
export async function postJson(
  url: string,
  headers: Record<string, string>,
  body: unknown,
  options: PostJsonOptions,
): Promise<Record<string, unknown>> {
  if (options.shell) {
    return shellData(await options.shell.post(url, headers, body, options.shell.timeoutMs), options.shell.failure);
  }
  return asRecord(await (await postChecked(url, headers, body, options)).json());
}

/** The data fields of an event stream, up to `[DONE]`; empty fields are skipped. */
export async function readSse(response: Response, onData: (data: string) => void): Promise<void> {
  if (!response.body) return;
  await readSseLines(response.body, (line) => {
    const data = sseField(line, "data", { space: true });
    if (data === "[DONE]") return true;
    if (data) onData(data);
  });
}

/** A streamed JSON POST, sent once and cancelled by the signal. */
export async function streamSse(
  url: string,
  headers: Record<string, string>,
  body: unknown,
  options: { signal?: AbortSignal; failure: ResponseFailure },
  onData: (data: string) => void,
): Promise<void> {
  const response = await fetch(url, {
    method: "POST",
    headers,
    body: JSON.stringify(body),
    signal: options.signal,
  });
  if (!response.ok) await options.failure(response);
  await readSse(response, onData);
}
