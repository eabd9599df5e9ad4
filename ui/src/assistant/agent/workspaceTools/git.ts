// Read-only git output for the agent.

import { guardedGitArguments } from "../../../base/gitArguments";
import type { ToolArgs } from "../toolTypes";
import { stepFor, type ToolContext } from "./context";
import { requireProject } from "./paths";

const ALLOWED = ["status", "diff", "log", "branch", "show"];
const SHOWS_CONTENT = new Set(["diff", "show"]);

/** The arguments git runs with for one allowed subcommand. */
export function gitArguments(subcommand: string): string[] {
  return guardedGitArguments(["--no-pager", ...subcommand.split(" ")]);
}

export async function gitStatus(context: ToolContext, args: ToolArgs): Promise<string> {
  const { host, doors } = context;
  const project = requireProject(host);
  const subcommand =
    typeof args.subcommand === "string" && args.subcommand.trim() !== "" ? args.subcommand.trim() : "status";
  if (!ALLOWED.includes(subcommand))
    return `Unsupported git subcommand: "${subcommand}". Allowed: ${ALLOWED.join(", ")}`;
  if (SHOWS_CONTENT.has(subcommand) && !host.credentialAccessAllowed())
    return "Git diff/show can include credential-file contents and is unavailable to Pellaro while credential access is off. Use read_file on a permitted path instead.";
  const run = await stepFor(host)(doors.runGit(gitArguments(subcommand), project));
  const output = [run.stdout, run.stderr]
    .filter((part) => part.trim() !== "")
    .map((part) => part.trimEnd())
    .join("\n")
    .trim();
  return output || "No output.";
}
