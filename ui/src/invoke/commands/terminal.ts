// Terminals and tools: pseudo-terminal sessions and their output, git runs,
// checkout discovery and the Git-hosting credential.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { invoke } from "../core";
import { payloadListener } from "../events";
import type { GitHubCredentialStatus, TerminalOutputChunk, TerminalSessionInfo } from "./types";

export const createTerminal = (
  id: string,
  cwd: string,
  rows?: number | null,
  cols?: number | null,
) => invoke<string>("create_terminal", { id, cwd, rows, cols });

export const writeToTerminal = (id: string, data: string) =>
  invoke<null>("write_to_terminal", { id, data });

export const resizeTerminal = (id: string, rows: number, cols: number) =>
  invoke<null>("resize_terminal", { id, rows, cols });

export const closeTerminal = (id: string) => invoke<null>("close_terminal", { id });

export const listTerminals = () => invoke<TerminalSessionInfo[]>("list_terminals");

export const acknowledgeTerminalOutput = (id: string, sequence: number) =>
  invoke<null>("acknowledge_terminal_output", { id, sequence });

export const runGitCommand = (args: string[], cwd: string) =>
  invoke<string>("run_git_command", { args, cwd });

export const findGitCheckouts = (root: string, maxDepth?: number | null) =>
  invoke<string[]>("find_git_checkouts", { root, maxDepth });

export const githubGitCredentialStatus = () =>
  invoke<GitHubCredentialStatus>("github_git_credential_status");

export const githubGitStoreCredential = (username: string, token: string) =>
  invoke<string>("github_git_store_credential", { username, token });

export const githubGitForgetCredential = () => invoke<null>("github_git_forget_credential");

// Events.

/** Output of every window's terminals; route by the chunk's terminal id. */
export const onTerminalRawOutput = payloadListener<TerminalOutputChunk>("terminal-raw-output");
