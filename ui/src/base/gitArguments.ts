// Git that the page starts by itself (the git panel, the agent, the home
// view) must not run a program named by the repository's own configuration,
// which a file edit can change: no file-system monitor, no hooks, no external
// diff, no text conversion. Commit hooks therefore do not run from here; a
// terminal runs git as the user set it up.

// A folder that only looks like a repository (HEAD, config and objects at its top) is not taken for one.
const GUARDED_CONFIG = [
  "-c",
  "core.fsmonitor=false",
  "-c",
  "core.hooksPath=/dev/null",
  "-c",
  "safe.bareRepository=explicit",
];
// Subcommands that can print a patch or blame through a diff driver.
const DIFF_PRINTERS = new Set(["diff", "diff-tree", "diff-index", "diff-files", "show", "log", "whatchanged", "blame"]);
const NO_DRIVERS = ["--no-ext-diff", "--no-textconv"];

// The runs that reach a remote's receive program, and the option that names it.
const TRANSPORT_OPTIONS = new Map([["push", "--receive-pack="]]);

/**
 * `args` as git runs them for the page: the guarding configuration first, diff drivers off.
 * `overrides` turn off programs the folder's own settings name: their "-c" pairs come last
 * before the subcommand, so they win over anything before them; a receive option
 * among them follows the subcommand of the runs that take it.
 */
export function guardedGitArguments(args: readonly string[], overrides: readonly string[] = []): string[] {
  let index = 0;
  while (index < args.length && args[index]!.startsWith("-"))
    index += args[index] === "-c" || args[index] === "-C" ? 2 : 1;
  const subcommand = args[index];
  const drivers = subcommand !== undefined && DIFF_PRINTERS.has(subcommand) ? NO_DRIVERS : [];
  const option = subcommand !== undefined ? TRANSPORT_OPTIONS.get(subcommand) : undefined;
  const pairs: string[] = [];
  const options: string[] = [];
  for (let at = 0; at < overrides.length; at++) {
    if (overrides[at] === "-c") pairs.push("-c", overrides[++at]!);
    else if (option !== undefined && overrides[at]!.startsWith(option)) options.push(overrides[at]!);
  }
  return [
    ...GUARDED_CONFIG,
    ...args.slice(0, Math.min(index, args.length)),
    ...pairs,
    ...args.slice(index, index + 1),
    ...drivers,
    ...options,
    ...args.slice(index + 1),
  ];
}

// Room actions run without anyone at the keyboard of git's prompts: no
// credential or password dialog, no signing program asking for a passphrase.
const UNATTENDED_CONFIG = [
  "-c",
  "credential.interactive=never",
  "-c",
  "core.askPass=",
  "-c",
  "commit.gpgSign=false",
  "-c",
  "core.editor=true",
];

/** `args` guarded as above and with every helper that could prompt switched off. */
export function unattendedGitArguments(args: readonly string[], overrides: readonly string[] = []): string[] {
  // After the overrides, which may put back the user's own password program.
  return guardedGitArguments(args, [...overrides, ...UNATTENDED_CONFIG]);
}

/** Drops the back end's "Git exited with code N:" lead. */
export function stripGitExitPrefix(text: string): string {
  return text.replace(/^Git exited with code -?\d+:\s*/, "");
}
