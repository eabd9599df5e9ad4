// Application frame: release target, the title bar, crash recovery's clean
// exit, and this window's open-path notices.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { listenOnCurrentWindow, type Unlisten } from "../events";
import { command } from "./command";

export const greet = (name: string) => command("greet", { name });

export const appReleaseTarget = () => command("app_release_target");

export const setVibeTitlebarMode = (enabled: boolean) => command("set_vibe_titlebar_mode", { enabled });

export const getVibeTitlebarGeometry = () => command("get_vibe_titlebar_geometry");

export const setNativeCleanExit = (clean: boolean) => command("set_native_clean_exit", { clean });

// Events.

/**
 * Paths were queued for this window. Bound to this page's window: the event is
 * emitted from the window the paths are queued for, so only that window's own
 * listener should hear it.
 */
export const onOpenPathsQueued = (handler: () => void): Promise<Unlisten> =>
  listenOnCurrentWindow<null>("tovrane-open-paths", () => handler());
