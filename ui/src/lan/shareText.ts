// The texts of the nearby share panel: sizes, ages, summaries, the friendly
// form of the service's errors, and names from other devices made safe to show.

import type { LanShareTransfer } from "../invoke/generated/contract";

export const DEFAULT_DEVICE_NAME = "Tovrane Device";
export const DEFAULT_SEND_TITLE = "Shared from Tovrane";
export const LEGACY_DEVICE_NAME = "My Computer";
export const NEARBY_WINDOW_MS = 15_000;
export const DEVICE_NAME_LIMIT = 40;
export const FIRST_BUDGET = 5 * 1024 * 1024;
/** Names and titles that other devices send are cut to this many characters. */
export const PEER_TEXT_LIMIT = 80;

export function shareSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function peerAge(lastSeenMs: number, now = Date.now()): string {
  const seconds = Math.max(0, Math.round((now - lastSeenMs) / 1000));
  if (seconds < 5) return "just now";
  if (seconds < 60) return `${seconds}s ago`;
  return `${Math.round(seconds / 60)}m ago`;
}

export const isNearby = (lastSeenMs: number, now = Date.now()) => now - lastSeenMs < NEARBY_WINDOW_MS;

export function transferSummary(transfer: Pick<LanShareTransfer, "message" | "files">): string {
  const parts: string[] = [];
  if (transfer.message.trim() !== "") parts.push("Text");
  if (transfer.files.length > 0) {
    const total = transfer.files.reduce((sum, file) => sum + file.size, 0);
    parts.push(`${transfer.files.length} ${transfer.files.length === 1 ? "file" : "files"} · ${shareSize(total)}`);
  }
  return parts.length > 0 ? parts.join(" and ") : "Nothing attached";
}

export function avatarLetter(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}

/**
 * A name or title that another device chose, as plain text: control and
 * direction-changing characters removed, white space collapsed, cut to the limit.
 */
export function peerText(value: string, limit = PEER_TEXT_LIMIT): string {
  const plain = value
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  const characters = [...plain];
  return characters.length > limit ? `${characters.slice(0, limit - 1).join("")}…` : plain;
}

/** The stored own name, or the default when it is blank or the old default. */
export function ownName(stored: string | null): string {
  const trimmed = (stored ?? "").trim();
  if (trimmed === "" || trimmed.toLowerCase() === LEGACY_DEVICE_NAME.toLowerCase()) return DEFAULT_DEVICE_NAME;
  return trimmed;
}

const FRIENDLY: [string[], string][] = [
  [
    ["discovery", "address", "in use", "bind"],
    "Couldn’t look for nearby devices. Check that you’re on Wi‑Fi, then turn Corvelle off and on again.",
  ],
  [
    ["connect", "refused", "timed out", "unreachable"],
    "Couldn’t reach that device. Make sure it’s still on and has Corvelle turned on.",
  ],
  [["larger than", "too large", "limit"], "That’s too big to send. Remove some files and try again."],
  [["read", "invalid"], "Something was sent to you but it didn’t arrive in one piece. Ask them to try again."],
];

export function friendlyShareError(raw: string): string {
  const lower = raw.toLowerCase();
  for (const [words, text] of FRIENDLY) if (words.some((word) => lower.includes(word))) return text;
  return "Something went wrong with Corvelle. Try again.";
}

export function messagePreview(message: string): string {
  const characters = [...message];
  return characters.length > 280 ? `${characters.slice(0, 280).join("")}…` : message;
}
