// The Monaco theme of the window's app theme, shared by the editor's views.

import type { monaco as MonacoNamespace } from "./monacoHost";
import { currentThemeId, themeById } from "../frame/themes";

/** The editor's theme: the base of the app theme's tone on the app's own editor background. */
export function monacoTheme(monaco: typeof MonacoNamespace): string {
  const channels = getComputedStyle(document.documentElement).getPropertyValue("--editor-bg").trim().split(/\s+/);
  const hex =
    channels.length === 3
      ? `#${channels.map((channel) => Number(channel).toString(16).padStart(2, "0")).join("")}`
      : null;
  const base = themeById(currentThemeId()).tone === "light" ? "vs" : "vs-dark";
  if (!hex || !/^#[0-9a-f]{6}$/.test(hex)) return base;
  // Defining the theme again re-applies it to every editor on the page, a long pause with several open.
  if (defined !== `${base} ${hex}`) {
    monaco.editor.defineTheme("tovrane", { base, inherit: true, rules: [], colors: { "editor.background": hex } });
    defined = `${base} ${hex}`;
  }
  return "tovrane";
}

let defined = "";
