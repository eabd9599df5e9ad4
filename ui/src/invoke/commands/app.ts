// Application frame: release target, windows and titles, launch project and
// opened paths, launch sign-in, crash recovery, renderer health, the launcher.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { invoke } from "../core";
import { listenOnCurrentWindow, payloadListener, type Unlisten } from "../events";
import type {
  CliInstallResult,
  OpenPathRequest,
  PreviousCrash,
  ReleaseTarget,
  VibeTitlebarGeometry,
} from "./types";

export const greet = (name: string) => invoke<string>("greet", { name });

export const appReleaseTarget = () => invoke<ReleaseTarget>("app_release_target");

export const setVibeTitlebarMode = (enabled: boolean) =>
  invoke<null>("set_vibe_titlebar_mode", { enabled });

export const getVibeTitlebarGeometry = () =>
  invoke<VibeTitlebarGeometry | null>("get_vibe_titlebar_geometry");

/** Answers the new window's label. */
export const openAppWindow = (projectPath?: string | null) =>
  invoke<string>("open_app_window", { projectPath });

/** null clears the window's project title. */
export const setWindowProjectTitle = (projectPath: string | null) =>
  invoke<null>("set_window_project_title", { projectPath });

export const getLaunchProjectPath = () => invoke<string | null>("get_launch_project_path");

export const takePendingOpenPaths = () => invoke<OpenPathRequest[]>("take_pending_open_paths");

export const shouldShowLaunchAuth = () => invoke<boolean>("should_show_launch_auth");

export const takePendingDesktopAuthUrl = () =>
  invoke<string | null>("take_pending_desktop_auth_url");

export const setNativeCleanExit = (clean: boolean) =>
  invoke<null>("set_native_clean_exit", { clean });

export const recordNativeSessionError = (kind: string, message: string, stack: string | null) =>
  invoke<null>("record_native_session_error", { kind, message, stack });

export const triggerNativeTestPanic = () => invoke<null>("trigger_native_test_panic");

export const claimInstalledVersionNotice = () =>
  invoke<string | null>("claim_installed_version_notice");

export const takeNativeCrashRecoveryState = () =>
  invoke<PreviousCrash | null>("take_native_crash_recovery_state");

export const rendererHeartbeat = (phase: string, visible: boolean) =>
  invoke<null>("renderer_heartbeat", { phase, visible });

export const tovraneRendererDiagnostic = (event: string, detail: string) =>
  invoke<null>("tovrane_renderer_diagnostic", { event, detail });

export const tovraneFrontendLog = (level: string, message: string) =>
  invoke<null>("tovrane_frontend_log", { level, message });

export const installTovraneCli = () => invoke<CliInstallResult>("install_tovrane_cli");

// Events.

/** The whole deep-link URL of a desktop sign-in link. */
export const onDeepLink = payloadListener<string>("tovrane-deep-link");

/**
 * Paths were queued for this window; fetch them with takePendingOpenPaths.
 * Bound to this page's window: the event is emitted from the window the paths
 * are queued for, so only that window's own listener should hear it.
 */
export const onOpenPathsQueued = (handler: () => void): Promise<Unlisten> =>
  listenOnCurrentWindow<null>("tovrane-open-paths", () => handler());

