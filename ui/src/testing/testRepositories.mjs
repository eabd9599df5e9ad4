/* global process, Buffer, TextDecoder, URL */
// Test support: repositories made by the real git in the system's temporary
// folder, and a runner that calls git as the back end does (its failure text
// "Git exited with code N: detail").

import { execFile, execFileSync, spawn } from "node:child_process";
import {
  appendFileSync,
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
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
// The back end passes the user's own password programs on; a test's user has none.
delete ENV.GIT_ASKPASS;
delete ENV.SSH_ASKPASS;

export const systemTemp = tmpdir();

export function realGit(args, cwd, env = ENV) {
  return new Promise((resolve, reject) => {
    execFile("git", args, { cwd, env, maxBuffer: 64 << 20, encoding: "buffer" }, (failure, stdout, stderr) => {
      const text = (bytes) => bytes.toString("utf8");
      if (failure) {
        const code = typeof failure.code === "number" ? failure.code : -1;
        return reject(`Git exited with code ${code}: ${text(stderr).trim() || text(stdout).trim()}`);
      }
      // As the back end: output that is no UTF-8 is a failure.
      try {
        resolve(new TextDecoder("utf-8", { fatal: true }).decode(stdout));
      } catch {
        reject("Failed to parse git output: invalid utf-8 sequence");
      }
    });
  });
}

/** The runner with `global` as the user's own settings file. */
export const gitWithUserSettings = (global) => (args, cwd) => realGit(args, cwd, { ...ENV, GIT_CONFIG_GLOBAL: global });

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
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: dir, env: ENV });
  return repositoryAt(dir);
}

/** An empty folder, removed with the repositories. */
export const makeFolder = () => folder("tovrane-git-folder-");

/** The checkout at `dir` (made elsewhere, a submodule say) as tests handle one. */
export function repositoryAt(dir) {
  const full = (name) => {
    const file = path.join(dir, name);
    mkdirSync(path.dirname(file), { recursive: true });
    return file;
  };
  const bytes = (content) => (typeof content === "string" ? content : Uint8Array.from(content));
  return {
    dir,
    git: (...args) => execFileSync("git", args, { cwd: dir, env: ENV, encoding: "utf8" }),
    write: (name, content) => writeFileSync(full(name), bytes(content)),
    append: (name, content) => appendFileSync(full(name), bytes(content)),
    read: (name) => readFileSync(path.join(dir, name), "utf8"),
    program(name, body) {
      const file = full(name);
      writeFileSync(file, `#!/bin/sh\n${body}\n`);
      chmodSync(file, 0o755);
      return file;
    },
    touch(name, seconds) {
      const when = new Date(Date.now() + seconds * 1000);
      utimesSync(path.join(dir, name), when, when);
    },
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

/**
 * Serves the repositories under `root` over Git's HTTP protocol on loopback; with `login`
 * ({user, password}) only to that user, who may also push. Answers { url, close }.
 */
export async function serveRepositories(root, login = null) {
  const expected = login && `Basic ${Buffer.from(`${login.user}:${login.password}`).toString("base64")}`;
  const server = createServer((request, response) => {
    if (expected && request.headers.authorization !== expected) {
      response.writeHead(401, { "WWW-Authenticate": 'Basic realm="repositories"' });
      response.end();
      return;
    }
    const address = new URL(request.url ?? "/", "http://127.0.0.1");
    const backend = spawn("git", ["http-backend"], {
      env: {
        ...ENV,
        GIT_PROJECT_ROOT: root,
        GIT_HTTP_EXPORT_ALL: "1",
        REQUEST_METHOD: request.method ?? "GET",
        PATH_INFO: decodeURIComponent(address.pathname),
        QUERY_STRING: address.search.slice(1),
        CONTENT_TYPE: request.headers["content-type"] ?? "",
        HTTP_CONTENT_ENCODING: request.headers["content-encoding"] ?? "",
        GIT_PROTOCOL: request.headers["git-protocol"] ?? "",
        ...(login ? { REMOTE_USER: login.user } : {}),
      },
    });
    request.pipe(backend.stdin);
    // The answer's head (CGI headers and a "Status:" line), then its body as it comes.
    let head = Buffer.alloc(0);
    backend.stdout.on("data", (chunk) => {
      if (response.headersSent) return void response.write(chunk);
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf("\r\n\r\n");
      if (end < 0) return;
      let status = 200;
      const headers = {};
      for (const line of head.subarray(0, end).toString().split("\r\n")) {
        const colon = line.indexOf(":");
        const name = line.slice(0, colon);
        if (name.toLowerCase() === "status") status = Number.parseInt(line.slice(colon + 1), 10);
        else headers[name] = line.slice(colon + 1).trim();
      }
      response.writeHead(status, headers);
      response.write(head.subarray(end + 4));
    });
    backend.stdout.on("end", () => response.end());
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** An HTTP proxy on loopback that records each request it is asked for ("METHOD url") and answers 502. */
export async function recordingProxy() {
  const asked = [];
  const proxy = createServer((request, response) => {
    asked.push(`${request.method} ${request.url}`);
    response.writeHead(502).end();
  });
  await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
  return {
    address: `http://127.0.0.1:${proxy.address().port}`,
    asked,
    close: () => new Promise((resolve) => proxy.close(resolve)),
  };
}
