// The explorer's tree through the real web door: the shipped explorer model
// (ui/src/workspace/explorerModel.ts) and invoke layer in the page, timed
// against fd listing the same entries with the same rules, round by round in
// the same run:
// 1. a full load with every folder expanded, at a quarter, half and the whole
//    of the Linux tree (bench/search/prepare_corpus.sh), against fd on one
//    thread (the index reads a window's folders one after another); beside
//    it, the floor: the load in its plain form, one refresh_folder after
//    another, shallowest first, each answer's rows put in place before the
//    next call;
// 2. a folder of 100,000 files: from asking the tree to its first rows shown,
//    against fd listing that folder.
//
//   npm --prefix ui run build:e2e && node bench/ui/explorer_bench.mjs [rounds, default 5]   (after `make build`)
//
// Aims: ratio at most 1.3 at every size (it must not grow with the tree).

import { execFileSync } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { SKIPPED, walk } from "./folderWalk.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";

const ROUNDS = Number(process.argv[2] ?? 5);
const FLAT_FILES = 100_000;
const here = path.dirname(fileURLToPath(import.meta.url));
const corpus = path.resolve(here, "..", "corpus", "linux");

try {
  execFileSync("fdfind", ["--version"], { stdio: "ignore" });
} catch {
  console.log("explorer: skipped, fd is missing (Debian package fd-find)");
  process.exit(0);
}

const scratch = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-explorer-")));

/** A root of links to the tree's top-level entries, holding about `share` of its entries. */
function partOf(tree, share, name) {
  const root = path.join(scratch, name);
  mkdirSync(root);
  const tops = readdirSync(tree, { withFileTypes: true }).filter((entry) => !SKIPPED.has(entry.name));
  const sizes = tops.map((entry) => {
    const at = path.join(tree, entry.name);
    return { entry, at, size: 1 + (entry.isDirectory() ? walk(at).entries : 0) };
  });
  const total = sizes.reduce((sum, item) => sum + item.size, 0);
  let taken = 0;
  // Largest first until the share is reached, then the small ones that still fit.
  for (const item of [...sizes].sort((a, b) => b.size - a.size)) {
    if (taken + item.size > share * total * 1.05) continue;
    symlinkSync(item.at, path.join(root, item.entry.name));
    taken += item.size;
  }
  return root;
}

/** fd over `root` with the index's rules, on one thread: milliseconds and the entries printed. */
function runFd(root, maxDepth) {
  const args = ["--unrestricted", "--follow", "--exclude", ".git", "--exclude", ".DS_Store"];
  args.push("--changed-before", "2100-01-01", "--threads", "1"); // reads every entry's metadata
  if (maxDepth) args.push("--max-depth", String(maxDepth));
  const start = performance.now();
  const out = execFileSync("fdfind", [...args, ".", root], { maxBuffer: 1 << 30 });
  const elapsed = performance.now() - start;
  let lines = 0;
  for (let at = out.indexOf(10); at >= 0; at = out.indexOf(10, at + 1)) lines += 1;
  return { elapsed, lines };
}

/** In the page: a model of `root` with `folders` expanded and no rows shown yet. */
function makeModel([root, folders]) {
  return window.__explorerBench.make(root, folders);
}

function installPageHelpers() {
  const { createExplorerModel } = window.tovraneWorkspace;
  const layer = window.tovraneInvokeLayer;
  const commands = {
    refreshFolder: (path) => layer.refreshFolder(path),
    getFolderContents: (path) => layer.getFolderContents(path),
    searchWorkspacePaths: () => Promise.resolve([]),
    createFile: () => Promise.resolve(),
    createDirectory: () => Promise.resolve(),
    renameItem: () => Promise.resolve(),
    moveItem: () => Promise.resolve(),
    copyItem: () => Promise.resolve(),
    exists: () => Promise.resolve(true),
    holdingFolder: () => Promise.resolve("/nowhere"),
    searchFolders: () => Promise.resolve([]),
  };
  const embedding = {
    onFileSelect() {},
    onRefresh() {},
    onFileDelete() {},
    onItemRename() {},
  };
  let model = null;
  window.__explorerBench = {
    async make(root, folders) {
      model?.dispose();
      await layer.setWorkspaceRoot(root);
      model = createExplorerModel(root, commands, embedding, { hasFocus: () => true });
      // Expanding before any row is shown leaves the rows empty, as a tree not loaded yet.
      await Promise.all(folders.map((folder) => model.toggleFolder(folder)));
      return model.getState().rows.length;
    },
    /**
     * The plain form of a full load: the root, then each expanded folder by
     * depth, one call at a time; each answer sorted, the rows inside the
     * folder dropped and its children put right after its row.
     */
    async plainLoad(root, folders) {
      const key = (node) => node.name.toLowerCase();
      const order = (a, b) => (a.is_dir !== b.is_dir ? (a.is_dir ? -1 : 1) : key(a).localeCompare(key(b)));
      const depth = (folder) => folder.split("/").length;
      const start = performance.now();
      let rows = [...(await layer.refreshFolder(root))].sort(order);
      for (const folder of [...folders].sort((a, b) => depth(a) - depth(b))) {
        try {
          const children = [...(await layer.refreshFolder(folder))].sort(order);
          const inside = `${folder}/`;
          rows = rows.filter((row) => !row.path.startsWith(inside));
          const at = rows.findIndex((row) => row.path === folder);
          if (at >= 0) rows.splice(at + 1, 0, ...children);
        } catch {
          // skipped, as the load skips it
        }
      }
      return { whole: performance.now() - start, rows: rows.length };
    },
    /** A full load: milliseconds to the first rows and to the whole tree, and its rows. */
    async load() {
      let first = null;
      const start = performance.now();
      const stop = model.subscribe(() => {
        if (first === null && model.getState().rows.length > 0) first = performance.now() - start;
      });
      await model.fullLoad();
      const whole = performance.now() - start;
      stop();
      return { first: first ?? whole, whole, rows: model.getState().rows.length };
    },
  };
}

const sizes = [];
if (existsSync(path.join(corpus, "Makefile"))) {
  const tree = realpathSync(corpus);
  sizes.push({ name: "quarter", root: partOf(tree, 0.25, "quarter") });
  sizes.push({ name: "half", root: partOf(tree, 0.5, "half") });
  sizes.push({ name: "whole", root: tree });
} else {
  console.log(
    "explorer: no kernel tree in bench/corpus/linux (bash bench/search/prepare_corpus.sh); the 100,000-file folder only",
  );
}
const flat = path.join(scratch, "flat");
mkdirSync(flat);
for (let file = 0; file < FLAT_FILES; file++)
  writeFileSync(path.join(flat, `file-${String(file).padStart(6, "0")}.txt`), "");

const bench = await openBenchDoor(undefined, () => rmSync(scratch, { recursive: true, force: true }));
try {
  const page = await openInvokePage(bench.browser, bench.door);
  await page.evaluate(installPageHelpers);

  for (const size of sizes) {
    const { folders, entries } = walk(size.root);
    await page.evaluate(makeModel, [size.root, folders]);
    const ours = [];
    const floor = [];
    const plain = [];
    const ratios = [];
    let rows = 0;
    let fdLines = 0;
    const loadBefore = load();
    for (let round = -1; round < ROUNDS; round++) {
      const measured = await page.evaluate(() => window.__explorerBench.load());
      const plainLoad = await page.evaluate(
        ([root, folders]) => window.__explorerBench.plainLoad(root, folders),
        [size.root, folders],
      );
      if (plainLoad.rows !== measured.rows) throw new Error(`plain form ${plainLoad.rows} rows, ours ${measured.rows}`);
      const fd = runFd(size.root);
      rows = measured.rows;
      fdLines = fd.lines;
      if (round < 0) continue; // the first round warms the caches for both
      ours.push(measured.whole);
      plain.push(plainLoad.whole);
      floor.push(fd.elapsed);
      ratios.push(measured.whole / fd.elapsed);
    }
    const ratio = median(ours) / median(floor);
    console.log(
      `explorer, every folder expanded, ${size.name} of the Linux tree: ${rows} rows (fd ${fdLines}, walk ${entries}), ` +
        `${folders.length} folders, ${ROUNDS} rounds (load ${loadBefore.toFixed(1)} to ${load().toFixed(1)})`,
    );
    console.log(`  full load through the web door ${spread(ours, 0)} ms`);
    console.log(`  fd, one thread                 ${spread(floor, 0)} ms`);
    console.log(`  floor: the plain form          ${spread(plain, 0)} ms (one call after another)`);
    console.log(`  ratio ${ratio.toFixed(2)} (rounds' ratios ${spread(ratios)}; aim at most 1.3)`);
    recordFigure({
      figure: `explorer tree, ${size.name} of Linux (${rows} rows)`,
      ratio,
      low: Math.min(...ratios),
      high: Math.max(...ratios),
      against: "fd, one thread",
      aim: "≤ 1.3",
      detail: `${median(ours).toFixed(0)} vs ${median(floor).toFixed(0)} ms`,
    });
  }

  const ours = [];
  const floor = [];
  const ratios = [];
  const wholes = [];
  const loadBefore = load();
  for (let round = -1; round < ROUNDS; round++) {
    await page.evaluate(makeModel, [flat, []]);
    const measured = await page.evaluate(() => window.__explorerBench.load());
    if (measured.rows !== FLAT_FILES) throw new Error(`the folder showed ${measured.rows} rows`);
    const fd = runFd(flat, 1);
    if (round < 0) continue;
    ours.push(measured.first);
    wholes.push(measured.whole);
    floor.push(fd.elapsed);
    ratios.push(measured.first / fd.elapsed);
  }
  const ratio = median(ours) / median(floor);
  console.log(
    `explorer, a folder of ${FLAT_FILES} files, ${ROUNDS} rounds (load ${loadBefore.toFixed(1)} to ${load().toFixed(1)})`,
  );
  console.log(`  first rows through the web door ${spread(ours, 0)} ms (whole load ${spread(wholes, 0)} ms)`);
  console.log(`  fd listing the folder           ${spread(floor, 0)} ms`);
  console.log(`  ratio ${ratio.toFixed(2)} (rounds' ratios ${spread(ratios)}; aim at most 1.3)`);
  recordFigure({
    figure: "explorer first rows, 100,000-file folder",
    ratio,
    low: Math.min(...ratios),
    high: Math.max(...ratios),
    against: "fd listing the folder",
    aim: "≤ 1.3",
    detail: `${median(ours).toFixed(0)} vs ${median(floor).toFixed(0)} ms`,
  });
} finally {
  await closeBenchDoor(bench);
  rmSync(scratch, { recursive: true, force: true });
}
