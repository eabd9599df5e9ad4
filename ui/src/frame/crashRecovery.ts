// Crash recovery of the page: the interface's crash reports (redacted before
// they are stored, written or shown), their files under the application data
// folder, the latest and pending reports in the settings store, and the
// report the recovery dialog shows at start.

import {
  appDataDir,
  createFolder,
  pathExists,
  recordNativeSessionError,
  takeNativeCrashRecoveryState,
  writeTextFile,
} from "../invoke";
import { version as packageVersion } from "../../package.json";
import { redact } from "./redact";
import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "./settings";
import { errorText, jsonOrString } from "../base/errorText";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-crash-report-recorded": CrashReport;
  }
}

// The release number lives in the interface package, beside the build's own.
export const APP_VERSION: string = packageVersion;

export interface CrashReport {
  id: string;
  createdAt: string;
  kind: string;
  message: string;
  stack?: string;
  appVersion?: string;
  platform: string;
  detectedAt?: string;
  reportPath?: string;
}

/** What the back end recovered of an earlier run that did not close normally. */
export interface PreviousCrash {
  kind: string;
  message: string;
  stack?: string | null;
  occurredAt: number;
  startedAt?: number;
  appVersion?: string | null;
}

export const LATEST_REPORT_KEY = "tovrane-latest-crash-report";
export const PENDING_REPORT_KEY = "tovrane-pending-crash-report";
export const DIALOG_SWITCH_KEY = "tovrane-unexpected-restart-reports-enabled";
export const REPORT_RECORDED_EVENT = "tovrane-crash-report-recorded";

const KIND_LABELS: Record<string, string> = {
  "renderer-crash": "Interface crashed",
  "renderer-error": "JavaScript error",
  "unhandled-rejection": "Unhandled promise rejection",
  "native-panic": "Native panic",
  "unexpected-exit": "Stopped without closing",
  "unexpected-restart": "Stopped without closing",
};

export const crashKindLabel = (kind: string) => KIND_LABELS[kind] ?? kind;

const NETWORK_PATTERN =
  /network error|failed to fetch|load failed|connection refused|error sending request|error trying to connect|timed? out|temporarily (?:busy|unavailable)/i;
const STYLE_SHEET_FAILURE = "unable to preload css";
const LOAD_FAILURE_TEXTS = [
  "importing a module script failed",
  "failed to fetch dynamically imported module",
  "error loading dynamically imported module",
  "outdated optimize dep",
  STYLE_SHEET_FAILURE,
];

export const errorTextOf = (error: unknown) => errorText(error, { other: jsonOrString });

export const isNetworkError = (error: unknown) => NETWORK_PATTERN.test(errorTextOf(error));

const failureText = (error: unknown) =>
  (error instanceof Error ? `${error.name}: ${error.message}` : String(error)).toLowerCase();

export function isLoadFailure(error: unknown): boolean {
  const text = failureText(error);
  return LOAD_FAILURE_TEXTS.some((needle) => text.includes(needle));
}

/** A style sheet the bundle loader could not fetch (its module may still load). */
export const isStyleSheetFailure = (error: unknown) => failureText(error).includes(STYLE_SHEET_FAILURE);

const platformText = () => `${navigator.platform} / ${navigator.userAgent}`;

function randomPart(): string {
  return Math.random().toString(36).slice(2, 8);
}

export function buildCrashReport(kind: string, error: unknown, stack?: string | null): CrashReport {
  const message = redact(errorTextOf(error)) || "Unknown application failure";
  const givenStack = stack ?? (error instanceof Error ? error.stack : undefined);
  const report: CrashReport = {
    id: `crash-${Date.now()}-${randomPart()}`,
    createdAt: new Date().toISOString(),
    kind,
    message,
    appVersion: APP_VERSION,
    platform: platformText(),
  };
  if (givenStack) report.stack = redact(givenStack);
  return report;
}

export function reportFromPreviousCrash(crash: PreviousCrash, now = new Date()): CrashReport {
  const kind = crash.kind in KIND_LABELS ? crash.kind : "unexpected-exit";
  const rendererKinds = ["renderer-error", "unhandled-rejection", "renderer-crash"];
  const message = rendererKinds.includes(kind)
    ? `Tovrane stopped without closing normally. Last error before it stopped: ${crash.message}`
    : crash.message;
  const when = crash.occurredAt || crash.startedAt || now.getTime();
  const report: CrashReport = {
    id: `crash-${crash.occurredAt || now.getTime()}-${kind}`,
    createdAt: new Date(when).toISOString(),
    kind,
    message: redact(message) || "Unknown application failure",
    platform: platformText(),
    detectedAt: now.toISOString(),
  };
  if (crash.stack) report.stack = redact(crash.stack);
  if (crash.appVersion) report.appVersion = crash.appVersion;
  return report;
}

/** A stored report, redacted again; null when unreadable. */
function parseReport(text: string | null): CrashReport | null {
  if (text === null) return null;
  try {
    const report = JSON.parse(text) as CrashReport;
    if (typeof report !== "object" || report === null || typeof report.kind !== "string") return null;
    return {
      ...report,
      message: redact(String(report.message ?? "")),
      ...(report.stack ? { stack: redact(report.stack) } : {}),
    };
  } catch {
    return null;
  }
}

let reportFolder: string | null = null;

async function writeReportFile(report: CrashReport): Promise<void> {
  try {
    if (reportFolder === null) {
      const folder = (await appDataDir()).replace(/[\\/]+$/, "") + "/crash-reports";
      if (!(await pathExists(folder))) await createFolder(folder);
      reportFolder = folder;
    }
    report.reportPath = `${reportFolder}/${report.id}.json`;
    await writeTextFile(report.reportPath, JSON.stringify(report, null, 2));
  } catch (failure) {
    console.warn("[Crash reporting] Could not write crash report to app data:", failure);
  }
}

async function storeLatest(report: CrashReport) {
  await setPersistentSetting(LATEST_REPORT_KEY, JSON.stringify(report)).catch(() => undefined);
  dispatchWindowEvent(REPORT_RECORDED_EVENT, report);
}

/** The back end's record of the page's failures and of an earlier run's unclean end. */
export interface NativeCrashChannel {
  recordSessionError(kind: string, message: string, stack: string | null): Promise<unknown>;
  takeCrashRecoveryState(): Promise<PreviousCrash | null>;
}

export const nativeCrashChannel: NativeCrashChannel = {
  recordSessionError: (kind, message, stack) => recordNativeSessionError(kind, message, stack),
  takeCrashRecoveryState: () => takeNativeCrashRecoveryState(),
};

const nativeChannel: NativeCrashChannel | null = nativeCrashChannel;
export async function recordSessionError(kind: string, error: unknown, stack?: string | null): Promise<CrashReport> {
  const report = buildCrashReport(kind, error, stack);
  try {
    nativeChannel?.recordSessionError(kind, report.message, report.stack ?? null).catch(() => undefined);
  } catch {
    // A channel that throws before answering is ignored like a failed call.
  }
  await writeReportFile(report);
  return report;
}

export async function recordRendererCrash(error: unknown, stack?: string | null): Promise<CrashReport> {
  const report = await recordSessionError("renderer-crash", error, stack);
  await storeLatest(report);
  await setPersistentSetting(PENDING_REPORT_KEY, JSON.stringify(report)).catch(() => undefined);
  return report;
}

export function readLatestCrashReport(): CrashReport | null {
  const report = parseReport(getPersistentSetting(LATEST_REPORT_KEY));
  if (report && (report.kind === "renderer-error" || report.kind === "unhandled-rejection")) {
    removePersistentSetting(LATEST_REPORT_KEY).catch(() => undefined);
    return null;
  }
  return report;
}

/** The first render waits for the back end's record at most this long. */
export const NATIVE_ANSWER_LIMIT_MS = 5000;

/** The answer, or null when the call fails or stays unanswered past the limit. */
function answerWithin<T>(call: Promise<T | null>, milliseconds: number): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), milliseconds);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

let installed: Promise<CrashReport | null> | null = null;

/**
 * Run once before the first render; answers the report the dialog shows, or
 * null. The back end's record is asked at once; the settings are read once
 * `settingsReady` settles, so both questions travel together.
 */
export function installCrashRecovery(settingsReady: Promise<void> = Promise.resolve()): Promise<CrashReport | null> {
  installed ??= install(settingsReady);
  return installed;
}

async function install(settingsReady: Promise<void>): Promise<CrashReport | null> {
  window.addEventListener("error", (event) => {
    const error: unknown = event.error ?? event.message;
    if (isNetworkError(error) || isLoadFailure(error)) return;
    void recordSessionError("renderer-error", error, event.error instanceof Error ? event.error.stack : null);
  });
  window.addEventListener("unhandledrejection", (event) => {
    if (isNetworkError(event.reason) || isLoadFailure(event.reason)) return;
    void recordSessionError("unhandled-rejection", event.reason);
  });

  let previous: CrashReport | null = null;
  if (nativeChannel) {
    const crash = await answerWithin(
      Promise.resolve().then(() => nativeChannel?.takeCrashRecoveryState() ?? null),
      NATIVE_ANSWER_LIMIT_MS,
    );
    if (crash) previous = reportFromPreviousCrash(crash);
  }
  await settingsReady;

  const pendingText = getPersistentSetting(PENDING_REPORT_KEY);
  // Read once; the page does not wait for the file write that drops it.
  if (pendingText !== null) void removePersistentSetting(PENDING_REPORT_KEY).catch(() => undefined);
  const pendingParsed = parseReport(pendingText);
  const pending = pendingParsed?.kind === "renderer-crash" ? pendingParsed : null;

  const dialogOn = getPersistentSetting(DIALOG_SWITCH_KEY) === "true";
  if (previous) {
    await answerWithin(
      writeReportFile(previous).then(() => true),
      NATIVE_ANSWER_LIMIT_MS,
    );
    await storeLatest(previous);
  }
  if (!dialogOn) return null;
  return previous ?? pending;
}
