// The text side of agent commands in terminals: the run markers, the shell
// wrapper that prints them, reading exit code and folder back out of raw
// output, cleaning terminal text into what the agent reads, and the display
// filter that keeps the wrapper and the markers off the screen.
//
// Rules:
// - The wrapper is POSIX shell (bash, zsh, dash, ksh: whatever the terminal
//   started), sent as one line (pieces of a long one joined by backslash-newline) beginning with a space so it stays out of the
//   shell history. The command itself runs in a login shell, `bash -lc`, with
//   pipefail, so it sees the user's login environment whatever the terminal's
//   shell set up, with Ctrl+C trapped in the outer shell so the done marker
//   is still printed.
// - The folder marker is printed once by the outer shell before the command
//   and once by the command's own shell when it exits, so "cd sub && make"
//   reports the folder it ended in; the last one wins.
// - In the wrapper every marker is split in two quoted halves, so the echo of
//   the typed line never holds a whole marker; only the shell's output does.

// eslint-disable-next-line no-restricted-syntax -- the shell's marker text, not the bridge
export const START_MARKER_PREFIX = "__TOVRANE_START_";
export const DONE_MARKER_PREFIX = "__CMD_DONE_";
// eslint-disable-next-line no-restricted-syntax -- the shell's marker text, not the bridge
export const FOLDER_MARKER_PREFIX = "__TOVRANE_PWD_";
export const STATUS_VARIABLE = "__tovrane_status";

export interface RunMarkers {
  token: string;
  start: string;
  done: string;
  folder: string;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function randomBase36(length: number, random: () => number = Math.random): string {
  let text = "";
  for (let index = 0; index < length; index += 1) text += BASE36[Math.floor(random() * 36) % 36];
  return text;
}

export function createRunMarkers(now: number, random: () => number = Math.random): RunMarkers {
  const token = `${now}_${randomBase36(6, random)}`;
  return {
    token,
    start: `${START_MARKER_PREFIX}${token}__`,
    done: `${DONE_MARKER_PREFIX}${token}__`,
    folder: `${FOLDER_MARKER_PREFIX}${token}__`,
  };
}

/** 'text' for a POSIX shell: each ' becomes '\''. */
export function singleQuote(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

/** A marker as two quoted halves, so its echo never holds it whole. */
function splitMarker(prefix: string, token: string): string {
  return `${singleQuote(prefix)} ${singleQuote(`${token}__`)}`;
}

/** The whole script of one run, before it is packed into the sent line. */
export function posixWrapperScript(command: string, markers: RunMarkers, folder?: string | null): string {
  const folderLine = `printf '%s%s%s\\n' ${splitMarker(FOLDER_MARKER_PREFIX, markers.token)} "$PWD"`;
  const exitFolderLine = `printf "%s%s%s\\n" "${FOLDER_MARKER_PREFIX}" "${markers.token}__" "$PWD"`;
  const inner = [`trap ${singleQuote(exitFolderLine)} EXIT`, "set -o pipefail", command].join("\n");
  const run = [folderLine, "trap ':' INT", `bash -lc ${singleQuote(inner)}`, `${STATUS_VARIABLE}=$?`, "trap - INT"];
  const body = folder
    ? [`if cd ${singleQuote(folder)}; then`, ...run, "else", `${STATUS_VARIABLE}=$?`, folderLine, "fi"]
    : run;
  return [
    `printf '\\n%s%s\\n' ${splitMarker(START_MARKER_PREFIX, markers.token)}`,
    ...body,
    `printf '\\n%s%s%s\\n' ${splitMarker(DONE_MARKER_PREFIX, markers.token)} "$${STATUS_VARIABLE}"`,
  ].join("\n");
}

/**
 * The line sent to the shell: a space, then eval of the script decoded by
 * printf %b, which every POSIX shell has (unlike $'…' quoting).
 */
export function buildPosixWrapper(command: string, markers: RunMarkers, folder?: string | null): string {
  const escaped = posixWrapperScript(command, markers, folder)
    .replace(/\\/g, "\\\\")
    .replace(/\r/g, "\\r")
    .replace(/\n/g, "\\n")
    .replace(/\t/g, "\\t");
  return ` eval "$(printf '%b' ${quotedInLines(escaped)})"`;
}

// A terminal in line mode keeps at most 4095 bytes of one line, so a shell
// that reads through it (dash) gets a long line cut. Longer text is sent as
// quoted pieces joined by backslash-newline, which the shell removes; at most
// 900 UTF-16 units per piece stays under that in UTF-8 even when every unit is
// a quote (four bytes quoted).
const PIECE_UNITS = 900;

function quotedInLines(text: string): string {
  const pieces: string[] = [];
  let from = 0;
  while (from < text.length) {
    let to = Math.min(from + PIECE_UNITS, text.length);
    // Never split a surrogate pair: each half alone would be sent as U+FFFD.
    const last = text.charCodeAt(to - 1);
    if (to < text.length && last >= 0xd800 && last <= 0xdbff) to -= 1;
    pieces.push(singleQuote(text.slice(from, to)));
    from = to;
  }
  return pieces.length ? pieces.join("\\\n") : "''";
}

/** Characters of echo the display filter holds back for a sent line: its own length, with room for prompts. */
export function echoHoldLimit(line: string): number {
  return Math.max(ECHO_HOLD_LIMIT, 2 * line.length + 1000);
}

// Escape sequences: OSC (ended by BEL or ST), DCS/SOS/PM/APC strings, CSI, and two-character escapes.
const ESCAPES =
  // eslint-disable-next-line no-control-regex
  /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[PX^_][\s\S]*?(?:\x1b\\|$)|\x1b\[[0-?]*[ -/]*[@-~]|\x1b[^[\]PX^_]|\x9b[0-?]*[ -/]*[@-~]/g;

export function stripEscapes(text: string): string {
  return text.replace(ESCAPES, "");
}

function applyBackspaces(line: string): string {
  if (!line.includes("\b")) return line;
  const kept: string[] = [];
  for (const character of line) {
    if (character === "\b") kept.pop();
    else kept.push(character);
  }
  return kept.join("");
}

/** Terminal text as a reader sees it: no escapes, backspaces and carriage returns applied. */
export function cleanTerminalText(text: string): string {
  const lines = stripEscapes(text).replace(/\r\n/g, "\n").split("\n");
  const shown = lines.map((line) => {
    const afterReturn = line.slice(line.lastIndexOf("\r") + 1);
    return applyBackspaces(afterReturn);
  });
  return shown
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** Cleaned lines of raw text, not trimmed: for looking for markers. */
function cleanLines(text: string): string[] {
  return stripEscapes(text)
    .replace(/\r\n/g, "\n")
    .split("\n")
    .map((line) => applyBackspaces(line.slice(line.lastIndexOf("\r") + 1)));
}

export function hasStartMarkerLine(text: string, markers: RunMarkers): boolean {
  return cleanLines(text).some((line) => line.trim() === markers.start);
}

/** The exit code after the last done marker on a line, or null. */
export function exitCodeOf(text: string, markers: RunMarkers): number | null {
  let code: number | null = null;
  for (const line of cleanLines(text)) {
    const at = line.lastIndexOf(markers.done);
    if (at < 0) continue;
    const match = /^(-?\d+)/.exec(line.slice(at + markers.done.length));
    if (match) code = Number(match[1]);
  }
  return code;
}

/** The folder after the last folder marker on a line, or null. */
export function folderOf(text: string, markers: RunMarkers): string | null {
  let folder: string | null = null;
  for (const line of cleanLines(text)) {
    const at = line.lastIndexOf(markers.folder);
    if (at < 0) continue;
    const value = line.slice(at + markers.folder.length).trim();
    if (value) folder = value;
  }
  return folder;
}

const WRAPPER_PIECES = [
  "stty echo",
  "stty -echo",
  "zsh -lc",
  "bash -lc",
  `${STATUS_VARIABLE}=`,
  "2>/dev/null",
  "call echo",
  "cmd /c",
  "%^errorlevel%",
  "%^cd%",
  "printf '%b'",
];
const MARKER_PREFIXES = [START_MARKER_PREFIX, DONE_MARKER_PREFIX, FOLDER_MARKER_PREFIX];
const PROMPT_ONLY = /^\s*[#$%>]\s*$/;
const BRACKETED_PASTE = /\[\?2004[hl]/g;

function isWrapperLine(line: string, markers: RunMarkers): boolean {
  if (line.includes(markers.token)) return true;
  if (MARKER_PREFIXES.some((prefix) => line.includes(prefix))) return true;
  if (/printf .*__/.test(line)) return true;
  return WRAPPER_PIECES.some((piece) => line.includes(piece));
}

/**
 * A command's output as the agent reads it: what the shell printed between
 * the start marker and the done marker (or, before the start marker arrived
 * or after it was cut off, after the first line holding the command), without
 * the wrapper's lines, markers and bare prompts.
 */
export function cleanCommandOutput(raw: string, command: string, markers: RunMarkers, afterStart = false): string {
  let lines = cleanLines(raw);
  let start = -1;
  lines.forEach((line, index) => {
    if (line.trim() === markers.start) start = index;
  });
  if (start >= 0) {
    lines = lines.slice(start + 1);
  } else if (!afterStart) {
    const firstCommandLine = command.trim().split("\n")[0]?.trim() ?? "";
    const echoed = firstCommandLine ? lines.findIndex((line) => line.includes(firstCommandLine)) : -1;
    if (echoed >= 0) lines = lines.slice(echoed + 1);
  }
  const done = lines.findIndex((line) => line.includes(markers.done));
  if (done >= 0) lines = lines.slice(0, done);
  const kept = lines
    .map((line) => line.replace(BRACKETED_PASTE, ""))
    .filter((line) => !isWrapperLine(line, markers) && !PROMPT_ONLY.test(line));
  return kept
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** Command text compared for duplicates: white space collapsed, a leading "cd dir &&" dropped, lower case. */
export function normalizeForDuplicate(command: string): string {
  return command
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^cd\s+(?:"[^"]*"|'[^']*'|\S+)\s*&&\s*/i, "")
    .trim()
    .toLowerCase();
}

/** The folder of a leading "cd dir" (followed by &&, ; or nothing), unquoted; null without one. */
export function leadingCdFolder(command: string): string | null {
  const match = /^\s*cd\s+(?:"([^"]+)"|'([^']+)'|([^\s;&|]+))\s*(?:&&|;|$)/.exec(command);
  if (!match) return null;
  return match[1] ?? match[2] ?? match[3] ?? null;
}

/** A folder given relative to `base` (POSIX paths), with . and .. resolved. */
export function resolveFolder(base: string, folder: string): string {
  const absolute = folder.startsWith("/") ? folder : `${base.replace(/\/+$/, "")}/${folder}`;
  const parts: string[] = [];
  for (const part of absolute.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

const DEV_SERVER_COMMAND =
  /\b(?:(?:npm|pnpm|yarn|bun)\s+(?:run\s+)?(?:dev|start|serve|watch)\b|(?:vite|next|astro|expo)\s+(?:dev|start)\b)/i;
const READY_OUTPUT =
  /https?:\/\/(?:localhost|127\.0\.0\.1|0\.0\.0\.0|\d{1,3}(?:\.\d{1,3}){3}):\d+|\b(?:local|network)\b\s*:\s*https?:\/\/|\bpress\s+\S+\s+to\b|metro waiting|waiting on/i;

export function isDevServerCommand(command: string): boolean {
  return DEV_SERVER_COMMAND.test(command);
}

export function showsDevServerReady(output: string): boolean {
  return READY_OUTPUT.test(output);
}

const CONTINUATION_PROMPT = /(?:dquote|quote|bquote|cmdsubst|cmdand|heredoc|braceparam|math)>\s*$/;
const PROMPT_END = /(?:^|[\w.@~/-])[#$%>]\s*$/;

/** Whether displayed output, after a typed command, ends at a shell prompt again. */
export function endsAtPrompt(displayed: string, command: string): boolean {
  let text = cleanTerminalText(displayed.slice(-8000));
  const at = command ? text.lastIndexOf(command) : -1;
  if (at >= 0) text = text.slice(at + command.length);
  const lines = text.split("\n").filter((line) => line.trim() !== "");
  const last = lines[lines.length - 1];
  if (last === undefined) return false;
  if (CONTINUATION_PROMPT.test(last)) return false;
  return PROMPT_END.test(last);
}

/** Markers or wrapper fragments a display line must not show. */
const DISPLAY_HIDDEN = [...MARKER_PREFIXES, STATUS_VARIABLE, "stty -echo", "stty echo"];
const HOLD_MAX = 4000;
const ECHO_HOLD_LIMIT = 5000;

/** Pieces a held line may be growing into (the wrapper never prints stty lines, so those are not held). */
const HOLD_PIECES = [...MARKER_PREFIXES, STATUS_VARIABLE];

function mayStartHidden(tail: string): boolean {
  if (DISPLAY_HIDDEN.some((piece) => tail.includes(piece))) return true;
  for (const piece of HOLD_PIECES) {
    for (let length = Math.min(piece.length - 1, tail.length); length >= 1; length -= 1) {
      if (piece.startsWith(tail.slice(-length))) return true;
    }
  }
  return false;
}

/**
 * One terminal's display filter. Armed when a run is sent: output is held
 * until the start marker's line (the echo of the wrapper is never drawn; after
 * 5000 characters without it, holding stops), then marker lines and their
 * split tails are removed until the run's done marker has passed.
 */
export class DisplayFilter {
  private markers: RunMarkers | null = null;
  private waitingForStart = false;
  private held = "";
  private partial = "";
  private holdLimit = ECHO_HOLD_LIMIT;

  /** Holds output until the run's start marker, or until `holdLimit` characters have come without it. */
  arm(markers: RunMarkers, holdLimit = ECHO_HOLD_LIMIT): void {
    this.markers = markers;
    this.holdLimit = holdLimit;
    this.waitingForStart = true;
    this.held = "";
    this.partial = "";
  }

  get armed(): boolean {
    return this.markers !== null;
  }

  filter(raw: string): string {
    const markers = this.markers;
    if (!markers) return raw;
    let text = raw;
    if (this.waitingForStart) {
      this.held += text;
      const at = this.startLineEnd(this.held, markers);
      if (at < 0) {
        if (this.held.length < this.holdLimit) return "";
        text = this.held;
      } else {
        text = this.held.slice(at);
      }
      this.waitingForStart = false;
      this.held = "";
    }
    return this.removeHiddenLines(this.partial + text, markers);
  }

  /** Where the text after the start marker's line begins, or -1. */
  private startLineEnd(text: string, markers: RunMarkers): number {
    let from = 0;
    for (;;) {
      const at = text.indexOf(markers.start, from);
      if (at < 0) return -1;
      const end = text.indexOf("\n", at);
      if (end < 0) return -1;
      const lineStart = text.lastIndexOf("\n", at) + 1;
      if (stripEscapes(text.slice(lineStart, end)).replace(/\r/g, "").trim() === markers.start) return end + 1;
      from = end;
    }
  }

  private removeHiddenLines(text: string, markers: RunMarkers): string {
    let shown = "";
    let position = 0;
    let doneSeen = false;
    // An empty line waits for the next one: the wrapper's own line end before a marker is not shown.
    let blank = "";
    for (;;) {
      const end = text.indexOf("\n", position);
      if (end < 0) break;
      const line = text.slice(position, end + 1);
      position = end + 1;
      const plain = stripEscapes(line);
      const hidden = plain.includes(markers.token) || DISPLAY_HIDDEN.some((piece) => plain.includes(piece));
      if (plain.includes(markers.done)) doneSeen = true;
      if (hidden) {
        blank = "";
      } else if (plain.replace(/[\r\n]/g, "") === "") {
        shown += blank;
        blank = line;
      } else {
        shown += blank + line;
        blank = "";
      }
    }
    const rest = text.slice(position);
    if (doneSeen) {
      // Nothing of this run follows its done marker: the prompt shows at once.
      this.markers = null;
      this.partial = "";
      return shown + blank + rest;
    }
    const plainRest = stripEscapes(rest);
    if (rest === "" || (rest.length <= HOLD_MAX && (plainRest.includes(markers.token) || mayStartHidden(plainRest)))) {
      this.partial = blank + rest;
      return shown;
    }
    this.partial = "";
    return shown + blank + rest;
  }
}
