// The command palette's rows: matching commands (at most 20, in list order)
// followed by matching workspace files (at most 50).

export interface PaletteCommand {
  id: string;
  title: string;
}

export interface PaletteFile {
  path: string;
  name: string;
}

export type PaletteRow =
  | { kind: "command"; id: string; label: string }
  | { kind: "file"; id: string; label: string; path: string };

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { id: "performance.start", title: "Performance: Start responsiveness recording" },
  { id: "performance.stop", title: "Performance: Stop and save responsiveness report" },
  { id: "file.openProject", title: "File: Open Project..." },
  { id: "file.save", title: "File: Save" },
  { id: "file.saveAll", title: "File: Save All" },
  { id: "view.toggleSearch", title: "View: Toggle Search Panel" },
  { id: "view.toggleAIChat", title: "View: Toggle AI Chat Panel" },
  { id: "view.toggleTerminal", title: "View: Toggle Terminal" },
  { id: "view.toggleGit", title: "View: Toggle Git Panel" },
  { id: "view.toggleGames", title: "View: Toggle Games" },
  { id: "view.toggleExplorer", title: "View: Toggle File Explorer" },
  { id: "mode.vibe", title: "Mode: Switch to Vibe" },
  { id: "mode.dev", title: "Mode: Switch to Dev" },
  { id: "editor.inlineAssistant", title: "Editor: Open Inline Code Assistant" },
  { id: "editor.toggleSuggestions", title: "Editor: Toggle Inline Suggestions" },
  { id: "tools.debugAssistant", title: "Tools: Deterministic Debug Assistant" },
  { id: "ai.projectMemory", title: "AI: Project Memory" },
];

export function paletteRows(
  query: string,
  commands: readonly PaletteCommand[],
  files: readonly PaletteFile[],
): PaletteRow[] {
  const needle = query.toLowerCase();
  const rows: PaletteRow[] = [];
  for (const command of commands) {
    if (rows.length === 20) break;
    if (command.title.toLowerCase().includes(needle)) rows.push({ kind: "command", id: command.id, label: command.title });
  }
  let fileCount = 0;
  for (const file of files) {
    if (fileCount === 50) break;
    if (file.path.toLowerCase().includes(needle) || file.name.toLowerCase().includes(needle)) {
      rows.push({ kind: "file", id: file.path, label: file.path, path: file.path });
      fileCount += 1;
    }
  }
  return rows;
}

/** The last "/"-separated segment shown for a row. */
export function rowTitle(label: string): string {
  const segments = label.split("/");
  return segments[segments.length - 1] ?? label;
}
