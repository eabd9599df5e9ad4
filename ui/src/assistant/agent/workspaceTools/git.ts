// Read-only git output for the agent.

import { guardedGitArguments } from "../../../base/gitArguments";
import { gitSettingOverrides } from "../../../frame/gitSettingsTrust";
import type { ToolArguments } from "../../tools/arguments";
import { stepFor, type ToolContext } from "./context";
import { requireProject } from "./paths";

const ALLOWED = ["status", "diff", "log", "branch", "show"];
const SHOWS_CONTENT = new Set(["diff", "show"]);

/** The arguments git runs with for one allowed subcommand. */
export function gitArguments(subcommand: string, overrides: readonly string[] = []): string[] {
  return guardedGitArguments(["--no-pager", ...subcommand.split(" ")], overrides);
}

export async function gitStatus(context: ToolContext, args: ToolArguments<"git_status">): Promise<string> {
  const { host, doors } = context;
  const project = requireProject(host);
  const subcommand =
    typeof args.subcommand === "string" && args.subcommand.trim() !== "" ? args.subcommand.trim() : "status";
  if (!ALLOWED.includes(subcommand))
    return `Unsupported git subcommand: "${subcommand}". Allowed: ${ALLOWED.join(", ")}`;
  if (SHOWS_CONTENT.has(subcommand) && !host.credentialAccessAllowed())
    return "Git diff/show can include credential-file contents and is unavailable to Pellaro while credential access is off. Use read_file on a permitted path instead.";
  const step = stepFor(host);
  // The agent asks nothing here: programs the folder's settings name stay off until the user trusted them.
  const overrides = await step(
    gitSettingOverrides(project, async (gitArgs, cwd) => {
      const ran = await doors.runGit(gitArgs, cwd);
      if (ran.code !== 0) throw new Error(ran.stderr);
      return ran.stdout;
    }),
  );
  const run = await step(doors.runGit(gitArguments(subcommand, overrides), project));
  const output = [run.stdout, run.stderr]
    .filter((part) => part.trim() !== "")
    .map((part) => part.trimEnd())
    .join("\n")
    .trim();
  return output || "No output.";
}
