// Application frame: release target, windows and titles, launch project and
// opened paths, launch sign-in, crash recovery, renderer health, the launcher.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { listenOnCurrentWindow, type Unlisten } from "../events";
import { command, eventListener } from "./command";

export const greet = (name: string) => command("greet", { name });

export const appReleaseTarget = () => command("app_release_target");

export const setVibeTitlebarMode = (enabled: boolean) => command("set_vibe_titlebar_mode", { enabled });

export const getVibeTitlebarGeometry = () => command("get_vibe_titlebar_geometry");

/** Answers the new window's label. */
export const openAppWindow = (projectPath?: string | null) => command("open_app_window", { projectPath });

/** null clears the window's project title. */
export const setWindowProjectTitle = (projectPath: string | null) =>
  command("set_window_project_title", { projectPath });

export const getLaunchProjectPath = () => command("get_launch_project_path");

export const takePendingOpenPaths = () => command("take_pending_open_paths");

export const shouldShowLaunchAuth = () => command("should_show_launch_auth");

export const takePendingDesktopAuthUrl = () => command("take_pending_desktop_auth_url");

export const setNativeCleanExit = (clean: boolean) => command("set_native_clean_exit", { clean });

export const recordNativeSessionError = (kind: string, message: string, stack: string | null) =>
  command("record_native_session_error", { kind, message, stack });

export const triggerNativeTestPanic = () => command("trigger_native_test_panic");

export const claimInstalledVersionNotice = () => command("claim_installed_version_notice");

export const takeNativeCrashRecoveryState = () => command("take_native_crash_recovery_state");

export const rendererHeartbeat = (phase: string, visible: boolean) => command("renderer_heartbeat", { phase, visible });

export const tovraneRendererDiagnostic = (event: string, detail: string) =>
  command("tovrane_renderer_diagnostic", { event, detail });

export const tovraneFrontendLog = (level: string, message: string) =>
  command("tovrane_frontend_log", { level, message });

export const installTovraneCli = () => command("install_tovrane_cli");

// Events.

/** The whole deep-link URL of a desktop sign-in link. */
export const onDeepLink = eventListener("tovrane-deep-link");

/**
 * Paths were queued for this window. Bound to this page's window: the event is
 * emitted from the window the paths are queued for, so only that window's own
 * listener should hear it.
 */
export const onOpenPathsQueued = (handler: () => void): Promise<Unlisten> =>
  listenOnCurrentWindow<null>("tovrane-open-paths", () => handler());
