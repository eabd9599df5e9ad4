// The deterministic project scan: profiles the repository (package files and
// managers, stack, scripts, entry points, top level, README) into one
// "architecture" entry of the journal. The entry is rewritten only when the
// scan's fingerprint changes, so reopening an unchanged project writes nothing.

import { listWorkspaceItemsForMentions } from "../../../invoke/commands/workspace";
import { readTextFile } from "../../../invoke/services";
import { projectDataFolderName } from "../../storage/projectData";
import { randomBase36 } from "../../storage/storeSupport";
import { type MemoryEntry, type MemoryEntryInput, newMemoryEntryId, normaliseMemoryEntry } from "../journal";
import { createProjectMemory, type ProjectMemory } from "../projectMemory";
import { type ListedItem, type ProjectWalk, walkFromListing } from "./walk";
import { nameOf, parentOf } from "../../../base/paths";
import { isRecord, recordOrNull } from "../../../base/records";

export const PROFILE_SOURCE = "repo_scan";
const README_NAMES = new Set(["readme.md", "readme.txt", "readme.rst"]);
const README_CHARACTERS = 4000;
const PACKAGE_FILE_LIMIT = 24;
const PACKAGE_CHARACTERS = 32_000;
const SCRIPT_LIMIT = 24;
const REPRESENTATIVE_FILES = 80;

const DEPENDENCY_STACK: readonly [string, string][] = [
  ["next", "Next.js"],
  ["react", "React"],
  ["react-router-dom", "React Router"],
  ["vite", "Vite"],
  ["@tauri-apps/api", "Tauri"],
  ["typescript", "TypeScript"],
  ["tailwindcss", "Tailwind CSS"],
  ["express", "Express"],
  ["fastify", "Fastify"],
  ["prisma", "Prisma"],
  ["@supabase/supabase-js", "Supabase"],
  ["expo", "Expo"],
  ["react-native", "React Native"],
];

const ENTRY_CANDIDATES = [
  "src/App.tsx",
  "src/App.jsx",
  "src/main.tsx",
  "src/main.jsx",
  "src/index.ts",
  "src/index.js",
  "src/server.ts",
  "src/server.js",
  "app/page.tsx",
  "pages/index.tsx",
  "server.ts",
  "server.js",
  "index.ts",
  "index.js",
  "src-tauri/src/main.rs",
];

/** How the scans reach the project; tests give their own. */
export interface ScanDoors {
  /** The project's entries in walk order (folders first, by name), paths absolute. */
  listProject(projectPath: string): Promise<ListedItem[]>;
  readText(path: string): Promise<string>;
}

export const shellScanDoors: ScanDoors = {
  listProject: async (projectPath) =>
    (await listWorkspaceItemsForMentions(projectPath)).map((item) => ({
      name: item.name,
      path: item.path,
      isDirectory: item.is_dir,
    })),
  readText: readTextFile,
};

export interface PackageFile {
  path: string;
  raw: string;
  parsed: Record<string, unknown> | null;
}

/** What the scan found; the AI scan hands the same facts to the model. */
export interface ProjectFacts {
  projectPath: string;
  walk: ProjectWalk;
  readme: string | null;
  readmeText: string;
  packages: PackageFile[];
  packageManager: string;
  stack: string[];
  scripts: string[];
  likelyEntryPoints: string[];
  fingerprint: string;
}

const joinRoot = (root: string, relative: string) => (root === "/" ? `/${relative}` : `${root}/${relative}`);

function distinct<T>(items: Iterable<T>): T[] {
  return [...new Set(items)];
}

async function readPart(doors: ScanDoors, path: string, characters: number): Promise<string> {
  try {
    return (await doors.readText(path)).slice(0, characters);
  } catch {
    return "";
  }
}

function parseObject(raw: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(raw) as unknown;
    return recordOrNull(value);
  } catch {
    return null;
  }
}

function packageManagerOf(names: string[]): string {
  const found: string[] = [];
  for (const name of names) {
    const lower = name.toLowerCase();
    if (lower === "pnpm-lock.yaml") found.push("pnpm");
    else if (lower === "yarn.lock") found.push("yarn");
    else if (lower === "bun.lockb" || lower === "bun.lock") found.push("bun");
    else if (lower === "package-lock.json" || lower === "package.json") found.push("npm");
  }
  // Lock-file managers first: a pnpm project also has package.json files.
  const managers = ["pnpm", "yarn", "bun", "npm"].filter((manager) => found.includes(manager));
  return managers.length > 0 ? managers.join(", ") : "unknown";
}

function dependencyNames(parsed: Record<string, unknown>): string[] {
  const names: string[] = [];
  for (const key of ["dependencies", "devDependencies"]) {
    const value = parsed[key];
    if (isRecord(value)) names.push(...Object.keys(value));
  }
  return names;
}

function stackOf(packages: PackageFile[], files: string[]): string[] {
  const names = new Set(packages.flatMap((file) => (file.parsed ? dependencyNames(file.parsed) : [])));
  const stack = DEPENDENCY_STACK.filter(([name]) => names.has(name)).map(([, label]) => label);
  for (const file of files) {
    const name = nameOf(file);
    const lower = name.toLowerCase();
    if (lower === "pyproject.toml" || /^requirements.*\.txt$/.test(lower) || name === "Pipfile") stack.push("Python");
    else if (name === "Cargo.toml") stack.push("Rust");
    else if (name === "pubspec.yaml") stack.push("Flutter");
    if (/\.(sql|toml)$/i.test(name) && file.split("/").slice(0, -1).includes("supabase")) stack.push("Supabase");
  }
  return distinct(stack);
}

function scriptsOf(packages: PackageFile[]): string[] {
  const scripts: string[] = [];
  for (const file of packages) {
    const value = file.parsed?.scripts;
    if (!value || typeof value !== "object" || Array.isArray(value)) continue;
    const folder = parentOf(file.path) || ".";
    for (const name of Object.keys(value)) scripts.push(`${folder}: ${name}`);
  }
  return scripts.slice(0, SCRIPT_LIMIT);
}

function entryPointsOf(packages: PackageFile[], files: string[]): string[] {
  const present = new Set(files);
  const folders = distinct(["", ...packages.map((file) => parentOf(file.path))]);
  const found: string[] = [];
  for (const folder of folders) {
    for (const candidate of ENTRY_CANDIDATES) {
      const path = folder ? `${folder}/${candidate}` : candidate;
      if (present.has(path)) found.push(path);
    }
  }
  return distinct(found);
}

/** Collects the facts of a project (no journal access). */
export async function collectProjectFacts(
  projectPath: string,
  doors: ScanDoors = shellScanDoors,
): Promise<ProjectFacts> {
  const walk = walkFromListing(projectPath, await doors.listProject(projectPath));
  const readme = walk.topFiles.find((name) => README_NAMES.has(name.toLowerCase())) ?? null;
  const readmeText = readme ? await readPart(doors, joinRoot(walk.root, readme), README_CHARACTERS) : "";
  const packagePaths = walk.files.filter((file) => nameOf(file) === "package.json").slice(0, PACKAGE_FILE_LIMIT);
  const packages: PackageFile[] = [];
  for (const path of packagePaths) {
    const raw = await readPart(doors, joinRoot(walk.root, path), PACKAGE_CHARACTERS);
    packages.push({ path, raw, parsed: parseObject(raw) });
  }
  const packageManager = packageManagerOf([...walk.files.map(nameOf), ...walk.topFiles]);
  const stack = stackOf(packages, walk.files);
  const scripts = scriptsOf(packages);
  const likelyEntryPoints = entryPointsOf(packages, walk.files);
  const fingerprint = JSON.stringify({
    directories: walk.topFolders,
    files: walk.topFiles,
    indexedFiles: [...walk.files].sort(),
    packages: packages.map(({ path, raw }) => ({ path, raw })),
    likelyEntryPoints,
  });
  return {
    projectPath,
    walk,
    readme,
    readmeText,
    packages,
    packageManager,
    stack,
    scripts,
    likelyEntryPoints,
    fingerprint,
  };
}

export function profileSummary(facts: ProjectFacts): string {
  const { walk } = facts;
  const parts = [
    facts.stack.length > 0 ? `Detected stack: ${facts.stack.join(", ")}.` : "Detected stack: not yet confirmed.",
    walk.files.length > 0 ? `Indexed ${walk.files.length} current project files.` : "No current source files indexed.",
  ];
  if (walk.topFolders.length > 0) parts.push(`Top folders: ${walk.topFolders.slice(0, 12).join(", ")}.`);
  if (facts.packageManager !== "unknown") parts.push(`Package manager: ${facts.packageManager}.`);
  if (facts.readme) parts.push(`Docs found: ${facts.readme}.`);
  return parts.join(" ");
}

export function profileContent(facts: ProjectFacts): string {
  const { walk } = facts;
  const lines = [
    "Project Memory Initialized",
    `Project path: ${facts.projectPath}`,
    facts.stack.length > 0 ? `Detected stack: ${facts.stack.join(", ")}` : "Detected stack: not confirmed",
  ];
  if (facts.packageManager !== "unknown") lines.push(`Package manager: ${facts.packageManager}`);
  lines.push(
    walk.topFolders.length > 0
      ? `Main folders: ${walk.topFolders.slice(0, 24).join(", ")}`
      : "Main folders: none detected at top level",
    walk.topFiles.length > 0
      ? `Top-level files: ${walk.topFiles.slice(0, 24).join(", ")}`
      : "Top-level files: none detected",
  );
  if (facts.scripts.length > 0) lines.push(`Package scripts: ${facts.scripts.join(", ")}`);
  if (facts.likelyEntryPoints.length > 0) lines.push(`Likely entry points: ${facts.likelyEntryPoints.join(", ")}`);
  if (facts.packages.length > 0)
    lines.push(`Workspace manifests: ${facts.packages.map((file) => file.path).join(", ")}`);
  lines.push(`Indexed source/config files: ${walk.files.length}`);
  const excerpt = facts.readmeText.trim().slice(0, 1200);
  if (excerpt.length > 0) lines.push("README excerpt:", excerpt);
  return lines.join("\n");
}

export const stackSlug = (name: string) => name.toLowerCase().replace(/\s+/g, "-");

export function isProfileEntry(entry: MemoryEntry): boolean {
  return entry.source === PROFILE_SOURCE && entry.type === "architecture";
}

/** The profile entry's fields for a set of facts (id and times are the caller's). */
export function profileEntryInput(facts: ProjectFacts, refreshed: boolean): MemoryEntryInput {
  const relatedFiles = distinct([
    ...(facts.readme ? [facts.readme] : []),
    ...facts.packages.map((file) => file.path),
    ...facts.likelyEntryPoints,
  ]);
  return {
    type: "architecture",
    title: refreshed ? "Project profile refreshed" : "Project memory initialized",
    summary: profileSummary(facts),
    content: profileContent(facts),
    importance: "high",
    status: "active",
    confidence: "inferred",
    created_by: "system",
    source: PROFILE_SOURCE,
    tags: distinct(["repo-scan", "project-profile", ...facts.stack.map(stackSlug)]),
    related_files: relatedFiles,
  };
}

function profileMetadata(facts: ProjectFacts): Record<string, unknown> {
  return {
    packageManager: facts.packageManager,
    packageFiles: facts.packages.map((file) => file.path),
    stack: facts.stack,
    indexedFileCount: facts.walk.files.length,
    representativeFiles: facts.walk.files.slice(0, REPRESENTATIVE_FILES),
    scanFingerprint: facts.fingerprint,
    topLevelDirectories: facts.walk.topFolders,
    topLevelFiles: facts.walk.topFiles,
    scripts: facts.scripts,
    likelyEntryPoints: facts.likelyEntryPoints,
  };
}

export interface ProjectScanOptions {
  memory?: ProjectMemory;
  doors?: ScanDoors;
  now?: () => Date;
}

export interface ProjectScanResult {
  entry: MemoryEntry | null;
  facts: ProjectFacts | null;
  /** True when the journal was written. */
  written: boolean;
}

/** The scan with its facts, for the AI scan; `runProjectScan` is the plain form. */
export async function scanProject(projectPath: string, options: ProjectScanOptions = {}): Promise<ProjectScanResult> {
  const memory = options.memory ?? createProjectMemory();
  const doors = options.doors ?? shellScanDoors;
  const now = options.now ?? (() => new Date());
  const journal = await memory.loadJournal(projectPath);
  if (journal.memory_mode === "off") return { entry: null, facts: null, written: false };
  const facts = await collectProjectFacts(projectPath, doors);
  const existing = journal.entries.find(isProfileEntry);
  if (existing && existing.metadata.scanFingerprint === facts.fingerprint)
    return { entry: existing, facts, written: false };
  const gitSnapshot = await memory.takeSnapshot(projectPath);
  return memory.changeJournal<ProjectScanResult>(projectPath, async (current) => {
    if (current.memory_mode === "off") return { result: { entry: null, facts: null, written: false }, write: false };
    const index = current.entries.findIndex(isProfileEntry);
    const old = index >= 0 ? current.entries[index]! : null;
    // Another scan may have stored the same profile meanwhile.
    if (old && old.metadata.scanFingerprint === facts.fingerprint)
      return { result: { entry: old, facts, written: false }, write: false };
    const time = now().toISOString();
    const input = profileEntryInput(facts, old !== null);
    const entry = normaliseMemoryEntry(
      {
        ...input,
        id: old?.id,
        created_at: old?.created_at ?? time,
        updated_at: time,
        metadata: { ...profileMetadata(facts), git_snapshot: gitSnapshot },
      },
      { id: projectDataFolderName(projectPath), path: projectPath },
      time,
      () => newMemoryEntryId(now().getTime(), randomBase36),
    );
    if (index >= 0) current.entries[index] = entry;
    else current.entries.push(entry);
    current.onboarded_at = entry.created_at;
    return { result: { entry, facts, written: true }, write: true };
  });
}

/** Runs the deterministic scan: answers the profile entry, or null when memory is off. */
export async function runProjectScan(
  projectPath: string,
  options: ProjectScanOptions = {},
): Promise<MemoryEntry | null> {
  return (await scanProject(projectPath, options)).entry;
}
