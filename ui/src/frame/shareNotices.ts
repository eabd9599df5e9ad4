// Notices for what nearby devices send: a received transfer (with Save and
// Copy) and a share error. Nothing a peer sends is written before the user
// picks a folder, and then only under a cleaned, unused base name inside it.

import type { LanShareTransfer } from "../invoke/generated/contract";
import { onLanShareError, onLanShareTransferReceived, pathExists, writeBinaryFile } from "../invoke";
import { chooseFolder } from "./pathChooser";
import {
  type AppNotification,
  formatSize,
  freeName,
  newNotificationId,
  notificationCenter,
  type NotificationCenter,
  safeBaseName,
  type ShareTransfer,
} from "./notifications";

export const SHARE_ERROR_TITLE = "Corvelle";

type NoticeInput = Omit<AppNotification, "createdAt" | "read">;

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

/** The notice of a received transfer; it carries the transfer for Save and Copy. */
export function transferNotice(transfer: LanShareTransfer): NoticeInput {
  const message = transfer.message.trim().slice(0, 120);
  const files = transfer.files.length > 0 ? plural(transfer.files.length, "file") : "";
  const body = [message, files].filter(Boolean).join(" · ") || transfer.title;
  return {
    id: `share-${transfer.id}`,
    kind: "share",
    title: `Share from ${transfer.senderName}`,
    body,
    transfer: {
      id: transfer.id,
      senderName: transfer.senderName,
      title: transfer.title,
      message: transfer.message,
      files: transfer.files.map(({ name, size, bytes }) => ({ name, size, bytes })),
    },
  };
}

/** Its id carries the time and a per-page counter, so two errors in one millisecond both show. */
export function shareErrorNotice(text: string): NoticeInput {
  return { id: newNotificationId("share-error-"), kind: "error", title: SHARE_ERROR_TITLE, body: text };
}

/** The title, the message and one line per file, empty parts left out, joined by blank lines. */
export function transferCopyText(transfer: ShareTransfer): string {
  const files = transfer.files.map((file) => `${file.name} (${formatSize(file.size)})`).join("\n");
  return [transfer.title, transfer.message, files].filter((part) => part.trim() !== "").join("\n\n");
}

export const canCopyTransfer = (transfer: ShareTransfer) => transfer.message.trim() !== "";

export interface SaveDoors {
  pickFolder(title: string): Promise<string | null>;
  exists(path: string): Promise<boolean>;
  write(path: string, bytes: number[]): Promise<unknown>;
}

const shellDoors: SaveDoors = {
  pickFolder: (title) => chooseFolder(title),
  exists: (path) => pathExists(path),
  write: (path, bytes) => writeBinaryFile(path, bytes),
};

/**
 * Writes each file into the folder the user picks, under a safe base name
 * that is not taken there (" (1)", " (2)"… otherwise). Answers the paths
 * written, or null when the picker was cancelled.
 */
export async function saveTransferFiles(transfer: ShareTransfer, doors: SaveDoors = shellDoors) {
  const folder = await doors.pickFolder("Save shared files");
  if (!folder) return null;
  const base = folder.replace(/[\\/]+$/, "");
  const separator = base.includes("\\") ? "\\" : "/";
  const used = new Set<string>();
  const written: string[] = [];
  for (const file of transfer.files) {
    const present = new Set<string>();
    let name = safeBaseName(file.name);
    for (;;) {
      const candidate = freeName(name, (probe) => used.has(probe.toLowerCase()) || present.has(probe));
      if (!(await doors.exists(`${base}${separator}${candidate}`))) {
        name = candidate;
        break;
      }
      present.add(candidate);
    }
    used.add(name.toLowerCase());
    const path = `${base}${separator}${name}`;
    await doors.write(path, file.bytes);
    written.push(path);
  }
  return written;
}

export const savedText = (count: number) => `Saved ${plural(count, "file")}.`;
export const SAVE_FAILED_TEXT = "Couldn’t save the files there. Try a different folder.";

/** Turns the window's LAN share events into notices; answers the function that stops it. */
export function listenForShareNotices(center: NotificationCenter = notificationCenter): () => void {
  const pending = [
    onLanShareTransferReceived((transfer) => void center.takeIn(transferNotice(transfer))),
    onLanShareError((text) => void center.takeIn(shareErrorNotice(String(text)))),
  ];
  return () => pending.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => undefined));
}
