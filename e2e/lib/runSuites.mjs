// Runs the suites named on the command line, E2E_CONCURRENCY files at a
// time, after making the LAN suites' networks (see lanNetns.mjs: making
// them while a browser loads a page would fail that page's requests).

import { spawn } from "node:child_process";
import { makeLanPool } from "./lanNetns.mjs";

const concurrency = Math.max(1, Number(process.env.E2E_CONCURRENCY) || 1);
// A suite can hold two networks at once (one of its own beside the shared one).
const pool = makeLanPool(2 * concurrency);
// E2E_FAILED_LIST names a file that gets the failed tests, one a line,
// beside the usual report (node's own choice: spec on a terminal, else TAP).
const failedList = process.env.E2E_FAILED_LIST;
const reporters = failedList
  ? [
      `--test-reporter=${process.stdout.isTTY ? "spec" : "tap"}`,
      "--test-reporter-destination=stdout",
      `--test-reporter=${new URL("./failedTests.mjs", import.meta.url).pathname}`,
      `--test-reporter-destination=${failedList}`,
    ]
  : [];
// The suites get the environment a user's shell gives: the variables `npm test` sets (npm's
// settings file and cache among them) would reach the npm runs of the program under test.
const environment = Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^npm_/i.test(name)));
if (pool) environment.TOVRANE_E2E_LAN_POOL = pool.directory;
const suites = spawn(
  process.execPath,
  ["--test", `--test-concurrency=${concurrency}`, "--test-timeout=300000", ...reporters, ...process.argv.slice(2)],
  { stdio: "inherit", env: environment },
);
// Ctrl+C reaches the suites through the terminal; a stop sent to this process alone is passed on.
process.on("SIGINT", () => {});
process.on("SIGTERM", () => suites.kill("SIGTERM"));
suites.on("exit", (code, signal) => {
  pool?.close();
  process.exit(code ?? (signal === "SIGINT" ? 130 : 1));
});
