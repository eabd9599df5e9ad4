// Every request of the web tools goes through the shell's HTTP client limited
// to public addresses (the shell resolves each host, checks every address and
// every redirect) and with its body capped.

import { shellHttpFetch } from "../../../invoke";

export const WEB_TIMEOUT_MS = 20000;
/** Bytes of a response kept at most; a page's digest needs far less. */
export const MAX_WEB_RESPONSE_BYTES = 2 * 1024 * 1024;

export interface WebRequest {
  url: string;
  method?: "GET" | "POST";
  headers?: Record<string, string>;
  body?: string;
}

export interface WebResponse {
  status: number;
  /** The address that answered, after redirects. */
  url: string;
  /** Lower-case names. */
  headers: Record<string, string>;
  body: string;
  /** The body was cut at `MAX_WEB_RESPONSE_BYTES`. */
  truncated: boolean;
}

export const isSuccess = (status: number) => status >= 200 && status <= 299;

export async function webFetch(request: WebRequest): Promise<WebResponse> {
  const answer = await shellHttpFetch({
    url: request.url,
    method: request.method ?? "GET",
    headers: request.headers,
    body: request.body,
    timeoutMs: WEB_TIMEOUT_MS,
    publicOnly: true,
    maxBytes: MAX_WEB_RESPONSE_BYTES,
  });
  return {
    status: answer.status,
    url: answer.url || request.url,
    headers: answer.headers ?? {},
    body: answer.body ?? "",
    truncated: answer.truncated === true,
  };
}

/** The body as JSON; raises with a short reason when it is not. */
export function jsonBody(response: WebResponse): unknown {
  try {
    return JSON.parse(response.body);
  } catch {
    throw new Error(response.truncated ? "the answer was too large to read" : "the answer was not JSON");
  }
}
