// What the home view shows: the recent and pinned project lists (stored
// settings, shared by every window), the view's style, the per-project
// details (missing folder, kind, git facts) and the texts made from times
// and paths.

import { pathExists, readDir, readTextFile } from "../invoke";
import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import { nameOf } from "../base/paths";
import { relativeTime, type RelativeTimeStyle } from "../base/relativeTime";
import { dispatchWindowEvent } from "../base/windowEvents";
import { GitService } from "../git";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-home-view-style-changed": HomeStyle;
  }
}

export const RECENT_KEY = "tovrane-recent-projects";
export const PINNED_KEY = "tovrane-pinned-projects";
export const HOME_STYLE_KEY = "tovrane-home-view-style";
export const RECENT_CHANGED_EVENT = "tovrane-recent-projects-changed";
export const HOME_STYLE_EVENT = "tovrane-home-view-style-changed";

export interface RecentProject {
  path: string;
  name: string;
  lastOpened: number;
}

export type HomeStyle = "simple" | "detailed";

function parseArray(text: string | null): unknown[] {
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

/** Entries with a text path, named after their folder, newest first. */
export function parseRecentProjects(text: string | null): RecentProject[] {
  const entries: RecentProject[] = [];
  for (const value of parseArray(text)) {
    if (value === null || typeof value !== "object") continue;
    const entry = value as Record<string, unknown>;
    if (typeof entry.path !== "string") continue;
    const stored = typeof entry.name === "string" && entry.name !== "" ? entry.name : "Untitled project";
    const lastOpened = typeof entry.lastOpened === "number" && Number.isFinite(entry.lastOpened) ? entry.lastOpened : 0;
    entries.push({ ...entry, path: entry.path, name: nameOf(entry.path) || stored, lastOpened });
  }
  return entries.sort((a, b) => b.lastOpened - a.lastOpened);
}

export const parsePinned = (text: string | null): string[] =>
  parseArray(text).filter((value): value is string => typeof value === "string");

export const readRecentProjects = () => parseRecentProjects(getPersistentSetting(RECENT_KEY));
export const readPinnedProjects = () => parsePinned(getPersistentSetting(PINNED_KEY));

function storeLists(recent: RecentProject[] | null, pinned: string[] | null) {
  if (recent !== null) setPersistentSetting(RECENT_KEY, JSON.stringify(recent)).catch(() => undefined);
  if (pinned !== null) setPersistentSetting(PINNED_KEY, JSON.stringify(pinned)).catch(() => undefined);
  dispatchWindowEvent(RECENT_CHANGED_EVENT);
}

export function pinProject(path: string, on: boolean) {
  const pinned = readPinnedProjects().filter((entry) => entry !== path);
  storeLists(null, on ? [path, ...pinned] : pinned);
}

export function removeProject(path: string) {
  storeLists(
    readRecentProjects().filter((entry) => entry.path !== path),
    readPinnedProjects().filter((entry) => entry !== path),
  );
}

export function relocateProject(oldPath: string, newPath: string) {
  const recent = readRecentProjects()
    .filter((entry) => entry.path !== newPath)
    .map((entry) =>
      entry.path === oldPath ? { ...entry, path: newPath, name: nameOf(newPath) || entry.name } : entry,
    );
  // A folder already pinned is listed once, where it stood first.
  const pinned = [...new Set(readPinnedProjects().map((entry) => (entry === oldPath ? newPath : entry)))];
  storeLists(recent, pinned);
}

export const readHomeStyle = (): HomeStyle =>
  getPersistentSetting(HOME_STYLE_KEY) === "detailed" ? "detailed" : "simple";

export function setHomeStyle(style: HomeStyle) {
  setPersistentSetting(HOME_STYLE_KEY, style).catch(() => undefined);
  dispatchWindowEvent(HOME_STYLE_EVENT, style);
}

// ---- Texts ------------------------------------------------------------------

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const HOME_TIME: RelativeTimeStyle = {
  justNow: "Just now",
  counting: "cascade",
  minutes: (minutes) => `${minutes} min ago`,
  hours: (hours) => (hours === 1 ? "1 hour ago" : `${hours} hours ago`),
  days: (days) => {
    if (days === 1) return "Yesterday";
    if (days < 7) return `${days} days ago`;
    if (days >= 30) return null;
    const weeks = Math.round(days / 7);
    return weeks === 1 ? "Last week" : `${weeks} weeks ago`;
  },
  older: (time, now) => {
    const date = new Date(time);
    const year = date.getFullYear() === new Date(now).getFullYear() ? "" : ` ${date.getFullYear()}`;
    return `${date.getDate()} ${MONTHS[date.getMonth()]}${year}`;
  },
};

export const homeRelativeTime = (time: number, now: number = Date.now()) => relativeTime(time, now, HOME_TIME);

export function greeting(hour: number): string {
  if (hour < 5) return "Working late";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

/** The path with the home folder shown as "~" when it lies inside it. */
export function shortenPath(path: string, home: string | null): string {
  if (!home) return path;
  const base = home.replace(/[\\/]+$/, "");
  if (base === "") return path;
  if (path === base) return "~";
  const rest = path.slice(base.length);
  return path.startsWith(base) && /^[\\/]/.test(rest) ? `~${rest}` : path;
}

// ---- Project details --------------------------------------------------------

export interface ProjectKind {
  id: string;
  label: string;
}

const KIND_LABELS: Record<string, string> = {
  next: "Next.js",
  react: "React",
  vue: "Vue",
  svelte: "Svelte",
  astro: "Astro",
  webview: "Desktop webview app",
  electron: "Electron app",
  native: "React Native",
  nest: "NestJS",
  node: "Node.js",
  rust: "Rust",
  python: "Python",
  go: "Go",
  flutter: "Flutter",
  ruby: "Ruby",
  php: "PHP",
  java: "Java",
  web: "Website",
  folder: "Folder",
};

const kind = (id: string): ProjectKind => ({ id, label: KIND_LABELS[id]! });

// A script that runs CMake: the page is the face of a native program built beside it.
const RUNS_CMAKE = /(^|[\s;&|(])cmake(\s|$)/;

/**
 * The kind from a package.json's text: by its dependencies and dev
 * dependencies together, and a desktop webview app by a script that builds
 * its native program with CMake.
 */
export function kindFromPackage(text: string): ProjectKind {
  let names: Set<string>;
  let scripts: string[];
  try {
    const parsed = JSON.parse(text) as { dependencies?: unknown; devDependencies?: unknown; scripts?: unknown };
    const keys = (value: unknown) => (value && typeof value === "object" ? Object.keys(value) : []);
    names = new Set([...keys(parsed.dependencies), ...keys(parsed.devDependencies)]);
    scripts =
      parsed.scripts && typeof parsed.scripts === "object"
        ? Object.values(parsed.scripts).filter((script): script is string => typeof script === "string")
        : [];
  } catch {
    return kind("node");
  }
  if (names.has("next")) return kind("next");
  if (scripts.some((script) => RUNS_CMAKE.test(script))) return kind("webview");
  const rules: [string[], string][] = [
    [["electron"], "electron"],
    [["expo", "react-native"], "native"],
    [["astro"], "astro"],
    [["@sveltejs/kit", "svelte"], "svelte"],
    [["nuxt", "vue"], "vue"],
    [["@nestjs/core"], "nest"],
    [["react"], "react"],
  ];
  for (const [packages, id] of rules) if (packages.some((name) => names.has(name))) return kind(id);
  return kind("node");
}

/** The kind from a folder's entry names, when it has no package.json. */
export function kindFromEntries(entries: ReadonlySet<string>): ProjectKind {
  const rules: [string[], string][] = [
    [["Cargo.toml"], "rust"],
    [["pyproject.toml", "requirements.txt", "setup.py"], "python"],
    [["go.mod"], "go"],
    [["pubspec.yaml"], "flutter"],
    [["Gemfile"], "ruby"],
    [["composer.json"], "php"],
    [["pom.xml", "build.gradle", "build.gradle.kts"], "java"],
    [["index.html"], "web"],
  ];
  for (const [files, id] of rules) if (files.some((name) => entries.has(name))) return kind(id);
  return kind("folder");
}

export interface GitFacts {
  branch: string;
  changes: number;
  lastCommit?: { subject: string; when: string };
}

export interface ProjectDetails {
  missing: boolean;
  kind?: ProjectKind;
  git?: GitFacts;
}

async function projectKind(path: string): Promise<ProjectKind> {
  const entries = new Set((await readDir(path)).map((entry) => entry.name));
  if (entries.has("package.json")) {
    const separator = path.includes("\\") && !path.includes("/") ? "\\" : "/";
    const text = await readTextFile(`${path.replace(/[\\/]+$/, "")}${separator}package.json`).catch(() => "");
    return kindFromPackage(text);
  }
  return kindFromEntries(entries);
}

async function gitFacts(path: string, withLastCommit: boolean): Promise<GitFacts | undefined> {
  // The home view reads facts of many folders and asks nothing: untrusted programs stay off.
  const git = new GitService(path, undefined, null);
  try {
    const branch = (await git.run(["rev-parse", "--abbrev-ref", "HEAD"], { quiet: true })).trim();
    const changes = (await git.getChangedPaths()).length;
    const facts: GitFacts = { branch, changes };
    if (withLastCommit) {
      const last = await git.run(["log", "-1", "--format=%s%x1f%cr"], { quiet: true });
      const [subject = "", when = ""] = last.trim().split("\x1f");
      facts.lastCommit = { subject, when };
    }
    return facts;
  } catch {
    return undefined;
  }
}

export async function loadProjectDetails(path: string, withLastCommit: boolean): Promise<ProjectDetails> {
  const exists = await pathExists(path).catch(() => false);
  if (!exists) return { missing: true };
  const [found, git] = await Promise.all([
    projectKind(path).catch(() => kind("folder")),
    gitFacts(path, withLastCommit),
  ]);
  return { missing: false, kind: found, ...(git ? { git } : {}) };
}

/** Runs `load` for each path with at most `workers` at a time, taking paths from one queue. */
export async function loadQueued(paths: readonly string[], workers: number, load: (path: string) => Promise<void>) {
  const queue = [...paths];
  const worker = async () => {
    for (let path = queue.shift(); path !== undefined; path = queue.shift()) await load(path).catch(() => undefined);
  };
  await Promise.all(Array.from({ length: Math.min(workers, queue.length) }, worker));
}

/** The change count as the row and the card show it. */
export function changesText(changes: number): string {
  if (changes === 0) return "All changes committed";
  return `${changes} uncommitted ${changes === 1 ? "change" : "changes"}`;
}
