// The Git hosting service as the sign-in dialog reaches it: its addresses
// (the build's, or given at the program's start; https only, plain http only
// for this machine's loopback, where tests run a fake service), one request
// path (the shell's HTTP client in the desktop shell, the page's fetch
// elsewhere), the token check and the device sign-in.
//
// Rules:
// - The token travels only in the Authorization header of the check; no error
//   text made here carries it (`withoutToken` scrubs whatever the service
//   answers).
// - The device sign-in waits at least 5 seconds between polls; a cancel ends
//   the wait at once and fails with CANCELLED, which the dialog shows as nothing.

import { isDesktopRuntimePresent, runtimeGitHosting, shellHttpFetch } from "../../invoke";

export const DEFAULT_WEB_HOST = "https://github.com";
export const DEFAULT_API_HOST = "https://api.github.com";

export const CANCELLED = "cancelled";
const UNREACHABLE = "GitHub could not be reached. Check the internet connection and try again.";
const CODE_EXPIRED = "The code expired. Start again.";
const REQUEST_TIMEOUT_MS = 30_000;

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

/**
 * The base address of a host setting: a bare host name means https; only
 * https is taken, or http on this machine's loopback. Null when the value is
 * none of these (or carries a login, query or fragment).
 */
export function hostingBase(value: string): string | null {
  let text = value.trim();
  if (text === "") return null;
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) text = "https://" + text;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.username || url.password || url.search || url.hash) return null;
  const loopbackHttp = url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
  if (url.protocol !== "https:" && !loopbackHttp) return null;
  return url.origin + url.pathname.replace(/\/+$/, "");
}

export interface HostingPlaces {
  web: string;
  api: string;
  /** Empty when the build has none: then only the token path exists. */
  clientId: string;
}

function hostPlace(name: string, given: string, fallback: string): string {
  const value = given.trim() === "" ? fallback : given;
  const base = hostingBase(value);
  if (base === null) throw new Error(`The GitHub ${name} address is not an https address: ${value.trim()}`);
  return base;
}

/**
 * The hosting places of this build (or those given at the program's start); throws with a
 * readable text for an address that is not https.
 */
export function hostingPlaces(): HostingPlaces {
  const given = runtimeGitHosting();
  return {
    web: hostPlace("web", given.web, DEFAULT_WEB_HOST),
    api: hostPlace("API", given.api, DEFAULT_API_HOST),
    clientId: given.clientId.trim(),
  };
}

export const tokenCreationPage = (web: string) =>
  `${web}/settings/tokens/new?scopes=repo,workflow&description=Tovrane%20Git`;
export const verificationPage = (web: string) => `${web}/login/device`;

// ---- Requests ---------------------------------------------------------------

export interface HostingRequest {
  url: string;
  method: "GET" | "POST";
  headers: Record<string, string>;
  body?: string;
}

export interface HostingResponse {
  status: number;
  /** The parsed JSON body; absent when the body is not JSON. */
  body?: unknown;
  /** Names in lower case. */
  headers: Record<string, string>;
}

/** Sends one request; rejects only when it could not be sent or answered. */
export type HostingTransport = (request: HostingRequest) => Promise<HostingResponse>;

function parsedBody(text: string | null): unknown {
  if (text === null || text === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export const hostingTransport: HostingTransport = async (request) => {
  if (isDesktopRuntimePresent()) {
    const answer = await shellHttpFetch({ ...request, timeoutMs: REQUEST_TIMEOUT_MS });
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(answer.headers)) headers[name.toLowerCase()] = value;
    return { status: answer.status, body: parsedBody(answer.body), headers };
  }
  const response = await fetch(request.url, {
    method: request.method,
    headers: request.headers,
    body: request.body,
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const headers: Record<string, string> = {};
  response.headers.forEach((value, name) => {
    headers[name.toLowerCase()] = value;
  });
  return { status: response.status, body: parsedBody(await response.text()), headers };
};

function field(body: unknown, name: string): unknown {
  return body !== null && typeof body === "object" ? (body as Record<string, unknown>)[name] : undefined;
}

function textField(body: unknown, name: string): string | undefined {
  const value = field(body, name);
  return typeof value === "string" && value !== "" ? value : undefined;
}

function numberField(body: unknown, name: string): number | undefined {
  const value = field(body, name);
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** A text with every occurrence of the token taken out, so no message ever shows it. */
export function withoutToken(text: string, token: string): string {
  const trimmed = token.trim();
  return trimmed === "" ? text : text.split(trimmed).join("[token]");
}

// ---- Token check ------------------------------------------------------------

export interface TokenCheck {
  login: string;
  name?: string;
  /** From the x-oauth-scopes header; absent when the service sent none. */
  scopes?: string[];
}

/** The check's failure: a text fit to show. */
export class SignInError extends Error {}

/** Whether a token with these scopes cannot push to private repositories. */
export function lacksRepoScope(scopes: readonly string[] | undefined): boolean {
  return scopes !== undefined && !scopes.includes("repo") && !scopes.includes("public_repo");
}

/** Checks a token against the service's API; rejects with a SignInError. */
export async function checkToken(
  token: string,
  api: string,
  transport: HostingTransport = hostingTransport,
): Promise<TokenCheck> {
  const trimmed = token.trim();
  if (trimmed === "") throw new SignInError("Paste a token first.");
  if (/\s/.test(trimmed)) throw new SignInError("That token has spaces in it. Copy it again from GitHub.");
  let response: HostingResponse;
  try {
    response = await transport({
      url: `${api}/user`,
      method: "GET",
      headers: {
        Accept: "application/vnd.github+json",
        Authorization: `Bearer ${trimmed}`,
        "User-Agent": "Tovrane",
        "X-GitHub-Api-Version": "2022-11-28",
      },
    });
  } catch {
    throw new SignInError(UNREACHABLE);
  }
  if (response.status === 401) {
    throw new SignInError("GitHub did not accept that token. It may be mistyped, expired or revoked.");
  }
  const login = textField(response.body, "login");
  if (response.status < 200 || response.status > 299 || login === undefined) {
    const message = textField(response.body, "message");
    const said = message !== undefined ? `GitHub said: ${message}` : `GitHub answered ${response.status}.`;
    throw new SignInError(withoutToken(said, trimmed));
  }
  const scopesHeader = response.headers["x-oauth-scopes"];
  return {
    login,
    name: textField(response.body, "name"),
    scopes:
      scopesHeader === undefined
        ? undefined
        : scopesHeader
            .split(",")
            .map((scope) => scope.trim())
            .filter((scope) => scope !== ""),
  };
}

// ---- Device sign-in ---------------------------------------------------------

export interface DeviceSignIn {
  deviceCode: string;
  userCode: string;
  verificationUri: string;
  /** Milliseconds since the epoch. */
  expiresAt: number;
  intervalSeconds: number;
}

const JSON_HEADERS = { Accept: "application/json", "Content-Type": "application/json" };

/** Asks the service for a device code and the code the user types on its page. */
export async function requestDeviceCode(
  places: HostingPlaces,
  transport: HostingTransport = hostingTransport,
  now: () => number = Date.now,
): Promise<DeviceSignIn> {
  let response: HostingResponse;
  try {
    response = await transport({
      url: `${places.web}/login/device/code`,
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify({ client_id: places.clientId, scope: "repo workflow" }),
    });
  } catch {
    throw new SignInError(UNREACHABLE);
  }
  const deviceCode = textField(response.body, "device_code");
  const userCode = textField(response.body, "user_code");
  if (deviceCode === undefined || userCode === undefined) {
    throw new SignInError(
      textField(response.body, "error_description") ?? `GitHub sign-in could not start (${response.status}).`,
    );
  }
  // The page the service names is opened in the browser: the same https rule as the settings.
  const offered = textField(response.body, "verification_uri");
  const offeredBase = offered === undefined ? null : hostingBase(offered);
  const expiresIn = numberField(response.body, "expires_in") ?? 900;
  return {
    deviceCode,
    userCode,
    verificationUri: offered !== undefined && offeredBase !== null ? offered : verificationPage(places.web),
    expiresAt: now() + expiresIn * 1000,
    intervalSeconds: Math.max(5, numberField(response.body, "interval") ?? 5),
  };
}

/** Waits, ending at once (false) when the signal aborts. */
export function waitUnlessCancelled(milliseconds: number, signal: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve(false);
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve(true);
    }, milliseconds);
    const onAbort = () => {
      clearTimeout(timer);
      resolve(false);
    };
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

export interface PollOptions {
  transport?: HostingTransport;
  now?: () => number;
  wait?: (milliseconds: number, signal: AbortSignal) => Promise<boolean>;
}

/** Polls until the user approved the code on the service's page; answers the access token. */
export async function pollForToken(
  places: HostingPlaces,
  device: DeviceSignIn,
  signal: AbortSignal,
  { transport = hostingTransport, now = Date.now, wait = waitUnlessCancelled }: PollOptions = {},
): Promise<string> {
  let interval = device.intervalSeconds;
  for (;;) {
    const waited = await wait(interval * 1000, signal);
    if (!waited || signal.aborted) throw new SignInError(CANCELLED);
    if (now() > device.expiresAt) throw new SignInError(CODE_EXPIRED);
    let response: HostingResponse;
    try {
      response = await transport({
        url: `${places.web}/login/oauth/access_token`,
        method: "POST",
        headers: JSON_HEADERS,
        body: JSON.stringify({
          client_id: places.clientId,
          device_code: device.deviceCode,
          grant_type: "urn:ietf:params:oauth:grant-type:device_code",
        }),
      });
    } catch {
      continue;
    }
    if (signal.aborted) throw new SignInError(CANCELLED);
    const token = textField(response.body, "access_token");
    if (token !== undefined) return token;
    const error = textField(response.body, "error");
    if (error === "authorization_pending") continue;
    if (error === "slow_down") {
      interval = Math.max(interval + 5, numberField(response.body, "interval") ?? 0);
      continue;
    }
    if (error === "access_denied") throw new SignInError("Sign-in was cancelled on GitHub.");
    if (error === "expired_token") throw new SignInError(CODE_EXPIRED);
    throw new SignInError(textField(response.body, "error_description") ?? "GitHub sign-in failed.");
  }
}
