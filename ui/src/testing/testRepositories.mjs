/* global process */
// Test support: repositories made by the real git in the system's temporary
// folder, and a runner that calls git as the back end does (its failure text
// "Git exited with code N: detail").

import { execFile, execFileSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const ENV = {
  ...process.env,
  GIT_TERMINAL_PROMPT: "0",
  GIT_AUTHOR_NAME: "Ada Tester",
  GIT_AUTHOR_EMAIL: "ada@example.test",
  GIT_COMMITTER_NAME: "Ada Tester",
  GIT_COMMITTER_EMAIL: "ada@example.test",
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_CONFIG_NOSYSTEM: "1",
};

export const systemTemp = tmpdir();

export function realGit(args, cwd, env = ENV) {
  return new Promise((resolve, reject) => {
    execFile("git", args, { cwd, env, maxBuffer: 64 << 20 }, (failure, stdout, stderr) => {
      if (!failure) return resolve(stdout);
      const code = typeof failure.code === "number" ? failure.code : -1;
      reject(`Git exited with code ${code}: ${stderr.trim() || stdout.trim()}`);
    });
  });
}

/** The runner on a machine where no one told git who commits. */
export function gitWithoutIdentity(args, cwd) {
  const env = { ...ENV };
  for (const name of ["GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"])
    delete env[name];
  return realGit(["-c", "user.useConfigOnly=true", ...args], cwd, env);
}

const folders = [];

function folder(prefix) {
  const made = mkdtempSync(path.join(tmpdir(), prefix));
  folders.push(made);
  return made;
}

export function makeBareRepository() {
  const dir = folder("tovrane-git-bare-");
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", dir], { env: ENV });
  return dir;
}

export function makeRepository() {
  const dir = folder("tovrane-git-test-");
  const git = (...args) => execFileSync("git", args, { cwd: dir, env: ENV, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  return {
    dir,
    git,
    write(name, content) {
      const full = path.join(dir, name);
      mkdirSync(path.dirname(full), { recursive: true });
      writeFileSync(full, typeof content === "string" ? content : Uint8Array.from(content));
    },
    read: (name) => readFileSync(path.join(dir, name), "utf8"),
  };
}

export function removeRepositories() {
  for (const made of folders.splice(0)) rmSync(made, { recursive: true, force: true });
}

/**
 * Makes the repository's own configuration name a program as its file-system
 * monitor, its hooks, its external diff and the text conversion of "*.txt";
 * the answer reads what the program recorded each time it ran ("" if never).
 */
export function armRepositoryPrograms(repo) {
  const gitDir = path.join(repo.dir, ".git");
  const marker = path.join(gitDir, "ran");
  const program = path.join(gitDir, "program.sh");
  writeFileSync(program, `#!/bin/sh\necho "$0 $*" >> '${marker}'\nexit 0\n`);
  chmodSync(program, 0o755);
  mkdirSync(path.join(gitDir, "hooks"), { recursive: true });
  for (const hook of ["pre-commit", "commit-msg", "post-commit", "post-index-change"])
    copyFileSync(program, path.join(gitDir, "hooks", hook));
  repo.git("config", "core.fsmonitor", program);
  repo.git("config", "diff.external", program);
  repo.git("config", "diff.odd.textconv", program);
  repo.write(".gitattributes", "*.txt diff=odd\n");
  return () => (existsSync(marker) ? readFileSync(marker, "utf8") : "");
}
