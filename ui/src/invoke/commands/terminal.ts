// Terminals and tools: pseudo-terminal sessions and their output, git runs,
// checkout discovery and the Git-hosting credential.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { command, eventListener } from "./command";

/** Answers the id once the shell runs; an id in use is replaced. */
export const createTerminal = (id: string, cwd: string, rows?: number | null, cols?: number | null) =>
  command("create_terminal", { id, cwd, rows, cols });

export const writeToTerminal = (id: string, data: string) => command("write_to_terminal", { id, data });

export const resizeTerminal = (id: string, rows: number, cols: number) =>
  command("resize_terminal", { id, rows, cols });

export const closeTerminal = (id: string) => command("close_terminal", { id });

export const listTerminals = () => command("list_terminals");

/** Tells the back end a chunk has been drawn, so more output may follow. */
export const acknowledgeTerminalOutput = (id: string, sequence: number) =>
  command("acknowledge_terminal_output", { id, sequence });

export const runGitCommand = (args: string[], cwd: string) => command("run_git_command", { args, cwd });

export const findGitCheckouts = (root: string, maxDepth?: number | null) =>
  command("find_git_checkouts", { root, maxDepth });

export const githubGitCredentialStatus = () => command("github_git_credential_status");

export const githubGitStoreCredential = (username: string, token: string) =>
  command("github_git_store_credential", { username, token });

export const githubGitForgetCredential = () => command("github_git_forget_credential");

// Events.

/** Output of the terminals of every window listened to; route by the chunk's id. */
export const onTerminalRawOutput = eventListener("terminal-raw-output");
