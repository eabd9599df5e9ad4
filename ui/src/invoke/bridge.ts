// The page's only contact points with the desktop shell: the globals its
// initialisation script installs and the fields of the messages that cross the
// bridge. Every name the shell and the page must agree on lives here (and in
// BRIDGE.md beside this file), so a rename happens in one place.
//
// Presence is judged at the moment of use, never cached: the shell installs its
// globals before any page script runs, and a plain browser never gets them.

/** Global names under which the shell may install its frozen call entry. */
export const CALL_ENTRY_NAMES = ["__TOVRANE_IPC__", "__TOVRANE_POST__"] as const;

/** The shell's script-interface object; its presence means "desktop runtime". */
export const RUNTIME_GLOBAL = "__TOVRANE__";

/** Object whose `dispatch(delivery)` the shell calls for every event. */
export const EVENTS_GLOBAL = "__TOVRANE_EVENTS__";

/** Prefix of the page functions that receive answers and events. */
export const CALLBACK_PREFIX = "_";

/** Message fields the page writes itself; command arguments never use them. */
export const COMMAND_FIELD = "cmd";
export const SUCCESS_CALLBACK_FIELD = "callback";
export const ERROR_CALLBACK_FIELD = "error";
/** Names the shell service a message is for; absent on the system's commands. */
export const MODULE_FIELD = "__module";
/** Added by the call entry only; page code never sees or writes the key. */
export const INVOKE_KEY_FIELD = "__invokeKey";

export const RESERVED_FIELDS: readonly string[] = [
  COMMAND_FIELD,
  SUCCESS_CALLBACK_FIELD,
  ERROR_CALLBACK_FIELD,
  MODULE_FIELD,
  INVOKE_KEY_FIELD,
];

/** Shell services reached with the module field. */
export const SERVICE_MODULES = [
  "app",
  "path",
  "fs",
  "dialog",
  "http",
  "shell",
  "process",
  "window",
  "notification",
  "updater",
  "keyring",
  "event",
] as const;
export type ServiceModule = (typeof SERVICE_MODULES)[number];

/** The event service's requests (module "event"). */
export const EVENT_MODULE: ServiceModule = "event";
export const LISTEN_COMMAND = "listen";
export const UNLISTEN_COMMAND = "unlisten";
export const EMIT_COMMAND = "emit";

/** One call message as the page hands it to the call entry. */
export interface CallMessage {
  cmd: string;
  callback: number;
  error: number;
  __module?: ServiceModule;
  [argument: string]: unknown;
}

/** What the shell hands to `dispatch` for one event in this page. */
export interface EventDelivery {
  event: string;
  windowLabel: string | null;
  payload: unknown;
}

export type CallEntry = (message: CallMessage) => void;

export interface RuntimeObject {
  windowLabel?: string;
  /** The cloud service's base address: the build's, or the one given at start; empty: none. */
  cloudBaseUrl?: string;
  /** The Git hosting sign-in's web and API addresses and OAuth client id: the build's, or the ones given at start. */
  githubWebHost?: string;
  githubApiHost?: string;
  githubClientId?: string;
  convertFileSrc?: (path: string) => string;
}

export interface EventsObject {
  dispatch: (delivery: EventDelivery) => void;
}

type PageGlobals = Record<string, unknown>;

function pageGlobals(): PageGlobals {
  return globalThis as unknown as PageGlobals;
}

/** The shell's call entry under either global name, or undefined in a plain browser. */
export function findCallEntry(): CallEntry | undefined {
  const globals = pageGlobals();
  for (const name of CALL_ENTRY_NAMES) {
    const candidate = globals[name];
    if (typeof candidate === "function") return candidate as CallEntry;
  }
  return undefined;
}

/** True when calls can reach the back end; guard calls that must not throw. */
export function isBridgePresent(): boolean {
  return findCallEntry() !== undefined;
}

/** True when the shell's script-interface object exists (shell services over browser ones). */
export function isDesktopRuntimePresent(): boolean {
  const runtime = pageGlobals()[RUNTIME_GLOBAL];
  return typeof runtime === "object" && runtime !== null;
}

/**
 * True in a browser tab of the web door (the page came over http), where the
 * back end cannot put a window on the screen: the page opens its tabs itself.
 */
export function isBrowserTab(): boolean {
  return location.protocol === "http:" || location.protocol === "https:";
}

/** The label of the window this page runs in, or null outside the desktop runtime. */
export function currentWindowLabel(): string | null {
  const runtime = pageGlobals()[RUNTIME_GLOBAL] as RuntimeObject | null | undefined;
  const label = runtime?.windowLabel;
  return typeof label === "string" ? label : null;
}

/** The cloud service's address the program was started with; empty outside the desktop runtime or when none. */
export function runtimeCloudBaseUrl(): string {
  const runtime = pageGlobals()[RUNTIME_GLOBAL] as RuntimeObject | null | undefined;
  return typeof runtime?.cloudBaseUrl === "string" ? runtime.cloudBaseUrl : "";
}

/** The Git hosting sign-in's places the program was started with; empty texts outside the desktop runtime. */
export function runtimeGitHosting(): { web: string; api: string; clientId: string } {
  const runtime = pageGlobals()[RUNTIME_GLOBAL] as RuntimeObject | null | undefined;
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return {
    web: text(runtime?.githubWebHost),
    api: text(runtime?.githubApiHost),
    clientId: text(runtime?.githubClientId),
  };
}

/** The address under which the page may show a local file (images), or null outside the desktop runtime. */
export function localFileAddress(path: string): string | null {
  const runtime = pageGlobals()[RUNTIME_GLOBAL] as RuntimeObject | null | undefined;
  return typeof runtime?.convertFileSrc === "function" ? runtime.convertFileSrc(path) : null;
}

export function callbackName(id: number): string {
  return `${CALLBACK_PREFIX}${id}`;
}

export function pageFunction(id: number): ((value: unknown) => void) | undefined {
  const candidate = pageGlobals()[callbackName(id)];
  return typeof candidate === "function" ? (candidate as (value: unknown) => void) : undefined;
}

export function setPageFunction(id: number, handler: (value: unknown) => void): void {
  pageGlobals()[callbackName(id)] = handler;
}

export function deletePageFunction(id: number): void {
  delete pageGlobals()[callbackName(id)];
}

export function pageFunctionExists(id: number): boolean {
  return callbackName(id) in pageGlobals();
}

/** The events object, created when the shell has not made one (plain browser, tests). */
export function eventsObject(): EventsObject {
  const globals = pageGlobals();
  const existing = globals[EVENTS_GLOBAL];
  if (typeof existing === "object" && existing !== null) return existing as EventsObject;
  const created: EventsObject = { dispatch: () => {} };
  globals[EVENTS_GLOBAL] = created;
  return created;
}
