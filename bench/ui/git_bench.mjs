// Git panel benchmark, Playwright on the built interface behind the real
// binary, on a large repository the benchmark makes itself: the kernel tree
// (bench/corpus/linux) copied and committed, then 10,000 further commits
// written with git fast-import.
//
//   node bench/ui/git_bench.mjs [source tree, default bench/corpus/linux] [commits, default 10000]
//
// With GIT_BENCH_REPOSITORY=folder the repository is made there once and kept,
// and later runs reuse it (making it takes about a minute). GIT_BENCH_ROUNDS
// (default 5) sets the scroll rounds; GIT_BENCH_TRACE=file writes a Chromium
// trace of the first round's scroll there and prints its main-thread time by
// event.
//
// Reports: the time from opening the panel, on a settled window, to its first
// paint with status, branches and history loaded; the longest main-thread task
// meanwhile; for each round, the 99th percentile frame of scrolling the
// panel from a refreshed panel to the last commit of its history (the 20
// newest commits, the form the panel has: the floor this benchmark reports
// beside its figures), against the 99th percentile of as many
// frames with nothing changing (aim: at most 1.1), with the median and spread
// of the rounds; and the back end's time for a 10,000-commit log through
// run_git_command against git's own, alternating over as many rounds.

import { execFileSync, spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";
import { endTrace, startTrace } from "./cdpTrace.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(process.argv[2] ?? path.join(here, "..", "corpus", "linux"));
const commits = Number(process.argv[3] ?? 10000);
// The history lists the 20 newest commits (the tree's own commit among them).
const HISTORY_SHOWN = Math.min(20, commits + 1);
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

  console.log(
    `floor: the history lists the ${HISTORY_SHOWN} newest of ${commits + 1} commits, as the panel's own form has it`,
  );

  // Each round starts from a refreshed panel (its history as a user opening
  // it finds), scrolls to the history's last commit at a steady pace, and counts the
  // same number of frames with nothing changing on the same page: the frames
  // the machine allows at that moment. The two alternate in order, so that a
  // change of the machine's load falls on both.
  const refreshHistory = async () => {
    await page.evaluate(() => {
      document.querySelector(".git-body").scrollTop = 0;
    });
    await page.getByRole("button", { name: "Refresh Git" }).click();
    // The history drawn again, at its full height.
    await page.waitForFunction(
      (shown) => {
        const list = document.querySelector('[aria-label="History"]');
        return list?.querySelector(`.git-commit[aria-setsize="${shown}"]`) && list.offsetHeight >= shown * 42;
      },
      HISTORY_SHOWN,
      { timeout: 60000 },
    );
  };

  const scrollRound = () =>
    page.evaluate(async () => {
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
          return { position: shown.position, size: shown.size, distance, frames, ms: now - started };
        }
      }
    });
  const idleRound = (count) =>
    page.evaluate(async (count) => {
      const frames = [];
      let last = performance.now();
      for (let index = 0; index < count; index += 1) {
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      return frames;
    }, count);
  const p99 = (frames) => [...frames].sort((a, b) => a - b)[Math.floor(frames.length * 0.99)];
  const cpuPerFrame = (before, after, count) => ((after.ThreadTime - before.ThreadTime) * 1000) / count;

  const rounds = Number(process.env.GIT_BENCH_ROUNDS ?? 5);
  const traceFile = process.env.GIT_BENCH_TRACE;
  const figures = [];
  for (let round = 0; round < rounds; round += 1) {
    await refreshHistory();
    const traced = traceFile !== undefined && round === 0;
    if (traced) await startTrace(cdp);
    let scroll;
    let idle;
    let scrollCpu;
    let idleCpu;
    const timedScroll = async () => {
      const before = await metrics();
      scroll = await scrollRound();
      scrollCpu = cpuPerFrame(before, await metrics(), scroll.frames.length);
    };
    const timedIdle = async (count) => {
      const before = await metrics();
      idle = await idleRound(count);
      idleCpu = cpuPerFrame(before, await metrics(), count);
    };
    if (round % 2 === 0) {
      await timedScroll();
      if (traced) await endTrace(cdp, traceFile);
      await timedIdle(scroll.frames.length);
    } else {
      // The idle frames come first: as many as the last round's scroll took.
      await timedIdle(figures[round - 1].frames);
      await timedScroll();
    }
    if (scroll.position !== HISTORY_SHOWN || scroll.size !== HISTORY_SHOWN) {
      throw new Error(
        `round ${round + 1}: scrolled to commit ${scroll.position} of ${scroll.size}, not ${HISTORY_SHOWN}`,
      );
    }
    const figure = {
      ratio: p99(scroll.frames) / p99(idle),
      scroll: p99(scroll.frames),
      idle: p99(idle),
      frames: scroll.frames.length,
      over: scroll.frames.filter((frame) => frame > 16.7).length,
      idleOver: idle.filter((frame) => frame > 16.7).length,
      scrollCpu,
      idleCpu,
      load: load(),
    };
    figures.push(figure);
    console.log(
      `round ${round + 1}: ${Math.round(scroll.distance)} px to commit ${scroll.position} in ${figure.frames} frames ` +
        `(${(scroll.ms / 1000).toFixed(1)} s); p99 frame ${figure.scroll.toFixed(1)} ms scrolling, ` +
        `${figure.idle.toFixed(1)} ms idle, ratio ${figure.ratio.toFixed(2)}; over 16.7 ms ${figure.over} vs ${figure.idleOver}; ` +
        `main thread CPU a frame ${scrollCpu.toFixed(1)} vs ${idleCpu.toFixed(1)} ms; load ${figure.load.toFixed(1)}`,
    );
  }
  const of = (key) => figures.map((figure) => figure[key]);
  const ratios = of("ratio");
  console.log(
    `history scroll p99 / idle p99 over ${rounds} rounds: ${spread(ratios)} (aim at most 1.1); ` +
      `p99 ${spread(of("scroll"), 1)} vs ${spread(of("idle"), 1)} ms; ` +
      `main thread CPU a frame ${spread(of("scrollCpu"), 1)} vs ${spread(of("idleCpu"), 1)} ms; load ${spread(of("load"), 1)}`,
  );

  // The floor: the same scroller and list, copied without the interface
  // behind it, scrolled the same way while a few lines of script rewrite its
  // rows in place to show the commits in view. What is left is the browser's
  // own work for rows that show other commits at each step: their style,
  // layout and paint.
  await page.evaluate(() => {
    const body = document.querySelector(".git-body");
    const copy = body.cloneNode(true);
    copy.classList.add("bench-bare-history");
    body.after(copy);
    body.style.display = "none";
  });
  const bareRound = () =>
    page.evaluate(async () => {
      const body = document.querySelector(".bench-bare-history");
      const list = body.querySelector("ul.git-history");
      const rows = [...list.querySelectorAll(":scope > .git-commit")];
      const size = Number(rows[0].getAttribute("aria-setsize"));
      const meta = rows[0].querySelector(".git-commit-meta").textContent;
      const listTop = list.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
      const draw = () => {
        const first = Math.max(0, Math.min(size - rows.length, Math.floor((body.scrollTop - listTop) / 42) - 4));
        rows.forEach((row, at) => {
          const index = first + at;
          const number = size - 1 - index;
          const hash = (0x1000000 + number * 2654435761).toString(16).slice(-7);
          row.style.marginTop = at === 0 ? `${first * 42}px` : "";
          row.setAttribute("aria-posinset", String(index + 1));
          row.querySelector(".git-commit-subject").textContent = `Bench change ${number}: adjust the log`;
          const button = row.querySelector(".git-hash");
          button.textContent = hash;
          button.setAttribute("aria-label", `Copy hash ${hash}`);
          row.querySelector(".git-commit-meta").textContent = meta;
        });
      };
      body.scrollTop = 0;
      draw();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const frames = [];
      let last = performance.now();
      for (;;) {
        body.scrollTop += 1500;
        draw();
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const now = performance.now();
        frames.push(now - last);
        last = now;
        if (body.scrollTop + body.clientHeight >= body.scrollHeight - 2) return frames;
      }
    });
  const bare = [];
  for (let round = 0; round < rounds; round += 1) {
    let frames;
    let idle;
    if (round % 2 === 0) {
      frames = await bareRound();
      idle = await idleRound(frames.length);
    } else {
      idle = await idleRound(figures[round].frames);
      frames = await bareRound();
    }
    bare.push(p99(frames) / p99(idle));
  }
  await page.evaluate(() => {
    document.querySelector(".bench-bare-history").remove();
    document.querySelector(".git-body").style.display = "";
  });
  console.log(
    `the same list rewritten in place by a few lines of script, p99 / idle p99 over ${rounds} rounds: ` +
      `${spread(bare)}: the ratio the browser allows`,
  );
  recordFigure({
    figure: "git history scroll, p99 frame",
    ratio: median(ratios),
    low: Math.min(...ratios),
    high: Math.max(...ratios),
    against: "idle frames, same page",
    aim: "≤ 1.1",
    detail:
      `p99 ${median(of("scroll")).toFixed(1)} vs ${median(of("idle")).toFixed(1)} ms, main thread ` +
      `${median(of("scrollCpu")).toFixed(1)} ms a frame, ${rounds} rounds; the same list rewritten by a few ` +
      `lines of script allows ${median(bare).toFixed(2)}`,
  });

  const probe = await openInvokePage(browser, door);
  const logArgs = [
    "-c",
    "core.fsmonitor=false",
    "log",
    "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%ad%x1e",
    "--date=short",
    `-${commits}`,
  ];
  const logThroughDoor = () =>
    probe.evaluate(
      async ({ cwd, args }) => {
        const started = performance.now();
        const text = await window.tovraneInvokeLayer.runGitCommand(args, cwd);
        const fetched = performance.now() - started;
        return { fetched, records: text.split("\x1e").filter((record) => record.trim() !== "").length };
      },
      { cwd: repository, args: logArgs },
    );
  // git itself on the same log: the floor of the command.
  const logAlone = () => {
    const started = performance.now();
    execFileSync("git", logArgs, { cwd: repository, env: ENV, maxBuffer: 256 * 1024 * 1024 });
    return performance.now() - started;
  };
  const logs = [];
  for (let round = 0; round < rounds; round += 1) {
    const alone = round % 2 === 0 ? logAlone() : null;
    const through = await logThroughDoor();
    logs.push({ ...through, alone: alone ?? logAlone() });
  }
  const logRatios = logs.map((log) => log.fetched / log.alone);
  const fetched = logs.map((log) => log.fetched);
  const alone = logs.map((log) => log.alone);
  console.log(
    `log of ${logs[0].records} commits through run_git_command: ${spread(fetched, 0)} ms; ` +
      `git alone ${spread(alone, 0)} ms; ratio ${spread(logRatios)} over ${rounds} rounds`,
  );
  recordFigure({
    figure: `git log ${commits.toLocaleString("en-GB")} commits through the door`,
    ratio: median(logRatios),
    low: Math.min(...logRatios),
    high: Math.max(...logRatios),
    against: "git log run directly",
    detail: `${median(fetched).toFixed(0)} vs ${median(alone).toFixed(0)} ms, ${rounds} rounds`,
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
