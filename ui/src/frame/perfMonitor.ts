// The operation timer: any part of the page times a named operation with
// `perfMonitor.mark(label).end(detail)` or `perfMonitor.measure(label, start)`.
// It measures only while a responsiveness recording runs or while the setting
// "tovrane-perf-monitor" holds "true"; otherwise a call costs one settings
// lookup. It keeps the last 200 measurements in one list on the window object,
// shared by every bundle of the page, and logs operations of 120 ms or more to
// the console, except during a recording.

import { getPersistentSetting } from "./settings";

export const PERF_MONITOR_KEY = "tovrane-perf-monitor";
const METRICS_GLOBAL = "__tovranePerfMetrics";
const KEPT = 200;
const SLOW_MS = 120;

export interface PerfMeasurement {
  label: string;
  durationMs: number;
  timestamp: number;
  detail?: unknown;
}

export interface PerfSummaryEntry {
  label: string;
  count: number;
  averageMs: number;
  maxMs: number;
  lastMs: number;
  lastTimestamp: number;
}

declare global {
  interface Window {
    [METRICS_GLOBAL]?: PerfMeasurement[];
  }
}

function metricsList(): PerfMeasurement[] | null {
  if (typeof window === "undefined") return null;
  window[METRICS_GLOBAL] ??= [];
  return window[METRICS_GLOBAL];
}

let recording = false;

function measuring(): boolean {
  return recording || getPersistentSetting(PERF_MONITOR_KEY) === "true";
}

function measure(label: string, start: number, detail?: unknown) {
  if (!measuring()) return;
  const list = metricsList();
  if (list === null) return;
  const durationMs = performance.now() - start;
  list.push({ label, durationMs, timestamp: Date.now(), detail });
  if (list.length > KEPT) list.splice(0, list.length - KEPT);
  if (!recording && durationMs >= SLOW_MS) console.info(`[Perf] ${label}: ${durationMs.toFixed(1)}ms`, detail ?? "");
}

/** Groups by label, slowest first. */
export function summarise(measurements: readonly PerfMeasurement[]): PerfSummaryEntry[] {
  const groups = new Map<string, { total: number; entry: PerfSummaryEntry }>();
  for (const item of measurements) {
    const group = groups.get(item.label);
    if (group === undefined) {
      groups.set(item.label, {
        total: item.durationMs,
        entry: {
          label: item.label,
          count: 1,
          averageMs: item.durationMs,
          maxMs: item.durationMs,
          lastMs: item.durationMs,
          lastTimestamp: item.timestamp,
        },
      });
      continue;
    }
    group.total += item.durationMs;
    const entry = group.entry;
    entry.count += 1;
    entry.averageMs = group.total / entry.count;
    entry.maxMs = Math.max(entry.maxMs, item.durationMs);
    entry.lastMs = item.durationMs;
    entry.lastTimestamp = item.timestamp;
  }
  return [...groups.values()].map((group) => group.entry).sort((a, b) => b.maxMs - a.maxMs);
}

export const perfMonitor = {
  setRecording(flag: boolean) {
    recording = flag;
  },
  /** Starts timing now; `end` records the time since. */
  mark(label: string) {
    const start = performance.now();
    return { start, end: (detail?: unknown) => measure(label, start, detail) };
  },
  measure,
  getMetrics(): PerfMeasurement[] {
    return [...(metricsList() ?? [])];
  },
  getSummary(): PerfSummaryEntry[] {
    return summarise(metricsList() ?? []);
  },
  clear() {
    metricsList()?.splice(0);
  },
};
