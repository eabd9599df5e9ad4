// A checkout's own Git settings (.git/config and the files it includes) can
// name programs Git runs by itself: a filter on `status`, a merge driver, the
// SSH command of a fetch, a transport that runs its address as a command. A
// clone cannot bring such settings, but a copied folder, an archive or a
// shared drive can. Before Git runs in a folder its settings are read
// (reading runs nothing); when they name programs the user is asked once
// whether to trust them, and the answer is kept for that folder and those
// settings. Until then every run turns them off and keeps out of submodules
// (whose own settings are not read); runs nobody watches never ask and use
// them only when trusted. Settings that cannot be read, or that name a program
// no override can reach, keep Git from running there until trusted.

import { errorText } from "../base/errorText";
import { guardedGitArguments } from "../base/gitArguments";
import { getPersistentSetting, setPersistentSetting } from "./settings";

export const GIT_TRUST_KEY = "tovrane-git-settings-trust";

export type GitRun = (args: string[], cwd: string) => Promise<string>;

export interface ProgramSetting {
  key: string;
  value: string;
}

// Keys as git lists them: section and name lower-cased, a subsection as written. Written so
// that both git's own pattern matching (extended POSIX) and the page read them alike.
const PROGRAM_KEY_FORMS = [
  "filter\\..+\\.(clean|smudge|process)",
  "merge\\..+\\.driver",
  "diff\\..+\\.(command|textconv)",
  "diff\\.external",
  "core\\.(sshcommand|pager|editor|alternaterefscommand|gitproxy|askpass)",
  "sequence\\.editor",
  "remote\\..+\\.(uploadpack|receivepack)",
  "credential\\.(.+\\.)?helper",
  "gpg\\.(.+\\.)?program",
  "gpg\\.ssh\\.defaultkeycommand",
  "uploadpack\\.packobjectshook",
  // Which transports may run: "ext" runs the command its address names.
  "protocol\\.(.+\\.)?allow",
];
// Remote addresses as given, and the rewrites whose result (the subsection) Git then uses.
const ADDRESS_FORMS = ["remote\\..+\\.(url|pushurl)", "url\\..+\\.(insteadof|pushinsteadof)"];
const PROGRAM_KEY = new RegExp(`^(${PROGRAM_KEY_FORMS.join("|")})$`);
// Only these keys are listed, so a byte that is no UTF-8 in some other setting cannot keep the
// listing from being read. The page's guard always sets core.fsmonitor, so the pattern matches
// at least that one and git answers 0 rather than "nothing found".
const LISTED_KEYS = `^(${[...PROGRAM_KEY_FORMS, ...ADDRESS_FORMS, "core\\.fsmonitor"].join("|")})$`;
// Addresses of the transports that run a command (ext::) or talk over the process's own files (fd::).
const COMMAND_ADDRESS = /^\s*(?:ext|fd)::/i;
const ADDRESS_KEY = /^remote\..+\.(?:url|pushurl)$/;
const REWRITE_KEY = /^url\.(.+)\.(?:insteadof|pushinsteadof)$/;

function namesProgram(key: string, value: string): boolean {
  if (PROGRAM_KEY.test(key)) return true;
  if (ADDRESS_KEY.test(key)) return COMMAND_ADDRESS.test(value);
  const rewrite = REWRITE_KEY.exec(key);
  return rewrite !== null && COMMAND_ADDRESS.test(rewrite[1]!);
}

interface ListedSetting extends ProgramSetting {
  scope: string;
}

// Each entry: scope, then "key\nvalue" (or "key" alone).
function listedSettings(listing: string): ListedSetting[] {
  const listed: ListedSetting[] = [];
  const fields = listing.split("\0");
  for (let index = 0; index + 1 < fields.length; index += 2) {
    const entry = fields[index + 1]!;
    const cut = entry.indexOf("\n");
    listed.push({
      scope: fields[index]!.replace(/^\n+/, ""),
      key: cut < 0 ? entry : entry.slice(0, cut),
      value: cut < 0 ? "" : entry.slice(cut + 1),
    });
  }
  return listed;
}

const isFolders = (scope: string) => scope === "local" || scope === "worktree";

/** The settings of the folder itself (not the user's or the system's) that name a program. */
export function programSettings(listing: string): ProgramSetting[] {
  return listedSettings(listing)
    .filter(({ scope, key, value }) => isFolders(scope) && value.trim() !== "" && namesProgram(key, value))
    .map(({ key, value }) => ({ key, value }));
}

/** The user's and the system's own values of the keys an override clears, in the order git reads them. */
export function userSettings(listing: string): ProgramSetting[] {
  return listedSettings(listing)
    .filter(({ scope, key }) => (scope === "global" || scope === "system") && PROGRAM_KEY.test(key))
    .map(({ key, value }) => ({ key, value }));
}

export interface FolderSettings {
  /** The folder's own settings that name a program. */
  programs: ProgramSetting[];
  /** The user's and the system's values of program keys, which an override puts back. */
  user: ProgramSetting[];
}

const SIGNING_PROGRAMS: Record<string, string> = { openpgp: "gpg", x509: "gpgsm", ssh: "ssh-keygen" };

// Until the folder is trusted Git does not go into its submodules: their own settings are
// never listed, and status, fetch, push and checkout would otherwise run them.
export const SUBMODULES_OFF = [
  "-c",
  "diff.ignoreSubmodules=all",
  "-c",
  "submodule.recurse=false",
  "-c",
  "fetch.recurseSubmodules=false",
  "-c",
  "push.recurseSubmodules=no",
];
// Git keeps the first of several upload or receive programs it reads, so a "-c" cannot replace
// the folder's: the command's own option can (the fetch, pull and push runs take it).
const UPLOAD_PACK = "--upload-pack=git-upload-pack";
const RECEIVE_PACK = "--receive-pack=git-receive-pack";

/** A program setting Git cannot be told to skip: a "-c" key is cut at its first "=". */
export class UnskippableSettingError extends Error {}

function overrideValues(key: string, user: readonly ProgramSetting[]): string[] {
  const section = key.slice(0, key.indexOf("."));
  const middle = key.slice(key.indexOf(".") + 1, key.lastIndexOf("."));
  const own = user.filter((setting) => setting.key === key).map(({ value }) => value);
  // A list (the helpers): cleared, then the user's own put back. A single value: the user's last wins.
  if (section === "credential") return ["", ...own];
  if (key === "core.sshcommand") return [own.at(-1) ?? "ssh"];
  if (key === "core.pager") return ["cat"];
  if (key === "core.editor" || key === "sequence.editor") return ["true"];
  if (key === "gpg.ssh.defaultkeycommand") return [""];
  if (section === "gpg") return [key === "gpg.program" ? "gpg" : (SIGNING_PROGRAMS[middle] ?? "gpg")];
  return [""];
}

/**
 * What turns each named program off: "-c" pairs putting it back to Git's own choice, the
 * user's own, or none, and the upload and receive options for the runs that take them.
 * Throws `UnskippableSettingError` for a key that no "-c" can name.
 */
export function overridesFor(settings: readonly ProgramSetting[], user: readonly ProgramSetting[] = []): string[] {
  const pairs = new Map<string, string[]>();
  const options = new Set<string>();
  for (const { key } of settings) {
    const section = key.slice(0, key.indexOf("."));
    const middle = key.slice(key.indexOf(".") + 1, key.lastIndexOf("."));
    if (section === "filter") {
      for (const name of ["clean", "smudge", "process"]) pairs.set(`filter.${middle}.${name}`, [""]);
      pairs.set(`filter.${middle}.required`, ["false"]);
    } else if (section === "protocol" || section === "url" || ADDRESS_KEY.test(key)) {
      // The command transports stay off, whatever the folder allows or rewrites to.
      pairs.set("protocol.ext.allow", ["never"]);
      pairs.set("protocol.fd.allow", ["never"]);
    } else if (section === "remote") {
      options.add(key.endsWith(".uploadpack") ? UPLOAD_PACK : RECEIVE_PACK);
    } else if (key !== "uploadpack.packobjectshook") {
      // (Git takes that one from the user's and the system's settings only.)
      pairs.set(key, overrideValues(key, user));
    }
  }
  const unskippable = [...pairs.keys()].find((key) => key.includes("="));
  if (unskippable !== undefined)
    throw new UnskippableSettingError(
      `This folder's Git settings name a program under "${oneLine(unskippable)}", which Git cannot be told to ` +
        "skip. Git runs here only once you trust these settings.",
    );
  return [...[...pairs].flatMap(([key, values]) => values.flatMap((value) => ["-c", `${key}=${value}`])), ...options];
}

const SHOWN_VALUE = 160;
const SHOWN_SETTINGS = 20;

/** A text on one line: line breaks and other control characters escaped, and cut when long. */
export function oneLine(text: string, limit = SHOWN_VALUE): string {
  // eslint-disable-next-line no-control-regex
  const escaped = text.replace(/[\\\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, (char) => {
    const named: Record<string, string> = { "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t" };
    return named[char] ?? `\\u${char.charCodeAt(0).toString(16).padStart(4, "0")}`;
  });
  return escaped.length > limit ? `${escaped.slice(0, limit - 1)}…` : escaped;
}

export function trustQuestion(folder: string, settings: readonly ProgramSetting[], unskippable = false): string {
  const shown = settings.slice(0, SHOWN_SETTINGS).map(({ key, value }) => `${oneLine(key)} = ${oneLine(value)}`);
  if (settings.length > shown.length) shown.push(`… and ${settings.length - shown.length} more`);
  const keys = [...new Set(settings.map(({ key }) => oneLine(key, 80)))];
  const named = keys.length > SHOWN_SETTINGS ? [...keys.slice(0, SHOWN_SETTINGS), "…"] : keys;
  return (
    `This folder's Git settings run programs: ${named.join(", ")}\n\n${shown.join("\n")}\n\n` +
    `Trust them for ${oneLine(folder, 400)}? Git then runs them as this folder asks. ` +
    (unskippable ? "Cancel leaves Git off here." : "Cancel runs Git here with them turned off.")
  );
}

type Answers = Record<string, { settings: string; trusted: boolean }>;

function storedAnswers(): Answers {
  try {
    const parsed: unknown = JSON.parse(getPersistentSetting(GIT_TRUST_KEY) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Answers) : {};
  } catch {
    return {};
  }
}

const fingerprint = (settings: readonly ProgramSetting[]) =>
  settings
    .map(({ key, value }) => `${key}=${value}`)
    .sort()
    .join("\n");

const folderKey = (folder: string) => folder.replaceAll("\\", "/").replace(/(.)\/+$/, "$1");

/** The stored answer for these settings of the folder, or null when none was given for them. */
export function storedTrust(folder: string, settings: readonly ProgramSetting[]): boolean | null {
  const answer = storedAnswers()[folderKey(folder)];
  return answer && answer.settings === fingerprint(settings) ? answer.trusted === true : null;
}

function rememberTrust(folder: string, settings: readonly ProgramSetting[], trusted: boolean) {
  const answers = storedAnswers();
  answers[folderKey(folder)] = { settings: fingerprint(settings), trusted };
  void Promise.resolve(setPersistentSetting(GIT_TRUST_KEY, JSON.stringify(answers))).catch(() => undefined);
}

const asking = new Map<string, Promise<boolean>>();
// A "no" to settings Git cannot skip holds for this page only: kept, it would leave the folder
// without Git from the page for good.
const declinedForNow = new Set<string>();

/**
 * The folder's program settings and the user's own values of those keys; reading them runs no
 * program. A listing that cannot be read fails: the folder's settings are unknown, so Git does
 * not run there from the page.
 */
export async function readProgramSettings(folder: string, run: GitRun): Promise<FolderSettings> {
  let listing: string;
  try {
    listing = await run(
      guardedGitArguments(["config", "--show-scope", "--includes", "-z", "--get-regexp", LISTED_KEYS]),
      folder,
    );
  } catch (failure) {
    throw new Error(
      `Git's settings in ${oneLine(folder, 400)} could not be read, so Git does not run there: ${errorText(failure)}`,
    );
  }
  return { programs: programSettings(listing), user: userSettings(listing) };
}

function askOnce(
  folder: string,
  settings: readonly ProgramSetting[],
  question: string,
  ask: (question: string) => boolean | Promise<boolean>,
  keep: boolean,
): Promise<boolean> {
  const key = `${folderKey(folder)}\n${fingerprint(settings)}`;
  if (!keep && declinedForNow.has(key)) return Promise.resolve(false);
  let pending = asking.get(key);
  if (!pending) {
    pending = Promise.resolve(ask(question))
      .catch(() => false)
      .then((answer) => {
        if (keep || answer) rememberTrust(folder, settings, answer);
        else declinedForNow.add(key);
        return answer;
      })
      .finally(() => asking.delete(key));
    asking.set(key, pending);
  }
  return pending;
}

/**
 * The arguments Git needs in this folder: none when the user trusts its settings, else the
 * overrides that turn the named programs off and keep Git out of submodules. `ask` is how the
 * user is asked (once per folder and settings); without it (runs nobody watches) untrusted
 * settings are simply turned off. Fails when the settings cannot be read, or name a program
 * Git cannot be told to skip and are not trusted.
 */
export async function gitSettingOverrides(
  folder: string,
  run: GitRun,
  ask?: (question: string) => boolean | Promise<boolean>,
): Promise<string[]> {
  const { programs, user } = await readProgramSettings(folder, run);
  if (programs.length === 0) return SUBMODULES_OFF;
  let overrides: string[] | null = null;
  let unskippable: UnskippableSettingError | null = null;
  try {
    overrides = overridesFor(programs, user);
  } catch (failure) {
    if (!(failure instanceof UnskippableSettingError)) throw failure;
    unskippable = failure;
  }
  let trusted = storedTrust(folder, programs);
  if (trusted === null && ask) {
    const question = trustQuestion(folder, programs, unskippable !== null);
    trusted = await askOnce(folder, programs, question, ask, unskippable === null);
  }
  if (trusted) return [];
  if (overrides === null) throw unskippable!;
  return [...overrides, ...SUBMODULES_OFF];
}

/** The page's question, in both doors. */
export const askInPage = (question: string) => window.confirm(question);
