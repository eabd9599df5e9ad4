// Test support: runs a line in each POSIX shell of the machine (bash, dash)
// without a terminal, in a temporary folder the caller removes.

import { spawnSync } from "node:child_process";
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
