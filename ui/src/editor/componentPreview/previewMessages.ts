// What the preview page says to the pane, read from window messages that
// pass the frame check (the frame's origin and window), and the texts the
// pane makes of them.

import { isRecord } from "../../base/records";
import { frameMessageData, type ExpectedFrame, type FrameMessageEvent } from "../../base/frameMessages";

export interface PreviewInfo {
  exportName: string;
  exports: string[];
  variants: string[];
  variant: string;
  propsSource: string;
  props: unknown;
  overridden: boolean;
}

export interface NetworkRecord {
  method: string;
  url: string;
  status: number;
  body: string;
  mocked: boolean;
  proxied: boolean;
  error: string | null;
  at: number;
}

export type HookKind = "boolean" | "number" | "string" | "json" | "null" | "readonly";
export interface StateHook {
  index: number;
  name: string;
  kind: HookKind;
  value: unknown;
  text: string;
  editable: boolean;
}
export interface StatefulComponent {
  id: string;
  name: string;
  depth: number;
  hooks: StateHook[];
}

const HOOK_KINDS: HookKind[] = ["boolean", "number", "string", "json", "null", "readonly"];

function readComponents(value: unknown): StatefulComponent[] | null {
  if (!Array.isArray(value)) return null;
  return value.flatMap((entry: unknown) => {
    if (!isRecord(entry) || typeof entry.id !== "string" || !Array.isArray(entry.hooks)) return [];
    const hooks = entry.hooks.flatMap((hook: unknown) => {
      if (!isRecord(hook) || !Number.isInteger(hook.index)) return [];
      const kind = HOOK_KINDS.includes(hook.kind as HookKind) ? (hook.kind as HookKind) : "readonly";
      return [
        {
          index: hook.index as number,
          name: text(hook.name, "useState"),
          kind,
          value: hook.value,
          text: text(hook.text),
          editable: hook.editable === true && kind !== "readonly",
        },
      ];
    });
    const depth = typeof entry.depth === "number" && entry.depth >= 0 ? Math.floor(entry.depth) : 0;
    return [{ id: entry.id, name: text(entry.name, "Anonymous"), depth, hooks }];
  });
}

export type PreviewMessage =
  | ({ type: "ready" } & PreviewInfo)
  | { type: "state"; components: StatefulComponent[] }
  | { type: "error"; message: string }
  | { type: "action"; name: string; args: unknown; at: number }
  | ({ type: "network" } & NetworkRecord);

const strings = (value: unknown) =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
const text = (value: unknown, fallback = "") => (typeof value === "string" ? value : fallback);
const time = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : Date.now());

/** A message of the preview page, or null when it fails the frame check or its shape. */
export function readPreviewMessage(event: FrameMessageEvent, expected: ExpectedFrame): PreviewMessage | null {
  const data = frameMessageData(event, expected);
  if (!data || data.source !== "tovrane-preview") return null;
  switch (data.type) {
    case "ready":
      if (typeof data.exportName !== "string" || !Array.isArray(data.exports)) return null;
      return {
        type: "ready",
        exportName: data.exportName,
        exports: strings(data.exports),
        variants: strings(data.variants),
        variant: text(data.variant),
        propsSource: text(data.propsSource),
        props: data.props,
        overridden: data.overridden === true,
      };
    case "error":
      return { type: "error", message: text(data.message) };
    case "state": {
      const components = readComponents(data.components);
      return components ? { type: "state", components } : null;
    }
    case "action":
      if (typeof data.name !== "string" || data.name === "") return null;
      return { type: "action", name: data.name, args: data.args, at: time(data.at) };
    case "network":
      if (typeof data.method !== "string" || typeof data.url !== "string" || typeof data.status !== "number")
        return null;
      return {
        type: "network",
        method: data.method,
        url: data.url,
        status: data.status,
        body: text(data.body),
        mocked: data.mocked === true,
        proxied: data.proxied === true,
        error: typeof data.error === "string" && data.error !== "" ? data.error : null,
        at: time(data.at),
      };
    default:
      return null;
  }
}

export const isFailedRequest = (request: Pick<NetworkRecord, "mocked" | "status">) =>
  !request.mocked && (request.status === 0 || request.status >= 400);

export function networkText(request: NetworkRecord): string {
  const where = request.url.replace(/^https?:\/\//, "");
  const status = request.status === 0 ? "failed" : String(request.status);
  return `${request.method} ${where} → ${status}${request.mocked ? " (mock)" : ""}${request.error ? ` · ${request.error}` : ""}`;
}

function argumentText(value: unknown): string {
  if (value === undefined) return "undefined";
  if (typeof value === "string") return JSON.stringify(value);
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function actionText(name: string, args: unknown): string {
  const list = Array.isArray(args) ? args : args === undefined ? [] : [args];
  return `${name}(${list.map(argumentText).join(", ")})`;
}

/**
 * The provider a render error says is missing: its name, "" for an unnamed
 * one, or null when the error is about something else.
 */
export function missingProvider(message: string): string | null {
  const within = /must be used (?:with(?:in)?|in(?:side)?)\s+(?:an?\s+|the\s+)?<?([A-Z][\w$.]*)/i.exec(message);
  if (within?.[1]) return within[1];
  const wrapped = /wrap(?:ped)?\b[^.\n]*?\b(?:in|with)\s+(?:an?\s+|the\s+)?<?([A-Z][\w$.]*Provider)\b/i.exec(message);
  if (wrapped?.[1]) return wrapped[1];
  const missing = /\b(?:no|missing|could not find)\s+<?([A-Z][\w$.]*Provider)\b/i.exec(message);
  if (missing?.[1]) return missing[1];
  if (/could not find "store"|could not find react-redux context/i.test(message)) return "Provider";
  if (/useContext|context(?: value)? is (?:undefined|null)|outside (?:of )?(?:a|the) provider/i.test(message))
    return "";
  return null;
}

/** The value a state field's text stands for, or an error when it does not parse. */
export function hookValue(kind: StateHook["kind"], text: string): { value: unknown } | { error: true } {
  if (text.trim() === "undefined") return { value: undefined };
  if (kind === "number") {
    const value = Number(text);
    return text.trim() !== "" && Number.isFinite(value) ? { value } : { error: true };
  }
  if (kind === "json" || kind === "null") {
    try {
      return { value: JSON.parse(text) as unknown };
    } catch {
      return { error: true };
    }
  }
  return { value: text };
}

/**
 * Whether a key in a state field applies its text: Enter does (a JSON
 * field's new line takes Shift+Enter); Enter while an input method composes
 * does not.
 */
export function appliesHookField(key: { key: string; shiftKey: boolean; isComposing?: boolean }): boolean {
  return key.key === "Enter" && !key.shiftKey && !key.isComposing;
}
