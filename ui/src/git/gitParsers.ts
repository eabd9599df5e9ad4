// Git's machine-readable outputs turned into the panel's records. Pure, so
// they are tested on output captured from real repositories.

export type FileStatus = "modified" | "added" | "deleted" | "renamed" | "copied" | "untracked" | "ignored";

export interface GitStatusEntry {
  path: string;
  originalPath?: string;
  status: FileStatus;
  staged: boolean;
  indexStatus: string;
  worktreeStatus: string;
}

export interface GitBranch {
  name: string;
  current: boolean;
  remote: boolean;
}

export interface GitBranchSummary {
  name: string;
  current: boolean;
  remote?: string;
  shortName: string;
  upstream?: string;
  upstreamGone: boolean;
  ahead: number;
  behind: number;
  hash: string;
  subject: string;
  author: string;
  timestamp: number;
}

export interface GitCommit {
  hash: string;
  abbreviated_hash: string;
  message: string;
  author: string;
  date: string;
}

export interface GitCommitFile {
  status: string;
  path: string;
  oldPath?: string;
  additions: number | null;
  deletions: number | null;
}

export interface GitBlameLine {
  hash: string;
  author: string;
  date: string;
  summary: string;
  originalLine: number;
  finalLine: number;
  content: string;
}

export interface GitRemote {
  name: string;
  fetchUrl?: string;
  pushUrl?: string;
}

export interface GitSyncState {
  upstream: string | null;
  ahead: number;
  behind: number;
}

const LETTERS: Record<string, FileStatus> = {
  M: "modified",
  A: "added",
  D: "deleted",
  R: "renamed",
  C: "copied",
};
const statusOf = (letter: string): FileStatus => LETTERS[letter] ?? "modified";

/** One path of `status --porcelain=v1 -z` with its two status letters. */
export interface GitStatusRecord {
  path: string;
  originalPath?: string;
  indexStatus: string;
  worktreeStatus: string;
}

/** `status --porcelain=v1 -z`: one record per path (a rename's or copy's old path folded in). */
export function parseStatusRecords(output: string): GitStatusRecord[] {
  const records = output.split("\0").filter((record) => record.length > 0);
  const found: GitStatusRecord[] = [];
  for (let index = 0; index < records.length; index += 1) {
    const record = records[index]!;
    if (record.length < 4) continue;
    const x = record[0]!;
    const y = record[1]!;
    let originalPath: string | undefined;
    if (x === "R" || x === "C" || y === "R" || y === "C") {
      originalPath = records[index + 1];
      index += 1;
    }
    found.push({
      path: record.slice(3),
      indexStatus: x,
      worktreeStatus: y,
      ...(originalPath !== undefined ? { originalPath } : {}),
    });
  }
  return found;
}

/** `status --porcelain=v1 -z`: one entry per side that changed (index, work tree). */
export function parsePorcelainStatus(output: string): GitStatusEntry[] {
  const entries: GitStatusEntry[] = [];
  for (const base of parseStatusRecords(output)) {
    const { indexStatus: x, worktreeStatus: y } = base;
    if (x === "?" && y === "?") {
      entries.push({ ...base, status: "untracked", staged: false });
      continue;
    }
    if (x === "!" && y === "!") {
      entries.push({ ...base, status: "ignored", staged: false });
      continue;
    }
    if (x !== " ") entries.push({ ...base, status: statusOf(x), staged: true });
    if (y !== " ") entries.push({ ...base, status: statusOf(y), staged: false });
  }
  return entries;
}

/** `branch -a`: local and remote-tracking names (the "->" alias lines dropped). */
export function parseBranchList(output: string): GitBranch[] {
  const branches: GitBranch[] = [];
  for (const line of output.split("\n")) {
    if (line.trim() === "" || line.includes(" -> ")) continue;
    const current = line.startsWith("*");
    const name = line.slice(2).trim();
    if (name.startsWith("(")) continue; // "(HEAD detached at …)" names no branch
    const remote = name.startsWith("remotes/");
    branches.push({ name: remote ? name.slice("remotes/".length) : name, current, remote });
  }
  return branches;
}

export const BRANCH_SUMMARY_FORMAT = [
  "%(refname)",
  "%(refname:short)",
  "%(HEAD)",
  "%(upstream:short)",
  "%(upstream:track)",
  "%(objectname:short)",
  "%(subject)",
  "%(authorname)",
  "%(committerdate:unix)",
]
  .join("%1f")
  .concat("%1e");

const trackCount = (track: string, word: string) => Number(new RegExp(`${word} (\\d+)`).exec(track)?.[1] ?? 0);

/** `for-each-ref` with BRANCH_SUMMARY_FORMAT: the current branch first, then newest first. */
export function parseBranchSummaries(output: string): GitBranchSummary[] {
  const summaries: GitBranchSummary[] = [];
  for (const raw of output.split("\x1e")) {
    const record = raw.replace(/^\n/, "");
    const [
      ref = "",
      short = "",
      head = "",
      upstream = "",
      track = "",
      hash = "",
      subject = "",
      author = "",
      time = "",
    ] = record.split("\x1f");
    if (ref === "" || ref.endsWith("/HEAD")) continue;
    const isRemote = ref.startsWith("refs/remotes/");
    const slash = short.indexOf("/");
    const remote = isRemote && slash > 0 ? short.slice(0, slash) : undefined;
    summaries.push({
      name: short,
      current: head === "*",
      ...(remote !== undefined ? { remote } : {}),
      shortName: remote !== undefined ? short.slice(slash + 1) : short,
      ...(upstream !== "" ? { upstream } : {}),
      upstreamGone: track === "[gone]",
      ahead: trackCount(track, "ahead"),
      behind: trackCount(track, "behind"),
      hash,
      subject,
      author,
      timestamp: Number(time) || 0,
    });
  }
  return summaries.sort((a, b) => Number(b.current) - Number(a.current) || b.timestamp - a.timestamp);
}

export const LOG_FORMAT = "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%ad%x1e";

export function parseCommitLog(output: string): GitCommit[] {
  const commits: GitCommit[] = [];
  for (const raw of output.split("\x1e")) {
    const record = raw.replace(/^\n/, "");
    if (record === "") continue;
    const [hash = "", abbreviated_hash = "", message = "", author = "", date = ""] = record.split("\x1f");
    if (hash === "") continue;
    commits.push({ hash, abbreviated_hash, message, author, date });
  }
  return commits;
}

/** `rev-list --left-right --count a...b`: the left and right counts. */
export function parseLeftRight(output: string): { left: number; right: number } {
  const [left = "0", right = "0"] = output.trim().split(/\s+/);
  return { left: Number(left) || 0, right: Number(right) || 0 };
}

/** `diff-tree … --name-status -z` and `--numstat -z` of one commit, joined per file. */
export function parseCommitFiles(nameStatus: string, numstat: string): GitCommitFile[] {
  const files: GitCommitFile[] = [];
  const records = nameStatus.split("\0");
  for (let index = 0; index < records.length; index += 1) {
    const code = records[index]!;
    if (code === "") continue;
    const letter = code[0]!;
    if (letter === "R" || letter === "C") {
      const oldPath = records[index + 1] ?? "";
      const path = records[index + 2] ?? "";
      index += 2;
      files.push({ status: letter, path, oldPath, additions: null, deletions: null });
    } else {
      const path = records[index + 1] ?? "";
      index += 1;
      files.push({ status: letter, path, additions: null, deletions: null });
    }
  }
  const counts = new Map<string, [number | null, number | null]>();
  const numbers = numstat.split("\0");
  for (let index = 0; index < numbers.length; index += 1) {
    const record = numbers[index]!;
    const match = /^(-|\d+)\t(-|\d+)\t(.*)$/s.exec(record);
    if (!match) continue;
    let path = match[3]!;
    if (path === "") {
      path = numbers[index + 2] ?? "";
      index += 2;
    }
    const count = (text: string) => (text === "-" ? null : Number(text));
    counts.set(path, [count(match[1]!), count(match[2]!)]);
  }
  return files.map((file) => {
    const found = counts.get(file.path);
    return found ? { ...file, additions: found[0], deletions: found[1] } : file;
  });
}

// Git takes any author time it is given; one past what a date can hold shows as unknown.
function utcDate(seconds: number): string {
  const date = new Date(seconds * 1000);
  const year = date.getUTCFullYear();
  return Number.isNaN(year) || year < 0 || year > 9999 ? "unknown" : date.toISOString().slice(0, 10);
}

/** `blame --line-porcelain`: one record per line of the file. */
export function parseBlame(output: string): GitBlameLine[] {
  const lines: GitBlameLine[] = [];
  let entry: Partial<GitBlameLine> | null = null;
  for (const line of output.split("\n")) {
    const opening = /^([0-9a-f]{40}|[0-9a-f]{64}) (\d+) (\d+)/.exec(line);
    if (opening) {
      entry = { hash: opening[1]!, originalLine: Number(opening[2]), finalLine: Number(opening[3]), summary: "" };
      continue;
    }
    if (!entry) continue;
    if (line.startsWith("\t")) {
      entry.content = line.slice(1);
      if (entry.hash && entry.author !== undefined && entry.date) lines.push(entry as GitBlameLine);
      entry = null;
    } else if (line.startsWith("author-time ")) entry.date = utcDate(Number(line.slice(12)));
    else if (line.startsWith("author ")) entry.author = line.slice(7);
    else if (line.startsWith("summary ")) entry.summary = line.slice(8);
  }
  return lines;
}

/** `remote -v`: one record per remote with its fetch and push addresses. */
export function parseRemotes(output: string): GitRemote[] {
  const remotes = new Map<string, GitRemote>();
  for (const line of output.split("\n")) {
    const match = /^(\S+)\t(.*) \((fetch|push)\)$/.exec(line.trim());
    if (!match) continue;
    const remote = remotes.get(match[1]!) ?? { name: match[1]! };
    if (match[3] === "fetch") remote.fetchUrl = match[2]!;
    else remote.pushUrl = match[2]!;
    remotes.set(remote.name, remote);
  }
  return [...remotes.values()];
}
