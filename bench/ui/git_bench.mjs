// Git panel benchmark, Playwright on the built interface behind the real
// binary, on a large repository the benchmark makes itself: the kernel tree
// (bench/corpus/linux) copied and committed, then 10,000 further commits
// written with git fast-import.
//
//   node bench/ui/git_bench.mjs [source tree, default bench/corpus/linux] [commits, default 10000]
//
// With GIT_BENCH_REPOSITORY=folder the repository is made there once and kept,
// and later runs reuse it (making it takes about a minute).
//
// Reports: the time from opening the panel, on a settled window, to its first
// paint with status, branches and history loaded; the longest main-thread task
// meanwhile; the frames of scrolling the panel's whole history (all the
// commits, paged in as the panel does) from top to bottom (aim: none over
// 16 ms); and the back end's time for a 10,000-commit log through
// run_git_command.

import { execFileSync, spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { load, recordFigure } from "./benchTable.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(process.argv[2] ?? path.join(here, "..", "corpus", "linux"));
const commits = Number(process.argv[3] ?? 10000);
const ENV = {
  ...process.env,
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_AUTHOR_NAME: "Bench",
  GIT_AUTHOR_EMAIL: "bench@example.test",
  GIT_COMMITTER_NAME: "Bench",
  GIT_COMMITTER_EMAIL: "bench@example.test",
};

if (!existsSync(source)) {
  console.log(`skipped: no source tree at ${source}`);
  process.exit(0);
}

const seconds = (since) => ((performance.now() - since) / 1000).toFixed(1);
const git = (cwd, ...args) => execFileSync("git", args, { cwd, env: ENV, stdio: ["ignore", "ignore", "inherit"] });

/** The source tree committed once, then `count` commits each changing one file, fed to fast-import. */
async function makeRepository(kept) {
  if (kept) mkdirSync(kept, { recursive: true });
  const root = kept ?? mkdtempSync(path.join(tmpdir(), "tovrane-git-bench-"));
  let started = performance.now();
  cpSync(source, root, { recursive: true, filter: (from) => path.basename(from) !== ".git" });
  git(root, "init", "-q", "-b", "main");
  git(root, "config", "user.name", "Bench");
  git(root, "config", "user.email", "bench@example.test");
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "Import the tree");
  console.log(`repository: ${source} copied and committed in ${seconds(started)} s`);

  started = performance.now();
  const importer = spawn("git", ["fast-import", "--quiet"], {
    cwd: root,
    env: ENV,
    stdio: ["pipe", "inherit", "inherit"],
  });
  const done = new Promise((resolve, reject) =>
    importer.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`fast-import exited with ${code}`)))),
  );
  const when = Math.floor(Date.now() / 1000) - commits;
  let chunk = "";
  for (let index = 1; index <= commits; index += 1) {
    const text = `change ${index}\n`;
    const message = `Bench change ${index}: adjust the log`;
    chunk +=
      `commit refs/heads/main\ncommitter Bench <bench@example.test> ${when + index} +0000\n` +
      `data ${Buffer.byteLength(message)}\n${message}\n` +
      (index === 1 ? "from refs/heads/main^0\n" : "") +
      `M 100644 inline BENCH_LOG.txt\ndata ${Buffer.byteLength(text)}\n${text}\n`;
    if (chunk.length > 1 << 20 || index === commits) {
      if (!importer.stdin.write(chunk)) await new Promise((resolve) => importer.stdin.once("drain", resolve));
      chunk = "";
    }
  }
  importer.stdin.end();
  await done;
  git(root, "checkout", "-q", "-f", "main");
  writeFileSync(path.join(root, "BENCH_LOG.txt"), "edited in the work tree\n");
  console.log(`repository: ${commits} commits written with fast-import in ${seconds(started)} s`);
  if (kept) writeFileSync(path.join(root, ".git", "tovrane-bench-made"), `${source}\n${commits}\n`);
  return root;
}

const kept = process.env.GIT_BENCH_REPOSITORY ? path.resolve(process.env.GIT_BENCH_REPOSITORY) : null;
const reused = kept !== null && existsSync(path.join(kept, ".git", "tovrane-bench-made"));
if (kept !== null && !reused && existsSync(kept)) {
  console.log(`GIT_BENCH_REPOSITORY ${kept} exists but was not made by this benchmark`);
  process.exit(1);
}
if (reused) console.log(`repository: reusing ${kept}`);
const repository = reused ? kept : await makeRepository(kept);
const removeRepository = () => {
  if (kept === null) rmSync(repository, { recursive: true, force: true });
};
const { door, browser } = await openBenchDoor({ args: [repository] }, removeRepository);

try {
  const page = await openInvokePage(browser, door, { withInterface: true });
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 60000 });
  if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
  });

  // The page's main-thread CPU time beside the frames' wall time: the machine
  // is shared, and CPU time moves less with its load.
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => {
    const { metrics: list } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(list.map(({ name, value }) => [name, value]));
  };
  const spent = (before, after) => {
    const ms = (name) => ((after[name] - before[name]) * 1000).toFixed(0);
    return (
      `main thread CPU ${ms("ThreadTime")} ms (tasks ${ms("TaskDuration")} ms: script ${ms("ScriptDuration")}, ` +
      `style ${ms("RecalcStyleDuration")}, layout ${ms("LayoutDuration")})`
    );
  };

  // The window's deferred start-up work (the editor library, the chat) runs
  // once it has had a second without input; the panel is opened after that,
  // so that its figure is the panel's own.
  await page.waitForTimeout(3000);
  const paintStart = await metrics();
  const firstPaint = await page.evaluate(async () => {
    window.__longTasks = [];
    const started = performance.now();
    window.dispatchEvent(
      new KeyboardEvent("keydown", { key: "G", code: "KeyG", ctrlKey: true, shiftKey: true, bubbles: true }),
    );
    let panel = null;
    let frame = 0;
    let previous = started;
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      frame = Math.max(frame, performance.now() - previous);
      previous = performance.now();
      const now = performance.now() - started;
      if (panel === null && document.querySelector('[data-testid="git-panel"]')) panel = now;
      const loaded =
        document.querySelector(".git-commit") &&
        document.querySelector('[aria-label="Changes"] .git-row') &&
        document.querySelector('[aria-label="Branches"] .git-row');
      if (loaded) return { panel, loaded: now, frame };
      if (now > 120000) return { panel, loaded: null, frame };
    }
  });
  const paintEnd = await metrics();
  const longest = await page.evaluate(() => Math.max(0, ...window.__longTasks));
  console.log(
    `panel: shown after ${firstPaint.panel?.toFixed(0)} ms, status, branches and history painted after ` +
      `${firstPaint.loaded?.toFixed(0)} ms; longest task ${longest.toFixed(0)} ms (tasks of 50 ms and more), ` +
      `longest frame ${firstPaint.frame.toFixed(1)} ms; ${spent(paintStart, paintEnd)}`,
  );

  // The history is scrolled at a steady pace to its last commit; the panel
  // loads further pages on the way, and the frames include those loads.
  const scrollStart = await metrics();
  const scroll = await page.evaluate(async (expected) => {
    const body = document.querySelector(".git-body");
    const lastShown = () => {
      const rows = document.querySelectorAll('[aria-label="History"] > .git-commit');
      const last = rows[rows.length - 1];
      return {
        position: Number(last?.getAttribute("aria-posinset") ?? 0),
        size: Number(last?.getAttribute("aria-setsize") ?? -1),
      };
    };
    const step = 1500;
    const frames = [];
    const started = performance.now();
    let last = started;
    let distance = 0;
    for (;;) {
      const before = body.scrollTop;
      body.scrollTop = before + step;
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const now = performance.now();
      frames.push(now - last);
      last = now;
      distance += body.scrollTop - before;
      const shown = lastShown();
      const atEnd = body.scrollTop + body.clientHeight >= body.scrollHeight - 2;
      if ((atEnd && shown.size > 0 && shown.position === shown.size) || now - started > 180000) {
        return { position: shown.position, size: shown.size, distance, frames, ms: now - started, expected };
      }
    }
  }, commits + 1);
  const scrollEnd = await metrics();
  // What the machine allows: the same number of frames with nothing changing.
  const idleFrames = await page.evaluate(async (count) => {
    const frames = [];
    let last = performance.now();
    for (let index = 0; index < count; index += 1) {
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    return frames;
  }, scroll.frames.length);
  const idleEnd = await metrics();
  const over = scroll.frames.filter((frame) => frame > 16.7).length;
  const sorted = [...scroll.frames].sort((a, b) => a - b);
  console.log(
    `history scroll: to commit ${scroll.position} of ${scroll.size} (expected ${scroll.expected}), ` +
      `${Math.round(scroll.distance)} px in ${scroll.frames.length} frames (${(scroll.ms / 1000).toFixed(1)} s), ` +
      `longest ${sorted[sorted.length - 1].toFixed(1)} ms, 99th percentile ${sorted[Math.floor(sorted.length * 0.99)].toFixed(1)} ms, ` +
      `${over} over 16.7 ms; ${spent(scrollStart, scrollEnd)}`,
  );
  const idleSorted = [...idleFrames].sort((a, b) => a - b);
  console.log(
    `  the same number of frames with nothing changing: longest ${idleSorted[idleSorted.length - 1].toFixed(1)} ms, ` +
      `99th percentile ${idleSorted[Math.floor(idleSorted.length * 0.99)].toFixed(1)} ms, ` +
      `${idleFrames.filter((frame) => frame > 16.7).length} over 16.7 ms; ${spent(scrollEnd, idleEnd)}`,
  );
  const scrollP99 = sorted[Math.floor(sorted.length * 0.99)];
  const idleP99 = idleSorted[Math.floor(idleSorted.length * 0.99)];
  console.log(
    `history scroll p99 / idle p99: ${(scrollP99 / idleP99).toFixed(2)} (aim at most 1.1; load ${load().toFixed(1)})`,
  );
  recordFigure({
    figure: "git history scroll, p99 frame",
    ratio: scrollP99 / idleP99,
    against: "idle frames, same page",
    aim: "≤ 1.1",
    detail: `${scrollP99.toFixed(1)} vs ${idleP99.toFixed(1)} ms`,
  });

  const probe = await openInvokePage(browser, door);
  const log = await probe.evaluate(
    async ({ cwd, count }) => {
      const started = performance.now();
      const text = await window.tovraneInvokeLayer.runGitCommand(
        [
          "-c",
          "core.fsmonitor=false",
          "log",
          "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%ad%x1e",
          "--date=short",
          `-${count}`,
        ],
        cwd,
      );
      const fetched = performance.now() - started;
      const records = text.split("\x1e").filter((record) => record.trim() !== "").length;
      return { fetched, records, parsed: performance.now() - started - fetched };
    },
    { cwd: repository, count: commits },
  );
  // git itself on the same log: the floor of the command.
  const gitStarted = performance.now();
  execFileSync(
    "git",
    [
      "-c",
      "core.fsmonitor=false",
      "log",
      "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%ad%x1e",
      "--date=short",
      `-${commits}`,
    ],
    { cwd: repository, env: ENV, maxBuffer: 256 * 1024 * 1024 },
  );
  const gitMs = performance.now() - gitStarted;
  console.log(
    `log of ${log.records} commits through run_git_command: ${log.fetched.toFixed(0)} ms; git alone ${gitMs.toFixed(0)} ms; ` +
      `ratio ${(log.fetched / gitMs).toFixed(2)}`,
  );
  recordFigure({
    figure: "git log 10,000 commits through the door",
    ratio: log.fetched / gitMs,
    against: "git log run directly",
    detail: `${log.fetched.toFixed(0)} vs ${gitMs.toFixed(0)} ms`,
  });
  const status = await probe.evaluate(async (cwd) => {
    const started = performance.now();
    await window.tovraneInvokeLayer.runGitCommand(
      ["-c", "core.fsmonitor=false", "status", "--porcelain=v1", "-z"],
      cwd,
    );
    return performance.now() - started;
  }, repository);
  console.log(`status of the work tree through run_git_command: ${status.toFixed(0)} ms`);
} finally {
  await closeBenchDoor({ door, browser });
  removeRepository();
}
