// Changing the project: whole-file writes, exact and line-range edits,
// deletion and folder creation. Writes and deletions are applied or proposed
// by the operating mode; every write is first checked against what the agent
// has read, and a file that cannot be read without loss is never replaced.

import { agentHash } from "../../../base/editWorkers/hashes";
import { firstStringArgument, undeclaredArgument, type ToolArguments } from "../../tools/arguments";
import { rememberFile, stepFor, type Step, type ToolContext } from "./context";
import { readFileText, readTextForEdit, unreadableReason } from "./fileText";
import { toSlashes } from "../../../base/paths";
import { requireProject } from "./paths";
import { integerArgument, lineCount } from "./text";
import { errorText } from "../../../base/errorText";
import { appliesWithoutApproval, makesProjectARepository } from "../approvals/repositoryControl";

const REWRITE_KEEPS_AT_LEAST = 0.7;

interface Change {
  tool: string;
  /** The path as the model gave it, for answers and the caches. */
  shown: string;
  resolved: string;
  before: string;
  after: string;
  existed: boolean;
}

/** Records the change's snapshot and the new text, then applies or proposes it; answers (+added -deleted). */
async function applyOrPropose(
  context: ToolContext,
  change: Change,
  step: Step,
): Promise<{ applied: boolean; counts: string }> {
  const { host, doors, paths } = context;
  const analysis = await step(doors.workers.analyseChange(change.before, change.after));
  host.recordFileAction(change.tool, change.shown, {
    actionKind: change.existed ? "edit" : "create",
    linesAdded: analysis.added,
    linesDeleted: analysis.deleted,
    isNew: !change.existed,
    originalHash: analysis.originalHashes.review,
    modifiedHash: analysis.modifiedHashes.review,
  });
  rememberFile(host, change.shown, change.after);
  const counts = `(+${analysis.added} -${analysis.deleted})`;
  const mode = host.operatingMode();
  // The resolved path has its links followed: so has the project it is judged against.
  const project = mode === "auto" ? await step(paths.projectRealPath()) : host.projectPath();
  if (
    appliesWithoutApproval(mode, change.resolved, project) &&
    appliesWithoutApproval(mode, change.shown, project) &&
    !(mode === "auto" && (await step(makesProjectARepository(change.resolved, project, (path) => doors.exists(path)))))
  ) {
    await host.callbacks.onApplyFileChange(change.resolved, change.after);
    return { applied: true, counts };
  }
  await step(Promise.resolve(host.callbacks.onProposeFileChange(change.resolved, change.after)));
  host.markAwaitingApproval("file-change", change.shown);
  return { applied: false, counts };
}

function cachedRead(context: ToolContext, path: string) {
  const bare = path.startsWith("./") ? path.slice(2) : path;
  return context.host.fileContext.get(bare) ?? context.host.fileContext.get(`./${bare}`);
}

export async function writeFile(context: ToolContext, args: ToolArguments<"write_file">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  if (typeof args.path !== "string" || args.path.trim() === "")
    throw new Error("write_file requires a valid file path.");
  if (typeof args.content !== "string") throw new Error("write_file requires content to be a string.");
  const shown = toSlashes(args.path.trim());
  const content = args.content;
  const resolved = await step(paths.workspacePath(shown));
  const isFolder = await step(
    doors.status(resolved).then(
      (status) => status.isDirectory,
      () => false,
    ),
  );
  if (isFolder)
    return [
      "[FILE CHANGE FAILED]",
      `Path: ${shown}`,
      "Reason: Target path resolves to a directory, but write_file requires a complete file path.",
      "",
      "Retry with a valid file path including the filename and extension.",
    ].join("\n");
  const current = await readFileText(doors, resolved, step);
  if (current.state === "unreadable")
    return [
      "[FILE CHANGE REFUSED]",
      `Path: ${shown}`,
      `Reason: ${unreadableReason(shown, current.reason)}`,
      "Nothing was written. Write to another path, or ask the user to replace this file.",
    ].join("\n");
  const before = current.state === "text" ? current.text : "";
  if (before !== "") {
    const cached = cachedRead(context, shown);
    const oldLines = lineCount(before);
    const newLines = lineCount(content);
    const allowed =
      cached !== undefined && (cached.hash === agentHash(before) || newLines >= REWRITE_KEEPS_AT_LEAST * oldLines);
    if (!allowed)
      return [
        "[FILE CHANGE REFUSED]",
        `Path: ${shown}`,
        cached
          ? `Reason: the file changed since you last read it, and this rewrite would cut it from ${oldLines} lines to ${newLines} lines.`
          : `Reason: ${shown} already exists (${oldLines} lines) and you have not read it, so a full rewrite could drop code you have not seen.`,
        "Nothing was written. Read the file first, then use replace_in_file or replace_lines for targeted edits, or write_file with the complete new content.",
      ].join("\n");
  }
  const change = { tool: "write_file", shown, resolved, before, after: content, existed: current.state === "text" };
  const { applied, counts } = await applyOrPropose(context, change, step);
  return applied ? `Successfully wrote to ${shown} ${counts}` : `Successfully proposed changes to ${shown} ${counts}`;
}

export async function replaceInFile(context: ToolContext, args: ToolArguments<"replace_in_file">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  const path = args.path;
  const target = firstStringArgument(args, "target", "old_string", "old_text");
  const replacement = firstStringArgument(args, "replacement", "new_string", "new_text");
  if (typeof path !== "string" || path.trim() === "") throw new Error("replace_in_file requires a valid file path.");
  if (target === undefined || target === "")
    throw new Error(
      "replace_in_file requires a non-empty string target. Read the current file content and quote the exact old text block.",
    );
  if (replacement === undefined)
    throw new Error(
      "replace_in_file requires replacement to be a string. Use an empty string only for intentional deletion.",
    );
  const shown = toSlashes(path.trim());
  const resolved = await step(paths.workspacePath(shown));
  const before = await readTextForEdit(doors, resolved, shown, step);
  const after = await step(doors.workers.replaceText(before, target, replacement));
  const change = { tool: "replace_in_file", shown, resolved, before, after, existed: true };
  const { applied, counts } = await applyOrPropose(context, change, step);
  return applied
    ? `Successfully replaced text in ${shown} ${counts}`
    : `Successfully proposed replacement in ${shown} ${counts}`;
}

export async function replaceLines(context: ToolContext, args: ToolArguments<"replace_lines">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  const start = integerArgument(args.startLine);
  const end = integerArgument(args.endLine);
  const { path, replacement, expectedHash } = args;
  if (typeof path !== "string" || path.trim() === "") throw new Error("replace_lines requires a valid file path.");
  if (start === undefined || end === undefined || start < 1 || end < start)
    throw new Error("replace_lines requires a valid inclusive 1-based startLine/endLine range.");
  if (typeof replacement !== "string") throw new Error("replace_lines requires replacement to be a string.");
  if (typeof expectedHash !== "string" || expectedHash.trim() === "")
    throw new Error("replace_lines requires expectedHash from a fresh file read. Re-read the file and retry.");
  const shown = toSlashes(path.trim());
  const resolved = await step(paths.workspacePath(shown));
  const before = await readTextForEdit(doors, resolved, shown, step);
  const after = await step(doors.workers.replaceLines(before, start, end, replacement, expectedHash.trim()));
  const change = { tool: "replace_lines", shown, resolved, before, after, existed: true };
  const { applied, counts } = await applyOrPropose(context, change, step);
  return applied
    ? `Successfully replaced ${shown} #L${start}-${end} ${counts}`
    : `Successfully proposed line replacement in ${shown} #L${start}-${end} ${counts}`;
}

export async function applyDiff(_context: ToolContext, args: ToolArguments<"apply_diff">): Promise<string> {
  const text =
    "apply_diff is temporarily disabled while patch reliability is being repaired. Use replace_in_file for targeted edits, or write_file for new files and intentional full-file rewrites.";
  const path = undeclaredArgument(args, "path");
  return typeof path === "string" && path.trim() !== "" ? `${text} Requested path: ${path}.` : text;
}

const ALREADY_PENDING = "already awaiting user approval";

export async function deleteFile(context: ToolContext, args: ToolArguments<"delete_file">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  if (typeof args.path !== "string" || args.path.trim() === "")
    throw new Error("delete_file requires a valid file path.");
  const shown = toSlashes(args.path.trim());
  const resolved = await step(paths.workspacePath(shown));
  const isFolder = await step(
    doors.status(resolved).then(
      (status) => status.isDirectory,
      () => false,
    ),
  );
  if (isFolder) throw new Error("delete_file only accepts files, not directories or the project root.");
  // What is deleted is kept as text for rollback: a file without a lossless
  // text is left alone.
  const current = await readFileText(doors, resolved, step);
  if (current.state === "missing") throw new Error(`File not found: ${shown}. Nothing was deleted.`);
  if (current.state === "unreadable")
    throw new Error(`${unreadableReason(shown, current.reason)} Nothing was deleted; ask the user to delete it.`);
  if (host.operatingMode() === "yolo") {
    await host.callbacks.onApplyDelete(resolved);
    return `Deleted: ${shown}`;
  }
  try {
    await step(Promise.resolve(host.callbacks.onProposeDelete(resolved)));
  } catch (failure) {
    const message = errorText(failure);
    if (!message.includes(ALREADY_PENDING)) throw failure;
    host.markAwaitingApproval("delete", shown);
    return `Deletion was not queued because another approval is already pending. Await the user's approve/reject choice before proposing another deletion: ${shown}`;
  }
  host.markAwaitingApproval("delete", shown);
  return `Deletion proposed and awaiting user approval: ${shown}`;
}

export async function makeDirectory(context: ToolContext, args: ToolArguments<"mkdir">): Promise<string> {
  const { host, doors, paths } = context;
  requireProject(host);
  const step = stepFor(host);
  if (typeof args.path !== "string" || args.path.trim() === "") throw new Error("mkdir requires a valid folder path.");
  const shown = toSlashes(args.path.trim());
  // Folders are made only for a path the guard has passed whole.
  const resolved = await step(paths.workspacePath(shown));
  // No folder-approval exists: "objects" or "refs" at the root of a project that is no checkout
  // (half of what makes it a repository) are made only in yolo mode.
  if (
    host.operatingMode() !== "yolo" &&
    (await step(makesProjectARepository(resolved, await step(paths.projectRealPath()), (path) => doors.exists(path))))
  )
    throw new Error(
      `${shown} at the project root would make the project a Git repository of its own; ask the user to create it.`,
    );
  await step(doors.createFolder(resolved));
  return `Successfully created directory at ${shown}`;
}
