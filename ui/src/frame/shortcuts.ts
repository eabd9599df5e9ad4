// Keyboard shortcuts: the reference table (keys stored with the Mac glyphs),
// their display form per platform, and the global key map of a window.

export interface ShortcutEntry {
  id: string;
  command: string;
  keys: string;
  category: "File" | "View" | "Modes" | "Editor" | "Navigation";
  description: string;
}

export const SHORTCUTS: readonly ShortcutEntry[] = [
  {
    id: "file.new",
    command: "New File",
    keys: "⌘N",
    category: "File",
    description: "Create a file in the current workspace.",
  },
  { id: "file.open", command: "Open Project", keys: "⌘O", category: "File", description: "Open a project folder." },
  { id: "file.save", command: "Save", keys: "⌘S", category: "File", description: "Save the active file." },
  { id: "file.saveAll", command: "Save All", keys: "⌘⇧S", category: "File", description: "Save every modified file." },
  {
    id: "view.explorer",
    command: "Toggle File Explorer",
    keys: "⌘B",
    category: "View",
    description: "Show or hide the file explorer.",
  },
  {
    id: "view.search",
    command: "Toggle Workspace Search",
    keys: "⌘⇧F",
    category: "View",
    description: "Open or close workspace search over the editor.",
  },
  {
    id: "view.chat",
    command: "Toggle Dev Chat",
    keys: "⌘⇧A",
    category: "View",
    description: "Show or hide the development chat panel.",
  },
  { id: "view.git", command: "Toggle Git", keys: "⌘⇧G", category: "View", description: "Show or hide source control." },
  {
    id: "view.roleAgents",
    command: "Toggle Role Agents",
    keys: "⌘⇧E",
    category: "View",
    description: "Show or hide the Role Agents room panel in Dev and Vibe mode.",
  },
  {
    id: "view.terminal",
    command: "Toggle Terminal",
    keys: "⌘`",
    category: "View",
    description: "Show or hide the integrated terminal.",
  },
  {
    id: "view.palette",
    command: "Command Palette",
    keys: "⌘⇧P",
    category: "View",
    description: "Search and run Tovrane commands.",
  },
  {
    id: "mode.vibe",
    command: "Switch to Vibe Mode",
    keys: "⌘⇧V",
    category: "Modes",
    description: "Switch to the planning and collaboration workspace.",
  },
  {
    id: "mode.dev",
    command: "Switch to Dev Mode",
    keys: "⌘⇧D",
    category: "Modes",
    description: "Switch to the full development workspace.",
  },
  {
    id: "editor.inlineAssistant",
    command: "Inline Code Assistant",
    keys: "⌘K",
    category: "Editor",
    description: "Prompt the assistant for the selection or at the current cursor.",
  },
  {
    id: "editor.inlineSuggestions",
    command: "Toggle Inline Suggestions",
    keys: "⌘I",
    category: "Editor",
    description: "Enable or disable ghost-text completions.",
  },
  {
    id: "editor.acceptSuggestionWord",
    command: "Accept Next Word of Suggestion",
    keys: "⌘→",
    category: "Editor",
    description: "Take the next word of the ghost-text suggestion and keep the rest showing.",
  },
  {
    id: "editor.acceptSuggestionLine",
    command: "Accept Next Line of Suggestion",
    keys: "⌘↓",
    category: "Editor",
    description: "Take the next line of the ghost-text suggestion and keep the rest showing.",
  },
  {
    id: "editor.wordWrap",
    command: "Toggle Word Wrap",
    keys: "⌥Z",
    category: "Editor",
    description: "Toggle wrapping in the code editor.",
  },
  {
    id: "navigation.tabs",
    command: "Open Tab 1–9",
    keys: "⌘1…9",
    category: "Navigation",
    description: "Jump directly to an open editor tab.",
  },
  {
    id: "navigation.closeTab",
    command: "Close Active Tab",
    keys: "⌘W",
    category: "Navigation",
    description: "Close the active editor tab.",
  },
];

let macPlatform: boolean | null = null;

/** Asked for every shortcut shown; the platform does not change while the page lives. */
export function isMacPlatform(): boolean {
  macPlatform ??= `${navigator.platform} ${navigator.userAgent}`.toLowerCase().includes("mac");
  return macPlatform;
}

/** The glyph form as shown on Windows and Linux; unchanged on a Mac. */
export function displayKeys(glyphs: string, mac = isMacPlatform()): string {
  if (mac) return glyphs;
  if (glyphs === "⌘+") return "Ctrl++";
  const text = glyphs
    .replaceAll("⌘⇧", "Ctrl+Shift+")
    .replaceAll("⌥⇧", "Alt+Shift+")
    .replaceAll("⌘⌥", "Ctrl+Alt+")
    .replaceAll("⌘", "Ctrl+")
    .replaceAll("⌥", "Alt+")
    .replaceAll("⇧", "Shift+");
  return text.length > 1 && text.endsWith("+") && !text.endsWith("++") ? text.slice(0, -1) : text;
}

export function shortcutKeys(id: string, mac = isMacPlatform()): string {
  const entry = SHORTCUTS.find((shortcut) => shortcut.id === id);
  return entry ? displayKeys(entry.keys, mac) : "";
}

export type GlobalAction =
  | "openProject"
  | "newWindow"
  | "save"
  | "saveAll"
  | "toggleSearch"
  | "openPalette"
  | "toggleExplorer"
  | "toggleChat"
  | "toggleGit"
  | "toggleRoleAgents"
  | "toggleTerminal"
  | "toggleInlineSuggestions"
  | "zoomIn"
  | "zoomOut"
  | "resetZoom"
  | "newTab"
  | "newFile"
  | "newFolder"
  | "toggleWordWrap"
  | "modeVibe"
  | "modeDev";

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** What a focused region that keeps its own keys marks itself with: `data-key-owner="terminal"`. */
export type KeyOwner = "terminal" | "editor";

/** The region that holds the focus of a key press, by its `data-key-owner` mark. */
export function keyOwnerOf(target: EventTarget | null): KeyOwner | null {
  if (!(target instanceof Element)) return null;
  const owner = target.closest("[data-key-owner]")?.getAttribute("data-key-owner");
  return owner === "terminal" || owner === "editor" ? owner : null;
}

/** The global action of a key press, or null; first match wins. A focused terminal keeps its copy and paste keys. */
export function matchGlobalShortcut(
  press: KeyPress,
  mac = isMacPlatform(),
  owner: KeyOwner | null = null,
): GlobalAction | null {
  const primary = mac ? press.metaKey : press.ctrlKey;
  const { shiftKey: shift, altKey: alt } = press;
  const key = press.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (owner === "terminal" && primary && shift && (lower === "v" || lower === "c")) return null;
  const backquote = key === "`" || key === "~" || press.code === "Backquote";
  if (backquote && (primary || press.ctrlKey) && !alt) return "toggleTerminal";
  if (!primary) return !press.ctrlKey && !press.metaKey && alt && lower === "z" ? "toggleWordWrap" : null;
  if (lower === "o") return "openProject";
  if (lower === "n" && alt) return "newWindow";
  if (lower === "s") return shift ? "saveAll" : "save";
  if (shift && lower === "f") return "toggleSearch";
  if (shift && lower === "p") return "openPalette";
  if (lower === "b" && !shift && !alt) return "toggleExplorer";
  if (shift && lower === "a") return "toggleChat";
  if (shift && lower === "g") return "toggleGit";
  if (shift && lower === "e" && !alt) return "toggleRoleAgents";
  if (lower === "i") return "toggleInlineSuggestions";
  if (key === "+" || key === "=") return "zoomIn";
  if (key === "-") return "zoomOut";
  if (key === "0") return "resetZoom";
  if (lower === "t" && !shift) return "newTab";
  if (key === "n" && !alt && !shift) return "newFile";
  if (key === "N" && !alt && shift) return "newFolder";
  if (shift && lower === "v") return "modeVibe";
  if (shift && lower === "d") return "modeDev";
  return null;
}
