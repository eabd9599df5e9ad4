// The realtime syntax checks that need no language server: JSON, YAML and
// TOML by small rules here, Python's answer from the interpreter mapped to
// markers (script files: the source-analysis worker's own markers). Pure: the Monaco side (realtimeMarkers.ts) sets what these return.

export type MarkerLevel = "error" | "warning" | "info";

/** A marker as the checks produce it; 1-based, end column exclusive. */
export interface CheckMarker {
  message: string;
  level: MarkerLevel;
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
  source: string;
  code?: string;
}

export const REALTIME_OWNER = "tovrane-realtime-syntax";
export const REALTIME_DEBOUNCE_MS = 420;
export const MAX_MARKERS = 300;

export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

const marker = (
  message: string,
  level: MarkerLevel,
  source: string,
  line: number,
  column: number,
  endLine: number,
  endColumn: number,
): CheckMarker => ({
  message,
  level,
  source,
  startLineNumber: line,
  startColumn: column,
  endLineNumber: endLine,
  endColumn,
});

const JSON_NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const JSON_ESCAPE = /\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4})/y;

/**
 * The offset where strict JSON stops parsing (the text's length when it ends
 * too soon), or -1 when the whole text parses. The engines' own messages do
 * not all name a place: WebKit's say only what went wrong.
 */
export function jsonErrorOffset(text: string): number {
  let at = 0;
  const skip = () => {
    while (at < text.length && " \t\n\r".includes(text[at]!)) at++;
  };
  // Each of these moves past what it reads, or stops at the offending character with false.
  const string = (): boolean => {
    at++;
    while (at < text.length) {
      const code = text.charCodeAt(at);
      if (code === 0x22) {
        at++;
        return true;
      }
      if (code < 0x20) return false;
      if (code === 0x5c) {
        JSON_ESCAPE.lastIndex = at;
        const escape = JSON_ESCAPE.exec(text);
        if (!escape) return false;
        at += escape[0].length;
      } else at++;
    }
    return false;
  };
  const scalar = (): boolean => {
    const first = text[at];
    if (first === '"') return string();
    for (const word of ["true", "false", "null"])
      if (first === word[0]) {
        if (!text.startsWith(word, at)) return false;
        at += word.length;
        return true;
      }
    JSON_NUMBER.lastIndex = at;
    const number = JSON_NUMBER.exec(text);
    if (!number) return false;
    at += number[0].length;
    return true;
  };
  const key = (): boolean => {
    if (text[at] !== '"' || !string()) return false;
    skip();
    if (text[at] !== ":") return false;
    at++;
    return true;
  };
  // Open objects and arrays by their opening character; no recursion, however deep the nesting.
  const open: string[] = [];
  for (;;) {
    skip();
    const first = text[at];
    if (first === "{" || first === "[") {
      at++;
      skip();
      if (text[at] === (first === "{" ? "}" : "]")) at++;
      else {
        open.push(first);
        if (first === "{" && !key()) return at;
        continue;
      }
    } else if (!scalar()) return at;
    // After a value: close what ends here, or go on past a comma.
    for (;;) {
      skip();
      const inside = open[open.length - 1];
      if (inside === undefined) return at === text.length ? -1 : at;
      if (text[at] === ",") {
        at++;
        skip();
        if (inside === "{" && !key()) return at;
        break;
      }
      if (text[at] !== (inside === "{" ? "}" : "]")) return at;
      at++;
      open.pop();
    }
  }
}

export function jsonMarkers(text: string): CheckMarker[] {
  if (text.trim() === "") return [];
  try {
    JSON.parse(text);
    return [];
  } catch (failure) {
    const message = failure instanceof Error ? failure.message : String(failure);
    const position = Math.max(0, jsonErrorOffset(text));
    const parts = text.slice(0, position).split("\n");
    const line = parts.length;
    const column = parts[parts.length - 1]!.length + 1;
    return [marker(message, "error", "JSON syntax", line, column, line, column + 1)];
  }
}

const KEY_ONLY = /^(\s*)[^#\s][^:]*:\s*$/;

export function yamlMarkers(text: string): CheckMarker[] {
  const source = "YAML syntax";
  const result: CheckMarker[] = [];
  const lines = text.split("\n");
  const stack: { char: string; line: number; column: number }[] = [];
  const indentOf = (line: string) => line.length - line.trimStart().length;
  lines.forEach((line, index) => {
    const number = index + 1;
    const tabs = /^(\t+)\S/.exec(line);
    if (tabs)
      result.push(
        marker("YAML indentation must use spaces, not tabs.", "error", source, number, 1, number, tabs[1]!.length),
      );
    const keyOnly = KEY_ONLY.exec(line);
    if (keyOnly) {
      const next = lines.slice(index + 1).find((candidate) => candidate.trim() !== "");
      if (next !== undefined && indentOf(next) <= keyOnly[1]!.length)
        result.push(
          marker(
            "This YAML key has no indented value below it.",
            "warning",
            source,
            number,
            keyOnly[1]!.length + 1,
            number,
            line.length + 1,
          ),
        );
    }
    let quote: string | null = null;
    for (let at = 0; at < line.length; at++) {
      const char = line[at]!;
      const escaped = at > 0 && line[at - 1] === "\\";
      if (quote) {
        if (char === quote && !escaped) quote = null;
        continue;
      }
      if (char === "#") break;
      if ((char === '"' || char === "'") && !escaped) quote = char;
      else if (char === "{" || char === "[") stack.push({ char, line: number, column: at + 1 });
      else if (char === "}" || char === "]") {
        const opener = stack.pop();
        if (!opener || (opener.char === "{") !== (char === "}"))
          result.push(marker(`Unexpected closing "${char}".`, "error", source, number, at + 1, number, at + 2));
      }
    }
  });
  for (const opener of stack)
    result.push(
      marker(`Unclosed "${opener.char}".`, "error", source, opener.line, opener.column, opener.line, opener.column + 1),
    );
  return result;
}

const TOML_HEADER = /^\[{1,2}[A-Za-z0-9_.-]+\]{1,2}$/;
const TOML_KEY = /^[A-Za-z0-9_.-]+\s*=/;

export function tomlMarkers(text: string): CheckMarker[] {
  const source = "TOML syntax";
  const result: CheckMarker[] = [];
  text.split("\n").forEach((line, index) => {
    const number = index + 1;
    const trimmed = line.trim();
    if (trimmed === "" || trimmed.startsWith("#")) return;
    const whole = (message: string) =>
      result.push(marker(message, "error", source, number, 1, number, line.length + 1));
    if (trimmed.startsWith("[")) {
      if (!TOML_HEADER.test(trimmed)) whole("Invalid TOML table header.");
      return;
    }
    if (!TOML_KEY.test(trimmed)) whole("Expected a TOML key/value pair.");
    const quotes = [...line.matchAll(/(?<!\\)"/g)];
    if (quotes.length % 2 === 1)
      result.push(
        marker("Unterminated string literal.", "error", source, number, quotes[0]!.index! + 1, number, line.length + 1),
      );
  });
  return result;
}

export interface SyntaxDiagnostic {
  message: string;
  line: number;
  column: number;
  end_line: number;
  end_column: number;
}

export function pythonMarkers(diagnostics: readonly SyntaxDiagnostic[], text = ""): CheckMarker[] {
  // Python counts columns in characters, the editor in UTF-16 units: a
  // character beyond the first plane (an emoji) is two of them.
  const lines = text.split(/\r\n|\r|\n/);
  const unitColumn = (line: number, column: number) => {
    const characters = [...(lines[line - 1] ?? "")];
    if (column - 1 > characters.length) return column;
    return characters.slice(0, column - 1).join("").length + 1;
  };
  return diagnostics.map((entry) => {
    const column = unitColumn(entry.line, entry.column);
    const end = unitColumn(entry.end_line, entry.end_column);
    return marker(
      entry.message,
      "error",
      "Python syntax",
      entry.line,
      column,
      entry.end_line,
      Math.max(end, column + 1),
    );
  });
}

/** The first 300, and a note of how many more there were. */
export function capMarkers(markers: readonly CheckMarker[]): CheckMarker[] {
  if (markers.length <= MAX_MARKERS) return [...markers];
  const hidden = markers.length - MAX_MARKERS;
  return [
    ...markers.slice(0, MAX_MARKERS),
    marker(`${hidden} additional diagnostics are hidden to keep the editor responsive.`, "info", "Tovrane", 1, 1, 1, 1),
  ];
}
