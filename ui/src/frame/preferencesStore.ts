// Whether the Preferences panel is open, on which section, floating or full
// window; and the feature settings its Developer section switches.

import { useSyncExternalStore } from "react";
import { getPersistentSetting, setPersistentSetting } from "./settings";
import { isRecord } from "../base/records";
import { createEmitter } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-ai-settings": { section?: SectionId } | undefined;
    "tovrane-feature-settings-changed": FeatureSettings;
  }
}

export const OPEN_SETTINGS_EVENT = "tovrane-open-ai-settings";
export const DISPLAY_MODE_KEY = "tovrane-settings-display-mode";
export const FEATURE_SETTINGS_KEY = "tovrane-feature-settings-v2";
export const FEATURE_SETTINGS_EVENT = "tovrane-feature-settings-changed";

export type SectionId =
  | "app"
  | "chat"
  | "guide"
  | "profile"
  | "local"
  | "nearby"
  | "byok"
  | "models"
  | "permissions"
  | "editor"
  | "features"
  | "copilot"
  | "languages"
  | "shortcuts"
  | "developer"
  | "updates"
  | "diagnostics";

export type DisplayMode = "modal" | "fullscreen";

export interface PreferencesState {
  open: boolean;
  section: SectionId;
  displayMode: DisplayMode;
  /** The Local Engine section is to start the form for a new model, not the stored one. */
  newLocalModel: boolean;
}

let state: PreferencesState = { open: false, section: "app", displayMode: "modal", newLocalModel: false };
const changes = createEmitter();

function commit(next: PreferencesState) {
  state = next;
  changes.emit();
}

export const readDisplayMode = (): DisplayMode =>
  getPersistentSetting(DISPLAY_MODE_KEY) === "fullscreen" ? "fullscreen" : "modal";

/** Asks the window's layout to open the panel, on the given section or "app". */
export function openPreferences(section?: SectionId) {
  dispatchWindowEvent(OPEN_SETTINGS_EVENT, section ? { section } : undefined);
}

export function showPreferences(section: SectionId = "app") {
  commit({ ...state, open: true, section, displayMode: readDisplayMode() });
}

export const closePreferences = () => commit({ ...state, open: false, newLocalModel: false });

/** Asks the Local Engine section for a new model's form the next time it is shown. */
export const requestNewLocalModel = () => commit({ ...state, newLocalModel: true });

/** True once after `requestNewLocalModel`: the caller starts the new model's form. */
export function takeNewLocalModelRequest(): boolean {
  if (!state.newLocalModel) return false;
  commit({ ...state, newLocalModel: false });
  return true;
}
export const selectSection = (section: SectionId) => commit({ ...state, section });

export function setDisplayMode(displayMode: DisplayMode) {
  setPersistentSetting(DISPLAY_MODE_KEY, displayMode).catch(() => undefined);
  commit({ ...state, displayMode });
}

export function usePreferences(): PreferencesState {
  return useSyncExternalStore(changes.subscribe, () => state);
}

// ---- Feature settings -------------------------------------------------------

export interface FeatureSettings {
  componentPreview: boolean;
  codeMap: boolean;
  codeMapProblems: boolean;
  codeMapAI: boolean;
  developerMode: boolean;
  localModels: boolean;
}

const FEATURE_NAMES: readonly (keyof FeatureSettings)[] = [
  "componentPreview",
  "codeMap",
  "codeMapProblems",
  "codeMapAI",
  "developerMode",
  "localModels",
];

/** The stored object; a missing, unreadable or non-boolean field is false. */
export function parseFeatureSettings(text: string | null): FeatureSettings {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = text === null ? null : JSON.parse(text);
    if (isRecord(parsed)) stored = parsed as Record<string, unknown>;
  } catch {
    // Unreadable: every feature off.
  }
  const settings = {} as FeatureSettings;
  for (const name of FEATURE_NAMES) settings[name] = stored[name] === true;
  return settings;
}

let features: FeatureSettings | null = null;
const featureChanges = createEmitter();

export function getFeatureSettings(): FeatureSettings {
  features ??= parseFeatureSettings(getPersistentSetting(FEATURE_SETTINGS_KEY));
  return features;
}

export function updateFeatureSettings(change: Partial<FeatureSettings>) {
  features = { ...getFeatureSettings(), ...change };
  setPersistentSetting(FEATURE_SETTINGS_KEY, JSON.stringify(features)).catch(() => undefined);
  featureChanges.emit();
  dispatchWindowEvent(FEATURE_SETTINGS_EVENT, features);
}

export const localModelsActive = (settings: FeatureSettings) => settings.developerMode && settings.localModels;

export function useFeatureSettings(): FeatureSettings {
  return useSyncExternalStore(featureChanges.subscribe, getFeatureSettings);
}
