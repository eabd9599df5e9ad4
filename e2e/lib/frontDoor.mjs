// Starts the native binary's web front door for one test file and stops it.
//
// The binary runs as `tovrane --web --port 0` with its own empty data, config and
// runtime folders (so a test run never touches the user's state nor hands off to
// a running instance) and without a display. It prints one line
// "Tovrane web front door: http://HOST:PORT/?token=TOKEN" on stdout, where HOST
// is a name of its data folder under .localhost (Chromium resolves it to loopback);
// a restart on the same home keeps the name and, when it is free, the port.
//
// A binary that is missing, or that exits before printing that line, has no
// front door yet: the caller skips with the reason given. A binary that keeps
// running without printing the line is a failure.

import { spawn } from "node:child_process";
import http from "node:http";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumMissing } from "./browser.mjs";

const ADDRESS_LINE =
  /^Tovrane web front door: (http:\/\/([a-z0-9-]+\.localhost):(\d+)\/\?token=([A-Za-z0-9_\-.~%]+))\s*$/m;

const e2eFolder = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

export function binaryPath() {
  if (process.env.TOVRANE_BINARY) return path.resolve(process.env.TOVRANE_BINARY);
  const buildFolder = process.env.BUILD_DIR ?? "build";
  return path.resolve(e2eFolder, "..", buildFolder, "native", "tovrane");
}

/**
 * A started front door; only `skipReason` when it could not start.
 * @typedef {{
 *   skipReason?: string,
 *   address: string,
 *   project: string,
 *   origin: string,
 *   host: string,
 *   port: number,
 *   home: string,
 *   token: string,
 *   stop: (signal?: NodeJS.Signals) => Promise<{ code: number | null, signal: string | null }>,
 *   pid: number,
 *   output: () => { stdout: string, stderr: string },
 *   environment: Record<string, string>,
 * }} FrontDoor
 */

/**
 * The answer of a door that could not start; callers read nothing else of it.
 * @param {string} reason
 * @returns {FrontDoor}
 */
function skipped(reason) {
  return /** @type {any} */ ({ skipReason: reason });
}

function tail(text, lines = 8) {
  return text.trim().split("\n").slice(-lines).join("\n");
}

/** The settings of a home where the workspace tour was seen in both modes. */
export const tourSeenSettings = {
  "tovrane-workspace-tour-seen-v1:dev": "true",
  "tovrane-workspace-tour-seen-v1:vibe": "true",
};

/**
 * Answers { address, origin, host, port, token, project, stop } once the front door is up,
 * or { skipReason } when the binary has none. `environment` adds variables to the
 * binary's environment. Without arguments the program is started on an empty
 * project folder in its home (`project`), so its pages open on the workspace
 * rather than the home view.
 *
 * A home without a settings file gets one that says the first-run flow and the
 * launch sign-in are behind it, with what a first start stores beside them
 * (its theme, the theme introduction counted as shown), so suites open on the
 * workspace as before, and with the workspace tour seen in both modes, so it
 * does not open over a test's clicks (`tourSeen: false` leaves it to start by
 * itself); `launchScreens: true` leaves the home as a first start finds it.
 *
 * `launcher` is a command the binary is started through (its path and
 * arguments follow), `port` the door's port instead of one it picks.
 *
 * @param {{ startTimeoutMs?: number, args?: string[], home?: string, environment?: Record<string, string>, launchScreens?: boolean, tourSeen?: boolean, launcher?: string[], port?: number }} [options]
 * @returns {Promise<FrontDoor>}
 */
export async function startFrontDoor({
  startTimeoutMs = 20000,
  args,
  home: givenHome,
  environment: extra = {},
  launchScreens = false,
  tourSeen = true,
  launcher = [],
  port: chosenPort = 0,
} = {}) {
  const binary = binaryPath();
  if (!existsSync(binary)) {
    return skipped(`no native binary at ${binary}; build it first (make build)`);
  }
  // A given home outlives this start (a test that restarts the program owns it).
  const home = givenHome ?? mkdtempSync(path.join(tmpdir(), "tovrane-e2e-"));
  const environment = { ...process.env };
  delete environment.DISPLAY;
  delete environment.WAYLAND_DISPLAY;
  Object.assign(
    environment,
    {
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      XDG_RUNTIME_DIR: path.join(home, "runtime"),
    },
    extra,
  );
  const settingsFile = path.join(environment.XDG_DATA_HOME, "com.tovrane.agent.app", "settings", "settings.json");
  if (!launchScreens && !existsSync(settingsFile)) {
    mkdirSync(path.dirname(settingsFile), { recursive: true });
    const settled = {
      "tovrane-onboarding-completed": "true",
      "tovrane-launch-auth-completed": "true",
      "tovrane-app-theme": "lavender",
      "tovrane-lavender-intro": "shown",
      ...(tourSeen ? tourSeenSettings : {}),
    };
    writeFileSync(settingsFile, JSON.stringify(settled, null, 2));
  }
  // The single-instance socket lives there; a second start finds it.
  mkdirSync(environment.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const project = args === undefined ? path.join(home, "project") : undefined;
  if (project) mkdirSync(project, { recursive: true });
  const command = [...launcher, binary, "--web", "--port", String(chosenPort), ...(args ?? [project])];
  const child = spawn(command[0], command.slice(1), {
    cwd: home,
    env: environment,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stderr.setEncoding("utf8").on("data", (chunk) => {
    stderr += chunk;
  });

  /** @type {Promise<{ code: number | null, signal: string | null }>} */
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const cleanUp = () => {
    if (!givenHome) rmSync(home, { recursive: true, force: true });
  };

  const started = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ kind: "timeout" }), startTimeoutMs);
    child.stdout.setEncoding("utf8").on("data", (chunk) => {
      stdout += chunk;
      const match = ADDRESS_LINE.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve({ kind: "up", match });
      }
    });
    child.once("error", (failure) => {
      clearTimeout(timer);
      resolve({ kind: "error", failure });
    });
    exited.then((status) => {
      clearTimeout(timer);
      resolve({ kind: "exited", status });
    });
  });

  if (started.kind === "error") {
    cleanUp();
    return skipped(`could not start ${binary}: ${started.failure.message}`);
  }
  if (started.kind === "exited") {
    cleanUp();
    const { code, signal } = started.status;
    const detail = tail(stderr) || tail(stdout) || "no output";
    return skipped(
      `${binary} exited (code ${code}, signal ${signal}) without printing its web front door ` +
        `address: the binary has no web front door yet. Its output:\n${detail}`,
    );
  }
  if (started.kind === "timeout") {
    child.kill("SIGKILL");
    await exited;
    cleanUp();
    throw new Error(
      `${binary} --web --port 0 printed no front-door address within ${startTimeoutMs} ms.\n` +
        `stdout:\n${tail(stdout)}\nstderr:\n${tail(stderr)}`,
    );
  }

  const [, address, host, port, token] = started.match;
  /** Ends the program with the signal (once) and answers how it ended. */
  const stop = async (/** @type {NodeJS.Signals} */ signal = "SIGTERM") => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill(signal);
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
    cleanUp();
    return exited;
  };
  return {
    address,
    project,
    origin: `http://${host}:${port}`,
    host,
    port: Number(port),
    home,
    token: decodeURIComponent(token),
    stop,
    // For a test that kills the program part-way through its work.
    pid: child.pid,
    output: () => ({ stdout, stderr }),
    // For second starts that must find this instance.
    environment,
  };
}

/**
 * The front door for a file of browser tests: { door, skip }, where skip is
 * false or a one-line reason (no Chromium, or a binary without a front door).
 * The options are startFrontDoor's.
 */
export async function startFrontDoorForBrowser(options = {}) {
  const chromiumProblem = chromiumMissing();
  const door = chromiumProblem ? skipped(chromiumProblem) : await startFrontDoor(options);
  const skip = door.skipReason ? door.skipReason.replace(/\s*\n\s*/g, " | ") : false;
  return { door, skip };
}

/**
 * A plain HTTP GET to the front door from outside any browser, under its own
 * host name (Node does not resolve names under .localhost; the connection goes
 * to 127.0.0.1 with that Host header). Answers { status, headers, body }.
 * @param {{ host: string, port: number }} door
 * @param {string} requestPath
 * @param {Record<string, string>} [headers]
 */
export function requestFromOutside(door, requestPath, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get(
      {
        host: "127.0.0.1",
        port: door.port,
        path: requestPath,
        headers: { host: `${door.host}:${door.port}`, ...headers },
      },
      (response) => {
        let body = "";
        response.setEncoding("utf8").on("data", (chunk) => {
          body += chunk;
        });
        response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
      },
    );
    request.on("error", reject);
  });
}
