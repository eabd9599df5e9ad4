// Typed doors to the shell's own script services (files, paths, the page's
// window, the process, opening addresses, desktop notifications, dialogs).
// Each wrapper is one request; errors are the shell's texts, as strings.
// Module, operation, argument keys and answer come from the contract
// generated from the shell's service table, so a wrapper that drifts from
// its operation does not compile.

import { invokeService, registerCallback, type InvokeArgs } from "./core";
import { deletePageFunction } from "./bridge";
import type { DirEntry, ExecuteOutput, FileInfo, Services } from "./generated/contract";

type ServiceOperation<M extends keyof Services, N extends keyof Services[M]> = Services[M][N] extends {
  args: infer A;
  result: infer R;
}
  ? { args: A; result: R }
  : never;

/** None for an operation without arguments; optional when every key is. */
type ServiceArgumentList<A> = [keyof A] extends [never] ? [] : Partial<A> extends A ? [args?: A] : [args: A];

/** Calls one operation of the shell's script services with its declared arguments. */
export function service<M extends keyof Services, N extends keyof Services[M] & string>(
  module: M,
  name: N,
  ...args: ServiceArgumentList<ServiceOperation<M, N>["args"]>
): Promise<ServiceOperation<M, N>["result"]> {
  return invokeService(module, name, (args[0] ?? {}) as InvokeArgs);
}

/**
 * The same for an operation whose answer the shell builds as a value (the
 * contract's `unknown`): the wrapper names its shape. Operations with a
 * declared answer do not accept it.
 */
function serviceAnswering<Shape>() {
  return <M extends keyof Services, N extends keyof Services[M] & string>(
    module: M,
    name: N,
    ...args: unknown extends ServiceOperation<M, N>["result"]
      ? ServiceArgumentList<ServiceOperation<M, N>["args"]>
      : [never]
  ): Promise<Shape> => invokeService<Shape>(module, name, (args[0] ?? {}) as InvokeArgs);
}

export const appDataDir = () => service("path", "app_data_dir");
export const homeDir = () => service("path", "home_dir");
export const resourceDir = () => service("path", "resource_dir");

export const pathExists = (path: string) => service("fs", "exists", { path });
export const readTextFile = (path: string) => service("fs", "read_text_file", { path });
export const writeTextFile = (path: string, contents: string) => service("fs", "write_text_file", { path, contents });
export const writeBinaryFile = (path: string, contents: number[]) => service("fs", "write_file", { path, contents });
/** The file's bytes (answered as an array of numbers). */
export const readBinaryFile = (path: string) => service("fs", "read_file", { path });
/** `mtime`: Unix milliseconds, when the system reports it. */
export type FileStat = FileInfo;
export const statPath = (path: string) => service("fs", "stat", { path });
/** Removes a file, or a folder with everything in it when `recursive`. */
export const removePath = (path: string, recursive = false) => service("fs", "remove", { path, recursive });
export const copyFile = (fromPath: string, toPath: string) => service("fs", "copy_file", { fromPath, toPath });
export type FolderEntry = DirEntry;
export const readDir = (path: string) => service("fs", "read_dir", { path });
export const createFolder = (path: string) => service("fs", "mkdir", { path, recursive: true });
/** Creates one folder; fails when anything is already there or its parent is missing. */
export const createNewFolder = (path: string) => service("fs", "mkdir", { path, recursive: false });
/** Moves a file into place, replacing what is there (one rename on the same disk). */
export const renamePath = (oldPath: string, newPath: string) => service("fs", "rename", { oldPath, newPath });

// Small enough that encoding and sending one slice stays well inside a frame.
const TEXT_WRITE_SLICE = 64 * 1024;
const appendTextFile = (path: string, contents: string) =>
  service("fs", "write_text_file", { path, contents, append: true });

/**
 * Writes a whole file so that a reader sees the old text or the new, never a
 * part: a temporary file beside it, renamed over the target.
 */
export async function writeTextFileAtomically(path: string, contents: string): Promise<void> {
  await writeThroughTemporary(path, async (temporary) => {
    // A long text goes a slice a request, so no single message holds the
    // page's thread (or nears the bridge's size limit); a slice never ends
    // inside a surrogate pair.
    let start = 0;
    do {
      let end = Math.min(contents.length, start + TEXT_WRITE_SLICE);
      if (end < contents.length && /[\uD800-\uDBFF]/.test(contents[end - 1]!)) end -= 1;
      const piece = contents.slice(start, end);
      await (start === 0 ? writeTextFile(temporary, piece) : appendTextFile(temporary, piece));
      start = end;
    } while (start < contents.length);
  });
}

/** A copy that appears whole or not at all, its temporary named as the writes' own so a crash's leftover is swept. */
export async function copyFileAtomically(fromPath: string, toPath: string): Promise<void> {
  await writeThroughTemporary(toPath, (temporary) => copyFile(fromPath, temporary));
}

const appendBinaryFile = (path: string, contents: number[]) =>
  service("fs", "write_file", { path, contents, append: true });

// Bytes travel as a JSON list of numbers (up to four characters a byte): a
// megabyte a request keeps each message far below the bridge's size limit.
const BINARY_WRITE_SLICE = 1024 * 1024;

/** The same for bytes, sent a slice at a time. */
export async function writeBinaryFileAtomically(path: string, contents: ArrayLike<number>): Promise<void> {
  await writeThroughTemporary(path, async (temporary) => {
    const slice = (start: number) =>
      Array.prototype.slice.call(contents, start, start + BINARY_WRITE_SLICE) as number[];
    await writeBinaryFile(temporary, slice(0));
    for (let start = BINARY_WRITE_SLICE; start < contents.length; start += BINARY_WRITE_SLICE)
      await appendBinaryFile(temporary, slice(start));
  });
}

// "<file>.tovrane-write-<start time, base 36><random>.tmp": the fixed word
// marks the page's own temporaries (no person names a file so), the time
// tells a later page which ones an earlier run left.
const TEMPORARY_MARK = "tovrane-write-";
const TEMPORARY_NAME = new RegExp(`^(.+)\\.${TEMPORARY_MARK}([0-9a-z]{8})[0-9a-z]{1,6}\\.tmp$`);
// A write in flight (this window's or another's) touches its file at least this often.
const LIVE_WRITE_MS = 10_000;
const pageStart = Date.now();
const sweptFolders = new Set<string>();

/**
 * Removes the leftovers among `entries`: temporaries of this writer, by its
 * mark, from before this page started and untouched for a while.
 * `withoutBase` also takes those whose file is missing (a new file's first
 * write cut short), for folders only the page itself writes.
 */
async function removeLeftovers(entries: readonly DirEntry[], withoutBase: boolean): Promise<void> {
  const names = new Set(entries.map((entry) => entry.name));
  const besideItsFile = (temporary: string, kept: string) =>
    names.has(kept) || entries.some((entry) => temporaryNameOf(entry.name, temporary.slice(kept.length)) === temporary);
  for (const entry of entries) {
    const match = entry.isFile ? TEMPORARY_NAME.exec(entry.name) : null;
    if (!match || (!withoutBase && !besideItsFile(entry.name, match[1]!))) continue;
    if (parseInt(match[2]!, 36) >= pageStart) continue;
    const info = await statPath(entry.path).catch(() => null);
    if (!info?.isFile || info.mtime === null || Date.now() - info.mtime < LIVE_WRITE_MS) continue;
    await removePath(entry.path).catch(() => undefined);
  }
}

/**
 * Leftovers of writes an earlier run did not finish (a crash, a kill), once a
 * folder per page. Only names with the writer's mark: a project folder holds
 * the user's own files, whatever else they are called.
 */
export async function removeStaleTemporaries(folder: string): Promise<void> {
  if (folder === "" || sweptFolders.has(folder)) return;
  sweptFolders.add(folder);
  await removeLeftovers(await readDir(folder).catch(() => [] as DirEntry[]), false);
}

/**
 * At start, for a folder of the page's own data: the leftovers in it and in
 * its subfolders `depth` levels down (links not followed), those whose file
 * never came to be included.
 */
export async function removeStaleTemporariesUnder(folder: string, depth: number): Promise<void> {
  const entries = await readDir(folder).catch(() => [] as DirEntry[]);
  await removeLeftovers(entries, true);
  if (depth <= 0) return;
  for (const entry of entries)
    if (entry.isDirectory && !entry.isSymlink) await removeStaleTemporariesUnder(entry.path, depth - 1);
}

const folderOf = (path: string) => path.slice(0, Math.max(0, path.replace(/\\/g, "/").lastIndexOf("/")));

// A folder holds names of at most 255 bytes: the temporary of a long name
// keeps as much of its start as fits, cut between characters, as the
// native writer does. The sweep knows a cut one by its file: the longest
// start of that name that fits beside the same ending.
const LONGEST_NAME_BYTES = 255;
const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

function temporaryNameOf(name: string, ending: string): string {
  let room = LONGEST_NAME_BYTES - utf8Bytes(ending);
  let kept = "";
  for (const character of name) {
    room -= utf8Bytes(character);
    if (room < 0) break;
    kept += character;
  }
  return kept + ending;
}

async function writeThroughTemporary(path: string, write: (temporary: string) => Promise<unknown>): Promise<void> {
  await removeStaleTemporaries(folderOf(path));
  const nameStart = path.replace(/\\/g, "/").lastIndexOf("/") + 1;
  const ending = `.${TEMPORARY_MARK}${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}.tmp`;
  const temporary = path.slice(0, nameStart) + temporaryNameOf(path.slice(nameStart), ending);
  try {
    await write(temporary);
    await renamePath(temporary, path);
  } catch (failure) {
    await removePath(temporary).catch(() => undefined);
    throw failure;
  }
}

export const pickFolder = (title: string, defaultPath?: string) =>
  serviceAnswering<string | null>()("dialog", "open", { title, directory: true, multiple: false, defaultPath });

export const pickFile = (title: string, filters: { name: string; extensions: string[] }[]) =>
  serviceAnswering<string | null>()("dialog", "open", { title, directory: false, multiple: false, filters });

/** Several files; answers their paths, empty when cancelled. */
export async function pickFiles(title: string): Promise<string[]> {
  const chosen = await serviceAnswering<string[] | string | null>()("dialog", "open", {
    title,
    directory: false,
    multiple: true,
  });
  return chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
}

export const minimizeWindow = () => service("window", "minimize");
export const toggleMaximizeWindow = () => service("window", "toggle_maximize");
export const closeWindow = () => service("window", "close");
/** Brings the page's own window to the front (a browser tab cannot be). */
export const focusWindow = () => service("window", "set_focus");
/**
 * Has the shell ask in place of window `label` when its page has stopped
 * answering (as the window manager's close does); true once it asked.
 */
export const askWindowIfUnresponsive = (label: string) => service("window", "ask_if_unresponsive", { label });
export const isWindowMaximized = () => service("window", "is_maximized");
export const isWindowFullscreen = () => service("window", "is_fullscreen");
/** The labels of the open windows. */
export const listAppWindows = () => service("window", "labels");
/** The title of open window `label`; null once it is gone. */
export const windowTitleOf = (label: string) => service("window", "title_of", { label });
export const startWindowDrag = () => service("window", "start_dragging");
/** The Edit menu's clipboard actions, run by the window itself (page script has no clipboard access). */
export const runEditingCommand = (command: "cut" | "copy" | "paste") => service("window", "edit", { command });

export const exitProcess = (code: number) => service("process", "exit", { code });

/** Opens an address with the system's handler (the shell allows only its open pattern). */
export const openExternal = (address: string) => service("shell", "open", { path: address });

export const isNotificationPermissionGranted = () => service("notification", "is_permission_granted");
export const requestNotificationPermission = () => service("notification", "request_permission");
export const showSystemNotification = (title: string, body: string) =>
  service("notification", "notify", { title, body });

export interface ShellHttpResponse {
  status: number;
  url: string;
  headers: Record<string, string>;
  body: string | null;
  /** Present when `maxBytes` was given: whether the body was cut there. */
  truncated?: boolean;
}
/**
 * One request through the shell (no page origin rules); `timeoutMs` bounds the whole exchange.
 * `publicOnly` refuses loopback, private, link-local and unspecified addresses, checked by the
 * shell after resolving the host and again on every redirect; `maxBytes` caps the body kept.
 */
export const shellHttpFetch = (request: {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  timeoutMs?: number;
  requestId?: string;
  publicOnly?: boolean;
  maxBytes?: number;
}) => serviceAnswering<ShellHttpResponse>()("http", "fetch", request);
/**
 * The same request with the body answered as bytes. `publicOnly` and `maxBytes`
 * ask the shell to refuse non-public addresses (after resolving, on every
 * redirect) and to keep at most that many bytes (`truncated` tells).
 */
export const shellHttpFetchBytes = (request: {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  timeoutMs?: number;
  publicOnly?: boolean;
  maxBytes?: number;
}) =>
  serviceAnswering<Omit<ShellHttpResponse, "body"> & { body: number[] | null; truncated?: boolean }>()(
    "http",
    "fetch",
    { ...request, responseType: "binary" },
  );
export const cancelShellHttpFetch = (requestId: string) => service("http", "cancel", { requestId });

/** Provider keys in the desktop keyring (or the shell's 0600 fallback file when none runs). */
export const storeSecret = (name: string, secret: string) => service("keyring", "store", { name, secret });
export const readSecret = (name: string) => service("keyring", "read", { name });
export const deleteSecret = (name: string) => service("keyring", "remove", { name });
/** Where keys are kept: "keyring", or the fallback file's path. */
export const secretLocation = () => service("keyring", "location");

export type ProgramOutput = ExecuteOutput;
/** Runs a program of the shell's program scope to its end. */
export const executeProgram = (program: string, args: string[], cwd?: string, env?: Record<string, string>) =>
  service("shell", "execute", { program, args, cwd, env });

/** One event of a spawned program: a piece of its output, or its end. */
export type ProgramEvent =
  { event: "stdout" | "stderr"; data: string } | { event: "terminated"; code: number | null; signal: number | null };

export interface RunningProgram {
  pid: number;
  /** Writes text to the program's standard input. */
  write(data: string): Promise<null>;
  kill(): Promise<null>;
}

/**
 * Starts a program of the shell's program scope that keeps running: its
 * output and its end reach `onEvent` in order, until it has ended. `env` is
 * set on top of the shell's own environment.
 */
export async function spawnProgram(
  program: string,
  args: string[],
  cwd: string | undefined,
  onEvent: (event: ProgramEvent) => void,
  env?: Record<string, string>,
): Promise<RunningProgram> {
  let callback = 0;
  callback = registerCallback((value) => {
    const event = value as ProgramEvent;
    if (event.event === "terminated") deletePageFunction(callback);
    onEvent(event);
  }, false);
  try {
    const pid = await service("shell", "spawn", { program, args, cwd, env, onEvent: callback });
    return {
      pid,
      write: (data) => service("shell", "write", { pid, data }),
      kill: () => service("shell", "kill", { pid }),
    };
  } catch (failure) {
    deletePageFunction(callback);
    throw failure;
  }
}

// The running version, relaunch and the signed updater. Status and download
// progress arrive as the events UPDATE_STATUS_EVENT and UPDATE_PROGRESS_EVENT.
export type { UpdateManifest } from "./generated/contract";
export const runningVersion = () => service("app", "version");
export const relaunchProcess = () => service("process", "relaunch");
export const checkForUpdate = () => service("updater", "check");
/** Downloads the package, verifies its signature with the configured key, then installs it. */
export const downloadAndInstallUpdate = () => service("updater", "download_and_install");
export const UPDATE_STATUS_EVENT = "tovrane://update-status";
export const UPDATE_PROGRESS_EVENT = "tovrane://update-download-progress";
export interface UpdateStatusPayload {
  status: string;
  error: string | null;
}
export interface UpdateProgressPayload {
  chunkLength: number;
  contentLength: number;
}
