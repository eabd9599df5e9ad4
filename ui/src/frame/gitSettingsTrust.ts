// A checkout's own Git settings (.git/config and the files it includes) can
// name programs Git runs by itself: a filter on `status`, a merge driver, the
// SSH command of a fetch, a transport that runs its address as a command. A
// clone cannot bring such settings, but a copied folder, an archive or a
// shared drive can. Before Git runs in a folder its settings are read
// (reading runs nothing); when they name programs the user is asked once
// whether to trust them, and the answer is kept for that folder and those
// settings. Until then every run turns them off; runs nobody watches never
// ask and use them only when trusted.

import { guardedGitArguments } from "../base/gitArguments";
import { getPersistentSetting, setPersistentSetting } from "./settings";

export const GIT_TRUST_KEY = "tovrane-git-settings-trust";

export type GitRun = (args: string[], cwd: string) => Promise<string>;

export interface ProgramSetting {
  key: string;
  value: string;
}

// Keys as git lists them: section and name lower-cased, a subsection as written.
const PROGRAM_KEYS: RegExp[] = [
  /^filter\..+\.(?:clean|smudge|process)$/,
  /^merge\..+\.driver$/,
  /^diff\..+\.(?:command|textconv)$/,
  /^diff\.external$/,
  /^core\.(?:sshcommand|pager|editor|alternaterefscommand|gitproxy)$/,
  /^sequence\.editor$/,
  /^remote\..+\.(?:uploadpack|receivepack)$/,
  /^credential\.(?:.+\.)?helper$/,
  /^gpg\.(?:.+\.)?program$/,
  /^uploadpack\.packobjectshook$/,
  // Which transports may run: "ext" runs the command its address names.
  /^protocol\.(?:.+\.)?allow$/,
];
// Addresses of the transports that run a command (ext::) or talk over the process's own files (fd::).
const COMMAND_ADDRESS = /^\s*(?:ext|fd)::/i;
// Remote addresses as given, and the rewrites whose result (the subsection) Git then uses.
const ADDRESS_KEY = /^remote\..+\.(?:url|pushurl)$/;
const REWRITE_KEY = /^url\.(.+)\.(?:insteadof|pushinsteadof)$/;

function namesProgram(key: string, value: string): boolean {
  if (PROGRAM_KEYS.some((pattern) => pattern.test(key))) return true;
  if (ADDRESS_KEY.test(key)) return COMMAND_ADDRESS.test(value);
  const rewrite = REWRITE_KEY.exec(key);
  return rewrite !== null && COMMAND_ADDRESS.test(rewrite[1]!);
}

/** The settings of the folder itself (not the user's or the system's) that name a program. */
export function programSettings(listing: string): ProgramSetting[] {
  const found: ProgramSetting[] = [];
  const fields = listing.split("\0");
  // Each entry: scope, origin, then "key\nvalue" (or "key" alone).
  for (let index = 0; index + 2 < fields.length; index += 3) {
    const scope = fields[index]!.replace(/^\n+/, "");
    if (scope !== "local" && scope !== "worktree") continue;
    const entry = fields[index + 2]!;
    const cut = entry.indexOf("\n");
    const key = cut < 0 ? entry : entry.slice(0, cut);
    const value = cut < 0 ? "" : entry.slice(cut + 1);
    if (value.trim() === "" || !namesProgram(key, value)) continue;
    found.push({ key, value });
  }
  return found;
}

const SIGNING_PROGRAMS: Record<string, string> = { openpgp: "gpg", x509: "gpgsm", ssh: "ssh-keygen" };

/** The "-c" arguments that put each named program back to Git's own choice, or to none. */
export function overridesFor(settings: readonly ProgramSetting[]): string[] {
  const pairs = new Map<string, string>();
  for (const { key } of settings) {
    const middle = key.slice(key.indexOf(".") + 1, key.lastIndexOf("."));
    const section = key.slice(0, key.indexOf("."));
    if (section === "filter") {
      for (const name of ["clean", "smudge", "process"]) pairs.set(`filter.${middle}.${name}`, "");
      pairs.set(`filter.${middle}.required`, "false");
    } else if (section === "protocol" || section === "url" || ADDRESS_KEY.test(key)) {
      // The command transports stay off, whatever the folder allows or rewrites to.
      pairs.set("protocol.ext.allow", "never");
      pairs.set("protocol.fd.allow", "never");
    } else if (section === "remote") {
      pairs.set(key, key.endsWith(".uploadpack") ? "git-upload-pack" : "git-receive-pack");
    } else if (key === "core.sshcommand") {
      pairs.set(key, "ssh");
    } else if (key === "core.pager") {
      pairs.set(key, "cat");
    } else if (key === "core.editor" || key === "sequence.editor") {
      pairs.set(key, "true");
    } else if (section === "gpg") {
      pairs.set(key, key === "gpg.program" ? "gpg" : (SIGNING_PROGRAMS[middle] ?? "gpg"));
    } else if (key === "uploadpack.packobjectshook") {
      // Git takes this one from the user's and the system's settings only.
    } else {
      pairs.set(key, "");
    }
  }
  return [...pairs].flatMap(([key, value]) => ["-c", `${key}=${value}`]);
}

export function trustQuestion(folder: string, settings: readonly ProgramSetting[]): string {
  const named = settings.map(({ key, value }) => `${key} = ${value}`).join("\n");
  return (
    `This folder's Git settings run programs: ${settings.map(({ key }) => key).join(", ")}\n\n${named}\n\n` +
    `Trust them for ${folder}? Git then runs them as this folder asks. ` +
    "Cancel runs Git here with them turned off."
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

/** Reading the settings runs no program; a folder that is no checkout has none. */
export async function readProgramSettings(folder: string, run: GitRun): Promise<ProgramSetting[]> {
  try {
    const listing = await run(
      guardedGitArguments(["config", "--show-scope", "--show-origin", "--includes", "--list", "-z"]),
      folder,
    );
    return programSettings(listing);
  } catch {
    return [];
  }
}

/**
 * The "-c" arguments Git needs in this folder: none when its settings name no program or the
 * user trusts them, else the overrides. `ask` is how the user is asked (once per folder and
 * settings); without it (runs nobody watches) untrusted settings are simply turned off.
 */
export async function gitSettingOverrides(
  folder: string,
  run: GitRun,
  ask?: (question: string) => boolean | Promise<boolean>,
): Promise<string[]> {
  const settings = await readProgramSettings(folder, run);
  if (settings.length === 0) return [];
  let trusted = storedTrust(folder, settings);
  if (trusted === null && ask) {
    const key = `${folderKey(folder)}\n${fingerprint(settings)}`;
    let pending = asking.get(key);
    if (!pending) {
      pending = Promise.resolve(ask(trustQuestion(folder, settings)))
        .catch(() => false)
        .then((answer) => {
          rememberTrust(folder, settings, answer);
          return answer;
        })
        .finally(() => asking.delete(key));
      asking.set(key, pending);
    }
    trusted = await pending;
  }
  return trusted ? [] : overridesFor(settings);
}

/** The page's question, in both doors. */
export const askInPage = (question: string) => window.confirm(question);
