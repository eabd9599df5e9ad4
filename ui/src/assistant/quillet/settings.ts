// The inline suggestions' settings: clamped on every read and write, off on a
// new installation (and once for installations from before that rule), and
// announced to the page on every save.

import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { dispatchWindowEvent } from "../../base/windowEvents";
import { recordOrNull } from "../../base/records";

export type InlineMode = "off" | "local" | "hybrid";

export interface ModelReference {
  id: string;
  model: string;
  category: "cloud" | "byok" | "local";
}

export interface InlineCompletionSettings {
  mode: InlineMode;
  aiDelayMs: number;
  maxLines: number;
  disabledLanguages: string[];
  nextEdit: boolean;
  quilletModel: ModelReference | null;
  assistantModel: ModelReference | null;
}

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-inline-completion-settings-changed": InlineCompletionSettings;
  }
}

export const SETTINGS_KEY = "tovrane-inline-completion-settings";
export const MIGRATION_KEY = "tovrane-quillet-default-off-migrated";
export const ENABLED_KEY = "tovrane-quillet-enabled";
export const SETTINGS_CHANGED_EVENT = "tovrane-inline-completion-settings-changed";

export const DEFAULT_SETTINGS: InlineCompletionSettings = {
  mode: "off",
  aiDelayMs: 700,
  maxLines: 12,
  disabledLanguages: [],
  nextEdit: true,
  quilletModel: null,
  assistantModel: null,
};

function clampInteger(value: unknown, low: number, high: number, fallback: number): number {
  const number = typeof value === "number" && Number.isFinite(value) ? Math.round(value) : fallback;
  return Math.min(high, Math.max(low, number));
}

function modelReference(value: unknown): ModelReference | null {
  const record = recordOrNull(value);
  if (!record) return null;
  const { id, model, category } = record;
  if (typeof id !== "string" || typeof model !== "string") return null;
  if (category !== "cloud" && category !== "byok" && category !== "local") return null;
  return { id, model, category };
}

/** Every field within its range; anything unreadable takes its default. */
export function clampSettings(value: unknown): InlineCompletionSettings {
  const record = recordOrNull(value) ?? {};
  const mode = record.mode === "local" || record.mode === "hybrid" || record.mode === "off" ? record.mode : "off";
  const languages: string[] = [];
  if (Array.isArray(record.disabledLanguages))
    for (const entry of record.disabledLanguages) {
      if (typeof entry !== "string" || !entry.trim() || languages.includes(entry)) continue;
      if (languages.length >= 100) break;
      languages.push(entry);
    }
  return {
    mode,
    aiDelayMs: clampInteger(record.aiDelayMs, 250, 2500, DEFAULT_SETTINGS.aiDelayMs),
    maxLines: clampInteger(record.maxLines, 1, 24, DEFAULT_SETTINGS.maxLines),
    disabledLanguages: languages,
    nextEdit: typeof record.nextEdit === "boolean" ? record.nextEdit : DEFAULT_SETTINGS.nextEdit,
    quilletModel: modelReference(record.quilletModel),
    assistantModel: modelReference(record.assistantModel),
  };
}

function parse(text: string | null): unknown {
  if (text === null) return {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

export function readInlineSettings(): InlineCompletionSettings {
  const settings = clampSettings(parse(getPersistentSetting(SETTINGS_KEY)));
  if (getPersistentSetting(MIGRATION_KEY) !== "true") {
    const migrated = { ...settings, mode: "off" as const };
    setPersistentSetting(MIGRATION_KEY, "true");
    setPersistentSetting(SETTINGS_KEY, JSON.stringify(migrated));
    setPersistentSetting(ENABLED_KEY, "false");
    return migrated;
  }
  return settings;
}

export function saveInlineSettings(next: InlineCompletionSettings): InlineCompletionSettings {
  const settings = clampSettings(next);
  setPersistentSetting(MIGRATION_KEY, "true");
  setPersistentSetting(SETTINGS_KEY, JSON.stringify(settings));
  setPersistentSetting(ENABLED_KEY, settings.mode === "off" ? "false" : "true");
  dispatchWindowEvent(SETTINGS_CHANGED_EVENT, settings);
  return settings;
}

export function updateInlineSettings(change: Partial<InlineCompletionSettings>): InlineCompletionSettings {
  return saveInlineSettings({ ...readInlineSettings(), ...change });
}

/** Off sets mode "off"; on turns "off" into "hybrid" and keeps any other mode. */
export function toggledMode(mode: InlineMode): InlineMode {
  return mode === "off" ? "hybrid" : "off";
}

export function toggleInlineSuggestions(): InlineCompletionSettings {
  return updateInlineSettings({ mode: toggledMode(readInlineSettings().mode) });
}
