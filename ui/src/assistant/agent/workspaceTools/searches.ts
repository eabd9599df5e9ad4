// Searches and the workspace map. Each search is remembered per session by
// its key, so a repeated one answers the earlier result's cache id instead
// of running again; failures become "Failed to …" answers for the model.

import type { ToolArguments } from "../../tools/arguments";
import { stepFor, type ToolContext } from "./context";
import { errorText } from "../../../base/errorText";
import { requireProject } from "./paths";
import { firstLines } from "./text";

const TEXT_PART_LINES = 45;
const SEMANTIC_MATCHES = 5;
const SEMANTIC_PREVIEW_LINES = 10;
const DIRECTORY_LINES = 80;
const MAP_FOLDER_LINES = 80;
const MAP_FILE_LINES = 60;

const status = (context: ToolContext, content: string) => context.host.emit({ type: "status", content });

export async function searchCode(context: ToolContext, args: ToolArguments<"search_code">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const query = typeof args.query === "string" ? args.query.trim() : "";
  if (query === "") throw new Error("search_code requires a non-empty query.");
  const credentials = host.credentialAccessAllowed();
  const key = `${credentials}::${query.toLowerCase()}`;
  const known = host.searches.code.get(key);
  if (known)
    return [
      `Already searched code for "${query}" in this session.`,
      `Previous result cache_id: ${known.cacheId}`,
      known.summary,
      "Use get_cached_tool_result with that cache id for exact lines, or refine the query instead of repeating it.",
    ].join("\n");
  const step = stepFor(host);
  status(context, `> Searching for "${query}"...`);
  try {
    const textPart = await step(
      doors
        .searchFilesRegex(query, { mode: "auto", caseSensitive: false, includeCredentialFiles: credentials })
        .catch(() => ""),
    );
    const semanticPart = await step(semanticMatches(context, query).catch(() => ""));
    const sections: string[] = [];
    if (textPart.trim() !== "" && !textPart.startsWith("No matches found")) {
      const lines = textPart.split("\n");
      const shown = lines.slice(0, TEXT_PART_LINES).join("\n");
      const more = lines.length > TEXT_PART_LINES ? `\n... and ${lines.length - TEXT_PART_LINES} more lines.` : "";
      sections.push(`### Workspace Text Matches:\n${shown}${more}`);
    }
    if (semanticPart !== "") sections.push(`### Conceptual / Semantic Matches:\n${semanticPart}`);
    const answer = sections.length
      ? sections.join("\n\n")
      : `No results found for "${query}" via literal search or semantic RAG.\nTry a narrower identifier or a distinctive phrase, or inspect the likely folders with list_files.`;
    const cacheId = host.toolResults.cache("search_code", query, answer, { query });
    host.searches.code.remember(key, { cacheId, summary: firstLines(answer, 12) });
    return answer;
  } catch (failure) {
    return `Error searching code: ${errorText(failure)}`;
  }

  async function semanticMatches(context: ToolContext, query: string): Promise<string> {
    const matches = await step(context.host.semanticSearch(query, SEMANTIC_MATCHES));
    const blocks: string[] = [];
    for (const match of matches.slice(0, SEMANTIC_MATCHES)) {
      const allowed = await step(
        paths.workspacePath(match.path).then(
          () => true,
          () => false,
        ),
      );
      if (!allowed) continue;
      const lines = match.content.split("\n");
      const preview =
        lines.slice(0, SEMANTIC_PREVIEW_LINES).join("\n") + (lines.length > SEMANTIC_PREVIEW_LINES ? "\n..." : "");
      blocks.push(`- File: ${match.path} (Match Score: ${Math.round(match.score * 100)}%)\n\`\`\`\n${preview}\n\`\`\``);
    }
    return blocks.join("\n");
  }
}

function searchMode(value: unknown): "literal" | "regex" | "auto" {
  return value === "literal" || value === "regex" ? value : "auto";
}

/** A non-empty scope must pass the guard; its refusal reaches the model. */
async function checkedScope(context: ToolContext, value: unknown): Promise<string> {
  const scope = typeof value === "string" ? value.trim() : "";
  if (scope !== "") await stepFor(context.host)(context.paths.workspacePath(scope));
  return scope;
}

export async function searchFilesRegex(
  context: ToolContext,
  args: ToolArguments<"search_files_regex">,
): Promise<string> {
  const { host, doors } = context;
  requireProject(host);
  const pattern = typeof args.pattern === "string" ? args.pattern : "";
  if (pattern.trim() === "") throw new Error("search_files_regex requires a non-empty pattern.");
  const scope = await checkedScope(context, args.path);
  const step = stepFor(host);
  const mode = searchMode(args.mode);
  const caseSensitive = args.caseSensitive === true || args.caseSensitive === "true";
  const credentials = host.credentialAccessAllowed();
  const key = `${credentials}::${scope.toLowerCase()}::${mode}::${caseSensitive}::${pattern.trim().toLowerCase()}`;
  const known = host.searches.files.get(key);
  if (known)
    return [
      `Already searched files for "${pattern}" in this session.`,
      `Scope: ${scope || "."}`,
      `Mode: ${mode}`,
      `Case sensitive: ${caseSensitive}`,
      `Previous result cache_id: ${known.cacheId}`,
      known.summary,
      "Use get_cached_tool_result with that cache id for exact lines, or change the pattern, scope or mode instead of repeating it.",
    ].join("\n");
  status(
    context,
    `> Searching ${scope || "."} for "${pattern}" (${mode}, ${caseSensitive ? "case-sensitive" : "case-insensitive"})...`,
  );
  try {
    const report = await step(
      doors.searchFilesRegex(pattern, {
        ...(scope ? { path: scope } : {}),
        mode,
        caseSensitive,
        includeCredentialFiles: credentials,
      }),
    );
    const cacheId = host.toolResults.cache("search_files_regex", pattern, report, {
      pattern,
      path: scope,
      mode,
      caseSensitive,
    });
    if (!report.startsWith("No matches found"))
      host.searches.files.remember(key, { cacheId, summary: firstLines(report, 10) });
    return report;
  } catch (failure) {
    return `Failed to search files: ${errorText(failure)}`;
  }
}

export async function findDirectories(context: ToolContext, args: ToolArguments<"find_directories">): Promise<string> {
  const { host, doors } = context;
  requireProject(host);
  const pattern = typeof args.pattern === "string" ? args.pattern : "";
  if (pattern.trim() === "") throw new Error("find_directories requires a non-empty pattern.");
  const scope = await checkedScope(context, args.path);
  const step = stepFor(host);
  const key = `${host.credentialAccessAllowed()}::${scope.toLowerCase()}::${pattern.trim().toLowerCase()}`;
  const known = host.searches.directories.get(key);
  if (known)
    return [
      `Already searched directories for "${pattern}" in this session.`,
      known.summary,
      "Use list_files on one of those folders, or refine the directory pattern instead of repeating it.",
    ].join("\n");
  status(context, `> Finding directories matching "${pattern}" in ${scope || "."}...`);
  try {
    const found = await step(doors.findDirectories(pattern, scope || undefined));
    if (found.length === 0) return `No directories found matching "${pattern}"\nSearched in: ${scope || "."}`;
    const lines = [
      `Found ${found.length} directory(ies) matching "${pattern}"`,
      `Searched in: ${scope || "."}`,
      "",
      ...found.slice(0, DIRECTORY_LINES).map((match) => `  📁 ${match.path}`),
    ];
    if (found.length > DIRECTORY_LINES)
      lines.push(
        `... and ${found.length - DIRECTORY_LINES} more directories. Refine the pattern or use list_files on the most relevant folder.`,
      );
    const answer = lines.join("\n");
    const cacheId = host.toolResults.cache("find_directories", pattern, answer, { pattern, path: scope });
    host.searches.directories.remember(key, { cacheId, summary: firstLines(answer, 12) });
    return answer;
  } catch (failure) {
    return `Failed to find directories: ${errorText(failure)}`;
  }
}

export async function getWorkspaceMap(context: ToolContext): Promise<string> {
  const { host, doors } = context;
  requireProject(host);
  const step = stepFor(host);
  try {
    const map = await step(doors.workspaceMap(host.credentialAccessAllowed()));
    const lines = [
      `Workspace Map for: ${map.root}`,
      "",
      `Package Manager: ${map.package_manager}`,
      `Frameworks: ${map.frameworks.join(", ")}`,
      `Total Folders: ${map.total_folders}`,
      `Total Files: ${map.total_files}`,
      "",
      "Top Folders:",
      ...map.folders.slice(0, MAP_FOLDER_LINES).map((folder) => `  📁 ${folder.path}`),
    ];
    if (map.folders.length > MAP_FOLDER_LINES)
      lines.push(
        `  ... and ${map.folders.length - MAP_FOLDER_LINES} more folders. Use list_files on a specific folder to inspect it.`,
      );
    lines.push("", "Key Files:", ...map.files.slice(0, MAP_FILE_LINES).map((file) => `  📄 ${file.path}`));
    if (map.files.length > MAP_FILE_LINES) lines.push(`  ... and ${map.files.length - MAP_FILE_LINES} more files`);
    return lines.join("\n");
  } catch (failure) {
    return `Failed to get workspace map: ${errorText(failure)}`;
  }
}
