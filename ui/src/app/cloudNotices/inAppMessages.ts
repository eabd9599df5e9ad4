// The cloud service's in-app messages: read defensively (texts cut, links
// https only, images from https or the service's own image path), shown one
// at a time as a dialog, and closed for every window through the webview
// storage. Acting on one opens its link in the system browser or follows one
// of a few fixed routes inside the program.

import { isRecord } from "../../base/records";
import { dispatchWindowEvent } from "../../base/windowEvents";
import { httpsOnly, openNotificationPanel } from "../../frame/notifications";
import { openPreferences } from "../../frame/preferencesStore";
import { openGuide } from "../../frame/guide";
import { setPersistentSetting } from "../../frame/settings";
import { openExternal } from "../../invoke";
import { cloudRequest, fetchWithShellFallback, requireCloudBaseUrl } from "../../assistant/models/cloudService";
import { cloudSession } from "./cloudNotices";

export const CLOSED_KEY = "tovrane_in_app_messages_closed";
const ROUTES = ["settings", "settings/account", "notifications", "guide", "role-agents"] as const;
export type MessageRoute = (typeof ROUTES)[number];
export type MessageTone = "info" | "success" | "warning" | "critical";
export type MessageAction = { label: string; url: string } | { label: string; route: MessageRoute };

export interface InAppMessage {
  id: string;
  title: string;
  body: string;
  tone: MessageTone;
  action: MessageAction | null;
  dismissible: boolean;
  image: { src: string; alt: string } | null;
}

const SERVICE_IMAGE = /^\/api\/in-app-messages\/images\/[0-9a-f-]{36}\.(png|jpg|webp|gif)$/;

function readAction(value: unknown): MessageAction | null {
  if (!isRecord(value) || typeof value.label !== "string") return null;
  const label = value.label.trim().slice(0, 40);
  if (!label) return null;
  const url = httpsOnly(value.url);
  if (url) return { label, url };
  if (typeof value.route === "string" && (ROUTES as readonly string[]).includes(value.route))
    return { label, route: value.route as MessageRoute };
  return null;
}

/** The service's message, or null when it lacks a text id, title or body. */
export function readInAppMessage(value: unknown): InAppMessage | null {
  if (!isRecord(value)) return null;
  const { id, title, body } = value;
  if (typeof id !== "string" || typeof title !== "string" || typeof body !== "string" || !id) return null;
  const action = readAction(value.action);
  const tone = (["info", "success", "warning", "critical"] as const).find((entry) => entry === value.tone) ?? "info";
  let image: InAppMessage["image"] = null;
  if (isRecord(value.image) && typeof value.image.src === "string") {
    const src = value.image.src;
    if (httpsOnly(src) || SERVICE_IMAGE.test(src)) {
      image = { src, alt: typeof value.image.alt === "string" ? value.image.alt.slice(0, 200) : "" };
    }
  }
  return {
    id,
    title: title.slice(0, 120),
    body: body.slice(0, 4000),
    tone,
    action,
    dismissible: action === null || value.dismissible !== false,
    image,
  };
}

export function readClosed(): string[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(CLOSED_KEY) ?? "[]");
    return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function addClosed(id: string) {
  try {
    localStorage.setItem(CLOSED_KEY, JSON.stringify([...readClosed().filter((entry) => entry !== id), id].slice(-50)));
  } catch {
    // Storage refused: the message may come back in another window.
  }
}

/** The next message not yet closed, or null. */
export async function fetchNextMessage(): Promise<InAppMessage | null> {
  const token = cloudSession();
  if (!token) return null;
  const response = await cloudRequest("/api/in-app-messages/next", { method: "GET", token });
  if (!response.ok) return null;
  const answer: unknown = await response.json();
  const message = isRecord(answer) ? readInAppMessage(answer.message) : null;
  return message && !readClosed().includes(message.id) ? message : null;
}

export function reportMessage(id: string, what: "seen" | "dismiss" | "act") {
  const token = cloudSession();
  if (!token) return;
  void cloudRequest(`/api/in-app-messages/${encodeURIComponent(id)}/${what}`, { method: "POST", token }).catch(
    () => undefined,
  );
}

/** The address an image is shown from: https as it is, the service's own path fetched and checked. */
export async function loadMessageImage(src: string): Promise<string> {
  let address = src;
  if (src.startsWith("/")) {
    const token = cloudSession();
    const response = await fetchWithShellFallback(requireCloudBaseUrl() + src, {
      headers: token ? { Authorization: `Bearer ${token}` } : {},
    });
    const type = response.headers.get("Content-Type") ?? "";
    if (!response.ok || !type.startsWith("image/")) throw new Error("The message's image is not an image.");
    address = URL.createObjectURL(await response.blob());
  }
  const image = new Image();
  image.src = address;
  await image.decode();
  return address;
}

export function runMessageAction(action: MessageAction) {
  if ("url" in action) {
    void openExternal(action.url).catch(() => undefined);
    return;
  }
  switch (action.route) {
    case "settings":
      openPreferences();
      break;
    case "settings/account":
      void setPersistentSetting("tovrane-open-account-settings", "true").catch(() => undefined);
      openPreferences("profile");
      setTimeout(() => dispatchWindowEvent("tovrane-open-account-settings"), 0);
      break;
    case "notifications":
      openNotificationPanel();
      break;
    case "guide":
      openGuide();
      break;
    case "role-agents":
      dispatchWindowEvent("tovrane-open-role-agents");
      break;
  }
}
