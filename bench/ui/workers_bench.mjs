// Edit and diff workers: the review diff and the change analysis of two
// 10,000-line files, each through its real worker (bundled by Vite as the
// interface bundles it), timed from the page's call to its answer, with the
// longest main-thread task meanwhile.
//
//   node bench/ui/workers_bench.mjs
//
// Cases: a few scattered edits (the usual agent change), and a rewrite of
// every tenth line (the step search's worst useful case).

import path from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../../e2e/lib/browser.mjs";
import { buildBenchBundle, serveBundlePage } from "./bundlePage.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, ".build", "edit-workers");
const RUNS = 7;

await buildBenchBundle("src/testing/editWorkersBench.ts", out);

const server = await serveBundlePage(out);
const browser = await openBrowser();

try {
  const page = await browser.context.newPage();
  await page.goto(server.address);
  await page.waitForFunction(() => window.tovraneEditWorkers);
  const figures = await page.evaluate(async (runs) => {
    const longTasks = [];
    new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((entry) => entry.duration))).observe({
      type: "longtask",
    });
    const source = Array.from(
      { length: 10_000 },
      (_, index) => `    const value${index} = compute(${index % 97}, "item ${index}"); // line ${index + 1}`,
    );
    const scattered = [...source];
    for (let index = 37; index < scattered.length; index += 500) {
      scattered[index] = `${scattered[index]} // edited`;
      scattered.splice(index + 3, 0, "    inserted();");
      scattered.splice(index + 9, 1);
    }
    const rewritten = source.map((line, index) => (index % 10 === 3 ? line.replace("compute", "measure") : line));
    const workers = window.tovraneEditWorkers;
    const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
    const time = async (run) => {
      const samples = [];
      let answer;
      for (let round = 0; round < runs; round += 1) {
        const started = performance.now();
        answer = await run(round);
        samples.push(performance.now() - started);
      }
      return { ms: median(samples), answer };
    };
    const original = source.join("\n");
    const results = {};
    for (const [name, lines] of [
      ["scattered edits", scattered],
      ["every tenth line", rewritten],
    ]) {
      const modified = lines.join("\n");
      // Long tasks of building the texts are reported late; let them pass first.
      await new Promise((resolve) => setTimeout(resolve, 200));
      longTasks.length = 0;
      const diff = await time(() =>
        workers.reviewDiff(original, modified).catch((failure) => ({ failure: failure.message })),
      );
      // A fresh pair each round, so the analysis client's memory of the last pair does not answer.
      const analysis = await time((round) => workers.analyseChange(original, `${modified}\n${round}`));
      await new Promise((resolve) => setTimeout(resolve, 50));
      results[name] = {
        diffMs: diff.ms,
        blocks: diff.answer.hunks?.length ?? diff.answer.failure,
        analysisMs: analysis.ms,
        counts: `+${analysis.answer.added} -${analysis.answer.deleted}`,
        longestTask: Math.max(0, ...longTasks),
      };
    }
    return results;
  }, RUNS);
  for (const [name, figure] of Object.entries(figures)) {
    console.log(
      `diff of two 10,000-line files, ${name}: review diff ${figure.diffMs.toFixed(1)} ms (${figure.blocks} blocks), ` +
        `change analysis ${figure.analysisMs.toFixed(1)} ms (${figure.counts}); ` +
        `longest main-thread task ${figure.longestTask.toFixed(0)} ms (median of ${RUNS})`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
