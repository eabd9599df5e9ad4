// The cloud service's notifications, polled while signed in and merged into
// the window's notification list: recent room mentions and up to two new
// notices toast, and the list is rebuilt around the answer so a notice the
// service also sent locally (its dedupe key) is listed once.
//
// Rules:
// - No request leaves without a cloud address and a session.
// - The ids already toasted are shared by the windows through the webview
//   storage, so a notice toasts in one window only.
// - Every failure of these requests is ignored.

import {
  CLOUD_PREFIX,
  httpsOnly,
  type AppNotification,
  type NotificationCenter,
  type NotificationKind,
} from "../../frame/notifications";
import { isRecord } from "../../base/records";
import { cloudRequest, getCloudBaseUrl, getSessionToken } from "../../assistant/models/cloudService";

export const TOASTED_KEY = "tovrane_toasted_cloud_notices";
export const AUTH_SESSION_CHANGED_EVENT = "tovrane-auth-session-changed";
const KNOWN_KINDS: readonly NotificationKind[] = ["share", "cloud", "update", "info", "success", "warning", "error"];
const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

export interface CloudNotice {
  id: string;
  kind: string;
  title: string;
  body: string;
  linkUrl?: string;
  publishedAt: number;
  read: boolean;
  dedupeKey?: string;
}

type TakeIn = Omit<AppNotification, "createdAt" | "read">;

/** The items of an answer that carry a text id and title; the others are skipped. */
export function readCloudNotices(answer: unknown): CloudNotice[] {
  if (!Array.isArray(answer)) return [];
  const notices: CloudNotice[] = [];
  for (const item of answer) {
    if (!isRecord(item) || typeof item.id !== "string" || typeof item.title !== "string") continue;
    const published = typeof item.publishedAt === "string" ? Date.parse(item.publishedAt) : Number.NaN;
    notices.push({
      id: item.id,
      kind: typeof item.kind === "string" ? item.kind : "cloud",
      title: item.title,
      body: typeof item.body === "string" ? item.body : "",
      linkUrl: httpsOnly(item.linkUrl),
      publishedAt: Number.isNaN(published) ? 0 : published,
      read: item.read === true,
      dedupeKey: typeof item.dedupeKey === "string" && item.dedupeKey !== "" ? item.dedupeKey : undefined,
    });
  }
  return notices;
}

export function mapCloudKind(kind: string): NotificationKind {
  if (kind === "room-mention") return "info";
  return KNOWN_KINDS.includes(kind as NotificationKind) ? (kind as NotificationKind) : "cloud";
}

/** What one answer does: notices to take in (in order), the new toasted list, and the rebuilt cloud entries. */
export function planCloudAnswer(notices: CloudNotice[], toasted: string[], now: number) {
  const takeIns: TakeIn[] = [];
  for (const notice of notices) {
    if (notice.kind === "room-mention" && !notice.read && notice.dedupeKey && now - notice.publishedAt <= 10 * MINUTE) {
      takeIns.push({
        id: notice.dedupeKey,
        kind: "info",
        title: notice.title,
        body: notice.body,
        nativePolicy: "unattended",
      });
    }
  }
  const already = new Set(toasted);
  const fresh = notices.filter(
    (notice) =>
      !notice.id.startsWith("user:") && !notice.read && !already.has(notice.id) && now - notice.publishedAt <= 3 * DAY,
  );
  const toastedNext = [...toasted, ...fresh.map((notice) => notice.id)].slice(-200);
  // Each one taken in goes on top, so the first ends there.
  for (const notice of fresh.slice(0, 2).reverse()) {
    takeIns.push({
      id: CLOUD_PREFIX + notice.id,
      kind: mapCloudKind(notice.kind),
      title: notice.title,
      body: notice.body,
      linkUrl: notice.linkUrl,
      nativePolicy: "unattended",
    });
  }
  const entries: AppNotification[] = notices.map((notice) => ({
    id: CLOUD_PREFIX + notice.id,
    kind: mapCloudKind(notice.kind),
    title: notice.title,
    body: notice.body,
    linkUrl: notice.linkUrl,
    createdAt: notice.publishedAt,
    read: notice.read,
  }));
  const dedupeKeys = notices.flatMap((notice) => (notice.dedupeKey ? [notice.dedupeKey] : []));
  return { takeIns, toasted: toastedNext, entries, dedupeKeys };
}

function readToasted(): string[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(TOASTED_KEY) ?? "[]");
    return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

function storeToasted(ids: string[]) {
  try {
    localStorage.setItem(TOASTED_KEY, JSON.stringify(ids));
  } catch {
    // Storage refused: a notice may toast again in another window.
  }
}

/** The session the requests carry, or null when no request may leave. */
export function cloudSession(): string | null {
  if (!getCloudBaseUrl()) return null;
  return getSessionToken();
}

/** One poll: fetch, take in and merge. Failures are ignored. */
export async function pollCloudNotices(center: NotificationCenter, now = Date.now): Promise<void> {
  const token = cloudSession();
  if (!token) return;
  try {
    const response = await cloudRequest("/api/notifications", { method: "GET", token });
    if (!response.ok) return;
    const plan = planCloudAnswer(readCloudNotices(await response.json()), readToasted(), now());
    storeToasted(plan.toasted);
    plan.takeIns.forEach((notice) => center.takeIn(notice));
    center.mergeCloud(plan.entries, plan.dedupeKeys);
  } catch {
    // The next poll tries again.
  }
}

function post(path: string, body?: unknown) {
  const token = cloudSession();
  if (!token) return;
  void cloudRequest(path, { method: "POST", token, body }).catch(() => undefined);
}

/**
 * Polls on mount, every minute (at least 55 seconds apart), on focus or a
 * page shown again (at least 20 seconds apart) and when the session changes;
 * answers the stop.
 */
export function startCloudNotices(center: NotificationCenter): () => void {
  let last = Number.NEGATIVE_INFINITY;
  const poll = () => {
    last = Date.now();
    void pollCloudNotices(center);
  };
  const pollAfter = (gap: number) => {
    if (Date.now() - last >= gap) poll();
  };
  center.setCloudSync({
    readAll: () => post("/api/notifications/read-all"),
    dismiss: (ids) => post("/api/notifications/dismiss", { ids }),
  });
  poll();
  const timer = setInterval(() => pollAfter(55_000), 60_000);
  const onFocus = () => {
    if (document.visibilityState === "visible") pollAfter(20_000);
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onFocus);
  // Raised by the account's sign-in and sign-out.
  window.addEventListener(AUTH_SESSION_CHANGED_EVENT, poll);
  return () => {
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
    document.removeEventListener("visibilitychange", onFocus);
    window.removeEventListener(AUTH_SESSION_CHANGED_EVENT, poll);
    center.setCloudSync(null);
  };
}
