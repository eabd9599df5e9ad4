// The application themes: the catalogue, the current theme and applying one.
// A theme is a set of CSS custom properties (themes.css) keyed on the root's
// data-theme; data-tone says light or dark.

import { getPersistentSetting, isFirstLaunch, setPersistentSetting } from "./settings";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    /** The id of the theme now shown. */
    "tovrane-app-theme-changed": string;
  }
}

export type ThemeTone = "dark" | "light";

export interface Theme {
  id: string;
  label: string;
  description: string;
  tone: ThemeTone;
  swatch: readonly [string, string, string];
}

export const THEMES: readonly Theme[] = [
  {
    id: "lavender",
    label: "Tovrane Lavender",
    tone: "dark",
    description: "Lavender on deep ink. The default Tovrane theme.",
    swatch: ["#0e0d15", "#14121d", "#8475fa"],
  },
  {
    id: "lavender-light",
    label: "Tovrane Lavender Light",
    tone: "light",
    description: "The lavender theme for daytime: soft white with a violet accent.",
    swatch: ["#f6f5fb", "#ffffff", "#5a45d6"],
  },
  {
    id: "dark",
    label: "Tovrane Dark",
    tone: "dark",
    description: "The original deep blue-black workspace theme.",
    swatch: ["#101113", "#151619", "#4f8cff"],
  },
  {
    id: "notebook-dark",
    label: "Notebook Dark",
    tone: "dark",
    description: "The calm charcoal palette used by Tovrane’s welcome experience.",
    swatch: ["#0d0d0e", "#121213", "#7696cf"],
  },
  {
    id: "graphite",
    label: "Graphite",
    tone: "dark",
    description: "A charcoal grey workspace inspired by modern code editors.",
    swatch: ["#1d1d1e", "#1f1f20", "#007acc"],
  },
  {
    id: "grey-dark",
    label: "Grey Dark",
    tone: "dark",
    description: "A softer graphite dark theme for Vibe-first sessions.",
    swatch: ["#18191b", "#222326", "#6a99ff"],
  },
  {
    id: "midnight",
    label: "Midnight",
    tone: "dark",
    description: "Deep navy with a cool cyan accent, easy on the eyes at night.",
    swatch: ["#0b1020", "#111830", "#38bdf8"],
  },
  {
    id: "forest",
    label: "Forest",
    tone: "dark",
    description: "Dark green-grey with a fresh mint accent.",
    swatch: ["#0f1512", "#151d19", "#34d399"],
  },
  {
    id: "ember",
    label: "Ember",
    tone: "dark",
    description: "Warm brown-black with a soft amber accent.",
    swatch: ["#15110e", "#1c1713", "#f59e0b"],
  },
  {
    id: "rose",
    label: "Rosé",
    tone: "dark",
    description: "Dark plum with a gentle pink accent.",
    swatch: ["#150f14", "#1d151b", "#f472b6"],
  },
  {
    id: "light",
    label: "Light",
    tone: "light",
    description: "A bright workspace with a blue accent.",
    swatch: ["#f6f7f9", "#ffffff", "#2a68de"],
  },
  {
    id: "paper",
    label: "Paper",
    tone: "light",
    description: "A warm, low-glare light theme like reading on paper.",
    swatch: ["#f5f1e8", "#fbf8f1", "#b4532a"],
  },
];

export const THEME_KEY = "tovrane-app-theme";
export const THEME_CHANGED_EVENT = "tovrane-app-theme-changed";

/** A known id stays; anything else is the default theme. */
export function normalizeThemeId(id: string | null | undefined): string {
  return THEMES.some((theme) => theme.id === id) ? (id as string) : "lavender";
}

export function themeById(id: string): Theme {
  return THEMES.find((theme) => theme.id === normalizeThemeId(id))!;
}

export function currentThemeId(): string {
  const stored = getPersistentSetting(THEME_KEY);
  if (stored !== null) return normalizeThemeId(stored);
  return isFirstLaunch() ? "lavender" : "dark";
}

export function applyTheme(id: string, options: { persist?: boolean; notify?: boolean } = {}): string {
  const { persist = true, notify = true } = options;
  const theme = themeById(id);
  document.documentElement.dataset.theme = theme.id;
  document.documentElement.dataset.tone = theme.tone;
  if (persist) setPersistentSetting(THEME_KEY, theme.id).catch(() => undefined);
  if (notify) dispatchWindowEvent(THEME_CHANGED_EVENT, theme.id);
  return theme.id;
}

/** Before the first render: the current theme without the event, stored only when none was. */
export function applyStartupTheme(): string {
  const storedNothing = getPersistentSetting(THEME_KEY) === null;
  return applyTheme(currentThemeId(), { persist: storedNothing, notify: false });
}
