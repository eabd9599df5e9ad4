import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSettings, setSettings } from "../testing/settings";
import { perfMonitor, summarise } from "./perfMonitor";

const disk = vi.hoisted(() => ({
  folders: [] as string[],
  files: new Map<string, string>(),
  failWrites: false,
}));

vi.mock("../invoke", async (original) => ({
  ...(await original<typeof import("../invoke")>()),
  appDataDir: () => Promise.resolve("/data/tovrane\\/"),
  createFolder: (path: string) => {
    disk.folders.push(path);
    return Promise.resolve();
  },
  writeTextFile: (path: string, contents: string) => {
    if (disk.failWrites) return Promise.reject(new Error("disk full"));
    disk.files.set(path, contents);
    return Promise.resolve();
  },
}));

const {
  buildReport,
  createSampleRing,
  isRecordingResponsiveness,
  reportFileName,
  saveResponsivenessReport,
  startResponsivenessRecording,
  summariseSamples,
} = await import("./responsiveness");

beforeEach(() => {
  disk.folders.length = 0;
  disk.files.clear();
  disk.failWrites = false;
  perfMonitor.clear();
});
afterEach(async () => {
  await clearSettings();
  vi.restoreAllMocks();
});

describe("the operation timer", () => {
  it("measures nothing while switched off, and keeps the last 200 when on", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    perfMonitor.mark("file.read").end();
    expect(perfMonitor.getMetrics()).toEqual([]);
    await setSettings({ "tovrane-perf-monitor": "true" });
    for (let index = 0; index < 250; index += 1) perfMonitor.measure(`op.${index}`, performance.now());
    const kept = perfMonitor.getMetrics();
    expect(kept).toHaveLength(200);
    expect(kept[0]!.label).toBe("op.50");
    expect(info).not.toHaveBeenCalled();
  });

  it("logs a slow operation outside a recording only", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    await setSettings({ "tovrane-perf-monitor": "true" });
    perfMonitor.measure("agent.tool", performance.now() - 150, { tool: "read_file" });
    expect(info).toHaveBeenCalledTimes(1);
    expect(info.mock.calls[0]![0]).toMatch(/^\[Perf\] agent\.tool: 15\d\.\dms$/);
    expect(info.mock.calls[0]![1]).toEqual({ tool: "read_file" });
    perfMonitor.setRecording(true);
    perfMonitor.measure("agent.tool", performance.now() - 150);
    perfMonitor.setRecording(false);
    expect(info).toHaveBeenCalledTimes(1);
    expect(perfMonitor.getMetrics()).toHaveLength(2);
  });

  it("summarises by label, slowest first", () => {
    const summary = summarise([
      { label: "a", durationMs: 10, timestamp: 1 },
      { label: "b", durationMs: 50, timestamp: 2 },
      { label: "a", durationMs: 30, timestamp: 3 },
    ]);
    expect(summary).toEqual([
      { label: "b", count: 1, averageMs: 50, maxMs: 50, lastMs: 50, lastTimestamp: 2 },
      { label: "a", count: 2, averageMs: 20, maxMs: 30, lastMs: 30, lastTimestamp: 3 },
    ]);
  });
});

describe("the sample ring and its summary", () => {
  it("keeps the last samples and counts all of them", () => {
    const ring = createSampleRing(4);
    for (let value = 1; value <= 6; value += 1) ring.record("frameInterval", value);
    expect(ring.counts()).toEqual({ frameInterval: 6 });
    // Samples 5 and 6 overwrote 1 and 2 in place.
    expect(ring.samples("frameInterval")).toEqual([5, 6, 3, 4]);
  });

  it("holds 4,096 samples by default however many are taken", () => {
    const ring = createSampleRing();
    for (let index = 0; index < 7200; index += 1) ring.record("frameInterval", 16.7);
    expect(ring.counts().frameInterval).toBe(7200);
    expect(ring.samples("frameInterval")).toHaveLength(4096);
  });

  it.each([
    { samples: [], p50: null, p95: null, p99: null, max: null },
    { samples: [7], p50: 7, p95: 7, p99: 7, max: 7 },
    { samples: [4, 1, 3, 2], p50: 2, p95: 4, p99: 4, max: 4 },
    { samples: Array.from({ length: 100 }, (_, index) => 100 - index), p50: 50, p95: 95, p99: 99, max: 100 },
  ])("percentiles of $samples.length samples", ({ samples, p50, p95, p99, max }) => {
    expect(summariseSamples(samples)).toEqual({
      samples: samples.length,
      p50Ms: p50,
      p95Ms: p95,
      p99Ms: p99,
      maxMs: max,
    });
  });

  it("writes the report's keys in order, with operations timed from the start", () => {
    const ring = createSampleRing();
    ring.record("longTask", 80);
    const report = buildReport({
      ring,
      stoppedAt: new Date("2026-01-02T03:04:05.678Z"),
      durationMs: 1000,
      startedAtWallMs: 5000,
      supportsLongTasks: true,
      environment: { productionFrontend: true, userAgent: "ua", devicePixelRatio: 2 },
      operationSummary: [],
      operations: [{ label: "file.read", durationMs: 3, timestamp: 5250 }],
    });
    expect(Object.keys(report)).toEqual([
      "schemaVersion",
      "recordedAt",
      "durationMs",
      "environment",
      "supportsLongTasks",
      "measurement",
      "retention",
      "counts",
      "summary",
      "timings",
      "operationSummary",
      "operations",
    ]);
    expect(report.retention).toBe("Last 4096 samples per metric; counts include all samples.");
    expect(report.summary.longTask).toEqual({ samples: 1, p50Ms: 80, p95Ms: 80, p99Ms: 80, maxMs: 80 });
    expect(report.operations).toEqual([{ label: "file.read", durationMs: 3, atMs: 250 }]);
    expect(reportFileName(new Date("2026-01-02T03:04:05.678Z"))).toBe("responsiveness-2026-01-02T03-04-05-678Z.json");
  });
});

describe("recording and saving", () => {
  it("refuses to save before any recording and writes nothing", async () => {
    const alert = vi.fn();
    expect(await saveResponsivenessReport(alert)).toBeNull();
    expect(alert).toHaveBeenCalledWith("Start a responsiveness recording from the command palette first.");
    expect(disk.files.size).toBe(0);
  });

  it("names inputs by area, listens only while recording, and keeps a report whose save failed", async () => {
    const added = vi.spyOn(window, "addEventListener");
    const removed = vi.spyOn(window, "removeEventListener");
    startResponsivenessRecording();
    expect(isRecordingResponsiveness()).toBe(true);
    expect(added.mock.calls.filter(([, , options]) => (options as AddEventListenerOptions)?.passive)).toHaveLength(4);
    const editor = document.createElement("div");
    editor.className = "monaco-editor";
    const field = editor.appendChild(document.createElement("textarea"));
    document.body.append(editor);
    field.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }));
    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    perfMonitor.measure("appShell.resize.dragFrame", performance.now());

    disk.failWrites = true;
    const alert = vi.fn();
    expect(await saveResponsivenessReport(alert)).toBeNull();
    expect(isRecordingResponsiveness()).toBe(false);
    expect(removed.mock.calls.filter(([type]) => type === "keydown")).toHaveLength(1);
    expect(alert.mock.calls[0]![0]).toBe(
      "Could not save the responsiveness report. It is retained in memory; retry the save command.\ndisk full",
    );

    disk.failWrites = false;
    const path = await saveResponsivenessReport(alert);
    expect(path).toMatch(/^\/data\/tovrane\/performance-reports\/responsiveness-[\dT-]+Z\.json$/);
    expect(disk.folders).toContain("/data/tovrane/performance-reports");
    expect(alert).toHaveBeenLastCalledWith(`Responsiveness report saved locally:\n${path}`);
    const report = JSON.parse(disk.files.get(path!)!);
    expect(report.counts).toMatchObject({
      "editor.keydown.dispatchDelay": 1,
      "interface.pointerdown.dispatchDelay": 1,
    });
    expect(report.operations.map((item: { label: string }) => item.label)).toEqual(["appShell.resize.dragFrame"]);
    editor.remove();
  });
});
