// The settings store: every "tovrane-" key lives in this page's map, in the
// webview storage and in one settings.json in the application data folder,
// shared by every window. Keys of the product word with another separator
// ("tovrane:", "tovrane_", "tovrane.") stay in the webview storage only.
//
// Rules:
// - At start the file's values win over the webview storage's; storage-only
//   keys keep their place first, file-only keys follow.
// - Writes are serialised per page. Each write re-reads the file and merges
//   per key: a key this page changed since its last write takes this page's
//   value (or stays removed); any other key takes the file's value, so a page
//   never reverts what another window wrote meanwhile.
// - The file is written to a temporary file beside it and renamed into
//   place, so a crash mid-write never leaves half a file. A write that
//   would leave the file's text as it is does not happen, and changes made
//   while a write waits its turn go out with that write.
// - A file that holds no JSON object is copied beside itself before it is
//   replaced, so a hand edit that broke it is not lost.
// - A storage failure reads as null and is otherwise ignored; a failed file
//   write rejects the caller's promise while map and storage keep the value.

import { appDataDir, createFolder, pathExists, readUtf8TextFile, writeTextFileAtomically } from "../invoke";
import { createEmitter } from "../base/store";

export const MIRRORED_PREFIX = "tovrane-";

const STALE_PREFIXES = [
  "tovrane-vibe-sessions-",
  "tovrane-vibe-history-",
  "tovrane-chat-sessions-",
  "tovrane-chat-history-",
  "tovrane-index-",
  "tovrane-diff-",
];
const RECENT_PROJECTS_KEY = "tovrane-recent-projects";
const TABS_PREFIX = "tovrane-tabs-";

export function isMirroredKey(key: string): boolean {
  return key.startsWith(MIRRORED_PREFIX);
}

/** The file's location and its reading and writing; injectable for tests. */
export interface SettingsFileAccess {
  /** The settings file path, creating its folder when missing. */
  resolvePath(): Promise<string>;
  /** The file's text, or null when there is no file. */
  read(path: string): Promise<string | null>;
  /** Replaces the file whole. */
  write(path: string, contents: string): Promise<void>;
}

/** "\\?\" drops, "\\?\UNC\" becomes "\\"; POSIX paths pass unchanged. */
export function stripExtendedPrefix(path: string): string {
  if (path.startsWith("\\\\?\\UNC\\")) return "\\\\" + path.slice(8);
  if (path.startsWith("\\\\?\\")) return path.slice(4);
  return path;
}

export function settingsFolderOf(dataFolder: string): string {
  return dataFolder.replace(/[\\/]+$/, "") + "/settings";
}

// The folder is made before the first write, not before the first read: the
// page's first render waits on the read.
let settingsFolderReady: Promise<void> | null = null;
async function ensureSettingsFolder(folder: string): Promise<void> {
  settingsFolderReady ??= (async () => {
    if (!(await pathExists(folder))) await createFolder(folder);
  })().catch((failure: unknown) => {
    settingsFolderReady = null;
    throw failure;
  });
  return settingsFolderReady;
}

export const shellSettingsFile: SettingsFileAccess = {
  async resolvePath() {
    return settingsFolderOf(await appDataDir()) + "/settings.json";
  },
  async read(path) {
    // Both asked at once: one round trip instead of two before the first render.
    const [present, text] = await Promise.all([
      pathExists(path),
      readUtf8TextFile(stripExtendedPrefix(path)).then(
        (contents) => ({ contents }),
        (failure: unknown) => ({ failure }),
      ),
    ]);
    if (!present) return null;
    if ("failure" in text) throw text.failure;
    return text.contents;
  },
  async write(path, contents) {
    await ensureSettingsFolder(path.replace(/[\\/][^\\/]*$/, ""));
    await writeTextFileAtomically(stripExtendedPrefix(path), contents);
  },
};

/** The string members of a settings file's JSON object, in file order; null when it is not one. */
export function parseSettingsFile(text: string): Map<string, string> | null {
  const parsed: unknown = JSON.parse(text);
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const entries = new Map<string, string>();
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value === "string") entries.set(key, value);
  }
  return entries;
}

export function serializeSettings(map: Map<string, string>): string {
  return JSON.stringify(Object.fromEntries(map), null, 2);
}

/**
 * The map to write: `current` for the keys this page changed (`changed`),
 * the file's value for every other key the file holds. A key that the last
 * known file held, the file no longer holds and this page did not touch was
 * removed by another window and stays removed.
 */
export function mergeForWrite(
  current: Map<string, string>,
  changed: ReadonlySet<string>,
  onDisk: Map<string, string> | null,
  lastKnownDisk: ReadonlyMap<string, string>,
): Map<string, string> {
  if (!onDisk) return new Map(current);
  const merged = new Map<string, string>();
  for (const [key, value] of current) {
    if (changed.has(key)) merged.set(key, value);
    else if (onDisk.has(key)) merged.set(key, onDisk.get(key)!);
    else if (!lastKnownDisk.has(key)) merged.set(key, value);
  }
  for (const [key, value] of onDisk) {
    if (merged.has(key)) continue;
    if (changed.has(key)) continue; // removed here since the last write
    merged.set(key, value);
  }
  return merged;
}

/** The suffix of the copy kept of a settings file that could not be read, before it is replaced. */
export const UNREADABLE_SUFFIX = ".unreadable";

/** What a hand edit broke is kept beside the file before the map replaces it. */
async function keepUnreadableCopy(file: SettingsFileAccess, path: string, text: string): Promise<void> {
  await file.write(`${path}${UNREADABLE_SUFFIX}`, text);
  console.warn(
    `[persistentSettings] The settings file could not be read; its text is kept in ${path}${UNREADABLE_SUFFIX}`,
  );
}

/** The page renders without the file rather than wait for ever on a back end that never answers. */
const START_TIMEOUT_MS = 5000;

function withTimeout<T>(promise: Promise<T>, milliseconds: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`The settings file did not answer within ${milliseconds / 1000} seconds.`)),
      milliseconds,
    );
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

/**
 * The settings file's path as the last start formed it, kept in the webview
 * storage only: the next start reads that file beside the data folder's
 * question instead of after its answer, and keeps the read when the answer
 * names the same file.
 */
export const REMEMBERED_PATH_KEY = "tovrane:settings-file";

function storageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface SettingsStore {
  initializePersistentSettings(): Promise<void>;
  getPersistentSetting(key: string): string | null;
  setPersistentSetting(key: string, value: string): Promise<void>;
  removePersistentSetting(key: string): Promise<void>;
  isFirstLaunch(): boolean;
  /** Settles once the file writes asked for so far have ended. */
  whenWritten(): Promise<void>;
  /** Keys the start-up clean-up removed: initialisation drops them from the file too. */
  forgetAtStart(keys: readonly string[]): void;
  /** Calls `listener` whenever any value of the map changes (this page or another window). */
  subscribe(listener: () => void): () => void;
}

/**
 * Takes the stale keys out of the file's values and answers them: the
 * storage's own were purged before, but it can start empty (a new origin).
 */
function dropStaleFileKeys(fromFile: Map<string, string>, fromStorage: Map<string, string>): string[] {
  const recent = fromFile.get(RECENT_PROJECTS_KEY) ?? fromStorage.get(RECENT_PROJECTS_KEY) ?? null;
  const { stale, tabs } = staleKeys([...fromFile.keys()], recent);
  return [...stale, ...tabs].filter((key) => fromFile.delete(key));
}

export function createSettingsStore(file: SettingsFileAccess = shellSettingsFile): SettingsStore {
  const map = new Map<string, string>();
  const changed = new Set<string>();
  let lastKnownDisk = new Map<string, string>();
  let filePath: string | null = null;
  let initialisation: Promise<void> | null = null;
  let firstLaunch = false;
  let writeChain: Promise<void> = Promise.resolve();
  let waitingWrite: Promise<void> | null = null;
  const changesEmitter = createEmitter();
  const purged = new Set<string>();

  const notify = () => changesEmitter.emit();

  function storageEntries(): Map<string, string> {
    const entries = new Map<string, string>();
    try {
      const storage = window.localStorage;
      for (let index = 0; index < storage.length; index += 1) {
        const key = storage.key(index);
        if (key === null || !isMirroredKey(key)) continue;
        const value = storage.getItem(key);
        if (value !== null) entries.set(key, value);
      }
    } catch (failure) {
      console.warn("[persistentSettings] Could not read WebView settings:", failure);
    }
    return entries;
  }

  function writeStorage(key: string, value: string | null) {
    const storage = storageOrNull();
    try {
      if (value === null) storage?.removeItem(key);
      else storage?.setItem(key, value);
    } catch {
      // Storage full or refused: the map and the file still hold the value.
    }
  }

  async function writeFileOnce(): Promise<void> {
    if (filePath === null) return;
    let onDisk: Map<string, string> | null = null;
    let text: string | null = null;
    try {
      text = await file.read(filePath);
      onDisk = text === null ? new Map() : parseSettingsFile(text);
    } catch {
      onDisk = null; // unreadable or not JSON: this page's map replaces it
    }
    if (onDisk === null && text !== null) await keepUnreadableCopy(file, filePath, text);
    const taken = new Set(changed);
    const merged = mergeForWrite(map, taken, onDisk, lastKnownDisk);
    let adopted = false;
    for (const [key, value] of merged) {
      if (map.get(key) !== value) {
        map.set(key, value);
        writeStorage(key, value);
        adopted = true;
      }
    }
    for (const key of [...map.keys()]) {
      if (!merged.has(key)) {
        map.delete(key);
        writeStorage(key, null);
        adopted = true;
      }
    }
    const contents = serializeSettings(merged);
    if (onDisk === null || contents !== text) await file.write(filePath, contents);
    lastKnownDisk = merged;
    // A key set again while this write was on its way stays for the next one.
    for (const key of taken) if (map.get(key) === merged.get(key)) changed.delete(key);
    if (adopted) notify();
  }

  function beginWrite(): Promise<void> {
    waitingWrite = null;
    return writeFileOnce();
  }

  function queueWrite(): Promise<void> {
    // A write that has not begun reads the changes when it begins: it takes this one too.
    if (waitingWrite !== null) return waitingWrite;
    const next = writeChain.then(beginWrite, beginWrite);
    waitingWrite = next;
    writeChain = next.catch(() => undefined);
    return next;
  }

  function onStorageEvent(event: StorageEvent) {
    if (event.key === null || !isMirroredKey(event.key)) return;
    if (event.newValue === null) map.delete(event.key);
    else map.set(event.key, event.newValue);
    notify();
  }

  async function initialise(): Promise<void> {
    const fromStorage = storageEntries();
    let remembered: string | null = null;
    try {
      remembered = storageOrNull()?.getItem(REMEMBERED_PATH_KEY) ?? null;
    } catch {
      // No storage: the read waits for the path.
    }
    const early = remembered === null ? null : file.read(remembered);
    early?.catch(() => undefined);
    try {
      filePath = await withTimeout(file.resolvePath(), START_TIMEOUT_MS);
      const read = early !== null && remembered === filePath ? early : file.read(filePath);
      if (remembered !== filePath) writeStorage(REMEMBERED_PATH_KEY, filePath);
      const text = await withTimeout(read, START_TIMEOUT_MS);
      const fromFile = text === null ? new Map<string, string>() : parseSettingsFile(text);
      if (fromFile === null) throw new Error("The settings file does not hold a JSON object.");
      const dropped = [...purged].filter((key) => fromFile.delete(key));
      dropped.push(...dropStaleFileKeys(fromFile, fromStorage));
      for (const [key, value] of fromStorage) map.set(key, fromFile.get(key) ?? value);
      for (const [key, value] of fromFile) if (!map.has(key)) map.set(key, value);
      firstLaunch = map.size === 0;
      // A key another window set or removed since this page read the storage
      // is newer than this read of the file: keep it, rather than broadcast
      // the older value back to every window.
      const storedNow = storageEntries();
      const removedMeanwhile: string[] = [];
      for (const key of new Set([...map.keys(), ...storedNow.keys()])) {
        const now = storedNow.get(key);
        if (now !== fromStorage.get(key)) {
          if (now !== undefined) map.set(key, now);
          else if (map.delete(key)) removedMeanwhile.push(key);
        } else if (map.has(key) && map.get(key) !== now) writeStorage(key, map.get(key)!);
      }
      changed.clear();
      lastKnownDisk = fromFile;
      // Only what the file lacks is written, merged like any other write: a
      // window that starts beside another must not put back the values it
      // read before the other one's change.
      for (const key of [...dropped, ...removedMeanwhile]) changed.add(key);
      for (const [key, value] of map) if (fromFile.get(key) !== value) changed.add(key);
      if (text === null || changed.size > 0) {
        // The page renders on the map; the file write goes first in the write chain.
        queueWrite().catch((failure: unknown) =>
          console.warn("[persistentSettings] Could not write the settings file:", failure),
        );
      }
    } catch (failure) {
      map.clear();
      for (const [key, value] of fromStorage) map.set(key, value);
      firstLaunch = map.size === 0;
      for (const key of map.keys()) changed.add(key);
      console.warn("[persistentSettings] App-data storage unavailable; using WebView storage:", failure);
    }
    window.addEventListener("storage", onStorageEvent);
  }

  return {
    initializePersistentSettings() {
      initialisation ??= initialise();
      return initialisation;
    },
    getPersistentSetting(key) {
      if (map.has(key)) return map.get(key)!;
      try {
        return window.localStorage.getItem(key);
      } catch {
        return null;
      }
    },
    setPersistentSetting(key, value) {
      if (!isMirroredKey(key)) {
        writeStorage(key, value);
        return Promise.resolve();
      }
      map.set(key, value);
      changed.add(key);
      writeStorage(key, value);
      notify();
      return queueWrite();
    },
    removePersistentSetting(key) {
      if (!isMirroredKey(key)) {
        writeStorage(key, null);
        return Promise.resolve();
      }
      map.delete(key);
      changed.add(key);
      writeStorage(key, null);
      notify();
      return queueWrite();
    },
    isFirstLaunch: () => firstLaunch,
    whenWritten: () => writeChain,
    forgetAtStart(keys) {
      keys.forEach((key) => purged.add(key));
    },
    subscribe(listener) {
      return changesEmitter.subscribe(listener);
    },
  };
}

/** The page's one store; every module reads and writes settings through it. */
export const settings = createSettingsStore();
export const initializePersistentSettings = () => settings.initializePersistentSettings();
export const getPersistentSetting = (key: string) => settings.getPersistentSetting(key);
export const setPersistentSetting = (key: string, value: string) => settings.setPersistentSetting(key, value);
export const removePersistentSetting = (key: string) => settings.removePersistentSetting(key);
export const isFirstLaunch = () => settings.isFirstLaunch();

/**
 * Of `keys`, those start-up drops: stale session and cache keys, and tab
 * lists of projects no longer among the first five of `recent` (the recent
 * projects' stored text; a malformed list leaves the tab lists alone).
 */
function staleKeys(keys: readonly string[], recent: string | null): { stale: string[]; tabs: string[] } {
  const stale = keys.filter((key) => STALE_PREFIXES.some((prefix) => key.startsWith(prefix)));
  let tabs: string[] = [];
  try {
    if (recent !== null) {
      const parsed: unknown = JSON.parse(recent);
      const kept = new Set(
        (Array.isArray(parsed) ? parsed.slice(0, 5) : [])
          .map((entry: unknown) => (typeof entry === "string" ? entry : (entry as { path?: unknown } | null)?.path))
          .filter((path): path is string => typeof path === "string"),
      );
      tabs = keys.filter((key) => key.startsWith(TABS_PREFIX) && !kept.has(key.slice(TABS_PREFIX.length)));
    }
  } catch {
    // A malformed recent list leaves the tab keys alone.
  }
  return { stale, tabs };
}

/**
 * Start-up clean-up of the webview storage by `staleKeys`. Answers the
 * removed keys so initialisation can drop them from the file too; the file's
 * own keys are cleaned there, for a storage that starts empty.
 */
export function purgeStaleKeys(storage: Storage | null = storageOrNull()): string[] {
  const removed: string[] = [];
  if (!storage) return removed;
  try {
    const keys: string[] = [];
    for (let index = 0; index < storage.length; index += 1) {
      const key = storage.key(index);
      if (key !== null) keys.push(key);
    }
    const { stale, tabs } = staleKeys(keys, storage.getItem(RECENT_PROJECTS_KEY));
    [...stale, ...tabs].forEach((key) => storage.removeItem(key));
    removed.push(...stale, ...tabs);
    if (stale.length > 0) {
      console.info(
        `[safeStorage] Purged ${stale.length} stale localStorage key(s) on startup:\n` +
          stale.map((key) => `  • ${key}`).join("\n"),
      );
    }
    if (tabs.length > 0) {
      console.info(`[safeStorage] Pruned ${tabs.length} stale tab key(s) for projects no longer in recent list.`);
    }
  } catch (failure) {
    console.warn("[safeStorage] Startup purge failed:", failure);
  }
  return removed;
}
