// The window's update state: the cloud service's update policy (which can
// declare the running version no longer supported), the shell's signed
// updater (check, download with progress, install, relaunch) and the change
// log shown on the required-update screen. Every change is broadcast whole as
// "tovrane-app-update-state".
//
// Rules:
// - The updater verifies the package's signature before it installs; the
//   page only asks it. The run is marked as ending cleanly before an install
//   and as not ending cleanly when the install or the relaunch fails.
// - Without a cloud address no policy or change-log request is made.
// - One install at a time per window; a second start is a no-op.

import { dispatchWindowEvent } from "../../base/windowEvents";
import { errorText } from "../../base/errorText";
import { isRecord } from "../../base/records";
import { createEmitter } from "../../base/store";
import type { NotificationPost } from "../../frame/notifications";
import type { UpdateManifest, UpdateProgressPayload, UpdateStatusPayload } from "../../invoke";
import { isNewerVersion } from "./semver";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-app-update-state": UpdateState;
  }
}

export const UPDATE_STATE_EVENT = "tovrane-app-update-state";

export type UpdateStatus = "idle" | "checking" | "current" | "available" | "downloading" | "installing" | "error";

export interface UpdateNotes {
  version: string;
  date: string | null;
  body: string | null;
}

export interface UpdateState {
  status: UpdateStatus;
  manifest: UpdateNotes | null;
  error: string | null;
  progress: number | null;
  downloadedBytes: number | null;
  totalBytes: number | null;
  required: boolean;
  requiredVersion: string | null;
  requiredNotes: string | null;
  requiredPubDate: string | null;
  installedVersion: string | null;
}

export const INITIAL_UPDATE_STATE: UpdateState = {
  status: "idle",
  manifest: null,
  error: null,
  progress: null,
  downloadedBytes: null,
  totalBytes: null,
  required: false,
  requiredVersion: null,
  requiredNotes: null,
  requiredPubDate: null,
  installedVersion: null,
};

export interface ChangelogEntry {
  version?: string;
  title?: string;
  summary?: string;
  content?: string;
  highlights?: string[];
}

/** What the model reaches outside itself; the page's doors are in updateDoors.ts. */
export interface UpdateDoors {
  runningVersion(): Promise<string>;
  releaseTarget(): Promise<{ target: string; arch: string }>;
  /** The cloud service's base address, empty when none is set. */
  cloudBase(): string;
  /** A GET to the cloud service without credentials. */
  cloudGet(url: string): Promise<Response>;
  check(): Promise<UpdateManifest | null>;
  /** Downloads, verifies the signature of and installs the update. */
  install(): Promise<unknown>;
  relaunch(): Promise<unknown>;
  markCleanExit(clean: boolean): Promise<unknown>;
  notify(post: NotificationPost): void;
}

const MINUTE = 60_000;
const MIB = 1_048_576;
export const POLICY_EVERY_MS = 30 * MINUTE;
export const POLICY_TIMED_GAP_MS = 29 * MINUTE;
export const POLICY_FOCUS_GAP_MS = 5 * MINUTE;

const busy = (status: UpdateStatus) => status === "downloading" || status === "installing";

export function createUpdateModel(doors: UpdateDoors) {
  let state: UpdateState = INITIAL_UPDATE_STATE;
  const changes = createEmitter();
  let installing = false;
  let lastPolicyStart = Number.NEGATIVE_INFINITY;
  let target: Promise<{ target: string; arch: string }> | null = null;
  let received = 0;

  function set(fields: Partial<UpdateState>) {
    state = { ...state, ...fields };
    dispatchWindowEvent(UPDATE_STATE_EVENT, state);
    changes.emit();
  }

  function releaseTarget() {
    target ??= doors.releaseTarget().then(
      (answer) => ({ ...answer, target: answer.target === "win32" ? "windows" : answer.target }),
      (failure: unknown) => {
        target = null;
        throw failure;
      },
    );
    return target;
  }

  async function policyCheck(): Promise<void> {
    lastPolicyStart = Date.now();
    const base = doors.cloudBase();
    if (!base) return;
    try {
      const [running, build] = await Promise.all([doors.runningVersion(), releaseTarget()]);
      const path = [build.target, build.arch, running].map(encodeURIComponent).join("/");
      const response = await doors.cloudGet(`${base}/api/app-updates/policy/${path}`);
      if (!response.ok) throw new Error(`Update policy check failed (${response.status})`);
      const answer: unknown = await response.json();
      const policy = isRecord(answer) ? answer : {};
      const version = typeof policy.version === "string" && policy.version !== "" ? policy.version : null;
      set({
        required: policy.required === true && version !== null && isNewerVersion(version, running),
        requiredVersion: version,
        requiredNotes: typeof policy.notes === "string" ? policy.notes : null,
        requiredPubDate: typeof policy.pub_date === "string" ? policy.pub_date : null,
        installedVersion: running,
      });
    } catch (failure) {
      console.warn("[appUpdater] Required-update policy check failed:", failure);
    }
  }

  /** A timed or focus policy check, when the last one is old enough and nothing holds it back. */
  function timedPolicyCheck(gap: number) {
    if (state.required || busy(state.status)) return;
    if (Date.now() - lastPolicyStart < gap) return;
    void policyCheck();
  }

  async function check(announce = true): Promise<UpdateState> {
    if (installing || state.status === "checking" || busy(state.status)) return state;
    set({ status: "checking", manifest: null, error: null, progress: null, downloadedBytes: null, totalBytes: null });
    await policyCheck();
    try {
      const [manifest, running] = await Promise.all([doors.check(), doors.runningVersion()]);
      if (!manifest || !isNewerVersion(manifest.version, running)) {
        set({ status: "current", manifest: null });
        return state;
      }
      const notes = { version: manifest.version, date: manifest.date, body: manifest.body };
      set({ status: "available", manifest: notes });
      if (announce) {
        doors.notify({
          id: `update-available-${manifest.version}`,
          kind: "update",
          title: `Tovrane ${manifest.version} is available`,
          body: manifest.body?.trim() ? manifest.body : "Download the update now, or install it later from Settings.",
        });
      }
    } catch (failure) {
      set({ status: "error", manifest: null, error: errorText(failure) });
    }
    return state;
  }

  async function downloadAndInstall(): Promise<void> {
    const manifest = state.manifest;
    if (installing || state.status !== "available" || !manifest) return;
    installing = true;
    try {
      const running = await doors.runningVersion();
      if (!isNewerVersion(manifest.version, running)) {
        set({ status: "current", manifest: null });
        return;
      }
      received = 0;
      set({ status: "downloading", progress: 0, downloadedBytes: 0, totalBytes: null, error: null });
      void doors.markCleanExit(true).catch(() => undefined);
      await doors.install();
      set({ status: "installing" });
      await doors.relaunch();
    } catch (failure) {
      void doors.markCleanExit(false).catch(() => undefined);
      set({ status: "error", error: errorText(failure), manifest: null });
    } finally {
      installing = false;
    }
  }

  function onProgress(payload: UpdateProgressPayload) {
    if (state.status !== "downloading" || !Number.isFinite(payload?.chunkLength)) return;
    const before = received;
    received += Math.max(0, payload.chunkLength);
    const total = Number.isFinite(payload.contentLength) && payload.contentLength > 0 ? payload.contentLength : null;
    if (total !== null) {
      const progress = Math.min(100, Math.floor((received / total) * 100));
      if (progress !== state.progress) set({ progress, downloadedBytes: received, totalBytes: total });
    } else if (Math.floor(received / MIB) !== Math.floor(before / MIB) || state.downloadedBytes === 0) {
      set({ downloadedBytes: received, totalBytes: null });
    }
  }

  function onStatus(payload: UpdateStatusPayload) {
    if (!isRecord(payload)) return;
    if (payload.status === "ERROR" || (typeof payload.error === "string" && payload.error !== "")) {
      set({ status: "error", error: typeof payload.error === "string" ? payload.error : "The update failed." });
    } else if (payload.status === "DONE" && state.status !== "downloading") {
      set({ status: "current", manifest: null });
    } else if (payload.status === "UPTODATE" && !installing) {
      set({ status: "current", manifest: null });
    }
  }

  /** The release notes between the running and the required version, or the policy's notes. */
  async function requiredReleaseNotes(): Promise<string> {
    const base = doors.cloudBase();
    const fallback = state.requiredNotes ?? "";
    if (!base || !state.requiredVersion) return fallback;
    try {
      const response = await doors.cloudGet(`${base}/api/public/changelog`);
      if (!response.ok) return fallback;
      const answer: unknown = await response.json();
      const entries = isRecord(answer) && Array.isArray(answer.entries) ? (answer.entries as ChangelogEntry[]) : [];
      return releaseNotesBetween(entries, state.requiredVersion, state.installedVersion) || fallback;
    } catch {
      return fallback;
    }
  }

  return {
    getState: () => state,
    subscribe: (listener: () => void) => changes.subscribe(listener),
    policyCheck,
    timedPolicyCheck,
    check,
    downloadAndInstall,
    onProgress,
    onStatus,
    requiredReleaseNotes,
  };
}

export type UpdateModel = ReturnType<typeof createUpdateModel>;

/** The change-log entries newer than the running and not newer than the required version, as Markdown. */
export function releaseNotesBetween(entries: ChangelogEntry[], required: string, running: string | null): string {
  const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");
  return entries
    .filter((entry) => isRecord(entry) && typeof entry.version === "string" && entry.version !== "")
    .filter(
      (entry) =>
        !isNewerVersion(entry.version, required) && (running === null || isNewerVersion(entry.version, running)),
    )
    .map((entry) => {
      const version = text(entry.version);
      const title = text(entry.title);
      const heading = (version ? `Tovrane ${version}` : title) + (version && title ? ` · ${title}` : "");
      let body = text(entry.content);
      if (!body) {
        const highlights = Array.isArray(entry.highlights)
          ? entry.highlights.filter((line) => typeof line === "string").map((line) => `- ${line}`)
          : [];
        body = [text(entry.summary), highlights.join("\n")].filter((part) => part !== "").join("\n\n");
      }
      return `## ${heading}\n\n${body}`;
    })
    .join("\n\n---\n\n");
}

// ---- Texts of the surfaces ---------------------------------------------------

const megabytes = (bytes: number) => `${(bytes / MIB).toFixed(1)} MB`;

/** The App Updates section's one status line. */
export function updateStatusLine(state: UpdateState): string {
  switch (state.status) {
    case "available":
      return `Version ${state.manifest?.version ?? ""} is ready to download.`;
    case "checking":
      return "Checking for updates…";
    case "current":
      return "You are using the latest version.";
    case "downloading":
      if (state.totalBytes && state.progress !== null)
        return `Downloading update: ${state.progress}% (${megabytes(state.downloadedBytes ?? 0)} of ${megabytes(state.totalBytes)})`;
      if (state.downloadedBytes) return `Downloading update: ${megabytes(state.downloadedBytes)} received…`;
      return "Starting signed update download…";
    case "installing":
      return "The update is being installed. Tovrane may restart.";
    default:
      return state.error || "Tovrane checks for updates when a workspace opens.";
  }
}

/** The required-update screen's main button. */
export function requiredButtonLabel(state: UpdateState, requesting: boolean): string {
  if (state.status === "downloading") return state.progress ? `Downloading… ${state.progress}%` : "Downloading…";
  if (state.status === "installing") return "Installing…";
  if (state.status === "checking" || requesting) return "Preparing update…";
  if (state.status === "error") return "Try again";
  return `Update to ${state.requiredVersion ?? "the latest version"}`;
}

/** "The update didn't finish: " and the error, ending in one ".". */
export function unfinishedText(error: string | null): string {
  const text = (error ?? "").trim();
  if (!text) return "The update didn't finish.";
  return `The update didn't finish: ${text.replace(/[.!]$/, "")}.`;
}

/** A publication date as a long date in the user's locale, or nothing. */
export function longDate(text: string | null, locale?: string): string {
  if (!text) return "";
  const time = Date.parse(text);
  if (Number.isNaN(time)) return "";
  return new Date(time).toLocaleDateString(locale, { year: "numeric", month: "long", day: "numeric" });
}
