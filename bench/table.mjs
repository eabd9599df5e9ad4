// The one table `make bench` ends with: every figure the benchmarks handed
// in (bench/ui/benchTable.mjs, bench/common/bench_table.hpp) as a ratio to
// its floor or peer measured in the same run, the rounds' spread, the aim,
// and the machine's load when it was taken, so a regression shows in one look.
//
//   node bench/table.mjs FILE

import { existsSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";

const file = process.argv[2];
if (!file || !existsSync(file)) {
  console.log("bench table: no figures were recorded");
  process.exit(0);
}
const rows = readFileSync(file, "utf8")
  .split("\n")
  .filter((line) => line.trim() !== "")
  .map((line) => JSON.parse(line));

/** Whether `ratio` meets an aim written "≤ 1.2" or "≥ 0.8". */
function verdict(ratio, aim) {
  const match = /^(≤|≥)\s*([\d.]+)/.exec(aim ?? "");
  if (!match) return "";
  const bound = Number(match[2]);
  return (match[1] === "≤" ? ratio <= bound : ratio >= bound) ? "met" : "MISSED";
}

const cells = rows.map((row) => [
  row.figure,
  row.ratio.toFixed(2),
  row.low !== undefined ? `${row.low.toFixed(2)}–${row.high.toFixed(2)}` : "",
  row.aim ?? "",
  verdict(row.ratio, row.aim),
  row.against,
  Number(row.load).toFixed(1),
  row.detail ?? "",
]);
const header = ["figure", "ratio", "spread", "aim", "", "against (same run)", "load", "figures"];
const widths = header.map((title, column) => Math.max(title.length, ...cells.map((cell) => cell[column].length)));
const line = (cell) =>
  cell
    .map((text, column) => (column === 1 || column === 6 ? text.padStart(widths[column]) : text.padEnd(widths[column])))
    .join("  ")
    .trimEnd();
console.log(`\nBenchmarks: ratios to a floor or peer measured in the same run (load now ${loadavg()[0].toFixed(1)})`);
console.log(line(header));
console.log(widths.map((width) => "-".repeat(width)).join("  "));
for (const cell of cells) console.log(line(cell));
