// Typed doors to the shell's own script services (files, paths, the page's
// window, the process, opening addresses, desktop notifications, dialogs).
// Each wrapper is one request; errors are the shell's texts, as strings.

import { invokeService } from "./core";

export const appDataDir = () => invokeService<string>("path", "app_data_dir");

export const pathExists = (path: string) => invokeService<boolean>("fs", "exists", { path });
export const readTextFile = (path: string) => invokeService<string>("fs", "read_text_file", { path });
export const writeTextFile = (path: string, contents: string) =>
  invokeService<null>("fs", "write_text_file", { path, contents });
export const writeBinaryFile = (path: string, contents: number[]) =>
  invokeService<null>("fs", "write_file", { path, contents });
export const readDir = (path: string) =>
  invokeService<{ name: string; path: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }[]>(
    "fs",
    "read_dir",
    { path },
  );
export const createFolder = (path: string) => invokeService<null>("fs", "mkdir", { path, recursive: true });
/** Moves a file into place, replacing what is there (one rename on the same disk). */
export const renamePath = (oldPath: string, newPath: string) =>
  invokeService<null>("fs", "rename", { oldPath, newPath });

export const pickFolder = (title: string) =>
  invokeService<string | null>("dialog", "open", { title, directory: true, multiple: false });

export const minimizeWindow = () => invokeService<null>("window", "minimize");
export const toggleMaximizeWindow = () => invokeService<null>("window", "toggle_maximize");
export const closeWindow = () => invokeService<null>("window", "close");
export const isWindowMaximized = () => invokeService<boolean>("window", "is_maximized");
export const startWindowDrag = () => invokeService<null>("window", "start_dragging");

export const exitProcess = (code: number) => invokeService<null>("process", "exit", { code });

/** Opens an address with the system's handler (the shell allows only its open pattern). */
export const openExternal = (address: string) => invokeService<null>("shell", "open", { path: address });

export const isNotificationPermissionGranted = () =>
  invokeService<boolean>("notification", "is_permission_granted");
export const requestNotificationPermission = () => invokeService<string>("notification", "request_permission");
export const showSystemNotification = (title: string, body: string) =>
  invokeService<null>("notification", "notify", { title, body, sound: "default" });
