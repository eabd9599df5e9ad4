// Semantic project index benchmarks, Playwright on the test entry behind the
// real binary, over the kernel tree in bench/corpus:
//   list     10,000 items of the tree from the native walker;
//   build    the index over the first 600 indexable files, without embeddings
//            (every read through the workspace guard and the shell's file service);
//   query    a keyword query and a semantic query without an embedding client.
// The longest main-thread task during the build is reported too.
//
//   npm --prefix ui run build:e2e && node bench/ui/index_bench.mjs   (after `make build`)

import { existsSync, realpathSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

const corpus = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "corpus", "linux");
if (!existsSync(path.join(corpus, "Makefile"))) {
  console.log("index: skipped, no kernel tree in bench/corpus/linux (run bash bench/search/prepare_corpus.sh)");
  process.exit(0);
}
const kernel = realpathSync(corpus);

const { door, browser } = await openBenchDoor();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const QUERIES = ["spin lock irq save", "memory allocation failure", "usb device probe", "schedule timeout"];

try {
  const page = await openInvokePage(browser, door);
  const measured = await page.evaluate(
    async ({ root, queries }) => {
      const layer = window.tovraneInvokeLayer;
      const { ProjectIndexer } = window.tovraneAssistant;
      const longTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) longTasks.push(entry.duration);
      }).observe({ type: "longtask" });
      await layer.setWorkspaceRoot(root);
      let started = performance.now();
      // The workspace index holds only opened folders; the native walk lists the whole tree.
      const items = (await layer.listWorkspaceItemsForMentions(root, 10000)).map((item) => ({
        name: item.name,
        path: item.path,
        isDirectory: item.is_dir,
      }));
      const listMs = performance.now() - started;

      const builds = [];
      let indexer = null;
      for (let run = 0; run < 3; run += 1) {
        indexer = new ProjectIndexer();
        longTasks.length = 0;
        started = performance.now();
        await indexer.buildIndex(root, items);
        builds.push(performance.now() - started);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
      const longest = Math.max(0, ...longTasks);

      const keyword = [];
      const semantic = [];
      for (let round = 0; round < 5; round += 1) {
        for (const query of queries) {
          started = performance.now();
          await indexer.search(query, 5);
          keyword.push(performance.now() - started);
          started = performance.now();
          await indexer.searchSemantic(query, 5);
          semantic.push(performance.now() - started);
        }
      }
      // The ranking alone, without reading the five answers' texts.
      started = performance.now();
      for (let round = 0; round < 20; round += 1) for (const query of queries) indexer.index.scores(query);
      const rankMs = (performance.now() - started) / (20 * queries.length);
      return { items: items.length, listMs, builds, longest, stats: indexer.getStats(), keyword, semantic, rankMs };
    },
    { root: kernel, queries: QUERIES },
  );
  console.log(`index: ${measured.items} workspace items listed in ${measured.listMs.toFixed(0)} ms`);
  console.log(
    `index: build over ${measured.stats.totalDocs} files (${measured.stats.totalTokens} distinct tokens), no embeddings: ` +
      `median ${median(measured.builds).toFixed(0)} ms of ${measured.builds.map((ms) => ms.toFixed(0)).join(", ")}; ` +
      `longest main-thread task ${measured.longest.toFixed(0)} ms`,
  );
  console.log(
    `index: query median ${median(measured.keyword).toFixed(2)} ms keyword, ${median(measured.semantic).toFixed(2)} ms ` +
      `semantic without embeddings (both read the five answers' texts); ranking alone ${measured.rankMs.toFixed(3)} ms`,
  );
} finally {
  await closeBenchDoor({ door, browser });
}
