// The command palette's rows: matching commands (at most 20, in list order)
// followed by matching workspace files (at most 50).

export interface PaletteCommand {
  id: string;
  title: string;
}

export interface PaletteFile {
  path: string;
  name: string;
  /**
   * The path inside the project, which a query is matched on: the folders the
   * project lies in name every file, and would match them all.
   */
  within?: string;
}

export type PaletteRow =
  { kind: "command"; id: string; label: string } | { kind: "file"; id: string; label: string; path: string };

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
];

// The lower-case texts a list is matched on, made once per list rather than on every key.
const loweredTexts = new WeakMap<readonly object[], Map<string, readonly string[]>>();
function lowered<T extends object>(list: readonly T[], field: string, text: (item: T) => string): readonly string[] {
  let fields = loweredTexts.get(list);
  if (fields === undefined) {
    fields = new Map();
    loweredTexts.set(list, fields);
  }
  let texts = fields.get(field);
  if (texts === undefined || texts.length !== list.length) {
    texts = list.map((item) => text(item).toLowerCase());
    fields.set(field, texts);
  }
  return texts;
}

export function paletteRows(
  query: string,
  commands: readonly PaletteCommand[],
  files: readonly PaletteFile[],
): PaletteRow[] {
  const needle = query.toLowerCase();
  const rows: PaletteRow[] = [];
  const titles = lowered(commands, "title", (command) => command.title);
  for (let index = 0; index < commands.length && rows.length < 20; index += 1) {
    const command = commands[index]!;
    if (titles[index]!.includes(needle)) rows.push({ kind: "command", id: command.id, label: command.title });
  }
  const paths = lowered(files, "path", (file) => file.within ?? file.path);
  const names = lowered(files, "name", (file) => file.name);
  let fileCount = 0;
  for (let index = 0; index < files.length && fileCount < 50; index += 1) {
    if (paths[index]!.includes(needle) || names[index]!.includes(needle)) {
      const file = files[index]!;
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
