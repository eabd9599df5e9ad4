// The cloud account of this page: the stored session (page storage only, never
// the settings file), the browser sign-in sessions this window started, the
// desktop sign-in link, and the connection check. Every request goes to the
// configured cloud address after its https/loopback check; with no address
// nothing is sent at all.

import {
  clearSession,
  cloudAddressProblem,
  cloudRequest,
  fetchWithShellFallback,
  getCloudBaseUrl,
  getSessionToken,
  NO_CLOUD_SERVICE_MESSAGE,
  requireCloudBaseUrl,
  SESSION_TOKEN_KEY,
  SESSION_USER_KEY,
} from "../../assistant/models/cloudService";
import { isRecord } from "../../base/records";
import { dispatchWindowEvent } from "../../base/windowEvents";
import { postNotification } from "../../frame/notifications";

// The model catalogue stays out of the first screen's script: it loads with
// the first refresh.
const loadCatalog = () => import("../../assistant/models/catalog");

/** Refreshes the cloud model list in the background. */
export function refreshCloudModels(): void {
  loadCatalog()
    .then(({ refreshCloudModelCatalog }) => refreshCloudModelCatalog())
    .catch((failure: unknown) => console.warn("[Account] The cloud model list was not refreshed:", failure));
}

export interface CloudUser {
  name?: string;
  email?: string;
  [field: string]: unknown;
}

export type ConnectionState = "connected" | "auth-expired" | "unreachable";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-auth-session-changed": { authenticated: boolean; user: CloudUser | null };
    "tovrane-cloud-connection-status": { state: ConnectionState };
  }
}

/** Why no sign-in can start here (no address, or one a token may not go to), or null. */
export function cloudAddressIssue(): string | null {
  const base = getCloudBaseUrl();
  if (!base) return NO_CLOUD_SERVICE_MESSAGE;
  return cloudAddressProblem(base);
}

export const cloudConfigured = () => cloudAddressIssue() === null;

export function readStoredUser(): CloudUser | null {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(SESSION_USER_KEY) ?? "null");
    return isRecord(parsed) ? (parsed as CloudUser) : null;
  } catch {
    return null;
  }
}

export const isSignedIn = () => Boolean(getSessionToken());

/** The first word of the user's name, trimmed, or null. */
export function firstName(user: CloudUser | null): string | null {
  const name = typeof user?.name === "string" ? user.name.trim() : "";
  return name ? name.split(/\s+/)[0]! : null;
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The account check: the token against the service, then the cloud model list; retried with growing pauses. */
export async function checkCloudConnection(token: string, attempts: number): Promise<ConnectionState> {
  let state: ConnectionState = "unreachable";
  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    try {
      const response = await cloudRequest("/api/auth/me", { method: "GET", token });
      if (response.status === 401 || response.status === 403) {
        state = "auth-expired";
        break;
      }
      if (response.ok && (await (await loadCatalog()).refreshCloudModelCatalog())) {
        state = "connected";
        break;
      }
    } catch {
      // Unreachable this time.
    }
    if (attempt < attempts) await pause(500 * attempt);
  }
  dispatchWindowEvent("tovrane-cloud-connection-status", { state });
  return state;
}

export async function storeCloudSession(token: string, user: CloudUser | null): Promise<ConnectionState> {
  window.localStorage.setItem(SESSION_TOKEN_KEY, token);
  window.localStorage.setItem(SESSION_USER_KEY, JSON.stringify(user ?? {}));
  dispatchWindowEvent("tovrane-auth-session-changed", { authenticated: true, user });
  const state = await checkCloudConnection(token, 3);
  setTimeout(() => {
    postNotification(
      state === "connected"
        ? { kind: "cloud", title: "Signed in successfully", body: "Your Tovrane Cloud models are ready to use." }
        : {
            kind: "cloud",
            title: "Signed in, cloud connection unavailable",
            body: "Your account is saved, but the cloud connection was not verified. You can retry it from your Tovrane Profile in Settings.",
          },
    );
  }, 150);
  return state;
}

export function signOut(): void {
  clearSession();
  dispatchWindowEvent("tovrane-auth-session-changed", { authenticated: false, user: null });
}

// ---- Browser sign-in sessions ---------------------------------------------------

/** How long a started sign-in stays valid: the browser flow's 90 polls of 2 s. */
export const SIGN_IN_LIFETIME_MS = 180_000;

// Sign-ins this window started, by session id, with the time each expires. A
// desktop link is accepted only for one of them, once.
const pendingSignIns = new Map<string, number>();

export function forgetSignIn(sessionId: string) {
  pendingSignIns.delete(sessionId);
}

/**
 * True (and forgotten) when this window started that sign-in and it has not
 * expired. A link without a state names none and is refused: anyone can start
 * the app with a link carrying their own account's token, so only the session
 * id this window received proves the link answers its sign-in. A waiting
 * sign-in still completes through its poll.
 */
export function consumeSignIn(state: string | null, now = Date.now()): boolean {
  for (const [id, expires] of pendingSignIns) if (expires <= now) pendingSignIns.delete(id);
  if (!state || !pendingSignIns.has(state)) return false;
  pendingSignIns.delete(state);
  return true;
}

export function signInPageAddress(sessionId: string): string {
  return `${requireCloudBaseUrl()}/login?source=desktop&session=${encodeURIComponent(sessionId)}`;
}

/** POST /api/auth/session/create, remembered as this window's sign-in; answers the session id. */
export async function createSignInSession(): Promise<string> {
  const base = requireCloudBaseUrl();
  const response = await fetchWithShellFallback(`${base}/api/auth/session/create`, { method: "POST" });
  const answer: unknown = response.ok ? await response.json().catch(() => null) : null;
  const sessionId = isRecord(answer) && typeof answer.sessionId === "string" ? answer.sessionId : "";
  if (!sessionId) throw new Error("Could not create a sign-in session.");
  pendingSignIns.set(sessionId, Date.now() + SIGN_IN_LIFETIME_MS);
  return sessionId;
}

export type PollAnswer =
  | { kind: "authorized"; token: string; user: CloudUser | null }
  | { kind: "waiting" }
  | { kind: "refused"; status: number };

export async function pollSignInSession(sessionId: string): Promise<PollAnswer> {
  const base = requireCloudBaseUrl();
  const response = await fetchWithShellFallback(`${base}/api/auth/session/poll/${sessionId}`, { method: "GET" });
  if (!response.ok) return { kind: "refused", status: response.status };
  const answer: unknown = await response.json().catch(() => null);
  if (!isRecord(answer) || answer.authorized !== true || typeof answer.token !== "string" || !answer.token)
    return { kind: "waiting" };
  forgetSignIn(sessionId);
  return { kind: "authorized", token: answer.token, user: isRecord(answer.user) ? (answer.user as CloudUser) : null };
}

// ---- Desktop sign-in link -----------------------------------------------------------

export const LINK_INVALID = "This Tovrane sign-in link is invalid.";
export const LINK_NO_SESSION = "This Tovrane sign-in link is missing its session.";
export const LINK_EXPIRED = "Your web session has expired. Sign in again from the Tovrane dashboard.";
export const LINK_NOT_OURS = "This Tovrane sign-in link was not started from this window, or it has expired.";

/** A link that no sign-in of this window asked for: refused and logged, the screen stays as it is. */
export class ForeignSignInLink extends Error {}

const LINK_SHAPE = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)(?:\?([^#]*))?(?:#.*)?$/;

/** The link's token and state, or the failure text. */
export function readSignInLink(text: string): { token: string; state: string | null } {
  const match = LINK_SHAPE.exec(text.trim());
  if (!match || match[1]!.toLowerCase() !== "tovrane" || match[2] !== "auth" || (match[3] !== "" && match[3] !== "/"))
    throw new Error(LINK_INVALID);
  const query = new URLSearchParams(match[4] ?? "");
  const token = (query.get("token") ?? "").trim();
  if (!token) throw new Error(LINK_NO_SESSION);
  return { token, state: query.get("state") };
}

export async function completeDesktopSignInLink(text: string): Promise<void> {
  const { token, state } = readSignInLink(text);
  if (!consumeSignIn(state)) throw new ForeignSignInLink(LINK_NOT_OURS);
  const response = await cloudRequest("/api/auth/me", { method: "GET", token });
  if (!response.ok) throw new Error(LINK_EXPIRED);
  const user: unknown = await response.json().catch(() => null);
  await storeCloudSession(token, isRecord(user) ? (user as CloudUser) : null);
}
