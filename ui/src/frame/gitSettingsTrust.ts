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
// no override can reach, keep Git from running there until trusted; so does a
// work tree the settings put outside the folder (no "-c" moves it back).

import { errorText } from "../base/errorText";
import { guardedGitArguments } from "../base/gitArguments";
import { createSeam } from "../base/seam";
import { getPersistentSetting, setPersistentSetting } from "./settings";

export const GIT_TRUST_KEY = "tovrane-git-settings-trust";

export type GitRun = (args: string[], cwd: string) => Promise<string>;

export interface ProgramSetting {
  key: string;
  value: string;
  /** The populated submodule (its path from the folder) whose own settings these are; absent for the folder's. */
  where?: string;
}

// Keys as git lists them: section and name lower-cased, a subsection as written (any character,
// a line separator too, hence the "s" flag on the page's patterns).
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
// Where a fetch or push goes and whom it believes: a proxy, or TLS checks loosened, would be
// handed the user's own sign-in. The cookie file is any file of the user's, read and then
// replaced with a cookie jar.
const TRANSPORT_KEY_FORMS = [
  "http\\.(.+\\.)?(proxy|sslverify|sslcainfo|sslcapath|proxysslcainfo|cookiefile|savecookies)",
  "remote\\..+\\.proxy",
];
const PROGRAM_KEY = new RegExp(`^(${PROGRAM_KEY_FORMS.join("|")})$`, "s");
const TRANSPORT_KEY = new RegExp(`^(${TRANSPORT_KEY_FORMS.join("|")})$`, "s");
const CERTIFICATE_KEY = /^(?:http\.(?:.+\.)?(?:sslcainfo|sslcapath|proxysslcainfo))$/s;
const VERIFY_KEY = /^http\.(?:.+\.)?sslverify$/s;
const SAVE_COOKIES_KEY = /^http\.(?:.+\.)?savecookies$/s;
const WORK_TREE_KEY = "core.worktree";
// Git's own pattern matching (extended POSIX, in the user's locale) may not take a byte that is
// no character there for a ".", so sections with subsections are listed whole by their name alone
// and the page picks the keys. Only these sections are listed, so a byte that is no UTF-8 in some
// other setting cannot keep the listing from being read. The page's guard always sets
// core.fsmonitor, so the pattern matches at least that one and git answers 0 rather than
// "nothing found". "submodule." tells whether the folder has submodules set up.
const LISTED_KEYS =
  "^(filter|merge|diff|remote|credential|gpg|protocol|url|http|submodule)\\.|" +
  "^(core\\.(sshcommand|pager|editor|alternaterefscommand|gitproxy|askpass|fsmonitor|worktree)|sequence\\.editor|uploadpack\\.packobjectshook)$";
// Addresses of the transports that run a command (ext::) or talk over the process's own files (fd::).
const COMMAND_ADDRESS = /^\s*(?:ext|fd)::/i;
const ADDRESS_KEY = /^remote\..+\.(?:url|pushurl)$/s;
const REWRITE_KEY = /^url\.(.+)\.(?:insteadof|pushinsteadof)$/s;
const TRUE_WORDS = new Set(["true", "yes", "on", "1"]);

function namesProgram({ key, value, bare }: ListedSetting): boolean {
  // An empty value turns TLS checks off ("sslVerify =" is false); a bare key turns them on.
  if (VERIFY_KEY.test(key)) return !bare && !TRUE_WORDS.has(value.trim().toLowerCase());
  if (SAVE_COOKIES_KEY.test(key)) return bare || TRUE_WORDS.has(value.trim().toLowerCase());
  if (value.trim() === "") return false;
  if (PROGRAM_KEY.test(key) || TRANSPORT_KEY.test(key)) return true;
  if (ADDRESS_KEY.test(key)) return COMMAND_ADDRESS.test(value);
  const rewrite = REWRITE_KEY.exec(key);
  return rewrite !== null && COMMAND_ADDRESS.test(rewrite[1]!);
}

interface ListedSetting extends ProgramSetting {
  scope: string;
  /** Written without "=": a boolean's true. */
  bare: boolean;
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
      bare: cut < 0,
    });
  }
  return listed;
}

const isFolders = (scope: string) => scope === "local" || scope === "worktree";

/** The settings of the folder itself (not the user's or the system's) that name a program or a transport. */
export function programSettings(listing: string): ProgramSetting[] {
  return listedSettings(listing)
    .filter((setting) => isFolders(setting.scope) && namesProgram(setting))
    .map(({ key, value }) => ({ key, value }));
}

/** The user's and the system's own values of the keys an override clears, in the order git reads them. */
export function userSettings(listing: string): ProgramSetting[] {
  return listedSettings(listing)
    .filter(
      ({ scope, key }) =>
        (scope === "global" || scope === "system") && (PROGRAM_KEY.test(key) || TRANSPORT_KEY.test(key)),
    )
    .map(({ key, value }) => ({ key, value }));
}

export interface FolderSettings {
  /** The folder's own settings that name a program or a transport. */
  programs: ProgramSetting[];
  /** The user's and the system's values of those keys, which an override puts back. */
  user: ProgramSetting[];
  /**
   * The populated submodules' own such settings (each with `where`); null when the submodules
   * could not be listed or read, or the folder has none set up.
   */
  submodules: ProgramSetting[] | null;
}

const SIGNING_PROGRAMS: Record<string, string> = { openpgp: "gpg", x509: "gpgsm", ssh: "ssh-keygen" };

// While a populated submodule's own settings name a program (or cannot be read), Git does not go
// into submodules: status, fetch, push and checkout would otherwise run them.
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
// Git keeps the first receive program it reads, so a "-c" cannot replace the folder's: the push's
// own option can.
const RECEIVE_PACK = "--receive-pack=git-receive-pack";
// Git keeps the first proxy command it reads, and a partial clone fetches a missing object (from a
// status, say) through the upload program with no option to name another: no "-c" reaches these.
const FIRST_VALUE_KEY = /^(?:core\.gitproxy|remote\..+\.uploadpack)$/s;

/** Git was not run in the folder: its settings could not be read, or they wait for the user's trust. */
export class GitNotRunError extends Error {}

/**
 * A setting Git cannot be told to skip (a "-c" key is cut at its first "=", some keys keep their
 * first value, the work tree is set before any "-c" is read): Git waits for the folder's trust.
 */
export class UnskippableSettingError extends GitNotRunError {
  /** Why, as a sentence of its own. */
  readonly reason: string;

  constructor(readonly setting: string) {
    const reason =
      setting === WORK_TREE_KEY
        ? `Its settings put Git's work tree outside the folder ("${WORK_TREE_KEY}"), and Git would write there.`
        : `Its settings name "${oneLine(setting)}", which Git cannot be told to skip.`;
    super(`Git waits for this folder's trust. ${reason} Choose Ask Again in the Git panel to be asked.`);
    this.reason = reason;
  }
}

/** The value that stands in for the folder's: the user's own, or Git's choice; null when there is none to give. */
function overrideValues(key: string, user: readonly ProgramSetting[]): string[] | null {
  const section = key.slice(0, key.indexOf("."));
  const middle = key.slice(key.indexOf(".") + 1, key.lastIndexOf("."));
  const name = key.slice(key.lastIndexOf(".") + 1);
  const own = user.filter((setting) => setting.key === key).map(({ value }) => value);
  // The user's value of the same key, else of the key for every address (http.proxy for http.<url>.proxy).
  const ownOrGeneral = () => own.at(-1) ?? user.filter((setting) => setting.key === `http.${name}`).at(-1)?.value;
  // A list (the helpers): cleared, then the user's own put back. A single value: the user's last wins.
  if (section === "credential") return ["", ...own];
  if (key === "core.sshcommand") return [own.at(-1) ?? "ssh"];
  if (key === "core.askpass" || key === "gpg.ssh.defaultkeycommand") return [own.at(-1) ?? ""];
  if (key === "core.pager") return ["cat"];
  if (key === "core.editor" || key === "sequence.editor") return ["true"];
  if (section === "gpg") return [own.at(-1) ?? (key === "gpg.program" ? "gpg" : (SIGNING_PROGRAMS[middle] ?? "gpg"))];
  if (section === "remote" || name === "proxy") return [ownOrGeneral() ?? ""];
  if (name === "sslverify") return [ownOrGeneral() ?? "true"];
  if (name === "cookiefile") return [ownOrGeneral() ?? ""];
  if (name === "savecookies") return [ownOrGeneral() ?? "false"];
  if (CERTIFICATE_KEY.test(key)) {
    const value = ownOrGeneral();
    return value === undefined ? null : [value];
  }
  return [""];
}

/**
 * What turns each named program off: "-c" pairs putting it back to Git's own choice, the
 * user's own, or none, and the receive option for the runs that take it.
 * Throws `UnskippableSettingError` for a key that no "-c" can reach.
 */
export function overridesFor(settings: readonly ProgramSetting[], user: readonly ProgramSetting[] = []): string[] {
  const pairs = new Map<string, string[]>();
  const options = new Set<string>();
  let unskippable: string | undefined;
  for (const { key } of settings) {
    const section = key.slice(0, key.indexOf("."));
    const middle = key.slice(key.indexOf(".") + 1, key.lastIndexOf("."));
    if (FIRST_VALUE_KEY.test(key) || key === WORK_TREE_KEY) unskippable ??= key;
    else if (section === "filter") {
      for (const name of ["clean", "smudge", "process"]) pairs.set(`filter.${middle}.${name}`, [""]);
      pairs.set(`filter.${middle}.required`, ["false"]);
    } else if (section === "protocol" || section === "url" || ADDRESS_KEY.test(key)) {
      // The command transports stay off, whatever the folder allows or rewrites to.
      pairs.set("protocol.ext.allow", ["never"]);
      pairs.set("protocol.fd.allow", ["never"]);
    } else if (key.endsWith(".receivepack") && section === "remote") {
      options.add(RECEIVE_PACK);
    } else if (key !== "uploadpack.packobjectshook") {
      // (Git takes that one from the user's and the system's settings only.)
      const values = overrideValues(key, user);
      if (values === null) unskippable ??= key;
      else pairs.set(key, values);
    }
  }
  unskippable ??= [...pairs.keys()].find((key) => key.includes("="));
  if (unskippable !== undefined) throw new UnskippableSettingError(unskippable);
  return [...[...pairs].flatMap(([key, values]) => values.flatMap((value) => ["-c", `${key}=${value}`])), ...options];
}

const SHOWN_VALUE = 160;

/**
 * A text on one line: line breaks and other control characters escaped; a long one keeps its
 * start and its end, so nothing at either end hides behind the cut.
 */
export function oneLine(text: string, limit = SHOWN_VALUE): string {
  // eslint-disable-next-line no-control-regex
  const escaped = text.replace(/[\\\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, (char) => {
    const named: Record<string, string> = { "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t" };
    return named[char] ?? `\\u${char.charCodeAt(0).toString(16).padStart(4, "0")}`;
  });
  if (escaped.length <= limit) return escaped;
  const head = Math.ceil((limit - 1) / 2);
  return `${escaped.slice(0, head)}…${escaped.slice(escaped.length - (limit - 1 - head))}`;
}

/** What the user is asked before a folder's settings run: every setting, the folder's first, then each submodule's. */
export interface TrustQuestion {
  folder: string;
  settings: ProgramSetting[];
  /** Cancel leaves Git off here (rather than running it with the settings turned off). */
  unskippable: boolean;
}

/** How the user is asked; true trusts the settings. */
export type TrustAsker = (question: TrustQuestion) => boolean | Promise<boolean>;

export interface QuestionGroup {
  /** "" for the folder's own settings, else the submodule's path. */
  where: string;
  /** The settings of this place under a heading each: one heading ("") unless the place names many. */
  sections: { heading: string; settings: ProgramSetting[] }[];
}

const GROUPED_FROM = 8;

/** The question's settings by place, and by section where a place names many; none left out. */
export function questionGroups(settings: readonly ProgramSetting[]): QuestionGroup[] {
  const places = new Map<string, ProgramSetting[]>();
  for (const setting of settings) {
    const where = setting.where ?? "";
    places.set(where, [...(places.get(where) ?? []), setting]);
  }
  return [...places].map(([where, listed]) => {
    if (listed.length < GROUPED_FROM) return { where, sections: [{ heading: "", settings: listed }] };
    const sections = new Map<string, ProgramSetting[]>();
    for (const setting of listed) {
      const section = setting.key.slice(0, setting.key.indexOf("."));
      sections.set(section, [...(sections.get(section) ?? []), setting]);
    }
    return { where, sections: [...sections].map(([heading, grouped]) => ({ heading, settings: grouped })) };
  });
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
    .map(({ key, value, where }) => `${where !== undefined ? `${where}\0` : ""}${key}=${value}`)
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

// Each populated submodule, nested ones too: its path, NUL, its listing as above, then NUL.
const SUBMODULE_LISTING = `printf '%s\\0' "$displaypath" && git config --show-scope --includes -z --get-regexp '${LISTED_KEYS}' && printf '\\0'`;

/** The populated submodules' own settings that name a program; null when they cannot be listed. */
async function submoduleSettings(folder: string, run: GitRun): Promise<ProgramSetting[] | null> {
  let output: string;
  try {
    // A submodule that no .gitmodules names stops the listing: then Git stays out of them all.
    output = await run(
      guardedGitArguments(["submodule", "foreach", "--quiet", "--recursive", SUBMODULE_LISTING]),
      folder,
    );
  } catch {
    return null;
  }
  const found: ProgramSetting[] = [];
  const fields = output.split("\0");
  let at = 0;
  while (at < fields.length && fields[at] !== "") {
    const where = fields[at++]!;
    const listing: string[] = [];
    while (at < fields.length && fields[at] !== "") listing.push(fields[at++]!, fields[at++] ?? "");
    at++;
    found.push(...programSettings(`${listing.join("\0")}\0`).map((setting) => ({ ...setting, where })));
  }
  return found;
}

/**
 * Whether the work tree the folder's settings name is the folder itself or lies inside it (a
 * submodule's checkout names its own folder); one that holds the folder, or lies elsewhere,
 * would have Git write outside it.
 */
async function workTreeInFolder(folder: string, run: GitRun): Promise<boolean> {
  let answer: string;
  try {
    answer = await run(
      guardedGitArguments(["rev-parse", "--is-inside-work-tree", "--show-prefix", "--show-toplevel"]),
      folder,
    );
  } catch {
    return false;
  }
  const [inside, prefix, top] = answer.split("\n");
  if (inside === "true" && prefix === "") return true;
  const own = folderKey(folder);
  return top !== undefined && (top === own || top.startsWith(`${own}/`));
}

/**
 * The folder's program settings, the user's own values of those keys and its populated
 * submodules' program settings; reading them runs no program. A listing of the folder's own that
 * cannot be read fails: its settings are unknown, so Git does not run there from the page.
 */
export async function readProgramSettings(folder: string, run: GitRun): Promise<FolderSettings> {
  let listing: string;
  try {
    listing = await run(
      guardedGitArguments(["config", "--show-scope", "--includes", "-z", "--get-regexp", LISTED_KEYS]),
      folder,
    );
  } catch (failure) {
    throw new GitNotRunError(
      `Git's settings in ${oneLine(folder, 400)} could not be read, so Git does not run there: ${errorText(failure)}`,
    );
  }
  const listed = listedSettings(listing);
  const programs = programSettings(listing);
  const workTree = listed.filter(({ scope, key }) => isFolders(scope) && key === WORK_TREE_KEY).at(-1);
  if (workTree && !(await workTreeInFolder(folder, run))) programs.push({ key: workTree.key, value: workTree.value });
  // Submodules are listed only where the folder has them set up; elsewhere Git stays out of any.
  const hasSubmodules = listed.some(({ scope, key }) => isFolders(scope) && key.startsWith("submodule."));
  return {
    programs,
    user: userSettings(listing),
    submodules: hasSubmodules ? await submoduleSettings(folder, run) : null,
  };
}

/** The next run in the folder asks again about settings whose "no" held for this page only. */
export function askAgain(folder: string) {
  const prefix = `${folderKey(folder)}\n`;
  for (const key of declinedForNow) if (key.startsWith(prefix)) declinedForNow.delete(key);
}

function askOnce(question: TrustQuestion, ask: TrustAsker, keep: boolean): Promise<boolean> {
  const { folder, settings } = question;
  const key = `${folderKey(folder)}\n${fingerprint(settings)}`;
  if (!keep && declinedForNow.has(key)) return Promise.resolve(false);
  let pending = asking.get(key);
  if (!pending) {
    pending = Promise.resolve()
      .then(() => ask(question))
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
 * The arguments Git needs in this folder: none when the user trusts its settings (and those of
 * its populated submodules), else the overrides that turn the named programs off, keeping Git
 * out of submodules while one of them names a program. `ask` is how the user is asked (once per
 * folder and settings); without it (runs nobody watches) untrusted settings are simply turned
 * off. Fails when the settings cannot be read, or name a program Git cannot be told to skip and
 * are not trusted.
 */
export async function gitSettingOverrides(folder: string, run: GitRun, ask?: TrustAsker): Promise<string[]> {
  const { programs, user, submodules } = await readProgramSettings(folder, run);
  const settings = [...programs, ...(submodules ?? [])];
  const submodulesOff = submodules === null || submodules.length > 0 ? SUBMODULES_OFF : [];
  if (settings.length === 0) return submodulesOff;
  let overrides: string[] | null = null;
  let unskippable: UnskippableSettingError | null = null;
  try {
    overrides = overridesFor(programs, user);
  } catch (failure) {
    if (!(failure instanceof UnskippableSettingError)) throw failure;
    unskippable = failure;
  }
  let trusted = storedTrust(folder, settings);
  if (trusted === null && ask)
    trusted = await askOnce({ folder, settings, unskippable: unskippable !== null }, ask, unskippable === null);
  // Trusted, Git still stays out of submodules whose settings were never read.
  if (trusted) return submodules === null ? SUBMODULES_OFF : [];
  if (overrides === null) throw unskippable!;
  return [...overrides, ...submodulesOff];
}

const pageAsker = createSeam<(question: TrustQuestion) => Promise<boolean>>();

/** The page's own dialog lends itself here (app/GitTrustDialog.tsx). */
export const provideGitTrustAsker = pageAsker.provide;

/** The page's question, in both doors; with no dialog to ask in, the settings are not trusted. */
export const askInPage: TrustAsker = (question) => pageAsker.get()?.(question) ?? false;
