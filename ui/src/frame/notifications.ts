// The page's notification layer: notices from the interface's modules (the
// window event "tovrane-app-notification"), the newest three as toasts, a
// list of eighty for the panel, and a system notification or a chime for
// the user who is not looking.
//
// Rules:
// - An id already taken in by this page is ignored; the ids remembered are
//   cut back by the oldest 80 once more than 320 are held.
// - Ids made here carry the time and a per-page counter, so two notices in
//   the same millisecond never collide.
// - A link is kept only when it parses as an https address.

import { useSyncExternalStore } from "react";
import {
  claimInstalledVersionNotice,
  isNotificationPermissionGranted,
  requestNotificationPermission,
  showSystemNotification,
} from "../invoke";
import chimeSound from "./chime.wav";
import { relativeTime as relativeTimeIn, type RelativeTimeStyle } from "../base/relativeTime";
import { createEmitter } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    /** Read defensively: other bundles of the page post here too. */
    "tovrane-app-notification": NotificationPost;
    "tovrane-open-notifications": void;
    "tovrane-notification-unread-count": number;
  }
}

export type NotificationKind = "share" | "cloud" | "update" | "info" | "success" | "warning" | "error";
export type NativePolicy = "always" | "unattended" | "never";

/** A received file: its name, its size as the sender gave it, and its bytes. */
export interface SharedFile {
  name: string;
  size: number;
  bytes: number[];
}

export interface ShareTransfer {
  id: string;
  senderName: string;
  title: string;
  message: string;
  files: SharedFile[];
}

export interface AppNotification {
  id: string;
  kind: NotificationKind;
  title: string;
  body: string;
  createdAt: number;
  read: boolean;
  linkUrl?: string;
  transfer?: ShareTransfer;
  nativePolicy?: NativePolicy;
  agentOutcome?: boolean;
  sessionId?: string;
}

export interface AgentNotice extends AppNotification {
  dismissed: boolean;
}

export interface NotificationState {
  list: AppNotification[];
  toasts: AppNotification[];
  agentNotice: AgentNotice | null;
  panelOpen: boolean;
}

export const NOTIFICATION_EVENT = "tovrane-app-notification";
export const OPEN_NOTIFICATIONS_EVENT = "tovrane-open-notifications";
export const UNREAD_COUNT_EVENT = "tovrane-notification-unread-count";
const AGENT_NOTICE_KEY = "tovrane_latest_agent_notice";
const KINDS: readonly NotificationKind[] = ["share", "cloud", "update", "info", "success", "warning", "error"];
export const TOAST_LIFETIME_MS = 12_000;

let idCounter = 0;
/** A page-unique id: the prefix, the current milliseconds and a counter. */
export function newNotificationId(prefix: string): string {
  idCounter += 1;
  return `${prefix}${Date.now()}-${idCounter}`;
}

export function httpsOnly(address: unknown): string | undefined {
  if (typeof address !== "string") return undefined;
  try {
    return new URL(address).protocol === "https:" ? address : undefined;
  } catch {
    return undefined;
  }
}

export interface Attention {
  unattended(): boolean;
  raiseSystem(title: string, body: string): void;
  chime(): void;
}

function pageUnattended(): boolean {
  return document.visibilityState !== "visible" || !document.hasFocus();
}

async function raiseSystemNotification(title: string, body: string) {
  try {
    let granted = await isNotificationPermissionGranted();
    if (!granted) granted = (await requestNotificationPermission()) === "granted";
    if (granted) await showSystemNotification(title, body);
  } catch {
    // No notification server: the notice is still in the list.
  }
}

// A media element plays without holding the page: an audio context stalls it
// while the audio output opens (up to seconds on the first use of a run).
let chime: HTMLAudioElement | null = null;

function playChime() {
  try {
    chime ??= new Audio(chimeSound);
    chime.currentTime = 0;
    void chime.play().catch(() => undefined);
  } catch {
    // No audio output.
  }
}

const pageAttention: Attention = {
  unattended: pageUnattended,
  raiseSystem: (title, body) => void raiseSystemNotification(title, body),
  chime: playChime,
};

/** The cloud service's side of the list, set by the page's cloud poller while signed in. */
export interface CloudSync {
  readAll(): void;
  /** Cloud ids without their "cloud-" prefix. */
  dismiss(ids: string[]): void;
}

export const CLOUD_PREFIX = "cloud-";
const cloudIdsOf = (entries: AppNotification[]) =>
  entries.filter((entry) => entry.id.startsWith(CLOUD_PREFIX)).map((entry) => entry.id.slice(CLOUD_PREFIX.length));

export function createNotificationCenter(attention: Attention = pageAttention) {
  let state: NotificationState = { list: [], toasts: [], agentNotice: null, panelOpen: false };
  let cloud: CloudSync | null = null;
  const seen: string[] = [];
  const seenSet = new Set<string>();
  const changes = createEmitter();
  const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let lastUnread = -1;

  function unreadCount(current: NotificationState): number {
    const agent = current.agentNotice && !current.agentNotice.dismissed && !current.agentNotice.read ? 1 : 0;
    return current.list.filter((entry) => !entry.read).length + agent;
  }

  function commit(next: NotificationState) {
    state = next;
    const unread = unreadCount(next);
    if (unread !== lastUnread) {
      lastUnread = unread;
      dispatchWindowEvent(UNREAD_COUNT_EVENT, unread);
    }
    changes.emit();
  }

  function persistAgentNotice(notice: AgentNotice | null) {
    try {
      if (notice && !notice.dismissed) localStorage.setItem(AGENT_NOTICE_KEY, JSON.stringify(notice));
      else localStorage.removeItem(AGENT_NOTICE_KEY);
    } catch {
      // Storage refused: the notice lives until the page reloads.
    }
  }

  function remember(id: string): boolean {
    if (seenSet.has(id)) return false;
    seen.push(id);
    seenSet.add(id);
    if (seen.length > 320) seen.splice(0, 80).forEach((old) => seenSet.delete(old));
    return true;
  }

  function dismissToast(id: string) {
    const timer = toastTimers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    toastTimers.delete(id);
    if (state.toasts.some((toast) => toast.id === id)) {
      commit({ ...state, toasts: state.toasts.filter((toast) => toast.id !== id) });
    }
  }

  function takeIn(input: Omit<AppNotification, "createdAt" | "read">): boolean {
    if (!remember(input.id)) return false;
    const notice: AppNotification = { ...input, createdAt: Date.now(), read: false };
    let next: NotificationState;
    if (notice.agentOutcome) {
      const agentNotice: AgentNotice = { ...notice, dismissed: false };
      persistAgentNotice(agentNotice);
      next = { ...state, agentNotice };
    } else {
      next = { ...state, list: [notice, ...state.list.filter((entry) => entry.id !== notice.id)].slice(0, 80) };
    }
    const dropped = next.toasts.slice(2);
    next = { ...next, toasts: [notice, ...next.toasts.filter((toast) => toast.id !== notice.id)].slice(0, 3) };
    dropped.forEach((toast) => {
      if (!next.toasts.includes(toast)) {
        clearTimeout(toastTimers.get(toast.id));
        toastTimers.delete(toast.id);
      }
    });
    commit(next);
    if (notice.kind !== "update")
      toastTimers.set(
        notice.id,
        setTimeout(() => dismissToast(notice.id), TOAST_LIFETIME_MS),
      );

    const policy = notice.nativePolicy ?? "unattended";
    const raise = policy === "always" || (policy === "unattended" && attention.unattended());
    if (raise) attention.raiseSystem(notice.title, notice.body);
    else attention.chime();
    return true;
  }

  /** The detail of a "tovrane-app-notification" event; without a text title it is ignored. */
  function fromEvent(detail: unknown): boolean {
    if (detail === null || typeof detail !== "object") return false;
    const fields = detail as Record<string, unknown>;
    if (typeof fields.title !== "string" || fields.title === "") return false;
    const kind = KINDS.includes(fields.kind as NotificationKind) ? (fields.kind as NotificationKind) : "info";
    const policy = ["always", "unattended", "never"].includes(fields.nativePolicy as string)
      ? (fields.nativePolicy as NativePolicy)
      : undefined;
    return takeIn({
      id: typeof fields.id === "string" && fields.id !== "" ? fields.id : newNotificationId("app-"),
      kind,
      title: fields.title,
      body: typeof fields.body === "string" ? fields.body : "",
      linkUrl: httpsOnly(fields.linkUrl),
      nativePolicy: policy,
      agentOutcome: fields.agentOutcome === true ? true : undefined,
      sessionId: typeof fields.sessionId === "string" ? fields.sessionId : undefined,
    });
  }

  function restoreAgentNotice() {
    try {
      const stored = localStorage.getItem(AGENT_NOTICE_KEY);
      if (stored === null) return;
      const parsed = JSON.parse(stored) as Partial<AgentNotice>;
      if (typeof parsed.id === "string" && typeof parsed.title === "string") {
        commit({ ...state, agentNotice: parsed as AgentNotice });
      }
    } catch {
      // A damaged stored notice is dropped.
    }
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      return changes.subscribe(listener);
    },
    takeIn,
    fromEvent,
    restoreAgentNotice,
    dismissToast,
    remove(id: string) {
      dismissToast(id);
      const removed = state.list.filter((entry) => entry.id === id);
      commit({ ...state, list: state.list.filter((entry) => entry.id !== id) });
      const ids = cloudIdsOf(removed);
      if (ids.length > 0) cloud?.dismiss(ids);
    },
    openPanel() {
      const agentNotice = state.agentNotice ? { ...state.agentNotice, read: true } : null;
      if (agentNotice) persistAgentNotice(agentNotice);
      commit({ ...state, panelOpen: true, list: state.list.map((entry) => ({ ...entry, read: true })), agentNotice });
      cloud?.readAll();
    },
    /**
     * The list rebuilt from a cloud answer: earlier cloud entries and entries
     * named by one of its dedupe keys give way to the answer's entries; newest
     * first, at most 80.
     */
    mergeCloud(entries: AppNotification[], dedupeKeys: string[]) {
      const dropped = new Set(dedupeKeys);
      const kept = state.list.filter((entry) => !entry.id.startsWith(CLOUD_PREFIX) && !dropped.has(entry.id));
      const list = [...kept, ...entries].sort((left, right) => right.createdAt - left.createdAt).slice(0, 80);
      commit({ ...state, list });
    },
    setCloudSync(sync: CloudSync | null) {
      cloud = sync;
    },
    closePanel() {
      commit({ ...state, panelOpen: false });
    },
    clear() {
      const agentNotice = state.agentNotice ? { ...state.agentNotice, dismissed: true } : null;
      const ids = cloudIdsOf(state.list);
      persistAgentNotice(null);
      commit({ ...state, list: [], agentNotice });
      if (ids.length > 0) cloud?.dismiss(ids);
    },
    dismissAgentNotice() {
      persistAgentNotice(null);
      commit({ ...state, agentNotice: state.agentNotice ? { ...state.agentNotice, dismissed: true } : null });
    },
    unreadCount: () => unreadCount(state),
  };
}

export type NotificationCenter = ReturnType<typeof createNotificationCenter>;

/** The page's one notification layer. */
export const notificationCenter = createNotificationCenter();
export const openNotificationPanel = () => notificationCenter.openPanel();

export function useNotifications(center: NotificationCenter = notificationCenter): NotificationState {
  return useSyncExternalStore(center.subscribe, center.getState);
}

/**
 * The installed-version notice: the back end answers a version once per
 * installation of it, a first install included, so only the first window to
 * ask shows it.
 */
export async function claimVersionNotice(
  center: NotificationCenter = notificationCenter,
  claim: () => Promise<string | null> = claimInstalledVersionNotice,
): Promise<void> {
  let version: string | null;
  try {
    version = await claim();
  } catch {
    return;
  }
  if (typeof version !== "string" || version === "") return;
  center.takeIn({
    id: `updated-${version}`,
    kind: "info",
    title: `You're now on Tovrane ${version}`,
    body: "This version is ready to use.",
  });
}

export interface NotificationPost {
  id?: string;
  kind?: NotificationKind;
  title: string;
  body?: string;
  nativePolicy?: NativePolicy;
}

/** Posts a notice through the window event every module uses. */
export function postNotification(detail: NotificationPost) {
  dispatchWindowEvent(NOTIFICATION_EVENT, detail);
}

// ---- Presentation helpers -------------------------------------------------

const NOTICE_TIME: RelativeTimeStyle = {
  justNow: "Just now",
  counting: "floor",
  minutes: (minutes) => `${minutes}m ago`,
  hours: (hours) => `${hours}h ago`,
  days: (days) => (days < 7 ? `${days}d ago` : null),
  older: (time) => new Date(time).toLocaleDateString(undefined, { month: "short", day: "numeric" }),
};

export const relativeTime = (createdAt: number, now = Date.now()) => relativeTimeIn(createdAt, now, NOTICE_TIME);

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** A body over 20,000 characters shows an excerpt of its first 720 and last 480 characters. */
export function elidedBody(body: string): { text: string; elided: boolean } {
  if (body.length <= 20_000) return { text: body, elided: false };
  return { text: `${body.slice(0, 720)}…${body.slice(-480)}`, elided: true };
}

export function dayGroup(createdAt: number, now = new Date()): string {
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const day = 86_400_000;
  if (createdAt >= startOfToday) return "Today";
  if (createdAt >= startOfToday - day) return "Yesterday";
  if (createdAt >= startOfToday - 6 * day) return "This week";
  const date = new Date(createdAt);
  return date.toLocaleDateString(undefined, {
    month: "long",
    day: "numeric",
    ...(date.getFullYear() === now.getFullYear() ? {} : { year: "numeric" }),
  });
}

// ---- Saving shared files --------------------------------------------------

// Names the system keeps for devices, with or without an extension.
const RESERVED_NAME = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\..*)?$/i;
const NAME_LIMIT = 200;
// File systems hold names of at most 255 bytes; a number added for a name
// already taken needs room too.
const NAME_BYTES = 240;
const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/**
 * A file name offered by a peer, reduced to a plain base name: no folders,
 * no parent steps, no control or reserved characters, no device name, no
 * trailing dots or spaces, at most 200 characters and 240 bytes, never empty.
 */
export function safeBaseName(offered: string): string {
  const base = offered.split(/[\\/]/).pop() ?? "";
  // eslint-disable-next-line no-control-regex
  let cleaned = base.replace(/[\u0000-\u001f\u007f<>:"|?*]/g, "").trim();
  cleaned = cleaned.replace(/[. ]+$/, "");
  if (cleaned.length > NAME_LIMIT || utf8Length(cleaned) > NAME_BYTES) {
    const dot = cleaned.lastIndexOf(".");
    const extension = dot > 0 && cleaned.length - dot <= 16 ? cleaned.slice(dot) : "";
    const stem = [...cleaned.slice(0, cleaned.length - extension.length)];
    let cut = stem.slice(0, NAME_LIMIT - extension.length);
    while (cut.length > 0 && utf8Length(cut.join("") + extension) > NAME_BYTES) cut = cut.slice(0, -1);
    cleaned = cut.join("").trimEnd() + extension;
  }
  if (cleaned === "" || /^\.+$/.test(cleaned)) return "shared file";
  if (RESERVED_NAME.test(cleaned)) return `_${cleaned}`;
  return cleaned;
}

/** The first of "name", "name (1)", "name (2)"… that `taken` does not hold. */
export function freeName(name: string, taken: (candidate: string) => boolean): string {
  if (!taken(name)) return name;
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot) : "";
  for (let index = 1; ; index += 1) {
    const candidate = `${stem} (${index})${extension}`;
    if (!taken(candidate)) return candidate;
  }
}
