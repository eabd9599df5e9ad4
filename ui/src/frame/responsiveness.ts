// The responsiveness recorder: for a stretch the user starts and stops from
// the command palette, how long input events wait before they are handled
// and before the next frame could show them, the frame intervals and the long
// tasks; saved as a JSON report in "performance-reports" under the
// application data folder.
//
// Rules:
// - Nothing listens while no recording runs: starting adds the input
//   listeners (capture phase, passive), the frame loop and the long-task
//   observer; stopping removes them all.
// - Each metric keeps its last 4,096 samples in a ring and counts every
//   sample taken; percentiles are over the kept samples.
// - The last report stays in memory until a newer one replaces it, so a save
//   that failed can be repeated.

import { appDataDir, createFolder, writeTextFile } from "../invoke";
import { errorText } from "../base/errorText";
import { perfMonitor, type PerfSummaryEntry } from "./perfMonitor";

export const SAMPLE_LIMIT = 4096;
export const REPORTS_FOLDER = "performance-reports";
const ACTIVE_WINDOW_MS = 300;
const INPUT_TYPES = ["pointerdown", "keydown", "input", "wheel"] as const;

/** Per metric: the last samples (a ring once full) and the count of all taken. */
export interface SampleRing {
  record(metric: string, value: number): void;
  samples(metric: string): readonly number[];
  counts(): Record<string, number>;
  metrics(): string[];
}

export function createSampleRing(limit = SAMPLE_LIMIT): SampleRing {
  const kept = new Map<string, number[]>();
  const taken = new Map<string, number>();
  return {
    record(metric, value) {
      const count = (taken.get(metric) ?? 0) + 1;
      taken.set(metric, count);
      let list = kept.get(metric);
      if (list === undefined) {
        list = [];
        kept.set(metric, list);
      }
      if (list.length < limit) list.push(value);
      else list[(count - 1) % limit] = value;
    },
    samples: (metric) => kept.get(metric) ?? [],
    counts: () => Object.fromEntries(taken),
    metrics: () => [...taken.keys()],
  };
}

export interface MetricSummary {
  samples: number;
  p50Ms: number | null;
  p95Ms: number | null;
  p99Ms: number | null;
  maxMs: number | null;
}

/** Percentile p is the sample at position ceil(n × p), counting from 1, in ascending order. */
export function summariseSamples(samples: readonly number[]): MetricSummary {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (p: number) => (sorted.length === 0 ? null : sorted[Math.max(1, Math.ceil(sorted.length * p)) - 1]!);
  return {
    samples: sorted.length,
    p50Ms: at(0.5),
    p95Ms: at(0.95),
    p99Ms: at(0.99),
    maxMs: sorted.length === 0 ? null : sorted[sorted.length - 1]!,
  };
}

export interface ResponsivenessReport {
  schemaVersion: 1;
  recordedAt: string;
  durationMs: number;
  environment: { productionFrontend: boolean; userAgent: string; devicePixelRatio: number };
  supportsLongTasks: boolean;
  measurement: string;
  retention: string;
  counts: Record<string, number>;
  summary: Record<string, MetricSummary>;
  timings: Record<string, number[]>;
  operationSummary: PerfSummaryEntry[];
  operations: { label: string; durationMs: number; atMs: number }[];
}

export function buildReport(input: {
  ring: SampleRing;
  stoppedAt: Date;
  durationMs: number;
  startedAtWallMs: number;
  supportsLongTasks: boolean;
  environment: ResponsivenessReport["environment"];
  operationSummary: PerfSummaryEntry[];
  operations: readonly { label: string; durationMs: number; timestamp: number }[];
}): ResponsivenessReport {
  const summary: Record<string, MetricSummary> = {};
  const timings: Record<string, number[]> = {};
  for (const metric of input.ring.metrics()) {
    summary[metric] = summariseSamples(input.ring.samples(metric));
    timings[metric] = [...input.ring.samples(metric)];
  }
  return {
    schemaVersion: 1,
    recordedAt: input.stoppedAt.toISOString(),
    durationMs: input.durationMs,
    environment: input.environment,
    supportsLongTasks: input.supportsLongTasks,
    measurement:
      "Event dispatch delay and next requestAnimationFrame opportunity; not physical input-to-display latency.",
    retention: `Last ${SAMPLE_LIMIT} samples per metric; counts include all samples.`,
    counts: input.ring.counts(),
    summary,
    timings,
    operationSummary: input.operationSummary,
    operations: input.operations.map((item) => ({
      label: item.label,
      durationMs: item.durationMs,
      atMs: item.timestamp - input.startedAtWallMs,
    })),
  };
}

/** "responsiveness-" and the ISO time with ":" and "." made "-". */
export const reportFileName = (at: Date) => `responsiveness-${at.toISOString().replace(/[:.]/g, "-")}.json`;

export const reportsFolderOf = (dataFolder: string) => `${dataFolder.replace(/[\\/]+$/, "")}/${REPORTS_FOLDER}`;

/** "editor" for a target inside the code editor, else "interface". */
function inputArea(target: EventTarget | null): string {
  return target instanceof Element && target.closest(".monaco-editor") !== null ? "editor" : "interface";
}

interface Recording {
  stop(): ResponsivenessReport;
}

function startRecording(): Recording {
  const ring = createSampleRing();
  const pending = new Map<string, number>();
  let lastInput = -Infinity;
  let previousFrame: number | null = null;
  perfMonitor.setRecording(true);
  perfMonitor.clear();
  const startedAt = performance.now();
  const startedAtWallMs = Date.now();

  const onInput = (event: Event) => {
    if (document.visibilityState !== "visible") return;
    const now = performance.now();
    const stamp = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
    const name = `${inputArea(event.target)}.${event.type}`;
    ring.record(`${name}.dispatchDelay`, Math.max(0, now - stamp));
    if (!pending.has(name)) pending.set(name, stamp);
    lastInput = now;
  };
  const options = { capture: true, passive: true } as const;
  for (const type of INPUT_TYPES) window.addEventListener(type, onInput, options);

  let frameRequest = requestAnimationFrame(function onFrame(time: number) {
    frameRequest = requestAnimationFrame(onFrame);
    if (document.visibilityState !== "visible") {
      previousFrame = null;
      return;
    }
    if (previousFrame !== null) {
      const interval = time - previousFrame;
      ring.record("frameInterval", interval);
      if (time - lastInput < ACTIVE_WINDOW_MS) ring.record("activeFrameInterval", interval);
    }
    for (const [name, first] of pending) ring.record(`${name}.nextFrameOpportunity`, Math.max(0, time - first));
    pending.clear();
    previousFrame = time;
  });
  const onVisibility = () => {
    previousFrame = null;
    pending.clear();
  };
  document.addEventListener("visibilitychange", onVisibility);

  let observer: PerformanceObserver | null = null;
  const recordTasks = (entries: PerformanceEntryList) => {
    for (const entry of entries) ring.record("longTask", entry.duration);
  };
  try {
    if (typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
      observer = new PerformanceObserver((list) => recordTasks(list.getEntries()));
      observer.observe({ type: "longtask", buffered: false });
    }
  } catch {
    observer = null;
  }

  return {
    stop() {
      cancelAnimationFrame(frameRequest);
      for (const type of INPUT_TYPES) window.removeEventListener(type, onInput, options);
      document.removeEventListener("visibilitychange", onVisibility);
      if (observer !== null) {
        recordTasks(observer.takeRecords());
        observer.disconnect();
      }
      perfMonitor.setRecording(false);
      return buildReport({
        ring,
        stoppedAt: new Date(),
        durationMs: performance.now() - startedAt,
        startedAtWallMs,
        supportsLongTasks: observer !== null,
        environment: {
          productionFrontend: true,
          userAgent: navigator.userAgent,
          devicePixelRatio: window.devicePixelRatio,
        },
        operationSummary: perfMonitor.getSummary(),
        operations: perfMonitor.getMetrics(),
      });
    },
  };
}

let running: Recording | null = null;
let lastReport: ResponsivenessReport | null = null;

export const isRecordingResponsiveness = () => running !== null;

export function startResponsivenessRecording() {
  stopRecording();
  running = startRecording();
}

function stopRecording(): ResponsivenessReport | null {
  if (running !== null) {
    lastReport = running.stop();
    running = null;
  }
  return lastReport;
}

/** Stops a running recording (or takes the last report) and writes it; answers the file path. */
export async function saveResponsivenessReport(alert: (text: string) => void = (text) => window.alert(text)) {
  const report = stopRecording();
  if (report === null) {
    alert("Start a responsiveness recording from the command palette first.");
    return null;
  }
  try {
    const folder = reportsFolderOf(await appDataDir());
    await createFolder(folder);
    const path = `${folder}/${reportFileName(new Date())}`;
    await writeTextFile(path, JSON.stringify(report, null, 2));
    alert(`Responsiveness report saved locally:\n${path}`);
    return path;
  } catch (failure) {
    alert(
      `Could not save the responsiveness report. It is retained in memory; retry the save command.\n${errorText(failure)}`,
    );
    return null;
  }
}
