// Cloning a repository from the home view: which addresses are taken, the
// folder name proposed from an address, the one name that may be created in
// the chosen parent, the git run and the errors told in plain words.

import { guardedGitArguments } from "../base/gitArguments";
import { errorText } from "../base/errorText";

export const CLONE_PARENT_KEY = "tovrane-clone-parent";

const ADDRESS = /^(?:(?:https?|ssh|git):\/\/|git@[^\s:/]+:)\S*$/i;

export const isCloneAddress = (address: string) => ADDRESS.test(address.trim());

/** The folder name an address proposes. */
export function folderNameFromAddress(address: string): string {
  const trimmed = address
    .trim()
    .replace(/[\\/]+$/, "")
    .replace(/\.git$/i, "");
  const last = trimmed.split(/[/:]/).pop() ?? "";
  return last.replace(/[^A-Za-z0-9_.-]/g, "-");
}

/**
 * Why a folder name cannot be cloned into, or null: it must name one new
 * folder directly in the parent, never a path that leaves it.
 */
export function cloneFolderProblem(name: string): string | null {
  if (name.trim() === "") return "Enter a folder name.";
  if (
    name === "." ||
    name === ".." ||
    /[\\/:*?"<>|]/.test(name) ||
    [...name].some((character) => character.charCodeAt(0) < 32) ||
    /[. ]$/.test(name) ||
    name !== name.trim()
  )
    return "Use a folder name without slashes, special characters or a trailing dot.";
  return null;
}

/** The folder the clone creates. */
export const cloneTarget = (parent: string, name: string) => `${parent.replace(/[\\/]+$/, "")}/${name}`;

/**
 * Git's arguments: never a credential prompt, and nothing the cloned
 * repository could run during the clone (hooks, file-system monitor).
 */
export const cloneArguments = (address: string, name: string) =>
  guardedGitArguments(["-c", "credential.interactive=never", "clone", "--", address.trim(), name]);

const SIGN_IN =
  "Git couldn’t sign in to this repository. For a private repository, sign in with Git on this computer first (for example with GitHub CLI: gh auth login), or use an SSH address.";
export const FOLDER_TAKEN = "A folder with that name already exists here. Choose another name or location.";
const MESSAGES: readonly [readonly string[], string][] = [
  [
    [
      "authentication failed",
      "could not read username",
      "permission denied (publickey)",
      "terminal prompts disabled",
      "access denied",
      "403",
    ],
    SIGN_IN,
  ],
  [
    ["not found", "does not appear to be a git repository", "404"],
    "That repository wasn’t found. Check the address and that you have access to it.",
  ],
  [
    ["could not resolve host", "unable to access", "network", "timed out"],
    "Couldn’t reach the server. Check your internet connection and try again.",
  ],
  [["already exists and is not an empty directory"], FOLDER_TAKEN],
];

/** What the user reads for a failed clone. */
export function cloneErrorMessage(failure: unknown): string {
  const text = errorText(failure);
  const lower = text.toLowerCase();
  for (const [needles, message] of MESSAGES) if (needles.some((needle) => lower.includes(needle))) return message;
  const rest = text.replace(/^Git exited with code -?\d+:\s*/, "").trim();
  return rest === "" ? "Git couldn’t clone this repository." : rest;
}

export interface CloneDeps {
  exists(path: string): Promise<boolean>;
  git(args: string[], cwd: string): Promise<unknown>;
}

/** Clones into parent/name; resolves to the new folder, rejects with the message to show. */
export async function cloneRepository(
  request: { address: string; parent: string; name: string },
  deps: CloneDeps,
): Promise<string> {
  const problem = cloneFolderProblem(request.name);
  if (problem) throw new Error(problem);
  if (!isCloneAddress(request.address))
    throw new Error("Paste an https:// or git@ address from GitHub, GitLab or Bitbucket.");
  const target = cloneTarget(request.parent, request.name);
  if (await deps.exists(target)) throw new Error(FOLDER_TAKEN);
  try {
    await deps.git(cloneArguments(request.address, request.name), request.parent);
  } catch (failure) {
    throw new Error(cloneErrorMessage(failure));
  }
  return target;
}
