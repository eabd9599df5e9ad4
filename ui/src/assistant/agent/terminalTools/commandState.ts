// What the agent reads after a command ran, and which commands go to the
// background on their own.

import type { RunMode, TerminalCommandResult } from "../toolTypes";

export const OUTPUT_SHOWN_CHARACTERS = 32_000;

const lastCharacters = (text: string, count: number) => (text.length > count ? text.slice(-count) : text);

const PACKAGE_MANAGERS = /\b(?:npm|pnpm|yarn|bun)\s+(?:install|add|update|upgrade|ci)\b/;
const LANGUAGE_TOOLS = /\b(?:pip|pip3|poetry|uv|cargo|go|composer|bundle)\s+(?:install|add|get|update|build)\b/;
const SYSTEM_PACKAGES = /(?:^|[\s;&|(])(?:gem|brew|apt-get|apt|yum|dnf|apk)\s+(?:install|update|upgrade)\b/;
const DOWNLOADS = /\b(?:curl|wget)\b.*(?:https?:\/\/|--output\b|\s-o\b)/;
const LONG_RUNNING_WORDS = /\b(?:dev|serve|start|watch)\b/;

/** Long finite work (installs, dependency builds, downloads) that runs as a background task. */
export function isInstallLikeCommand(command: string): boolean {
  const text = command.toLowerCase().replace(/\s+/g, " ");
  if (LONG_RUNNING_WORDS.test(text)) return false;
  return PACKAGE_MANAGERS.test(text) || LANGUAGE_TOOLS.test(text) || SYSTEM_PACKAGES.test(text) || DOWNLOADS.test(text);
}

/** The terminal confirmed a background start: running, started, with a task id and no failure. */
export function confirmsBackgroundHandoff(result: TerminalCommandResult | null | undefined): boolean {
  if (!result) return false;
  return (
    result.exitCode === "RUNNING" &&
    result.started === true &&
    typeof result.backgroundTaskId === "string" &&
    result.backgroundTaskId !== "" &&
    result.status !== "error" &&
    result.status !== "failed"
  );
}

export function commandStateText(command: string, runMode: RunMode, result: TerminalCommandResult): string {
  const background = runMode === "background" && confirmsBackgroundHandoff(result);
  const finished = typeof result.exitCode === "number";
  const failed =
    result.status === "error" ||
    result.status === "failed" ||
    (typeof result.exitCode === "number" && result.exitCode !== 0);
  const status = failed ? "failed" : finished ? "finished" : result.exitCode === "RUNNING" ? "running" : "unconfirmed";
  const lines = [
    background ? "[BACKGROUND COMMAND HANDED OFF]" : "[COMMAND STATE]",
    `Command: ${command}`,
    `Status: ${status}`,
    `Exit Code: ${result.exitCode ?? "unknown"}`,
  ];
  if (background) lines.push(`Background Task ID: ${result.backgroundTaskId}`);
  if (result.terminalId) lines.push(`Terminal ID: ${result.terminalId}`);
  lines.push(`Current Directory: ${result.cwd || "unknown"}`);
  if (result.reason) lines.push(`Runtime State: ${result.reason}`);
  if (background) {
    lines.push(
      'This background task is tracked by the app. Its result arrives in this turn as a "[BACKGROUND TASK RESULT]" observation, or by one wake-up after the turn. Do not claim success before you have inspected its real output.',
    );
  } else if (finished) {
    lines.push("The command's result is delivered now. Continue the task from it; do not wait for a reminder.");
  } else {
    lines.push(
      "No background hand-off was confirmed. Inspect the terminal state (get_terminal_state or wait_command) or retry the launch; do not claim that a task was scheduled.",
    );
  }
  const output = result.output ?? "";
  lines.push(
    "Real terminal output:",
    output.trim() ? lastCharacters(output, OUTPUT_SHOWN_CHARACTERS) : "(no output captured)",
  );
  return lines.join("\n");
}
