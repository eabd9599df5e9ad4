// The system's cloud service: its address (the build's, or
// TOVRANE_CLOUD_BASE_URL at the program's start; an address an earlier
// version stored is the fallback), the stored session token and its one
// request path.

import { getPersistentSetting } from "../../frame/settings";
import { runtimeCloudBaseUrl, shellHttpFetch } from "../../invoke";
import { hostOf, normalisedAddress } from "./hostRule";

/** Where an earlier version kept an address the user typed. */
export const CLOUD_BASE_URL_KEY = "tovrane-cloud-base-url";
export const SESSION_TOKEN_KEY = "tovrane_jwt_token";
export const SESSION_USER_KEY = "tovrane_jwt_user";

export const NO_CLOUD_SERVICE_MESSAGE =
  "No cloud service is configured for this build. Choose a local or direct-provider model.";

/**
 * The address as stored and sent: the page's reading of it, so the shell's HTTP client, which
 * sends what the page cannot, goes to the same host. Left as typed when it cannot be read.
 */
export function cloudAddressText(address: string): string {
  const trimmed = address.trim();
  if (!trimmed) return "";
  return (normalisedAddress(trimmed) ?? trimmed).replace(/\/+$/, "");
}

export function getCloudBaseUrl(): string {
  const given = runtimeCloudBaseUrl().trim();
  return cloudAddressText(given || (getPersistentSetting(CLOUD_BASE_URL_KEY) ?? ""));
}

export const INSECURE_CLOUD_MESSAGE =
  "The cloud service address must start with https:// (plain http is allowed only for this computer, such as http://127.0.0.1).";

const LOOPBACK_NAMES = new Set(["localhost", "::1"]);

function isLoopbackHost(host: string): boolean {
  return LOOPBACK_NAMES.has(host) || host.endsWith(".localhost") || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/** Why an address cannot carry a session token, or null when it can: https, or http on a loopback host. */
export function cloudAddressProblem(address: string): string | null {
  const normalised = normalisedAddress(address);
  if (normalised === null) return INSECURE_CLOUD_MESSAGE;
  const parsed = new URL(normalised);
  if (parsed.username || parsed.password) return INSECURE_CLOUD_MESSAGE;
  if (parsed.protocol === "https:") return null;
  const host = hostOf(normalised) ?? "";
  return parsed.protocol === "http:" && isLoopbackHost(host) ? null : INSECURE_CLOUD_MESSAGE;
}

/** The configured address, checked before anything (a token least of all) is sent to it. */
export function requireCloudBaseUrl(): string {
  const base = getCloudBaseUrl();
  if (!base) throw new Error(NO_CLOUD_SERVICE_MESSAGE);
  const problem = cloudAddressProblem(base);
  if (problem) throw new Error(problem);
  return base;
}

export function getSessionToken(): string | null {
  try {
    return window.localStorage.getItem(SESSION_TOKEN_KEY);
  } catch {
    return null;
  }
}

export function clearSession(): void {
  try {
    window.localStorage.removeItem(SESSION_TOKEN_KEY);
    window.localStorage.removeItem(SESSION_USER_KEY);
  } catch {
    // Storage refused: the session is dropped from memory by the event's listeners.
  }
}

/**
 * The webview request function, falling back to the shell's HTTP service when
 * it throws (a page origin rule the cloud address does not pass).
 */
export async function fetchWithShellFallback(url: string, init: RequestInit): Promise<Response> {
  try {
    return await fetch(url, init);
  } catch (failure) {
    if (init.signal?.aborted) throw failure;
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const answer = await shellHttpFetch({
      url,
      method: (init.method ?? "GET").toUpperCase(),
      headers,
      body: typeof init.body === "string" ? init.body : undefined,
    });
    return new Response(answer.body ?? "", { status: answer.status, headers: answer.headers });
  }
}

export async function cloudRequest(
  path: string,
  options: { method?: string; token: string; body?: unknown; signal?: AbortSignal; headers?: Record<string, string> },
): Promise<Response> {
  const base = requireCloudBaseUrl();
  return fetchWithShellFallback(base + path, {
    method: options.method ?? "POST",
    headers: {
      "Content-Type": "application/json",
      Authorization: `Bearer ${options.token}`,
      ...options.headers,
    },
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    signal: options.signal,
  });
}
