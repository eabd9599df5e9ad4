// Tool names as models write them: the alias table, the names that are never
// a tool, what counts as a known name in text calls, and the suggestion for
// a name that no tool answers to. The registered names are always handed in;
// the registry owns them.

/** Other names models use for our tools, looked up on the lower-cased name. */
export const TOOL_NAME_ALIASES: Readonly<Record<string, string>> = {
  edit_file: "replace_in_file",
  str_replace: "replace_in_file",
  str_replace_editor: "replace_in_file",
  replace: "replace_in_file",
  search_replace: "replace_in_file",
  create_file: "write_file",
  write: "write_file",
  write_to_file: "write_file",
  read: "read_file",
  open_file: "read_file",
  view_file: "read_file",
  cat: "read_file",
  bash: "run_command",
  shell: "run_command",
  execute_command: "run_command",
  run_terminal_command: "run_command",
  terminal: "run_command",
  grep: "search_files_regex",
  ls: "list_files",
  list_dir: "list_files",
  list_directory: "list_files",
};

/** Names that end the turn; the loop answers them, no handler does. */
export const FINAL_ANSWER_TOOL_NAMES: readonly string[] = ["final_answer", "respond_to_user"];

const NEVER_RUN = new Set(["none", "null", "undefined", "thought"]);

/** "none", "null", "undefined" and "thought" (any case) are placeholders a model writes, never a call. */
export function isNonToolName(name: string): boolean {
  return NEVER_RUN.has(name.trim().toLowerCase());
}

export function isFinalAnswerToolName(name: string): boolean {
  return FINAL_ANSWER_TOOL_NAMES.includes(name);
}

/**
 * The registered tool that `name` stands for: the name itself, its alias, or
 * (models capitalise freely) its lower-cased form; undefined when none.
 */
export function resolveToolName(name: string, registered: ReadonlySet<string>): string | undefined {
  if (registered.has(name)) return name;
  const lower = name.trim().toLowerCase();
  const alias = TOOL_NAME_ALIASES[lower];
  if (alias !== undefined && registered.has(alias)) return alias;
  return registered.has(lower) ? lower : undefined;
}

/**
 * Names that count in the text-call forms that check names: registered tools,
 * their aliases, and the two final-answer names.
 */
export class KnownToolNames {
  readonly registered: readonly string[];
  private readonly set: ReadonlySet<string>;

  constructor(registered: Iterable<string>) {
    this.registered = [...registered];
    this.set = new Set(this.registered);
  }

  resolve(name: string): string | undefined {
    return resolveToolName(name, this.set);
  }

  isKnown(name: string): boolean {
    return isFinalAnswerToolName(name) || this.resolve(name) !== undefined;
  }
}

function editDistance(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, index) => index);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    for (let j = 1; j <= b.length; j++) {
      const substitution = previous[j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1);
      current.push(Math.min(previous[j]! + 1, current[j - 1]! + 1, substitution));
    }
    previous = current;
  }
  return previous[b.length]!;
}

// Plural, verb and agent endings differ between a model's guess and our names
// ("read_files", "image_reader"); both sides go through the same stemming.
function stem(word: string): string {
  const cut = (ending: string, keep = 3) => word.length - ending.length >= keep && word.endsWith(ending);
  if (cut("ies")) return `${word.slice(0, -3)}y`;
  if (cut("es") && /(?:s|x|z|ch|sh)es$/.test(word)) return word.slice(0, -2);
  for (const ending of ["ing", "ed", "er"]) if (cut(ending)) return word.slice(0, -ending.length);
  return cut("s") && !word.endsWith("ss") ? word.slice(0, -1) : word;
}

/**
 * The registered tool a mistyped name most likely meant: a name within two
 * edits (fewer for short names) wins, closest first; otherwise the tool sharing the most word stems
 * with it, the closer spelling and then registration order breaking ties.
 */
export function suggestToolName(requested: string, registered: readonly string[]): string | undefined {
  const lower = requested.trim().toLowerCase();
  // Short guesses ("mv") are too close to everything for spelling alone to say anything.
  const allowed = Math.min(2, Math.floor(lower.length / 4));
  let best: { name: string; distance: number } | undefined;
  for (const name of registered) {
    const distance = editDistance(lower, name);
    if (distance <= allowed && (best === undefined || distance < best.distance)) best = { name, distance };
  }
  if (best) return best.name;

  const words = new Set((lower.match(/[a-z]+/g) ?? []).filter((word) => word.length > 2).map(stem));
  let chosen: { name: string; shared: number; distance: number } | undefined;
  for (const name of registered) {
    const shared = name.split("_").filter((part) => words.has(stem(part))).length;
    if (shared === 0) continue;
    const distance = editDistance(lower, name);
    if (chosen === undefined || shared > chosen.shared || (shared === chosen.shared && distance < chosen.distance))
      chosen = { name, shared, distance };
  }
  return chosen?.name;
}

/** What a native call to a tool that does not exist answers; nothing runs. */
export function unknownToolObservation(requested: string, registered: readonly string[]): string {
  const suggestion = suggestToolName(requested, registered);
  const hint = suggestion === undefined ? "" : ` Did you mean ${suggestion}?`;
  return (
    `Observation: [UNKNOWN TOOL] There is no tool named "${requested}", so nothing ran.${hint}` +
    ` Available tools: ${registered.join(", ")}.`
  );
}
