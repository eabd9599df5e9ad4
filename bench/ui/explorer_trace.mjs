// Where a full load of the whole Linux tree (every folder expanded) spends
// its time, through the real web door with the shipped explorer model:
// - each request's ask and answer in one load: the page's time before the
//   first batches are asked, with no request outstanding, and after the last
//   answer (the parts of the page's work nothing overlaps);
// - the load against the same requests asked the same way with nothing done
//   to their answers (the back end and the door alone), round by round;
// - a Chromium trace of one load: the page's main-thread time by event,
//   against the load's wall time.
//
//   npm --prefix ui run build:e2e && node bench/ui/explorer_trace.mjs [rounds, default 9] [trace file]   (after `make build`)

import { existsSync, realpathSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { walk } from "./folderWalk.mjs";
import { load, median, spread } from "./benchTable.mjs";
import { endTrace, startTrace } from "./cdpTrace.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

const ROUNDS = Number(process.argv[2] ?? 9);
const traceFile = process.argv[3] ?? "/tmp/explorer-load-trace.json";
const here = path.dirname(fileURLToPath(import.meta.url));
const corpus = path.resolve(here, "..", "corpus", "linux");
if (!existsSync(path.join(corpus, "Makefile"))) {
  console.log("explorer trace: skipped, no kernel tree in bench/corpus/linux (bash bench/search/prepare_corpus.sh)");
  process.exit(0);
}
const root = realpathSync(corpus);

function installPageHelpers() {
  const { createExplorerModel } = window.tovraneWorkspace;
  const layer = window.tovraneInvokeLayer;
  let requests = [];
  const commands = {
    refreshFolder: (path) => {
      const request = { path, asked: performance.now(), answered: 0 };
      requests.push(request);
      return layer.refreshFolder(path).finally(() => (request.answered = performance.now()));
    },
    getFolderContents: (path) => layer.getFolderContents(path),
  };
  const embedding = { onFileSelect() {}, onRefresh() {}, onFileDelete() {}, onItemRename() {} };
  let model = null;
  let asked = [];
  window.__explorerTrace = {
    async make(root, folders) {
      await layer.setWorkspaceRoot(root);
      model = createExplorerModel(root, commands, embedding, { hasFocus: () => true });
      await Promise.all(folders.map((folder) => model.toggleFolder(folder)));
    },
    /** A full load: its wall time and each request's ask and answer times. */
    async load() {
      requests = [];
      const start = performance.now();
      await model.fullLoad();
      const whole = performance.now() - start;
      asked = requests;
      return {
        whole,
        rows: model.getState().rows.length,
        requests: requests.map((r) => ({
          asked: r.asked - start,
          answered: r.answered - start,
        })),
      };
    },
    /** The last load's requests again, as many outstanding at most, their answers dropped. */
    async bare(inFlight) {
      const start = performance.now();
      let next = 0;
      const asker = async () => {
        while (next < asked.length) await layer.refreshFolder(asked[next++].path);
      };
      await Promise.all(Array.from({ length: inFlight }, asker));
      return performance.now() - start;
    },
  };
}

/** The most requests outstanding at once. */
function mostOutstanding(requests) {
  const moments = requests.flatMap((r) => [
    [r.asked, 1],
    [r.answered, -1],
  ]);
  moments.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let now = 0;
  let most = 0;
  for (const [, step] of moments) most = Math.max(most, (now += step));
  return most;
}

const bench = await openBenchDoor();
try {
  const page = await openInvokePage(bench.browser, bench.door);
  await page.evaluate(installPageHelpers);
  const { folders } = walk(root);
  await page.evaluate(([root, folders]) => window.__explorerTrace.make(root, folders), [root, folders]);
  for (let round = 0; round < 2; round++) await page.evaluate(() => window.__explorerTrace.load());

  const one = await page.evaluate(() => window.__explorerTrace.load());
  const { requests } = one;
  const lastAnswer = Math.max(...requests.map((r) => r.answered));
  let idle = 0;
  let until = 0;
  for (const r of [...requests].sort((a, b) => a.asked - b.asked)) {
    if (r.asked > until) idle += r.asked - until;
    until = Math.max(until, r.answered);
  }
  const inFlight = mostOutstanding(requests);
  console.log(
    `explorer trace, whole Linux tree: ${one.rows} rows, ${folders.length} folders, ${requests.length} requests, ` +
      `at most ${inFlight} outstanding`,
  );
  console.log(
    `  one load ${one.whole.toFixed(0)} ms: no request outstanding ${idle.toFixed(1)} ms, ` +
      `after the last answer ${(one.whole - lastAnswer).toFixed(1)} ms`,
  );

  const loads = [];
  const bare = [];
  const loadBefore = load();
  for (let round = 0; round < ROUNDS; round++) {
    loads.push((await page.evaluate(() => window.__explorerTrace.load())).whole);
    bare.push(await page.evaluate((inFlight) => window.__explorerTrace.bare(inFlight), inFlight));
  }
  console.log(`  ${ROUNDS} rounds (load ${loadBefore.toFixed(1)} to ${load().toFixed(1)}):`);
  console.log(`    full load                               ${spread(loads, 0)} ms`);
  console.log(`    its requests, answers dropped           ${spread(bare, 0)} ms`);
  console.log(`    the page's share of the wall            ${(1 - median(bare) / median(loads)).toFixed(2)}`);

  const cdp = await page.context().newCDPSession(page);
  await startTrace(cdp);
  const traced = await page.evaluate(() => window.__explorerTrace.load());
  await endTrace(cdp, traceFile, { top: 8 });
  console.log(`  the traced load took ${traced.whole.toFixed(0)} ms`);
} finally {
  await closeBenchDoor(bench);
}
