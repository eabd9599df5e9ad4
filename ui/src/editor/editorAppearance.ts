// How the code editor looks: font size, the minimap and how an agent's
// proposed changes are reviewed, kept as one JSON object in the settings
// store and announced to every open editor.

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

/** "inline": in the normal editor; "focused": a separate read-only review over it. */
export type DiffReviewMode = "inline" | "focused";

export interface EditorAppearance {
  fontSize: number;
  minimap: boolean;
  diffReviewMode: DiffReviewMode;
}

export const FONT_SIZES = [11, 12, 13, 14, 15, 16, 18, 20] as const;
export const DEFAULT_APPEARANCE: EditorAppearance = { fontSize: 13, minimap: true, diffReviewMode: "inline" };

/** The stored object's fields; a missing or unreadable value has none. */
export function storedFields(text: string | null): Record<string, unknown> {
  try {
    const parsed: unknown = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
  } catch {
    // Unreadable: no fields.
  }
  return {};
}

/** The stored appearance; a missing or unreadable value, or a field out of range, takes its default. */
export function parseAppearance(text: string | null): EditorAppearance {
  const stored = storedFields(text);
  return {
    fontSize: FONT_SIZES.includes(stored.fontSize as (typeof FONT_SIZES)[number])
      ? (stored.fontSize as number)
      : DEFAULT_APPEARANCE.fontSize,
    minimap: typeof stored.minimap === "boolean" ? stored.minimap : DEFAULT_APPEARANCE.minimap,
    diffReviewMode: stored.diffReviewMode === "focused" ? "focused" : DEFAULT_APPEARANCE.diffReviewMode,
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
  const stored = storedFields(getPersistentSetting(EDITOR_APPEARANCE_KEY));
  void setPersistentSetting(EDITOR_APPEARANCE_KEY, JSON.stringify({ ...stored, ...editorAppearance(), ...patch }));
  dispatchWindowEvent(EDITOR_APPEARANCE_CHANGED_EVENT, editorAppearance());
}

export function useEditorAppearance(): EditorAppearance {
  return useSyncExternalStore((listener) => onWindowEvent(EDITOR_APPEARANCE_CHANGED_EVENT, listener), editorAppearance);
}
