// The figures every benchmark hands to the one table `make bench` prints at
// its end (bench/table.mjs): one JSON line per figure, appended to the file
// TOVRANE_BENCH_TABLE names; without it nothing is written.

import { appendFileSync } from "node:fs";
import { loadavg } from "node:os";

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** "median (min–max)" of a list of numbers, with `digits` decimals. */
export const spread = (values, digits = 2) =>
  `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)})`;

/** The one-minute load average, as the table shows it. */
export const load = () => loadavg()[0];

/**
 * One row: `figure` what is measured, `ratio` ours / the floor (or peer) in
 * the same run, `low`/`high` the rounds' spread of that ratio, `against` what
 * the floor is, `aim` the ratio aimed at ("≤ 1.2" or "≥ 0.8"), `detail` the
 * absolute figures.
 * @param {{ figure: string, ratio: number, low?: number, high?: number, against: string, aim?: string, detail?: string, load?: number }} row
 */
export function recordFigure(row) {
  const file = process.env.TOVRANE_BENCH_TABLE;
  if (!file) return;
  appendFileSync(file, `${JSON.stringify({ load: load(), ...row })}\n`);
}
