// Names that reach git as refs or revisions are checked here before any run,
// so a branch name from a remote or a typed field can never act as an option.

/** Why `name` is not a usable branch, remote or ref name; null when it is. */
export function refNameProblem(name: string): string | null {
  if (name.length === 0) return "The name is empty.";
  if (name.startsWith("-")) return `"${name}" cannot begin with "-".`;
  if (name === "@") return `"@" is not a valid name.`;
  // git check-ref-format's rules, applied to the whole name and each component.
  // eslint-disable-next-line no-control-regex
  if (/[\x00-\x20\x7f~^:?*[\\]/.test(name)) return `"${name}" contains a character git does not allow in names.`;
  if (name.includes("..") || name.includes("@{") || name.includes("//"))
    return `"${name}" contains a sequence git does not allow in names.`;
  if (name.startsWith("/") || name.endsWith("/") || name.endsWith("."))
    return `"${name}" cannot begin or end like that.`;
  for (const part of name.split("/")) {
    if (part.startsWith(".") || part.endsWith(".lock")) return `"${name}" has a part git does not allow.`;
  }
  return null;
}

/** Why `revision` (a ref or hash, optionally followed by ^ and ~N steps) is not usable; null when it is. */
export function revisionProblem(revision: string): string | null {
  const base = revision.replace(/(?:\^|~\d*)+$/, "");
  return base === revision || base.length > 0 ? refNameProblem(base) : refNameProblem(revision);
}

export class InvalidGitNameError extends Error {}

export function checkRefName(name: string, what = "name"): string {
  const problem = refNameProblem(name);
  if (problem) throw new InvalidGitNameError(`Invalid ${what}: ${problem}`);
  return name;
}

export function checkRevision(revision: string): string {
  const problem = revisionProblem(revision);
  if (problem) throw new InvalidGitNameError(`Invalid revision: ${problem}`);
  return revision;
}
