// The AI scan's four read-only tools. Every path the model names is cleaned to
// a project-relative one and passed through the workspace guard before any
// listing or read; the search runs over the scan's own walk, which holds no
// credential file.

import { validateAgentWorkspacePath } from "../../../invoke/commands/agentTools";
import { readDir, readTextFile } from "../../../invoke/services";
import { isCredentialPath } from "../../../base/credentialPaths";
import type { ToolSchema } from "../../models/types";
import { cleanModelPath, isScanTextFile, type ListedItem, MAX_SCAN_FILES, type ProjectWalk } from "./walk";
import { errorText } from "../../../base/errorText";
import { asRecord } from "../../../base/records";

export const SCAN_TOOL_NAMES = [
  "get_deterministic_project_facts",
  "analyze_folder",
  "read_file",
  "search_files_regex",
] as const;
export type ScanToolName = (typeof SCAN_TOOL_NAMES)[number];

const ALIASES: Record<string, ScanToolName> = {
  list_files: "analyze_folder",
  analyze_file: "read_file",
  search_code: "search_files_regex",
};

const FOLDER_LINES = 180;
const READ_DEFAULT = 8000;
const READ_LEAST = 1000;
const READ_MOST = 36_000;
const SEARCH_CHARACTERS = 40_000;
const SEARCH_HITS = 80;
const HIT_CHARACTERS = 220;
const REGEX_SIGNS = /[|()[\]{}+*?\\]/;

export const SCAN_TOOL_SCHEMAS: ToolSchema[] = [
  {
    type: "function",
    function: {
      name: "get_deterministic_project_facts",
      description: "Answers the repository facts the deterministic scan collected. Call it first.",
      parameters: { type: "object", properties: {}, additionalProperties: false },
    },
  },
  {
    type: "function",
    function: {
      name: "analyze_folder",
      description: "Lists the folders and files of one project folder, folders first.",
      parameters: {
        type: "object",
        properties: { path: { type: "string", description: "Project-relative folder path; empty or . for the root." } },
        required: ["path"],
        additionalProperties: false,
      },
    },
  },
  {
    type: "function",
    function: {
      name: "read_file",
      description: "Reads the start of one project text file.",
      parameters: {
        type: "object",
        properties: {
          path: { type: "string", description: "Project-relative file path." },
          maxCharacters: { type: "number", description: "Characters to read, 1000 to 36000 (default 8000)." },
        },
        required: ["path"],
        additionalProperties: false,
      },
    },
  },
  {
    type: "function",
    function: {
      name: "search_files_regex",
      description: "Searches the project's text files line by line and answers file:line hits.",
      parameters: {
        type: "object",
        properties: {
          pattern: { type: "string", description: "Text or regular expression to find (case-insensitive)." },
          path: { type: "string", description: "Project-relative folder to search in; empty for the whole project." },
          mode: {
            type: "string",
            enum: ["auto", "literal", "regex"],
            description: "auto treats a pattern with regular-expression signs as a regular expression.",
          },
        },
        required: ["pattern"],
        additionalProperties: false,
      },
    },
  },
];

/** What the tools reach; tests give their own. */
export interface ScanToolDoors {
  /** The workspace guard: answers the path to use, or throws the refusal. */
  guard(path: string): Promise<string>;
  listFolder(path: string): Promise<ListedItem[]>;
  readText(path: string): Promise<string>;
}

export const shellScanToolDoors: ScanToolDoors = {
  guard: async (path) => (await validateAgentWorkspacePath(path, false)) as string,
  listFolder: async (path) =>
    (await readDir(path)).map((entry) => ({ name: entry.name, path: entry.path, isDirectory: entry.isDirectory })),
  readText: readTextFile,
};

export interface ScanToolContext {
  root: string;
  walk: ProjectWalk;
  facts: string;
  doors: ScanToolDoors;
  /** Texts the searches read, kept for the scan's later searches. */
  searched?: Map<string, string>;
}

export function resolveToolName(name: string): ScanToolName | null {
  if ((SCAN_TOOL_NAMES as readonly string[]).includes(name)) return name as ScanToolName;
  return ALIASES[name] ?? null;
}

const textArg = (args: Record<string, unknown>, key: string) =>
  typeof args[key] === "string" ? (args[key] as string) : "";
const absolute = (root: string, relative: string) =>
  relative.length === 0 ? root : root === "/" ? `/${relative}` : `${root}/${relative}`;

async function analyzeFolder(context: ScanToolContext, args: Record<string, unknown>): Promise<string> {
  const relative = cleanModelPath(textArg(args, "path"));
  const folder = await context.doors.guard(absolute(context.root, relative));
  const entries = (await context.doors.listFolder(folder))
    .map((entry) => ({ ...entry, relative: relative ? `${relative}/${entry.name}` : entry.name }))
    .filter((entry) => !isCredentialPath(entry.relative))
    .sort((left, right) =>
      left.isDirectory !== right.isDirectory
        ? left.isDirectory
          ? -1
          : 1
        : left.name < right.name
          ? -1
          : left.name > right.name
            ? 1
            : 0,
    );
  const lines = [`[FOLDER LISTING] ${relative || "."}`];
  if (entries.length === 0) return [...lines, "No entries found."].join("\n");
  for (const entry of entries.slice(0, FOLDER_LINES))
    lines.push(`${entry.isDirectory ? "dir" : "file"} ${entry.relative}`);
  if (entries.length > FOLDER_LINES) lines.push(`... ${entries.length - FOLDER_LINES} more entries omitted.`);
  return lines.join("\n");
}

async function readFile(context: ScanToolContext, args: Record<string, unknown>): Promise<string> {
  const relative = cleanModelPath(textArg(args, "path"));
  if (relative.length === 0) return "read_file requires a project-relative path.";
  if (!isScanTextFile(relative)) return `Skipped ${relative}: this does not look like a text/code file.`;
  const requested =
    typeof args.maxCharacters === "number" && Number.isFinite(args.maxCharacters) ? args.maxCharacters : READ_DEFAULT;
  const limit = Math.min(READ_MOST, Math.max(READ_LEAST, Math.floor(requested)));
  const path = await context.doors.guard(absolute(context.root, relative));
  let text = "";
  try {
    text = (await context.doors.readText(path)).slice(0, limit);
  } catch {
    text = "";
  }
  if (text.trim().length === 0) return `No readable text content found for ${relative}.`;
  return `[FILE] ${relative}\n${text}`;
}

/** The matcher of a search: `regex` true for a regular expression (case-insensitive either way). */
export function searchMatcher(pattern: string, mode: string): { regex: boolean; test: (line: string) => boolean } {
  const regex = mode === "regex" || (mode !== "literal" && REGEX_SIGNS.test(pattern));
  if (regex) {
    const expression = new RegExp(pattern, "i");
    return { regex, test: (line) => expression.test(line) };
  }
  const needle = pattern.toLowerCase();
  return { regex, test: (line) => line.toLowerCase().includes(needle) };
}

async function searchFiles(context: ScanToolContext, args: Record<string, unknown>): Promise<string> {
  const pattern = textArg(args, "pattern");
  if (pattern.length === 0) return "search_files_regex requires a pattern.";
  const scope = cleanModelPath(textArg(args, "path"));
  await context.doors.guard(absolute(context.root, scope));
  const requestedMode = textArg(args, "mode") || "auto";
  let matcher: ReturnType<typeof searchMatcher>;
  try {
    matcher = searchMatcher(pattern, requestedMode);
  } catch (failure) {
    return `Invalid regular expression: ${errorText(failure)}`;
  }
  const header = `[SEARCH RESULTS] pattern="${pattern}" scope="${scope || "."}" mode=${matcher.regex ? "regex" : "literal"}`;
  const hits: string[] = [];
  const files = context.walk.files.filter(
    (file) => isScanTextFile(file) && (scope.length === 0 || file === scope || file.startsWith(`${scope}/`)),
  );
  for (const file of files) {
    if (hits.length >= SEARCH_HITS) break;
    const searched = (context.searched ??= new Map());
    let text = searched.get(file);
    if (text === undefined) {
      try {
        text = (await context.doors.readText(absolute(context.root, file))).slice(0, SEARCH_CHARACTERS);
      } catch {
        text = "";
      }
      searched.set(file, text);
    }
    const lines = text.split(/\r?\n/);
    for (let index = 0; index < lines.length && hits.length < SEARCH_HITS; index += 1) {
      if (matcher.test(lines[index]!))
        hits.push(`${file}:${index + 1}: ${lines[index]!.trim().slice(0, HIT_CHARACTERS)}`);
    }
  }
  const lines = [header, ...(hits.length > 0 ? hits : ["No matches found."])];
  if (context.walk.capped) lines.push(`Search file list was capped at ${MAX_SCAN_FILES} files.`);
  return lines.join("\n");
}

/** Runs one tool call; refusals and failures become the observation's text. */
export async function runScanTool(context: ScanToolContext, name: string, args: unknown): Promise<string> {
  const tool = resolveToolName(name);
  if (!tool) return `Unsupported onboarding tool "${name}". Use one of: ${SCAN_TOOL_NAMES.join(", ")}.`;
  const record = asRecord(args);
  try {
    switch (tool) {
      case "get_deterministic_project_facts":
        return context.facts;
      case "analyze_folder":
        return await analyzeFolder(context, record);
      case "read_file":
        return await readFile(context, record);
      case "search_files_regex":
        return await searchFiles(context, record);
    }
  } catch (failure) {
    return `Tool execution failed: ${errorText(failure)}`;
  }
}
