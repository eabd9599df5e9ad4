// A large command answer through the real web door: `get_all_workspace_items`
// over a generated tree of 2,000 folders × 40 files, timed in the page from
// the call to the parsed answer (the shipped invoke layer), against Node's
// own JSON.stringify + JSON.parse of the same answer, round by round in the
// same run. The answer should cost about what its JSON text costs.
//
//   npm --prefix ui run build:e2e && node bench/ui/answer_bench.mjs [rounds, default 9]   (after `make build`)
//
// Aim: ratio at most 1.2.

import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";

const ROUNDS = Number(process.argv[2] ?? 9);
const FOLDERS = 2000;
const FILES = 40;

const scratch = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-answer-")));
const tree = path.join(scratch, "tree");
for (let folder = 0; folder < FOLDERS; folder++) {
  const at = path.join(tree, `folder-${String(folder).padStart(4, "0")}`);
  mkdirSync(at, { recursive: true });
  for (let file = 0; file < FILES; file++) writeFileSync(path.join(at, `file-${String(file).padStart(2, "0")}.ts`), "");
}

const bench = await openBenchDoor(undefined, () => rmSync(scratch, { recursive: true, force: true }));
try {
  const page = await openInvokePage(bench.browser, bench.door);
  // The whole tree read into the window's index, as an explorer that opened every folder.
  const entries = await page.evaluate(async (root) => {
    const layer = window.tovraneInvokeLayer;
    await layer.invoke("set_workspace_root", { path: root });
    await layer.invoke("init_workspace_indexer");
    const folders = (await layer.invoke("get_folder_contents", { path: root })).filter((entry) => entry.is_dir);
    await Promise.all(folders.map((entry) => layer.invoke("get_folder_contents", { path: entry.path })));
    const items = await layer.invoke("get_all_workspace_items");
    window.__answerText = JSON.stringify(items);
    return items.length;
  }, tree);
  const text = await page.evaluate(() => window.__answerText);
  await page.evaluate(() => delete window.__answerText);
  const value = JSON.parse(text);

  const door = [];
  const floor = [];
  const ratios = [];
  const loadBefore = load();
  for (let round = -1; round < ROUNDS; round++) {
    const through = await page.evaluate(async () => {
      const start = performance.now();
      const items = await window.tovraneInvokeLayer.invoke("get_all_workspace_items");
      const elapsed = performance.now() - start;
      return items.length > 0 ? elapsed : -1;
    });
    if (through < 0) throw new Error("the answer came back empty");
    const start = performance.now();
    const copy = JSON.parse(JSON.stringify(value));
    const own = performance.now() - start;
    if (copy.length !== value.length) throw new Error("the floor's copy lost entries");
    if (round < 0) continue; // the first round warms both
    door.push(through);
    floor.push(own);
    ratios.push(through / own);
  }
  const ratio = median(door) / median(floor);
  console.log(
    `large answer: get_all_workspace_items, ${entries} entries, ${(text.length / 1e6).toFixed(1)} MB, ` +
      `${ROUNDS} rounds interleaved (load ${loadBefore.toFixed(1)} to ${load().toFixed(1)})`,
  );
  console.log(`  through the web door   ${spread(door, 1)} ms`);
  console.log(`  Node stringify + parse ${spread(floor, 1)} ms`);
  console.log(
    `  ratio ${ratio.toFixed(2)} (rounds' ratios ${spread(ratios)}; aim at most 1.2): ${ratio <= 1.2 ? "met" : "missed"}`,
  );
  recordFigure({
    figure: "large answer (18 MB, web door)",
    ratio,
    low: Math.min(...ratios),
    high: Math.max(...ratios),
    against: "Node JSON.stringify+parse",
    aim: "≤ 1.2",
    detail: `${median(door).toFixed(0)} vs ${median(floor).toFixed(0)} ms`,
  });
} finally {
  await closeBenchDoor(bench);
  rmSync(scratch, { recursive: true, force: true });
}
