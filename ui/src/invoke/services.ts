// Typed doors to the shell's own script services (files, paths, the page's
// window, the process, opening addresses, desktop notifications, dialogs).
// Each wrapper is one request; errors are the shell's texts, as strings.

import { invokeService } from "./core";

export const appDataDir = () => invokeService<string>("path", "app_data_dir");
export const homeDir = () => invokeService<string>("path", "home_dir");

export const pathExists = (path: string) => invokeService<boolean>("fs", "exists", { path });
export const readTextFile = (path: string) => invokeService<string>("fs", "read_text_file", { path });
export const writeTextFile = (path: string, contents: string) =>
  invokeService<null>("fs", "write_text_file", { path, contents });
export const writeBinaryFile = (path: string, contents: number[]) =>
  invokeService<null>("fs", "write_file", { path, contents });
/** The file's bytes (answered as an array of numbers). */
export const readBinaryFile = (path: string) => invokeService<number[]>("fs", "read_file", { path });
export interface FileStat {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Unix milliseconds, when the system reports it. */
  mtime?: number | null;
}
export const statPath = (path: string) => invokeService<FileStat>("fs", "stat", { path });
/** Removes a file, or a folder with everything in it when `recursive`. */
export const removePath = (path: string, recursive = false) => invokeService<null>("fs", "remove", { path, recursive });
export const copyFile = (fromPath: string, toPath: string) =>
  invokeService<null>("fs", "copy_file", { fromPath, toPath });
export const readDir = (path: string) =>
  invokeService<{ name: string; path: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }[]>(
    "fs",
    "read_dir",
    { path },
  );
export const createFolder = (path: string) => invokeService<null>("fs", "mkdir", { path, recursive: true });
/** Creates one folder; fails when anything is already there or its parent is missing. */
export const createNewFolder = (path: string) => invokeService<null>("fs", "mkdir", { path, recursive: false });
/** Moves a file into place, replacing what is there (one rename on the same disk). */
export const renamePath = (oldPath: string, newPath: string) =>
  invokeService<null>("fs", "rename", { oldPath, newPath });

// Small enough that encoding and sending one slice stays well inside a frame.
const TEXT_WRITE_SLICE = 64 * 1024;
const appendTextFile = (path: string, contents: string) =>
  invokeService<null>("fs", "write_text_file", { path, contents, append: true });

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

const appendBinaryFile = (path: string, contents: number[]) =>
  invokeService<null>("fs", "write_file", { path, contents, append: true });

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

async function writeThroughTemporary(path: string, write: (temporary: string) => Promise<unknown>): Promise<void> {
  const temporary = `${path}.${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}.tmp`;
  try {
    await write(temporary);
    await renamePath(temporary, path);
  } catch (failure) {
    await removePath(temporary).catch(() => undefined);
    throw failure;
  }
}

export const pickFolder = (title: string, defaultPath?: string) =>
  invokeService<string | null>("dialog", "open", { title, directory: true, multiple: false, defaultPath });

export const pickFile = (title: string, filters: { name: string; extensions: string[] }[]) =>
  invokeService<string | null>("dialog", "open", { title, directory: false, multiple: false, filters });

export const minimizeWindow = () => invokeService<null>("window", "minimize");
export const toggleMaximizeWindow = () => invokeService<null>("window", "toggle_maximize");
export const closeWindow = () => invokeService<null>("window", "close");
export const isWindowMaximized = () => invokeService<boolean>("window", "is_maximized");
export const startWindowDrag = () => invokeService<null>("window", "start_dragging");
/** The Edit menu's clipboard actions, run by the window itself (page script has no clipboard access). */
export const runEditingCommand = (command: "cut" | "copy" | "paste") =>
  invokeService<null>("window", "edit", { command });

export const exitProcess = (code: number) => invokeService<null>("process", "exit", { code });

/** Opens an address with the system's handler (the shell allows only its open pattern). */
export const openExternal = (address: string) => invokeService<null>("shell", "open", { path: address });

export const isNotificationPermissionGranted = () => invokeService<boolean>("notification", "is_permission_granted");
export const requestNotificationPermission = () => invokeService<string>("notification", "request_permission");
export const showSystemNotification = (title: string, body: string) =>
  invokeService<null>("notification", "notify", { title, body, sound: "default" });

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
}) => invokeService<ShellHttpResponse>("http", "fetch", request);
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
  invokeService<Omit<ShellHttpResponse, "body"> & { body: number[] | null; truncated?: boolean }>("http", "fetch", {
    ...request,
    responseType: "binary",
  });
export const cancelShellHttpFetch = (requestId: string) => invokeService<null>("http", "cancel", { requestId });

/** Provider keys in the desktop keyring (or the shell's 0600 fallback file when none runs). */
export const storeSecret = (name: string, secret: string) => invokeService<null>("keyring", "store", { name, secret });
export const readSecret = (name: string) => invokeService<string | null>("keyring", "read", { name });
export const deleteSecret = (name: string) => invokeService<null>("keyring", "remove", { name });
/** Where keys are kept: "keyring", or the fallback file's path. */
export const secretLocation = () => invokeService<string>("keyring", "location");

export interface ProgramOutput {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}
/** Runs a program of the shell's program scope to its end. */
export const executeProgram = (program: string, args: string[], cwd?: string, env?: Record<string, string>) =>
  invokeService<ProgramOutput>("shell", "execute", { program, args, cwd, env });
