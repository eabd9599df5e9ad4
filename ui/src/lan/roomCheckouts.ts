// The project's checkouts as the room sees them: the open folder and the
// Git checkouts up to two levels below it, each with its "origin" address,
// so a room's listed repository can be found on this device and offered to
// the lead when listing the room's repositories.

import { relativeBelow, samePath } from "../base/paths";
import { normaliseLanePath, sameRepository } from "./roomRules";
import type { RoomGitRunner } from "./roomGit";

/** How deep below the project folder checkouts are looked for. */
export const CHECKOUT_DEPTH = 2;

export interface ProjectCheckout {
  /** The checkout's folder as the back end names it. */
  folder: string;
  /** The folder relative to the project folder with "/" separators; "" for the project folder itself. */
  relative: string;
  /** Its "origin" address; null when it has none. */
  remoteUrl: string | null;
  /** Its current branch; null on a detached head or when unreadable. */
  branch: string | null;
}

export interface CheckoutDoors {
  find: (root: string, maxDepth: number) => Promise<string[]>;
  git: (folder: string) => RoomGitRunner;
}

const readLine = async (git: RoomGitRunner, args: string[]) => {
  const text = (await git(args).catch(() => "")).trim();
  return text === "" ? null : text;
};

/** The checkouts in and below the project folder; none without a project or when the folder cannot be read. */
export async function projectCheckouts(root: string, doors: CheckoutDoors): Promise<ProjectCheckout[]> {
  if (root.trim() === "") return [];
  const folders = await doors.find(root, CHECKOUT_DEPTH).catch(() => [] as string[]);
  const found: ProjectCheckout[] = [];
  for (const folder of folders) {
    const relative = samePath(folder, root) ? "" : relativeBelow(root, folder);
    if (relative === null) continue;
    const git = doors.git(folder);
    const remoteUrl = await readLine(git, ["remote", "get-url", "origin"]);
    const head = await readLine(git, ["rev-parse", "--abbrev-ref", "HEAD"]);
    found.push({ folder, relative, remoteUrl, branch: head === "HEAD" ? null : head });
  }
  return found;
}

/** The checkout of a repository by its address (the nearest to the project folder first); null when none holds it. */
export function checkoutOf(checkouts: readonly ProjectCheckout[], remoteUrl: string): ProjectCheckout | null {
  const matching = checkouts.filter((entry) => entry.remoteUrl && sameRepository(entry.remoteUrl, remoteUrl));
  matching.sort((left, right) => depth(left.relative) - depth(right.relative));
  return matching[0] ?? null;
}

const depth = (relative: string) => (relative === "" ? 0 : normaliseLanePath(relative).split("/").length);

/** Checkouts whose repository the room does not list yet, for the lead to add. */
export function unlistedCheckouts(
  checkouts: readonly ProjectCheckout[],
  listed: readonly { remoteUrl: string }[],
): ProjectCheckout[] {
  const seen: string[] = [];
  return checkouts.filter((entry) => {
    const address = entry.remoteUrl;
    if (!address || listed.some((repo) => sameRepository(repo.remoteUrl, address))) return false;
    if (seen.some((other) => sameRepository(other, address))) return false;
    seen.push(address);
    return true;
  });
}
