import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkerPort } from "../../base/editWorkers/client";
import { createAnalysisAnswerer, createCodeMapAnswerer, TOO_DEEP } from "./answers";
import {
  CodeMapClient,
  MAP_IDLE_MS,
  MAP_TIME_LIMIT_MS,
  MAP_WORKER_STOPPED,
  MAP_WORKER_TIMED_OUT,
  SourceAnalysisClient,
  ANALYSIS_IDLE_MS,
} from "./clients";

/** A worker in-process: `handle` answers a message, or returns undefined to stay silent. */
function fakeWorkers(handle: (message: never, port: WorkerPort) => unknown) {
  const started: { port: WorkerPort; terminated: boolean; received: unknown[] }[] = [];
  const create = () => {
    const entry = { port: null as unknown as WorkerPort, terminated: false, received: [] as unknown[] };
    const port: WorkerPort = {
      onmessage: null,
      onerror: null,
      onmessageerror: null,
      postMessage(message) {
        entry.received.push(message);
        queueMicrotask(() => {
          if (entry.terminated) return;
          const answer = handle(message as never, port);
          if (answer !== undefined) port.onmessage?.({ data: answer } as MessageEvent);
        });
      },
      terminate() {
        entry.terminated = true;
      },
    };
    entry.port = port;
    started.push(entry);
    return port;
  };
  return { create, started };
}

afterEach(() => vi.useRealTimers());

describe("code map client", () => {
  it("answers maps by id and ends the worker after a minute idle", async () => {
    vi.useFakeTimers();
    const answer = createCodeMapAnswerer();
    const workers = fakeWorkers((message) => answer(message));
    const client = new CodeMapClient(workers.create);
    const [first, second] = await Promise.all([
      client.map("a.ts", "function a() {}"),
      client.map("b.ts", "function b() {}"),
    ]);
    expect(first.nodes.map((node) => node.name)).toEqual(["a"]);
    expect(second.nodes.map((node) => node.name)).toEqual(["b"]);
    expect(workers.started).toHaveLength(1);
    expect(workers.started[0]!.received.map((message) => (message as { id: number }).id)).toEqual([1, 2]);
    vi.advanceTimersByTime(MAP_IDLE_MS);
    expect(workers.started[0]!.terminated).toBe(true);
  });

  it("a worker that faults fails what waits, and the next map starts a fresh one", async () => {
    let fault = true;
    const answer = createCodeMapAnswerer();
    const workers = fakeWorkers((message, port) => {
      if (fault) {
        port.onerror?.({} as ErrorEvent);
        return undefined;
      }
      return answer(message);
    });
    const client = new CodeMapClient(workers.create);
    await expect(client.map("a.ts", "const x = 1;")).rejects.toThrow(MAP_WORKER_STOPPED);
    expect(workers.started[0]!.terminated).toBe(true);
    fault = false;
    await expect(client.map("a.ts", "function a() {}")).resolves.toMatchObject({ truncated: false });
    expect(workers.started).toHaveLength(2);
  });

  it("a worker that overruns is replaced and the map fails with the time-limit text", async () => {
    vi.useFakeTimers();
    const answer = createCodeMapAnswerer();
    let silent = true;
    const workers = fakeWorkers((message) => (silent ? undefined : answer(message)));
    const client = new CodeMapClient(workers.create);
    const stuck = client.map("a.ts", "x");
    const failed = expect(stuck).rejects.toThrow(MAP_WORKER_TIMED_OUT);
    await vi.advanceTimersByTimeAsync(MAP_TIME_LIMIT_MS);
    await failed;
    expect(workers.started[0]!.terminated).toBe(true);
    silent = false;
    const next = client.map("a.ts", "function a() {}");
    await vi.advanceTimersByTimeAsync(0);
    await expect(next).resolves.toMatchObject({ nodes: [expect.objectContaining({ name: "a" })] });
  });

  it("the worker answers a failed parse with its text, and very deep nesting with the limit message", () => {
    const answer = createCodeMapAnswerer();
    const deep = `function f() { ${"if (a) {".repeat(20000)}${"}".repeat(20000)} }`;
    const result = answer({ id: 7, path: "deep.ts", source: deep });
    expect(result).toEqual({ id: 7, result: null, error: TOO_DEEP });
    expect(answer({ id: 8, path: "bad.ts", source: "function (" })).toMatchObject({ id: 8, error: null });
    expect(result.id).toBe(7);
  });
});

describe("source analysis client", () => {
  it("keeps only the newest request per kind, one in the worker at a time", async () => {
    vi.useFakeTimers();
    const answer = createAnalysisAnswerer();
    const workers = fakeWorkers((message) => answer(message));
    const client = new SourceAnalysisClient(workers.create);
    const syntax = client.analyse("syntax", "a.ts", "const = 1;", "typescript");
    const older = client.analyse("symbols", "a.ts", "function one() {}", "typescript");
    const newer = client.analyse("symbols", "a.ts", "function two() {}", "typescript");
    await vi.advanceTimersByTimeAsync(0);
    expect((await syntax)?.markers.length).toBeGreaterThan(0);
    expect(await older).toBeNull();
    expect((await newer)?.symbols.map((symbol) => symbol.name)).toEqual(["two"]);
    expect(workers.started[0]!.received).toHaveLength(2);
    vi.advanceTimersByTime(ANALYSIS_IDLE_MS);
    expect(workers.started[0]!.terminated).toBe(true);
  });

  it("a worker fault answers null, and the next request starts a fresh worker", async () => {
    let fault = true;
    const answer = createAnalysisAnswerer();
    const workers = fakeWorkers((message, port) => {
      if (fault) {
        port.onerror?.({} as ErrorEvent);
        return undefined;
      }
      return answer(message);
    });
    const client = new SourceAnalysisClient(workers.create);
    expect(await client.analyse("symbols", "a.ts", "class A {}", "typescript")).toBeNull();
    fault = false;
    expect((await client.analyse("symbols", "a.ts", "class A {}", "typescript"))?.symbols).toHaveLength(1);
    expect(workers.started).toHaveLength(2);
  });
});
