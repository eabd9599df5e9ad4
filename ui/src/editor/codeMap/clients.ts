// The page's side of the code-map and source-analysis workers: each request
// ends in an answer or a failure, never a hang. A worker that faults or
// overruns is ended and the next request starts a fresh one.

import type { WorkerFactory, WorkerPort } from "../../base/editWorkers/client";
import type { AnalysisAnswer, CodeMapAnswer } from "./answers";
import type { CodeMapResult, SourceAnalysis } from "./types";

export const MAP_IDLE_MS = 60_000;
export const ANALYSIS_IDLE_MS = 30_000;
/** Longest a map may take before its worker is replaced. */
export const MAP_TIME_LIMIT_MS = 20_000;
export const ANALYSIS_TIME_LIMIT_MS = 20_000;
export const MAP_WORKER_STOPPED = "The code map worker stopped.";
export const MAP_WORKER_TIMED_OUT = "Mapping took too long, so the code map worker was restarted.";
export const MAP_FAILED = "This file could not be mapped.";

interface PendingMap {
  resolve: (result: CodeMapResult) => void;
  reject: (failure: Error) => void;
}

function attach(worker: WorkerPort, onAnswer: (data: unknown) => void, onFault: () => void) {
  worker.onmessage = (event) => onAnswer(event.data);
  worker.onerror = onFault;
  worker.onmessageerror = onFault;
}

function detach(worker: WorkerPort) {
  worker.onmessage = worker.onerror = worker.onmessageerror = null;
  worker.terminate();
}

export class CodeMapClient {
  private worker: WorkerPort | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, PendingMap>();
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private limitTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly create: WorkerFactory) {}

  /** The file's map, or fails with the worker's error text. */
  map(path: string, source: string): Promise<CodeMapResult> {
    const id = this.nextId;
    this.nextId += 1;
    return new Promise<CodeMapResult>((resolve, reject) => {
      if (this.idleTimer !== null) clearTimeout(this.idleTimer);
      this.idleTimer = null;
      const worker = this.started();
      if (!worker) {
        reject(new Error(MAP_FAILED));
        return;
      }
      this.pending.set(id, { resolve, reject });
      this.limitTimer ??= setTimeout(() => this.shutDown(MAP_WORKER_TIMED_OUT), MAP_TIME_LIMIT_MS);
      try {
        worker.postMessage({ id, path, source });
      } catch {
        this.shutDown(MAP_WORKER_STOPPED);
      }
    });
  }

  dispose(): void {
    this.shutDown(MAP_WORKER_STOPPED);
  }

  private started(): WorkerPort | null {
    if (this.worker) return this.worker;
    try {
      const worker = this.create();
      attach(
        worker,
        (data) => this.receive(data as CodeMapAnswer),
        () => this.shutDown(MAP_WORKER_STOPPED),
      );
      this.worker = worker;
      return worker;
    } catch {
      return null;
    }
  }

  private receive(answer: CodeMapAnswer): void {
    const request = answer && this.pending.get(answer.id);
    if (!request) return;
    this.pending.delete(answer.id);
    if (answer.result) request.resolve(answer.result);
    else request.reject(new Error(answer.error || MAP_FAILED));
    // The time limit covers the oldest request still in the worker.
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    this.limitTimer = null;
    if (this.pending.size > 0)
      this.limitTimer = setTimeout(() => this.shutDown(MAP_WORKER_TIMED_OUT), MAP_TIME_LIMIT_MS);
    else this.idleTimer = setTimeout(() => this.shutDown(MAP_WORKER_STOPPED), MAP_IDLE_MS);
  }

  private shutDown(reason: string): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    this.idleTimer = this.limitTimer = null;
    if (this.worker) detach(this.worker);
    this.worker = null;
    const failed = [...this.pending.values()];
    this.pending.clear();
    for (const request of failed) request.reject(new Error(reason));
  }
}

export type AnalysisKind = "syntax" | "symbols";

interface PendingAnalysis {
  id: number;
  kind: AnalysisKind;
  message: { id: number; path: string; source: string; language: string };
  resolve: (result: SourceAnalysis | null) => void;
}

export class SourceAnalysisClient {
  private worker: WorkerPort | null = null;
  private nextId = 1;
  private readonly waiting = new Map<AnalysisKind, PendingAnalysis>();
  private inFlight: PendingAnalysis | null = null;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private limitTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly create: WorkerFactory) {}

  /** Outline and markers, or null when parsing threw, the worker failed, or a newer request of the kind came. */
  analyse(kind: AnalysisKind, path: string, source: string, language: string): Promise<SourceAnalysis | null> {
    return new Promise((resolve) => {
      const id = this.nextId;
      this.nextId += 1;
      this.waiting.get(kind)?.resolve(null);
      this.waiting.set(kind, { id, kind, message: { id, path, source, language }, resolve });
      this.sendNext();
    });
  }

  dispose(): void {
    this.shutDown();
  }

  private sendNext(): void {
    if (this.inFlight) return;
    const next = this.waiting.values().next().value;
    if (!next) {
      this.idleTimer ??= setTimeout(() => this.shutDown(), ANALYSIS_IDLE_MS);
      return;
    }
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    this.waiting.delete(next.kind);
    const worker = this.started();
    if (!worker) {
      next.resolve(null);
      this.shutDown();
      return;
    }
    this.inFlight = next;
    this.limitTimer = setTimeout(() => this.shutDown(), ANALYSIS_TIME_LIMIT_MS);
    try {
      worker.postMessage(next.message);
    } catch {
      this.shutDown();
    }
  }

  private started(): WorkerPort | null {
    if (this.worker) return this.worker;
    try {
      const worker = this.create();
      attach(
        worker,
        (data) => this.receive(data as AnalysisAnswer),
        () => this.shutDown(),
      );
      this.worker = worker;
      return worker;
    } catch {
      return null;
    }
  }

  private receive(answer: AnalysisAnswer): void {
    const current = this.inFlight;
    if (!current || answer?.id !== current.id) return;
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    this.limitTimer = null;
    this.inFlight = null;
    current.resolve(answer.result ?? null);
    this.sendNext();
  }

  private shutDown(): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    this.idleTimer = this.limitTimer = null;
    if (this.worker) detach(this.worker);
    this.worker = null;
    const failed = [...this.waiting.values(), ...(this.inFlight ? [this.inFlight] : [])];
    this.waiting.clear();
    this.inFlight = null;
    for (const request of failed) request.resolve(null);
  }
}
