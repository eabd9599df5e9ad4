// The terminal widget's look: font, cursor and the palette read from the
// interface's theme tokens (re-read whenever the theme changes).

import type { ITheme } from "@xterm/xterm";

export type TerminalVariant = "dev" | "vibe";

export const TERMINAL_FONT_FAMILY =
  'ui-monospace, "SF Mono", "Cascadia Code", "JetBrains Mono", Menlo, Monaco, Consolas, monospace';
export const TERMINAL_FONT_SIZE = 12;
export const TERMINAL_SCROLLBACK = 1000;

/** "r g b" channels (each clamped to 0..255) as #rrggbb; the fallback when unreadable. */
export function channelsToHex(value: string | null | undefined, fallback: [number, number, number]): string {
  const parts = (value ?? "")
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  const channels = parts.length === 3 && parts.every(Number.isFinite) ? parts : fallback;
  return (
    "#" +
    channels
      .map((channel) =>
        Math.max(0, Math.min(255, Math.round(channel)))
          .toString(16)
          .padStart(2, "0"),
      )
      .join("")
  );
}

/** The palette for a variant, from a token reader (the root's computed style in the page). */
export function terminalPalette(
  variant: TerminalVariant,
  light: boolean,
  token: (name: string) => string | null,
): ITheme {
  const background =
    variant === "vibe"
      ? channelsToHex(token("--vibe-panel"), [21, 21, 21])
      : channelsToHex(token("--sidebar-bg"), [19, 20, 22]);
  const foreground = channelsToHex(token("--text-primary"), [241, 243, 245]);
  return {
    background,
    foreground,
    cursor: foreground,
    cursorAccent: background,
    selectionBackground: channelsToHex(token("--selection"), [38, 54, 79]),
    black: light ? "#ffffff" : "#000000",
    white: light ? "#111827" : "#e5e5e5",
    red: "#cd3131",
    green: "#0dbc79",
    yellow: "#e5e510",
    blue: "#2472c8",
    magenta: "#bc3fbc",
    cyan: "#11a8cd",
    brightBlack: light ? "#a1a1aa" : "#666666",
    brightWhite: light ? "#000000" : "#ffffff",
    brightRed: "#f14c4c",
    brightGreen: "#23d18b",
    brightYellow: "#f5f543",
    brightBlue: "#3b8eea",
    brightMagenta: "#d670d6",
    brightCyan: "#29b8db",
  };
}

/** The palette of the page's current theme. */
export function currentTerminalPalette(variant: TerminalVariant): ITheme {
  const style = getComputedStyle(document.documentElement);
  return terminalPalette(variant, document.documentElement.dataset.tone === "light", (name) =>
    style.getPropertyValue(name),
  );
}
