// Looking at the project: folder listings, file reads with hashes and the
// file context cache, and read-backs of cached files, tool results and
// command output.

import { agentHash } from "../../../base/editWorkers/hashes";
import type { ToolArguments } from "../../tools/arguments";
import { rememberFile, stepFor, type ToolContext } from "./context";
import { toSlashes } from "../../../base/paths";
import { requireProject } from "./paths";
import { isCredentialPath } from "../../../base/credentialPaths";
import { cutMiddle, getLineRange, integerArgument, lineCount, optionalLine } from "./text";

const MAX_FOLDER_LINES = 80;
const MAX_FILE_LINES = 120;
const FULL_READ_LIMIT = 10_000;
const CUT_READ_TO = 8_000;
const PREVIEW_LINES = 80;

const collator = new Intl.Collator(undefined);

export async function listFiles(context: ToolContext, args: ToolArguments<"list_files">): Promise<string> {
  const project = requireProject(context.host);
  const step = stepFor(context.host);
  const given = typeof args.path === "string" ? args.path.trim() : "";
  const folder = await step(context.paths.readablePath(given || project, true));
  let entries;
  if (folder.external) {
    entries = (await step(context.doors.listExternalFolder(folder.path))).filter(
      (entry) => !isCredentialPath(`${folder.path}/${entry.name}`),
    );
  } else {
    const listed = await step(context.doors.listFolder(folder.path));
    const fullPath = (name: string) => `${folder.path}/${name}`;
    const kept = new Set(
      await step(
        context.doors.filterWorkspacePaths(
          listed.map((entry) => fullPath(entry.name)),
          context.host.credentialAccessAllowed(),
        ),
      ),
    );
    entries = listed.filter((entry) => kept.has(fullPath(entry.name)));
  }
  entries.sort((a, b) => (a.is_dir !== b.is_dir ? (a.is_dir ? -1 : 1) : collator.compare(a.name, b.name)));
  const folders = entries.filter((entry) => entry.is_dir);
  const files = entries.filter((entry) => !entry.is_dir);
  const shownFolders = folders.slice(0, MAX_FOLDER_LINES);
  const shownFiles = files.slice(0, MAX_FILE_LINES);
  const lines = [
    `Analyzed folder ${given || "."}`,
    `${folders.length} folder(s), ${files.length} file(s).`,
    "Folders:",
    ...(shownFolders.length ? shownFolders.map((entry) => `  📁 ${entry.name} (dir)`) : ["  none"]),
    "Files:",
    ...(shownFiles.length
      ? shownFiles.map((entry) => `  📄 ${entry.name} (file · ${entry.size_bytes} bytes)`)
      : ["  none"]),
  ];
  // Every entry left out is counted, whichever of the two lists it missed.
  const hidden = entries.length - shownFolders.length - shownFiles.length;
  if (hidden > 0) lines.push(`... and ${hidden} more item(s). Call list_files for a specific subfolder if needed.`);
  return lines.join("\n");
}

const ATTACHMENT = /^attachment:([A-Za-z0-9_-]+)$/;

export async function readFile(context: ToolContext, args: ToolArguments<"read_file">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  if (typeof args.path !== "string" || args.path.trim() === "") throw new Error("read_file requires a file path.");
  const path = toSlashes(args.path.trim());
  if (host.attachments.requestImages().some((image) => image.path !== undefined && toSlashes(image.path) === path))
    throw new Error(
      "This image is already attached to the current request. Inspect the image input directly; do not read it as text.",
    );
  let content: string;
  const attachment = ATTACHMENT.exec(path);
  if (attachment) {
    content = await readAttachmentText(context, attachment[1]!, step);
  } else {
    const resolved = await step(paths.readablePath(path));
    content = await step(doors.readText(resolved.path));
  }
  const hash = agentHash(content);
  const unchanged = host.fileContext.get(path)?.hash === hash;
  rememberFile(host, path, content, hash);
  const start = optionalLine(args.startLine);
  const end = optionalLine(args.endLine);
  if (start !== undefined || end !== undefined) {
    const range = getLineRange(content, start, end);
    return [
      `Read ${path} #L${range.start}-${range.end} of ${range.total}`,
      `hash: ${hash}`,
      "File context cached for efficiency. Re-read with read_file/analyze_file if fresh exact content is clearer, or use get_cached_file_context for another remembered line range.",
      "",
      range.content,
    ].join("\n");
  }
  const lines = lineCount(content);
  if (unchanged)
    return [
      `File is unchanged since the last read: ${path}`,
      `lines: ${lines}`,
      `chars: ${content.length}`,
      `hash: ${hash}`,
      `The content is not repeated. Re-read a line range with read_file startLine/endLine if you need fresh exact lines, or call get_cached_file_context with startLine 1 and endLine ${Math.min(lines, 120)}.`,
    ].join("\n");
  if (content.length > FULL_READ_LIMIT)
    return [
      `Read ${path}`,
      `lines: ${lines}`,
      `chars: ${content.length}`,
      `hash: ${hash}`,
      "Output is truncated. Use read_file/analyze_file with line ranges for fresh exact sections, or get_cached_file_context when the cached range is enough.",
      "",
      cutMiddle(content, CUT_READ_TO),
    ].join("\n");
  return [`Read ${path}`, `hash: ${hash}`, "", content].join("\n");
}

async function readAttachmentText(context: ToolContext, id: string, step: ReturnType<typeof stepFor>): Promise<string> {
  const { attachments } = context.host;
  const found = await step(attachments.resolve(id));
  if (found?.kind === "image") throw new Error(`${found.name} is an image. Use read_images with attachment:${id}.`);
  if (found) return found.text;
  const session = attachments.sessionId();
  if (!session) throw new Error("This text attachment is not available in the current chat session.");
  return step(attachments.readStoredText(session, id));
}

export async function analyzeFile(context: ToolContext, args: ToolArguments<"analyze_file">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  const start = integerArgument(args.startLine);
  const end = integerArgument(args.endLine);
  if (typeof args.path !== "string" || args.path.trim() === "") throw new Error("analyze_file requires a file path.");
  if (start === undefined || end === undefined || start < 1 || end < start)
    throw new Error("analyze_file requires a valid inclusive 1-based startLine/endLine range.");
  const path = toSlashes(args.path.trim());
  const resolved = await step(paths.readablePath(path));
  const content = await step(doors.readText(resolved.path));
  rememberFile(host, path, content);
  const lines = content.split("\n");
  if (end > lines.length)
    throw new Error(`analyze_file range #L${start}-${end} is outside the file, which has ${lines.length} lines.`);
  return [
    `Analyzed ${path} #L${start}-${end}`,
    `hash: ${agentHash(content)}`,
    "",
    lines.slice(start - 1, end).join("\n"),
  ].join("\n");
}

export async function getCachedFileContext(
  context: ToolContext,
  args: ToolArguments<"get_cached_file_context">,
): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  if (typeof args.path !== "string" || args.path.trim() === "")
    throw new Error("get_cached_file_context requires a file path.");
  const path = toSlashes(args.path.trim());
  const resolved = await step(paths.workspacePath(path));
  const content = await step(doors.readText(resolved));
  const hash = agentHash(content);
  if (host.fileContext.get(path)?.hash !== hash) rememberFile(host, path, content, hash);
  const start = optionalLine(args.startLine);
  const end = optionalLine(args.endLine);
  if (start === undefined && end === undefined) {
    const lines = content.split("\n");
    const preview = Math.min(lines.length, PREVIEW_LINES);
    return [
      `Cached file context for ${path}`,
      `lines: ${lines.length}`,
      `chars: ${content.length}`,
      `hash: ${hash}`,
      "No line range was requested, so only a compact preview is returned to save tokens.",
      "Use get_cached_file_context with startLine/endLine for cached exact code, or read_file/analyze_file if you want a fresh read.",
      "",
      `Preview #L1-${preview}:`,
      lines.slice(0, preview).join("\n"),
    ].join("\n");
  }
  const range = getLineRange(content, start, end);
  return `Cached file ${path} #L${range.start}-${range.end} of ${range.total}:\n${range.content}`;
}

export async function getCachedToolResult(
  context: ToolContext,
  args: ToolArguments<"get_cached_tool_result">,
): Promise<string> {
  const id = typeof args.id === "string" ? args.id.trim() : "";
  const entry = id ? context.host.toolResults.get(id) : undefined;
  if (!entry)
    return `No cached tool result found for ${id}. It may have expired from the rolling cache. Re-run the relevant read/search/command tool if exact output is needed.`;
  if (entry.metadata.credentialAccessAllowed === true && !context.host.credentialAccessAllowed())
    return "Cached results from when credential-file access was enabled are unavailable. Start a new task or repeat a permitted search.";
  const range = getLineRange(entry.content, optionalLine(args.startLine), optionalLine(args.endLine));
  return `Cached tool result ${id} (${entry.tool}: ${entry.label}) #L${range.start}-${range.end} of ${range.total}:\n${range.content}`;
}

export async function getLastCommandOutput(
  context: ToolContext,
  args: ToolArguments<"get_last_command_output">,
): Promise<string> {
  const { toolResults } = context.host;
  const id = (typeof args.id === "string" && args.id.trim()) || toolResults.lastCommandOutputId();
  if (!id) return "No command output has been cached yet.";
  const entry = toolResults.get(id);
  if (!entry) return `No cached command output found for ${id}.`;
  if (entry.metadata.credentialAccessAllowed === true && !context.host.credentialAccessAllowed())
    return "This cached command output is unavailable after credential-file access was turned off.";
  const range = getLineRange(entry.content, optionalLine(args.startLine), optionalLine(args.endLine));
  return `Cached command output ${id} #L${range.start}-${range.end} of ${range.total}:\n${range.content}`;
}
