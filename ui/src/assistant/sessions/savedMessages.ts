// Messages the user saved to send later: one list per project
// ("chat/saved-messages.json" of its data folder), or the application's own
// list when no project is open. Read once, changed in memory, written whole;
// every view of the same project, in any window, hears of each change.
// Without the native bridge (a plain browser) the list lives in the page's
// local storage instead.

import { postNotification } from "../../frame/notifications";
import { currentWindowLabel, emit, isBridgePresent, listen, type Unlisten } from "../../invoke";
import { readTextFile, writeTextFileAtomically } from "../../invoke/services";
import { applicationDataFolder, projectDataFolder } from "../storage/projectData";
import { joinSegments, normalisePath } from "../../base/paths";
import { randomBase36 } from "./ids";
import { checkWritablePath } from "./pathGuard";
import type { SavedMessage } from "./types";

export const SAVED_MESSAGES_ENABLED_KEY = "tovrane-chat-saved-messages-enabled";
export const SAVED_MESSAGES_CHANGED_EVENT = "tovrane-saved-messages-changed";
const FILE_NAME = "saved-messages.json";

export const newSavedMessageId = (now = Date.now()) => `saved_${now.toString(36)}_${randomBase36(6)}`;

const keyOf = (project: string | null) => (project === null ? "" : normalisePath(project));

interface ChangeNotice {
  project: string;
  window: string | null;
}

const lists = new Map<string, Promise<SavedMessage[]>>();
const writes = new Map<string, Promise<void>>();

async function fileOf(project: string | null): Promise<string> {
  const folder = project === null ? await applicationDataFolder() : await projectDataFolder(project, "chat");
  return checkWritablePath(joinSegments(folder, FILE_NAME), folder);
}

/** The page's storage key of a project's list, used when there is no bridge. */
export const pageStorageKey = (project: string | null) => `tovrane.savedMessages:${project ?? "no-project"}`;

async function readStored(project: string | null): Promise<string> {
  if (!isBridgePresent()) return window.localStorage.getItem(pageStorageKey(project)) ?? "[]";
  return readTextFile(await fileOf(project));
}

async function writeStored(project: string | null, text: string): Promise<void> {
  if (!isBridgePresent()) window.localStorage.setItem(pageStorageKey(project), text);
  else await writeTextFileAtomically(await fileOf(project), text);
}

async function readList(project: string | null): Promise<SavedMessage[]> {
  try {
    const parsed: unknown = JSON.parse(await readStored(project));
    return Array.isArray(parsed)
      ? parsed.filter(
          (entry): entry is SavedMessage => entry !== null && typeof entry === "object" && typeof entry.id === "string",
        )
      : [];
  } catch {
    return [];
  }
}

/** The saved messages of a project (null: no project), newest first. */
export function readSavedMessages(project: string | null): Promise<SavedMessage[]> {
  const key = keyOf(project);
  let list = lists.get(key);
  if (!list) {
    list = readList(project);
    lists.set(key, list);
  }
  return list.then((entries) => [...entries]);
}

async function change(
  project: string | null,
  edit: (entries: SavedMessage[]) => SavedMessage[],
): Promise<SavedMessage[]> {
  const key = keyOf(project);
  const next = edit(await readSavedMessages(project));
  lists.set(key, Promise.resolve(next));
  const previous = writes.get(key) ?? Promise.resolve();
  const written = previous.then(async () => {
    try {
      await writeStored(project, JSON.stringify(next, null, 2));
    } catch (failure) {
      console.error("[SavedMessages] could not write the saved messages:", failure);
      postNotification({
        kind: "error",
        title: "Saved messages",
        body: "The message could not be stored on disk and will be lost when Tovrane closes.",
      });
    }
  });
  writes.set(key, written);
  await written;
  const notice: ChangeNotice = { project: key, window: currentWindowLabel() };
  if (isBridgePresent()) await emit(SAVED_MESSAGES_CHANGED_EVENT, notice).catch(() => undefined);
  return [...next];
}

/** Saves a message first in the list, replacing an entry with the same id. */
export function saveMessage(project: string | null, message: SavedMessage): Promise<SavedMessage[]> {
  return change(project, (entries) => [message, ...entries.filter((entry) => entry.id !== message.id)]);
}

export function removeSavedMessage(project: string | null, id: string): Promise<SavedMessage[]> {
  return change(project, (entries) => entries.filter((entry) => entry.id !== id));
}

/**
 * Calls `handler` with the new list after every change of the project's
 * saved messages, made in this window or another.
 */
export function onSavedMessagesChanged(
  project: string | null,
  handler: (entries: SavedMessage[]) => void,
): Promise<Unlisten> {
  const key = keyOf(project);
  return listen<ChangeNotice>(SAVED_MESSAGES_CHANGED_EVENT, (event) => {
    if (event.payload?.project !== key) return;
    // Another window wrote the file: this window's copy is stale.
    if (event.payload.window !== currentWindowLabel()) lists.delete(key);
    void readSavedMessages(project).then(handler);
  });
}
