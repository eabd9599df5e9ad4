// How the code editor looks: font size and the minimap, kept as one JSON
// object in the settings store and announced to every open editor.

import { useSyncExternalStore } from "react";
import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import { dispatchWindowEvent, onWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-editor-appearance-changed": EditorAppearance;
  }
}

export const EDITOR_APPEARANCE_KEY = "tovrane-editor-appearance";
export const EDITOR_APPEARANCE_CHANGED_EVENT = "tovrane-editor-appearance-changed";

export interface EditorAppearance {
  fontSize: number;
  minimap: boolean;
}

export const FONT_SIZES = [11, 12, 13, 14, 15, 16, 18, 20] as const;
export const DEFAULT_APPEARANCE: EditorAppearance = { fontSize: 13, minimap: true };

/** The stored appearance; a missing or unreadable value, or a field out of range, takes its default. */
export function parseAppearance(text: string | null): EditorAppearance {
  let stored: Partial<Record<keyof EditorAppearance, unknown>> = {};
  try {
    const parsed: unknown = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) stored = parsed;
  } catch {
    // Unreadable: the defaults.
  }
  return {
    fontSize: FONT_SIZES.includes(stored.fontSize as (typeof FONT_SIZES)[number])
      ? (stored.fontSize as number)
      : DEFAULT_APPEARANCE.fontSize,
    minimap: typeof stored.minimap === "boolean" ? stored.minimap : DEFAULT_APPEARANCE.minimap,
  };
}

// One object per stored text, so a view reading it twice sees the same value.
let cached: { text: string | null; value: EditorAppearance } | null = null;

export function editorAppearance(): EditorAppearance {
  const text = getPersistentSetting(EDITOR_APPEARANCE_KEY);
  if (!cached || cached.text !== text) cached = { text, value: parseAppearance(text) };
  return cached.value;
}

export function updateEditorAppearance(patch: Partial<EditorAppearance>) {
  // Other fields stored under the key (written by a later version) are kept.
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(getPersistentSetting(EDITOR_APPEARANCE_KEY) ?? "{}");
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>;
  } catch {
    // Replaced below.
  }
  const next = { ...editorAppearance(), ...patch };
  void setPersistentSetting(EDITOR_APPEARANCE_KEY, JSON.stringify({ ...stored, ...next }));
  dispatchWindowEvent(EDITOR_APPEARANCE_CHANGED_EVENT, editorAppearance());
}

export function useEditorAppearance(): EditorAppearance {
  return useSyncExternalStore((listener) => onWindowEvent(EDITOR_APPEARANCE_CHANGED_EVENT, listener), editorAppearance);
}
