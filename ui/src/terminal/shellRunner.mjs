// Test support: runs a line in each POSIX shell of the machine (bash, dash)
// without a terminal, in a temporary folder the caller removes, or in an
// interactive shell behind a real pseudo-terminal (util-linux `script`).

import { spawnSync } from "node:child_process";
import process from "node:process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export const availableShells = () => ["bash", "dash"].filter((shell) => spawnSync(shell, ["-c", "true"]).status === 0);

export function makeFolder(children = []) {
  const folder = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-wrapper-")));
  for (const child of children) mkdirSync(path.join(folder, child));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

export function runLine(shell, line, cwd = tmpdir()) {
  const result = spawnSync(shell, ["-c", line], { encoding: "utf8", cwd });
  return { stdout: result.stdout, stderr: result.stderr, status: result.status };
}

export const hasScript = () => spawnSync("script", ["-qec", "true", "/dev/null"]).status === 0;

/** The line typed into an interactive shell in a pseudo-terminal in line mode, then exit. */
export function runTyped(shell, line, cwd = tmpdir()) {
  const result = spawnSync("script", ["-qec", `${shell} -i`, "/dev/null"], {
    encoding: "utf8",
    cwd,
    input: `${line}\nexit\n`,
    env: { ...process.env, PS1: "$ ", PS2: "> ", ENV: "" },
  });
  return { stdout: result.stdout, status: result.status };
}
